#pragma once

// Opening the workstation the way the host does, through the module's own
// start-up, with the settings file of the test's choosing. Tests that use it
// build the plug-in's start-up sources in.

#include "plugin/ModuleState.h"
#include "plugin/WorkstationStartUp.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zabros::test {

/// Sets (or, given null, removes) an environment variable for a scope and
/// restores it after.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char *name, const std::string &value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had = false;
    std::string m_old;
};

/// Writes the host's settings file at `path`: direct mode, or gateway mode
/// at `url`, with `moreLines` (each ending in a line break) in [General] too.
/// Returns the path.
inline std::string writeHostSettings(const std::string &path, const std::string &url = {},
                                     const std::string &moreLines = {})
{
    std::ofstream out(path);
    out << "[General]\n";
    if (!url.empty())
        out << "WebServerActive=1\nURLBase=" << url << "\n";
    out << moreLines;
    return path;
}

/// CallProc's start-up with these arguments (the caption "Movimentação");
/// the window it made, or null when it stopped before making one.
inline TFormPrincipal *startWorkstation(const std::string &database, const std::string &user,
                                        const std::string &password)
{
    HostArguments args;
    args.caption = "Movimenta\xE7\xE3o"; // Windows-1252, as the host passes it
    args.hostId = 7;
    args.databaseName = database.c_str();
    args.userName = user.c_str();
    args.password = password.c_str();
    openWorkstation(args);
    QApplication::processEvents();
    return qobject_cast<TFormPrincipal *>(FormHandle.data());
}

} // namespace zabros::test
