/*
 * Project errors name themselves through className(); other exceptions get their demangled dynamic
 * type name, or the raw one if demangling fails.
 */
#include "Error.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zabros {

std::string errorClassName(const std::exception &e)
{
    if (auto *own = dynamic_cast<const Error *>(&e))
        return own->className();
    int status = 0;
    // The demangler allocates with malloc, so std::free must release it.
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

} // namespace zabros
