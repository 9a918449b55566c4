// zabros-host: a host program for the module. It loads libzabros.so, lists
// it in its menu and opens the workstation in its central area.

#include "DemoDatabase.h"
#include "HostWindow.h"
#include "ModuleLibrary.h"
#include "QtTranslations.h"
#include "StopSignals.h"

#include "dataaccess/FirebirdEnvironment.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void printHowToRun()
{
    std::fputs("zabros-host: no display found (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset).\n"
               "Run it on a desktop session, or under a virtual X server:\n"
               "  xvfb-run -a zabros-host [options]\n"
               "or without any display, saving a picture of the window:\n"
               "  QT_QPA_PLATFORM=offscreen zabros-host --screenshot out.png [options]\n",
               stderr);
}

/// Hides the password in the process's argument strings, so that the process
/// list shows neither it nor its length once it has been read: the command
/// line is written back over the arguments' own bytes as one title (as
/// setproctitle does), the password replaced by one fixed "*", and the last
/// byte of the arguments' area is set, which makes Linux show the title up
/// to its end instead of every byte of the area (whose size the password's
/// length decides). Runs after the options have been read.
void hidePasswordArgument(int argc, char **argv)
{
    static const std::string kMask = "*";
    std::string title;
    bool hidden = false;
    for (int i = 0; i < argc; ++i) {
        std::string piece = argv[i];
        const bool valueOfOption = i > 0 && (std::strcmp(argv[i - 1], "--password") == 0
                                             || std::strcmp(argv[i - 1], "-password") == 0);
        if (valueOfOption && !piece.empty()) {
            piece = kMask;
            hidden = true;
        } else if (piece.rfind("--password=", 0) == 0 && piece.size() > 11) {
            piece = "--password=" + kMask;
            hidden = true;
        }
        title += (i > 0 ? " " : "") + piece;
    }
    if (!hidden)
        return;
    // The kernel lays the arguments out one after the other; anything else
    // (a caller's own argv) is left as it is, the password overwritten.
    char *const start = argv[0];
    for (int i = 0; i + 1 < argc; ++i)
        if (argv[i + 1] != argv[i] + std::strlen(argv[i]) + 1) {
            for (int j = 1; j < argc; ++j)
                if (std::strcmp(argv[j - 1], "--password") == 0 || std::strcmp(argv[j - 1], "-password") == 0)
                    std::memset(argv[j], 0, std::strlen(argv[j]));
            return;
        }
    char *const end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    const std::size_t area = static_cast<std::size_t>(end - start);
    // A password is at least one byte, the mask one: the title fits.
    title.resize(std::min(title.size(), area - 1));
    std::memset(start, 0, area);
    std::memcpy(start, title.data(), title.size());
    if (title.size() + 1 < area)
        end[-1] = ' ';
}

QString defaultModulePath()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libzabros.so"));
    if (QFileInfo::exists(beside))
        return beside;
    return QStringLiteral(ZABROS_MODULE_BUILD_PATH);
}

struct HostOptionSet {
    QCommandLineOption module{QStringLiteral("module"), QStringLiteral("The module to load."), QStringLiteral("PATH")};
    QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("The database: a file (embedded) or host[/port]:path; in gateway mode an entry of the "
                       "gateway's [Databases]. Default: the demo database."),
        QStringLiteral("NAME")};
    QCommandLineOption user{QStringLiteral("user"), QStringLiteral("Login user (default SYSDBA)."),
                            QStringLiteral("NAME"), QStringLiteral("SYSDBA")};
    QCommandLineOption password{QStringLiteral("password"), QStringLiteral("Login password."),
                                QStringLiteral("TEXT")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Save a picture of the window after start-up and exit."),
                                  QStringLiteral("FILE")};
};

/// The program's options, --help and --version included.
HostOptionSet addHostOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Opens the Zabros stock-exit workstation.\n"
                       "Settings: $QUOR_INI (default /etc/quor/Quor.ini), section [General].\n"
                       "Documentation: /usr/share/doc/zabros/README.md and docs/ in the source tree."));
    parser.addHelpOption();
    parser.addVersionOption();
    HostOptionSet set;
    parser.addOptions({set.module, set.database, set.user, set.password, set.screenshot});
    return set;
}

/// Whether the command line asks only to be told about the program.
bool asksForHelpOrVersion(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0)
            break;
        for (const char *name : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(a, name) == 0)
                return true;
    }
    return false;
}

void fail(const QString &message, bool quiet)
{
    std::fprintf(stderr, "zabros-host: %s\n", message.toLocal8Bit().constData());
    if (!quiet)
        QMessageBox::critical(nullptr, QStringLiteral("Error"), message);
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: every thread of the program, the database
    // engine's included, inherits the mask, so the signals reach StopSignals
    // and nothing else.
    zabros::StopSignals::blockStopSignals();

    // --help and --version need no display: they are answered by a core
    // application, before the window system is looked for.
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("zabros-host"));
        QCoreApplication::setApplicationVersion(QStringLiteral(ZABROS_VERSION));
        QCommandLineParser parser;
        addHostOptions(parser);
        // Options of the window system (-platform, -display) are left to
        // QApplication, so an option this parser does not know is no error here.
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        parser.showHelp(0);
    }

    if (!haveDisplay()) {
        printHowToRun();
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zabros"));
    QApplication::setApplicationVersion(QStringLiteral(ZABROS_VERSION));
    // Qt's print dialog and preview toolbar in the operator's language.
    zabros::installQtTranslations();

    QCommandLineParser parser;
    const HostOptionSet set = addHostOptions(parser);
    parser.process(app);
    hidePasswordArgument(argc, argv);

    const QString screenshot = parser.value(set.screenshot);
    const bool quiet = !screenshot.isEmpty();

    // Before anything can open a database.
    zabros::ensureFirebirdLock();

    const QString modulePath =
        QFileInfo(parser.isSet(set.module) ? parser.value(set.module) : defaultModulePath()).absoluteFilePath();
    std::string loadError;
    const zabros::ModuleLibrary module = zabros::ModuleLibrary::load(modulePath.toStdString(), loadError);
    if (!module.isLoaded()) {
        fail(QStringLiteral("cannot load the module %1: %2").arg(modulePath, QString::fromStdString(loadError)),
             quiet);
        return 1;
    }

    zabros::HostOptions options;
    options.user = parser.value(set.user);
    options.password = parser.value(set.password);
    options.versionFile = modulePath;
    if (parser.isSet(set.database)) {
        options.database = parser.value(set.database);
    } else {
        QString error;
        options.database = zabros::ensureDemoDatabase(error);
        if (options.database.isEmpty()) {
            fail(error, quiet);
            return 1;
        }
    }

    zabros::HostWindow window(module, options);
    window.resize(900, 680);
    window.show();

    // Ctrl+C in the terminal, a logout or a service stop: close as the user
    // would, so that the workstation's close disconnects and tells the host,
    // then leave with success.
    zabros::StopSignals stopSignals;
    QObject::connect(&stopSignals, &zabros::StopSignals::received, &window, [&window](int signalNumber) {
        std::fprintf(stderr, "zabros-host: %s received, closing\n",
                     signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        // The window itself goes with the host window at the end of main:
        // deleting it here could pull it from under a modal box or preview
        // that is still on its stack.
        window.close();
        QCoreApplication::exit(0);
    });

    bool stoppedAtMessage = false;
    if (quiet) {
        // Nobody is there to answer a message box: report it and go on.
        auto *watch = new QTimer(&app);
        QObject::connect(watch, &QTimer::timeout, [&stoppedAtMessage] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                std::fprintf(stderr, "zabros-host: %s: %s\n", box->windowTitle().toLocal8Bit().constData(),
                             box->text().toLocal8Bit().constData());
                stoppedAtMessage = true;
                box->done(QMessageBox::Ok);
            }
        });
        watch->start(100);
    }

    QTimer::singleShot(0, &window, [&] {
        window.openWorkstation();
        if (!quiet)
            return;
        // Let the layout settle and the window paint before taking its picture.
        QTimer::singleShot(300, &window, [&] {
            const bool saved = window.grab().save(screenshot);
            if (!saved)
                std::fprintf(stderr, "zabros-host: cannot save %s\n", screenshot.toLocal8Bit().constData());
            window.close();
            QCoreApplication::exit(saved && !stoppedAtMessage ? 0 : 1);
        });
    });
    return app.exec();
}
