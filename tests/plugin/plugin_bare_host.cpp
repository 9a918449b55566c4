// A host that offers its modules neither SetLibOpen nor ResetLibOpen: it
// loads the module, opens the workstation on the database given, closes it
// and reports what happened on standard output. Exit status 0 when the
// workstation opened complete and closed without a message.
//
//   plugin_bare_host MODULE DATABASE

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

using CallProcFn = void (*)(const char *, std::uintptr_t, std::int32_t, std::uint32_t, const char *,
                            const char *, const char *, const char *);

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: plugin_bare_host MODULE DATABASE\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // A null name gives a handle to the program itself, so the lookup covers what this executable
    // and its start-up libraries export. It runs before the module is loaded.
    void *self = dlopen(nullptr, RTLD_NOW);
    if (dlsym(self, "SetLibOpen") || dlsym(self, "ResetLibOpen")) {
        std::puts("this host must not export SetLibOpen or ResetLibOpen");
        return 1;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        std::printf("cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    const auto callProc = reinterpret_cast<CallProcFn>(dlsym(module, "CallProc"));
    if (!callProc) {
        std::puts("no CallProc");
        return 1;
    }

    bool sawBox = false;
    QTimer watch;
    // Connected and started before the call into the module: a modal box would block that call,
    // and only a timer firing in the box's own event loop can close it.
    QObject::connect(&watch, &QTimer::timeout, [&sawBox] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("box: %s\n", box->text().toLocal8Bit().constData());
            sawBox = true;
            box->done(0);
        }
    });
    watch.start(10);

    QWidget host;
    host.resize(900, 650);
    host.show();
    callProc("Zabros", std::uintptr_t(host.winId()), 9, 0, argv[2], "SYSDBA", "embedded", argv[1]);

    // QPointer turns null when the window is destroyed, which is how closing is detected below.
    QPointer<QWidget> window = host.findChild<QWidget *>(QStringLiteral("FormPrincipal"));
    QWidget *grupo2 = window ? window->findChild<QWidget *>(QStringLiteral("Grupo2")) : nullptr;
    const bool opened = window && window->isVisible() && grupo2 && grupo2->isVisible();
    std::puts(opened ? "opened" : "not opened");
    if (window)
        window->close();
    // No event loop runs here, so deletions requested with deleteLater have to be delivered by
    // hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool closed = window.isNull();
    std::puts(closed ? "closed" : "not closed");
    std::fflush(stdout);
    // `closed` is also true when no window was ever found, so `opened` has to be tested with it.
    return opened && closed && !sawBox ? 0 : 1;
}
