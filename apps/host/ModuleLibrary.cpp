/*
 * Loads the module's shared library and looks up the six functions the host calls, giving back an
 * object that owns the handle. Loading is all or nothing: if the library or one export is missing,
 * load() returns an empty object and a reason. Ownership only moves, so one object at a time
 * closes the handle.
 */
#include "ModuleLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace zabros {

namespace {

// Writes `error` only on failure; an export whose address is null counts as missing.
template <typename Fn>
bool resolve(void *handle, const char *name, Fn &fn, std::string &error)
{
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn)
        error = std::string("the module has no export ") + name;
    return fn != nullptr;
}

} // namespace

ModuleLibrary::~ModuleLibrary()
{
    release();
}

ModuleLibrary::ModuleLibrary(ModuleLibrary &&other) noexcept
{
    *this = std::move(other);
}

ModuleLibrary &ModuleLibrary::operator=(ModuleLibrary &&other) noexcept
{
    if (this != &other) {
        // The library held so far is let go before its handle is overwritten.
        release();
        // The source is left without a handle, so its destructor closes nothing.
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
        m_categoryIcon = other.m_categoryIcon;
        m_selectIcon = other.m_selectIcon;
        m_category = other.m_category;
        m_description = other.m_description;
        m_newPosition = other.m_newPosition;
        m_callProc = other.m_callProc;
    }
    return *this;
}

ModuleLibrary ModuleLibrary::load(const std::string &path, std::string &error)
{
    ModuleLibrary lib;
    // Kept mapped until exit: Qt may still hold metadata of the module's
    // classes after its last window is gone.
    lib.m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW makes a function symbol that cannot be resolved fail here, not at its first call.
    if (!lib.m_handle) {
        const char *message = dlerror();
        error = message ? message : "cannot load " + path;
        return {};
    }
    lib.m_path = path;
    // Stops at the first missing export, which `error` then names; the early return destroys lib
    // and so closes the handle.
    if (!resolve(lib.m_handle, "CategoryIcon", lib.m_categoryIcon, error) ||
        !resolve(lib.m_handle, "SelectIcon", lib.m_selectIcon, error) ||
        !resolve(lib.m_handle, "Category", lib.m_category, error) ||
        !resolve(lib.m_handle, "Description", lib.m_description, error) ||
        !resolve(lib.m_handle, "NewPosition", lib.m_newPosition, error) ||
        !resolve(lib.m_handle, "CallProc", lib.m_callProc, error))
        return {};
    return lib;
}

void ModuleLibrary::release() noexcept
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}

} // namespace zabros
