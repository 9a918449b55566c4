#pragma once

#include <cstdlib>
#include <string>

namespace zabros::test {

/// Sets an environment variable for a scope and puts back what was there.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *v = std::getenv(name)) {
            m_had = true;
            m_old = v;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace zabros::test
