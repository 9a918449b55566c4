#include "HostCalls.h"

#include "ModuleState.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>

namespace zabros {

namespace {

using HostCall = void (*)(std::int32_t);

void callHost(const char *exportName)
{
    try {
        // A handle to the running executable itself, the host, whose dynamic
        // symbol table holds the exports it offers its modules.
        const std::unique_ptr<void, int (*)(void *)> self(dlopen(nullptr, RTLD_NOW), dlclose);
        if (!self)
            return;
        if (void *symbol = dlsym(self.get(), exportName)) {
            const auto call = reinterpret_cast<HostCall>(symbol);
            call(HostId);
        }
    } catch (...) {
        // The host calls are a courtesy: whatever they do, the module goes on.
    }
}

} // namespace

void NotifyHostOpened()
{
    callHost("SetLibOpen");
}

void NotifyHostClosed()
{
    callHost("ResetLibOpen");
}

} // namespace zabros
