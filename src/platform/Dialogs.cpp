/*
 * Holds one process-wide pointer to the installed message boxes; while it is null, dialogs() hands
 * out a static silent object that shows nothing and answers No, so callers need no null check.
 */
#include "Dialogs.h"

namespace zabros {

namespace {

class SilentDialogs final : public Dialogs
{
public:
    void information(const std::string &) override {}
    void error(const std::string &) override {}
    bool confirm(const std::string &) override { return false; }
    bool confirmNo(const std::string &) override { return false; }
    bool confirmNo(const std::string &, const std::string &) override { return false; }
};

SilentDialogs g_silent;
Dialogs *g_current = nullptr;

} // namespace

Dialogs &dialogs()
{
    return g_current ? *g_current : g_silent;
}

Dialogs *setDialogs(Dialogs *d)
{
    Dialogs *previous = g_current;
    g_current = d;
    return previous;
}

} // namespace zabros
