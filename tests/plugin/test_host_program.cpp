// The host program zabros-host, run as a user runs it, offscreen.

#include "BuildPaths.h"

#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <vector>

namespace zabros::test {
namespace {

// The path hangs off buildDir(), so one setting of ZABROS_BINARY_DIR moves both this program and
// the module under test: with /tmp/b it gives /tmp/b/apps/host/zabros-host.
QString hostProgram()
{
    return QString::fromStdString(buildDir() + "/apps/host/zabros-host");
}

// An exitCode of -1 means the program gave no code of its own: it failed to start or it crashed.
// Tests expecting 0 or 1 therefore fail in both cases. The output holds standard output and
// standard error together, or QProcess's error text when waiting failed.
struct HostRun {
    int exitCode = -1;
    QString output;
};

/// Runs zabros-host with its data folder in `dataHome`, offscreen unless
/// `display` is false (then with no display at all).
HostRun runHost(const QStringList &arguments, const TempDir &dataHome, bool display = true)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome.path()));
    // Both display variables go in every run, so a test started from a desktop session opens no
    // window there. Without a display the inherited QT_QPA_PLATFORM must go as well, or a test run
    // that exports "offscreen" would hand the host a working platform.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(hostProgram(), arguments);
    HostRun run;
    // The -1 waits without a time limit, so callers must pass arguments with which the host ends
    // by itself, such as --screenshot or --help.
    if (!host.waitForFinished(-1)) {
        run.output = host.errorString();
        return run;
    }
    // QProcess's exit code means nothing after a crash, so the exit status is asked first.
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    run.output = QString::fromLocal8Bit(host.readAll());
    return run;
}

TEST(HostProgram, ScreenshotShowsTheWindowAfterStartUp)
{
    TestDatabase db(TestDatabase::Content::Demo);
    TempDir dir;
    const QString picture = QString::fromStdString(dir.file("shot.png"));
    // A string this unusual cannot turn up in the output by chance, so finding it would mean the
    // password was printed.
    const QString password = QStringLiteral("pw-never-shown-4711");
    const HostRun run = runHost({QStringLiteral("--database"), QString::fromStdString(db.path()),
                             QStringLiteral("--password"), password, QStringLiteral("--screenshot"), picture},
                            dir);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QImage image(picture);
    // A missing file and an unreadable one both give a null image, which stops the test before the
    // size is compared.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(900, 680));
    EXPECT_FALSE(run.output.contains(password));
}

TEST(HostProgram, CreatesTheDemoDatabaseWhenNoneIsNamed)
{
    TempDir dir;
    const QString picture = QString::fromStdString(dir.file("demo.png"));
    // With no --database, the host must make its own file. XDG_DATA_HOME points at the temporary
    // folder, so the file is expected there as zabros/demo.fdb and the user's own data folder is
    // left alone.
    const HostRun run = runHost({QStringLiteral("--screenshot"), picture}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.file("zabros/demo.fdb"))));
    EXPECT_TRUE(QFileInfo::exists(picture));
}

// Once the module has attached an embedded database, the engine's own
// handlers of SIGINT and SIGTERM must not keep the program running: it closes
// the workstation as the user would (the host hears ResetLibOpen) and exits
// with success.
TEST(HostProgram, StopsOnSigintAndSigtermWithTheWorkstationClosed)
{
    // Each signal ends its process, so each pass starts a fresh host on its own database. A failed
    // ASSERT leaves the whole test, so a failure on SIGINT skips SIGTERM.
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        const char *name = signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
        TestDatabase db(TestDatabase::Content::Demo);
        TempDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dir.path()));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(hostProgram(), {QStringLiteral("--database"), QString::fromStdString(db.path())});
        ASSERT_TRUE(host.waitForStarted()) << name;

        QString output;
        QElapsedTimer clock;
        clock.start();
        // Waits for start-up to end, for 60 seconds, or for the host to exit, whichever comes
        // first. The 200 ms slices let the clock and the state be checked even when nothing is
        // printed. Output is accumulated because the awaited text may arrive in pieces.
        while (!output.contains(QStringLiteral("CallProc returned")) && clock.elapsed() < 60000
               && host.state() == QProcess::Running) {
            host.waitForReadyRead(200);
            output += QString::fromLocal8Bit(host.readAll());
        }
        // The workstation has to be open before the signal is sent; otherwise there would be
        // nothing to close and the ResetLibOpen check below would have no meaning.
        ASSERT_TRUE(output.contains(QStringLiteral("SetLibOpen(1)"))) << name << ": " << output.toStdString();
        ASSERT_TRUE(output.contains(QStringLiteral("CallProc returned"))) << name << ": " << output.toStdString();
        ASSERT_FALSE(output.contains(QStringLiteral("Information"))) << "the start-up succeeded";

        ::kill(pid_t(host.processId()), signalNumber);
        const bool finished = host.waitForFinished(30000);
        output += QString::fromLocal8Bit(host.readAll());
        // A host that ignored the signal is killed and waited for before the assertion returns, so
        // it does not outlive the test.
        if (!finished) {
            host.kill();
            host.waitForFinished();
        }
        ASSERT_TRUE(finished) << name << " did not stop the host: " << output.toStdString();
        // NormalExit tells a program that returned by itself from one ended by the signal's
        // default action.
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << name << ": " << output.toStdString();
        EXPECT_EQ(host.exitCode(), 0) << name << ": " << output.toStdString();
        // indexOf gives -1 for absent text, so the two checks prove presence and order together.
        // With the signal's line at 120, ResetLibOpen(1) at 150 passes, while a missing one fails
        // as -1.
        const qsizetype received = output.indexOf(QStringLiteral("%1 received").arg(QLatin1String(name)));
        EXPECT_GE(received, 0) << output.toStdString();
        EXPECT_GT(output.indexOf(QStringLiteral("ResetLibOpen(1)")), received)
            << "the workstation closed through its close handler: " << output.toStdString();
    }
}

TEST(HostProgram, ReportsAFailedStartUpWithoutThePassword)
{
    TempDir dir;
    const QString password = QStringLiteral("pw-never-shown-0815");
    const HostRun run = runHost({QStringLiteral("--database"), QString::fromStdString(dir.file("missing.fdb")),
                             QStringLiteral("--password"), password, QStringLiteral("--screenshot"),
                             QString::fromStdString(dir.file("failed.png"))},
                            dir);
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    // The message must name the database that could not be opened, yet leave out the password
    // given on the same command line.
    EXPECT_TRUE(run.output.contains(QStringLiteral("Information: "))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("missing.fdb"))) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(password));
}

// While the window is open, the process list shows the command line with
// one fixed mark for the password: neither the password nor its length.
TEST(HostProgram, TheProcessListShowsNoPasswordNorItsLength)
{
    // Both passes share one database, so the command lines can differ only in the password. The
    // first host must be gone before the second opens the file.
    TestDatabase db;
    std::vector<std::string> shown;
    // The lengths are 1 and 27 characters, so a mark that grew with the password would make the
    // two recorded lines differ.
    for (const QString &password : {QStringLiteral("a"), QStringLiteral("a-much-longer-password-4711")}) {
        TempDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dir.path()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(hostProgram(), {QStringLiteral("--database"), QString::fromStdString(db.path()),
                                   QStringLiteral("--user"), QStringLiteral("SYSDBA"), QStringLiteral("--password"),
                                   password});
        ASSERT_TRUE(host.waitForStarted());
        QString output;
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(QStringLiteral("CallProc returned")) && clock.elapsed() < 60000
               && host.state() == QProcess::Running) {
            host.waitForReadyRead(200);
            output += QString::fromLocal8Bit(host.readAll());
        }
        std::string cmdline;
        {
            // The kernel drops this entry with the process, so it is read after start-up and
            // before SIGTERM.
            std::ifstream in("/proc/" + std::to_string(host.processId()) + "/cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ::kill(pid_t(host.processId()), SIGTERM);
        if (!host.waitForFinished(30000)) {
            host.kill();
            host.waitForFinished();
        }
        ASSERT_TRUE(output.contains(QStringLiteral("CallProc returned"))) << output.toStdString();
        // Trailing NULs and blanks are dropped so that padding at the end does not disturb the
        // exact comparison below.
        while (!cmdline.empty() && (cmdline.back() == '\0' || cmdline.back() == ' '))
            cmdline.pop_back();
        // A lone "a" also occurs in "--database", so the short password is searched for together
        // with its option.
        EXPECT_EQ(cmdline.find(password.toStdString() == "a" ? "--password a" : password.toStdString()),
                  std::string::npos)
            << cmdline;
        shown.push_back(cmdline);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    // The arguments are expected with single spaces between them, whereas an untouched /proc
    // command line separates them with NUL bytes.
    EXPECT_EQ(shown[0], hostProgram().toStdString() + " --database " + db.path() + " --user SYSDBA --password *");
}

TEST(HostProgram, SaysHowToRunItWithoutADisplay)
{
    TempDir dir;
    const HostRun run = runHost({}, dir, false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("xvfb-run"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen zabros-host --screenshot")))
        << run.output.toStdString();
}

TEST(HostProgram, AnswersHelpAndVersionWithoutADisplay)
{
    struct Case {
        QStringList arguments;
        QStringList says;
    };
    // ZABROS_TEST_VERSION must be a string literal, since the compiler joins it to the text before
    // it.
    const QString version = QStringLiteral("zabros-host " ZABROS_TEST_VERSION);
    const std::vector<Case> cases = {
        {{QStringLiteral("--help")},
         {QStringLiteral("--database <NAME>"), QStringLiteral("--version"), QStringLiteral("/etc/quor/Quor.ini"),
          QStringLiteral("/usr/share/doc/zabros/README.md")}},
        {{QStringLiteral("-h")}, {QStringLiteral("--screenshot <FILE>")}},
        {{QStringLiteral("--version")}, {version}},
        {{QStringLiteral("--user"), QStringLiteral("caixa"), QStringLiteral("--version")}, {version}},
    };
    for (const Case &c : cases) {
        // Names the command line in each failure message, as all cases share the same assertions.
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        TempDir dir;
        const HostRun run = runHost(c.arguments, dir, false);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        for (const QString &text : c.says)
            EXPECT_TRUE(run.output.contains(text)) << text.toStdString() << "\n" << run.output.toStdString();
        // Help and version must be answered without the display complaint, even when another
        // option comes first, as in the last case.
        EXPECT_FALSE(run.output.contains(QStringLiteral("no display"))) << run.output.toStdString();
    }
}

TEST(HostProgram, RefusesAModuleItCannotLoad)
{
    TempDir dir;
    // The library named here is never created. With --screenshot the host would still end by
    // itself if it got past loading, instead of leaving runHost waiting on an open window.
    const HostRun run = runHost({QStringLiteral("--module"), QString::fromStdString(dir.file("libnothing.so")),
                             QStringLiteral("--screenshot"), QString::fromStdString(dir.file("x.png"))},
                            dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("cannot load the module"))) << run.output.toStdString();
}

} // namespace
} // namespace zabros::test
