/*
 * Loads the built module into the test process and lets tests drive it as a host would.
 * ModuleUnderTest::get opens the library once and fills a table of typed function pointers, and
 * any failure there ends the program. MessageBoxWatcher must exist before a call that may show a
 * message box, because its timer answers the box while that call is still blocked.
 */
#include "ModuleUnderTest.h"

#include "BuildPaths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace zabros::test {

namespace {

template <typename Fn>
void resolve(void *handle, const char *name, Fn &fn)
{
    // Fn is deduced from the member being filled, so the signatures declared in the struct are the
    // ones the exports are called with.
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn) {
        std::fprintf(stderr, "libzabros.so has no export %s\n", name);
        std::abort();
    }
}

} // namespace

std::string ModuleUnderTest::path()
{
    return builtModulePath();
}

const ModuleUnderTest &ModuleUnderTest::get()
{
    static const ModuleUnderTest module = [] {
        ModuleUnderTest m;
        // The handle is never closed, and RTLD_NODELETE keeps the code mapped, so the stored
        // pointers stay valid until exit.
        void *handle = dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            std::fprintf(stderr, "cannot load %s: %s\n", path().c_str(), dlerror());
            std::abort();
        }
        resolve(handle, "CategoryIcon", m.CategoryIcon);
        resolve(handle, "SelectIcon", m.SelectIcon);
        resolve(handle, "Category", m.Category);
        resolve(handle, "Description", m.Description);
        resolve(handle, "NewPosition", m.NewPosition);
        resolve(handle, "CallProc", m.CallProc);
        return m;
    }();
    return module;
}

MessageBoxWatcher::MessageBoxWatcher()
{
    // A modal box runs its own event loop inside the module's call; the
    // timer fires in that loop.
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxWatcher::check);
    m_timer.start(10);
}

void MessageBoxWatcher::check()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // Copied before the box is answered, because answering ends the event loop that keeps it open.
    boxes.push_back({box->windowTitle(), box->text(), box->standardButtons()});
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->done(0);
}

std::vector<QWidget *> workstationWindows(QWidget *host)
{
    std::vector<QWidget *> windows;
    // isHidden looks at the child's own state, so an open window counts even while the host itself
    // is not on screen.
    for (QWidget *child : host->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->objectName() == QLatin1String("FormPrincipal") && !child->isHidden())
            windows.push_back(child);
    return windows;
}

} // namespace zabros::test
