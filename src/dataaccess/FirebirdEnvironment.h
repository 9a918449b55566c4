#pragma once

namespace zabros {

/// Gives embedded Firebird a lock folder this user can write. The engine
/// keeps its locks in /tmp/firebird, which only root and the firebird group
/// may write; when that folder is not writable and FIREBIRD_LOCK is unset,
/// FIREBIRD_LOCK is set to $XDG_RUNTIME_DIR/zabros-firebird-lock (or
/// ~/.cache/zabros-firebird-lock), the folder ./run and scripts/create-db.sh
/// use too, and the folder is created. Runs its work once per process and
/// must run before the first attachment.
void ensureFirebirdLock();

} // namespace zabros
