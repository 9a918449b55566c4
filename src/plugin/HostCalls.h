#pragma once

namespace zabros {

/// Tells the host that the module is open: its executable's SetLibOpen(HostId).
/// Never fails outward; a host without the export is not an error.
void NotifyHostOpened();
/// Tells the host that a workstation window closed: ResetLibOpen(HostId).
void NotifyHostClosed();

} // namespace zabros
