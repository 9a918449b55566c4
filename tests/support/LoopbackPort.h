#pragma once

// TCP ports on 127.0.0.1 for the fixtures that start a server of their own.

namespace zabros::test {

/// A port nothing listens on right now (the system's pick; another process
/// may still take it before the server binds it).
int freeLoopbackPort();

/// Whether something accepts connections on 127.0.0.1:`port`.
bool loopbackPortAccepts(int port);

} // namespace zabros::test
