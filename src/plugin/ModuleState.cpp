/*
 * Storage for the newest window and its host identifier.
 */
#include "ModuleState.h"

namespace zabros {

QPointer<QWidget> FormHandle;
std::int32_t HostId = 0;

} // namespace zabros
