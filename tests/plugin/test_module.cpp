// The module as a host sees it: this test program is the host. It exports
// SetLibOpen and ResetLibOpen, loads the built libzabros.so with dlopen and
// drives it through its exports, against embedded demo databases.
//
// The test and the module are built from the same headers, so the window's
// published members (its database component, OperatorName) can be read
// through TFormPrincipal.h once the window has been found by its objectName.

#include "ModuleUnderTest.h"

#include "dataaccess/FirebirdEnvironment.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/RegionalFormats.h"
#include "platform/XmlDataPacket.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace zabros::test {
namespace {

/// Every call the module made into this host, in order.
struct HostCall {
    // The export that was called, "SetLibOpen" or "ResetLibOpen".
    std::string name;
    // The identifier the module passed along; the tests compare it with the one they gave to
    // CallProc.
    std::int32_t hostId;
    // ElementsAre compares whole calls, so a right name with a wrong identifier still fails.
    bool operator==(const HostCall &) const = default;
};
// One list for the whole process, because the exports below are plain C functions with no object
// to hold it. The fixture clears it before each test.
std::vector<HostCall> g_hostCalls;
/// Runs inside SetLibOpen / ResetLibOpen, to look at the module mid-way.
std::function<void()> g_onSetLibOpen;
// An empty function means no hook. Tests store lambdas here that capture their locals by
// reference, so a hook must be gone before those locals are used again by a late close.
std::function<void()> g_onResetLibOpen;

// GoogleTest finds this by argument-dependent lookup and prints a failed comparison as
// SetLibOpen(17) rather than as raw bytes.
void PrintTo(const HostCall &call, std::ostream *os)
{
    *os << call.name << "(" << call.hostId << ")";
}

} // namespace
} // namespace zabros::test

// C linkage keeps the name unmangled and default visibility keeps it in the symbol table, so it
// can be looked up by its plain name. It must stay outside the namespaces' anonymous part for the
// same reason.
extern "C" __attribute__((visibility("default"))) void SetLibOpen(std::int32_t hostId)
{
    // Recorded before the hook runs, so a hook that looks at the list already finds this call in
    // it.
    zabros::test::g_hostCalls.push_back({"SetLibOpen", hostId});
    // Calling an empty std::function throws, and most tests install no hook.
    if (zabros::test::g_onSetLibOpen)
        zabros::test::g_onSetLibOpen();
}

extern "C" __attribute__((visibility("default"))) void ResetLibOpen(std::int32_t hostId)
{
    // Same order as in SetLibOpen: the call is noted first, then the hook may look at the module
    // while its window is still closing.
    zabros::test::g_hostCalls.push_back({"ResetLibOpen", hostId});
    if (zabros::test::g_onResetLibOpen)
        zabros::test::g_onResetLibOpen();
}

namespace zabros::test {
namespace {

using ::testing::ElementsAre;

const ModuleUnderTest &module()
{
    return ModuleUnderTest::get();
}

// The static_cast checks nothing by itself, so the class name from the meta-object is compared
// first. A mismatch is reported as a failure of the test but does not stop it here.
TFormPrincipal *asWorkstation(QWidget *window)
{
    EXPECT_STREQ(window->metaObject()->className(), "zabros::TFormPrincipal");
    return static_cast<TFormPrincipal *>(window);
}

QString label(QWidget *window, const char *name)
{
    // A missing label yields a text such as "<no label LVersao>", so an equality check fails with
    // a readable message instead of dereferencing null.
    auto *l = window->findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

/// A host window of this program, shown, that the module opens in.
class HostFixture : public ::testing::Test
{
protected:
    // The recorded calls and hooks are global and outlive a test, so each test starts by emptying
    // them.
    void SetUp() override
    {
        g_hostCalls.clear();
        g_onSetLibOpen = nullptr;
        g_onResetLibOpen = nullptr;
        host = new QWidget;
        host->setObjectName(QStringLiteral("Host"));
        host->resize(1000, 700);
        // A child counts as visible only while its ancestors are, so the tests' isVisible checks
        // depend on the host being shown.
        host->show();
        host->activateWindow();
    }

    void TearDown() override
    {
        // The hooks go first: the closes below make the module call ResetLibOpen again, and by now
        // the locals that a test's hook captured by reference no longer exist.
        g_onSetLibOpen = nullptr;
        g_onResetLibOpen = nullptr;
        // Catches windows left open by a test that stopped at a failed ASSERT. They are closed
        // while the host still exists, rather than being destroyed with it unclosed.
        for (QWidget *w : workstationWindows(host))
            w->close();
        // No event loop runs in these tests, so objects given to deleteLater would stay alive.
        // Asking for the DeferredDelete events by type destroys them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The host is held by a QPointer, which is null if something else has deleted it; deleting
        // null does nothing.
        delete host.data();
    }

    // Strings go to the module as raw bytes. Callers with accented text convert it to code page
    // 1252 first; the defaults are plain ASCII and need no conversion.
    void open(std::int32_t hostId, const std::string &database, const std::string &user = "SYSDBA",
              const std::string &caption = "Zabros", const std::string &versionFile = ModuleUnderTest::path())
    {
        // The host goes over as its native window number, and winId creates that native window if
        // there is none yet. The password is "embedded" in each opening, which the parameter
        // checks below rely on.
        module().CallProc(caption.c_str(), std::uintptr_t(host->winId()), hostId, 0xDEADBEEF, database.c_str(),
                          user.c_str(), "embedded", versionFile.c_str());
    }

    /// Closes a window the way the host does and lets the close complete.
    static void closeAndFree(QWidget *window)
    {
        // A QPointer turns null when its object is destroyed, which is how the deletion is seen.
        // The caller's own pointer dangles after this returns and must not be used again.
        QPointer<QWidget> guard(window);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull()) << "the window frees itself after its close";
    }

    QPointer<QWidget> host;
};

using Module = HostFixture;

TEST_F(Module, DescribesItselfWithOrWithoutAWindow)
{
    // Run twice, once before this test opens a window and once with one open, because the answers
    // must not depend on a window.
    const auto check = [] {
        EXPECT_EQ(std::u16string(module().Description()), u"Zabros");
        EXPECT_EQ(std::u16string(module().Category()), u"Movimentação");
        EXPECT_EQ(module().SelectIcon(), 46);
        EXPECT_EQ(module().CategoryIcon(), 6);
        // Static storage: the same text every time, never to be freed.
        EXPECT_EQ(module().Category(), module().Category());
        // For char16_t pointers EXPECT_EQ compares the addresses and not the texts, which is what
        // shows that no new buffer is made per call.
        EXPECT_EQ(module().Description(), module().Description());
    };
    check();
    TestDatabase db(TestDatabase::Content::Demo);
    MessageBoxWatcher boxes;
    open(1, db.path());
    ASSERT_EQ(workstationWindows(host).size(), 1u);
    check();
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Module, StartsTheWorkstationInsideTheHostWindow)
{
    TestDatabase db(TestDatabase::Content::Demo);
    MessageBoxWatcher boxes;

    // What the window looks like when the host is first told of it.
    struct AtOpening {
        // Each member starts with a value the checks below reject: no windows, not visible, Grupo2
        // visible, connected. If the hook never ran or found no window, the test fails instead of
        // passing by default.
        int windows = 0;
        bool visible = false, grupo2Visible = true, connected = true;
        QRect geometry;
    } atOpening;
    // Runs inside CallProc, before open returns, so it sees the window half-way through its
    // start-up.
    g_onSetLibOpen = [&] {
        const std::vector<QWidget *> windows = workstationWindows(host);
        atOpening.windows = int(windows.size());
        if (windows.empty())
            return;
        TFormPrincipal *w = asWorkstation(windows.back());
        atOpening.visible = w->isVisible();
        atOpening.grupo2Visible = w->Grupo2->isVisible();
        atOpening.connected = w->AIBQuor.connected();
        // A child's geometry is relative to its parent, so filling a 1000 by 700 host means (0, 0,
        // 1000, 700), which equals host->rect().
        atOpening.geometry = w->geometry();
        // Whatever the list holds before the log-in lines are written goes.
        w->AIBQuor.params() = {"lc_ctype=WIN1252", "user_name=someone_else"};
    };

    // In code page 1252 the "í" is one byte, in UTF-8 two. Comparing the window title with the
    // Unicode text further down proves that the module decodes the caption.
    const std::string caption = utf8ToCp1252("Saída de Zabros");
    open(17, db.path(), "SYSDBA", caption);

    // The streamed text is evaluated only when the check fails, and then at least one box exists,
    // so front() is valid.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    EXPECT_THAT(g_hostCalls, ElementsAre(HostCall{"SetLibOpen", 17}));
    EXPECT_EQ(atOpening.windows, 1);
    EXPECT_TRUE(atOpening.visible) << "shown at once";
    EXPECT_FALSE(atOpening.grupo2Visible) << "Grupo2 waits for the start-up";
    EXPECT_FALSE(atOpening.connected) << "the host hears of the opening before the connection";
    EXPECT_EQ(atOpening.geometry, host->rect()) << "maximised inside the host";

    const std::vector<QWidget *> windows = workstationWindows(host);
    ASSERT_EQ(windows.size(), 1u);
    TFormPrincipal *w = asWorkstation(windows.front());
    EXPECT_EQ(w->parentWidget(), host.data());
    EXPECT_EQ(w->geometry(), host->rect());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Saída de Zabros"));
    EXPECT_TRUE(w->AIBQuor.connected());
    EXPECT_EQ(w->AIBQuor.databaseName(), db.path());
    // Exactly two lines: the lc_ctype and someone_else entries planted by the hook must be gone,
    // not merely overridden by later ones.
    EXPECT_THAT(w->AIBQuor.params(), ElementsAre("user_name=SYSDBA", "password=embedded"));
    EXPECT_EQ(w->OperatorName, "ADM");

    EXPECT_EQ(label(w, "LVersao"), QStringLiteral("Versão: 20.12.1.200"));
    EXPECT_EQ(label(w, "LLancado"), QStringLiteral("Lançado: SYSDBA"));
    EXPECT_EQ(label(w, "LData"),
              QString::fromStdString("Data: " + RegionalFormats::current().formatDate(DateTime::today())));
    EXPECT_EQ(w->eData->date(), QDate::currentDate());

    auto *report = w->findChild<QWidget *>(QStringLiteral("QrZabros"));
    ASSERT_NE(report, nullptr);
    // With the window 700 high the report starts at 720, just below the visible area.
    EXPECT_EQ(report->y(), w->height() + 20) << "the report lies out of sight";
    EXPECT_TRUE(w->Grupo2->isVisible());
    // The two halves are rounded down separately. In a window 1000 wide, a group of 401 would sit
    // at 500 - 200 = 300, while (1000 - 401) / 2 would give 299.
    EXPECT_EQ(w->Grupo2->x(), w->width() / 2 - w->Grupo2->width() / 2);
    // focusWidget tells which child would hold the focus even when the window is not active, so
    // the check does not depend on the window manager.
    EXPECT_EQ(w->focusWidget(), w->ECodEntrada);
    EXPECT_FALSE(w->BtExcluir2->isEnabled());
    EXPECT_FALSE(w->BtLancar2->isEnabled());
    // Raising a widget moves it to the end of its parent's child list, so the last direct child is
    // the topmost one.
    EXPECT_EQ(host->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).last(), w) << "raised";

    // Closing disconnects first, then tells the host; the window then goes.
    bool connectedAtClose = true;
    // The flag starts as true, so the check also fails if ResetLibOpen is never called.
    g_onResetLibOpen = [&] { connectedAtClose = w->AIBQuor.connected(); };
    closeAndFree(w);
    EXPECT_FALSE(connectedAtClose);
    EXPECT_THAT(g_hostCalls, ElementsAre(HostCall{"SetLibOpen", 17}, HostCall{"ResetLibOpen", 17}));
}

TEST_F(Module, RecognisesSysdbaInAnyLetterCaseButNotWithBlanks)
{
    TestDatabase db(TestDatabase::Content::Demo);
    // Other logins than SYSDBA may read the company only when granted it.
    db.execute("GRANT SELECT ON DADOS_EMPRESA TO PUBLIC");
    MessageBoxWatcher boxes;
    // Each pair is the login passed in and the operator name expected. Only a full match that
    // ignores case becomes ADM; leading or trailing blanks, a different accent or an extra
    // character leave the name exactly as given.
    const std::pair<std::string, std::string> cases[] = {
        {"SYSDBA", "ADM"},       {"sysdba", "ADM"},         {"SysDba", "ADM"},
        {" SYSDBA", " SYSDBA"},  {"SYSDBA ", "SYSDBA "},    {"maria", "maria"},
        {"sysdbá", "sysdbá"},    {"SYSDBA2", "SYSDBA2"},
    };
    std::int32_t id = 100;
    for (const auto &[user, operatorName] : cases) {
        SCOPED_TRACE("user '" + user + "'");
        // The login travels in code page 1252 but is expected back in UTF-8, so "sysdbá" also
        // tests the conversion in the label, the parameters and the operator name.
        open(++id, db.path(), utf8ToCp1252(user));
        const std::vector<QWidget *> windows = workstationWindows(host);
        // One window per round holds only because closeAndFree removed that of the round before.
        ASSERT_EQ(windows.size(), 1u);
        TFormPrincipal *w = asWorkstation(windows.front());
        EXPECT_EQ(w->OperatorName, operatorName);
        EXPECT_EQ(label(w, "LLancado").toStdString(), "Lançado: " + user) << "the name as passed";
        EXPECT_THAT(w->AIBQuor.params(), ElementsAre("user_name=" + user, "password=embedded"));
        closeAndFree(w);
    }
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
}

TEST_F(Module, FailedConnectionShowsItsMessageAndLeavesAnEmptyWindow)
{
    TempDir dir;
    // The directory exists but the file is never created, so the connection itself is what fails.
    const std::string missing = dir.file("no-such-database.fdb");
    MessageBoxWatcher boxes;
    open(5, missing);

    // An ASSERT, since the lines below read the first box and would run past an empty list.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Information"));
    EXPECT_EQ(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_THAT(boxes.boxes[0].text.toStdString(), ::testing::HasSubstr("no-such-database.fdb"));
    EXPECT_THAT(g_hostCalls, ElementsAre(HostCall{"SetLibOpen", 5}));

    const std::vector<QWidget *> windows = workstationWindows(host);
    ASSERT_EQ(windows.size(), 1u);
    TFormPrincipal *w = asWorkstation(windows.front());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Grupo2->isVisible());
    EXPECT_FALSE(w->AIBQuor.connected());
    // The steps before the connection ran; those after it did not.
    EXPECT_EQ(w->OperatorName, "ADM");
    // The log-in lines are written before the connection is tried, so they stay in place after it
    // fails.
    EXPECT_THAT(w->AIBQuor.params(), ElementsAre("user_name=SYSDBA", "password=embedded"));
    EXPECT_FALSE(label(w, "LLancado").contains(QStringLiteral("SYSDBA")));
    EXPECT_FALSE(label(w, "LVersao").contains(QStringLiteral("20.12.1.200")));

    closeAndFree(w);
    EXPECT_THAT(g_hostCalls, ElementsAre(HostCall{"SetLibOpen", 5}, HostCall{"ResetLibOpen", 5}));
    EXPECT_EQ(boxes.boxes.size(), 1u) << "closing shows nothing";
}

TEST_F(Module, ShowsTheVersionOfTheFileTheHostNames)
{
    TestDatabase db(TestDatabase::Content::Demo);
    TempDir dir;
    std::FILE *f = std::fopen(dir.file("plain.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("no resource here", f);
    std::fclose(f);
    MessageBoxWatcher boxes;
    // One file with a version, one that exists without any and one that does not exist. The last
    // two give the same label with nothing after the colon, and neither may raise a message box.
    const std::pair<std::string, QString> cases[] = {
        {ModuleUnderTest::path(), QStringLiteral("Versão: 20.12.1.200")},
        {dir.file("plain.txt"), QStringLiteral("Versão: ")},
        {dir.file("missing.dll"), QStringLiteral("Versão: ")},
    };
    for (const auto &[file, text] : cases) {
        open(1, db.path(), "SYSDBA", "Zabros", file);
        const std::vector<QWidget *> windows = workstationWindows(host);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(label(windows.front(), "LVersao"), text) << file;
        EXPECT_TRUE(asWorkstation(windows.front())->Grupo2->isVisible()) << "start-up goes on";
        closeAndFree(windows.front());
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

/// Records the hide and show events a widget receives.
class VisibilityLog : public QObject
{
public:
    // Nothing removes the filter explicitly: Qt drops an event filter when either the filter
    // object or the watched widget is destroyed.
    explicit VisibilityLog(QWidget *w) { w->installEventFilter(this); }
    std::vector<QEvent::Type> events;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Hide || e->type() == QEvent::Show)
            events.push_back(e->type());
        // False passes the event on, so watching does not alter what the widget does.
        return false;
    }
};

TEST_F(Module, TwoOpeningsMakeTwoWindowsAndTheNewestIsRecorded)
{
    TestDatabase db(TestDatabase::Content::Demo);
    MessageBoxWatcher boxes;
    open(1, db.path());
    open(2, db.path());
    // The first entry is taken as the older window and the second as the newer; the checks below
    // depend on that order.
    const std::vector<QWidget *> windows = workstationWindows(host);
    ASSERT_EQ(windows.size(), 2u);
    QWidget *first = windows[0];
    QWidget *second = windows[1];

    // NewPosition re-shows the newest window only, fitted to the host again.
    first->setGeometry(10, 10, 300, 200);
    // Both windows are moved off the host's area beforehand, so a refit can be told from no
    // change: the first must keep its odd geometry while the second must lose it.
    second->setGeometry(20, 20, 300, 200);
    // Attached only after the openings and moves, so the logs hold nothing but what NewPosition
    // causes.
    VisibilityLog firstLog(first), secondLog(second);
    module().NewPosition();
    EXPECT_TRUE(firstLog.events.empty());
    EXPECT_EQ(first->geometry(), QRect(10, 10, 300, 200));
    EXPECT_THAT(secondLog.events, ElementsAre(QEvent::Hide, QEvent::Show));
    EXPECT_EQ(second->geometry(), host->rect());
    EXPECT_TRUE(second->isVisible());

    // Each close tells the host, with the identifier of the newest opening.
    closeAndFree(first);
    // The window opened with 1 reports 2 when it closes, so the identifier does not belong to the
    // window.
    EXPECT_THAT(g_hostCalls, ElementsAre(HostCall{"SetLibOpen", 1}, HostCall{"SetLibOpen", 2},
                                         HostCall{"ResetLibOpen", 2}));
    closeAndFree(second);
    EXPECT_THAT(g_hostCalls, ElementsAre(HostCall{"SetLibOpen", 1}, HostCall{"SetLibOpen", 2},
                                         HostCall{"ResetLibOpen", 2}, HostCall{"ResetLibOpen", 2}));
    // The newest window is gone: re-showing finds nothing and does nothing.
    module().NewPosition();
    EXPECT_TRUE(workstationWindows(host).empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Module, WindowFollowsTheHostWindowsSize)
{
    TestDatabase db(TestDatabase::Content::Demo);
    MessageBoxWatcher boxes;
    open(3, db.path());
    const std::vector<QWidget *> windows = workstationWindows(host);
    ASSERT_EQ(windows.size(), 1u);
    // One larger and one smaller size. No events are processed in between, so the window must
    // already fit when the host's resize returns.
    for (const QSize size : {QSize(1200, 800), QSize(640, 480)}) {
        host->resize(size);
        EXPECT_EQ(windows.front()->geometry(), QRect(QPoint(0, 0), size));
    }
}

/// Watches, from the test's own thread, the wait window that the module puts
/// up: whether it is up and painted (atomics the gateway's thread reads when
/// a request arrives), and the pixels it left on the screen when it closes.
class WaitWindowWatch : public QObject
{
public:
    // A filter on the application sees events of all objects in its thread. That is needed because
    // the wait window appears and goes inside a single call, with no moment for the test to find
    // it and watch it directly.
    WaitWindowWatch() { qApp->installEventFilter(this); }
    ~WaitWindowWatch() override { qApp->removeEventFilter(this); }

    std::atomic<bool> up{false};
    std::atomic<bool> painted{false};
    int shows = 0;
    std::vector<QImage> onScreen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Events of objects that are not widgets also pass here; leaving them out first is what
        // makes the cast to QWidget below valid.
        if (!watched->isWidgetType())
            return false;
        // The panel fills the window: its paint is the window's.
        if (watched->objectName() == QLatin1String("PanelAguarde") && event->type() == QEvent::Paint
            && up.load())
            painted = true;
        if (watched->objectName() != QLatin1String("Aguarde"))
            return false;
        auto *w = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::Show:
            ++shows;
            // Cleared before `up` is set. The gateway's thread reads `up` and then `painted`, so
            // it can never pair a new window with the paint of the previous one.
            painted = false;
            up = true;
            break;
        case QEvent::Paint:
            painted = true;
            break;
        case QEvent::Close:
            // What the screen holds of the window, not a fresh rendering.
            onScreen.push_back(w->screen()->grabWindow(w->winId()).toImage());
            up = false;
            break;
        default:
            break;
        }
        return false;
    }
};

/// A slow gateway of the test's own on 127.0.0.1: it accepts the login and
/// answers the company and product reads, and notes for every statement
/// whether the wait window was up and painted when the request arrived.
class SlowGateway
{
public:
    // The handlers keep a reference to the watch and run on the server's side, so the watch must
    // outlive the gateway. The test declares it first for that reason.
    explicit SlowGateway(const WaitWindowWatch &watch)
        : m_server([this, &watch](httplib::Server &s) {
              s.Post("/vevuvizuzadazu.dll/login", [](const httplib::Request &, httplib::Response &res) {
                  res.set_content("true", "text/plain");
              });
              s.Post("/vevuvizuzadazu.dll/sql", [this, &watch](const httplib::Request &req, httplib::Response &res) {
                  {
                      // The lock has a block of its own so that it is released before the delay;
                      // otherwise seen() could be held up by a sleeping handler.
                      std::lock_guard<std::mutex> lock(m_mutex);
                      // Sampled on arrival, before the delay, so a window that only comes up while
                      // the answer is pending counts as missing.
                      statements.push_back({watch.up.load(), watch.painted.load()});
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(150));
                  res.set_content(answer(req.body), "text/xml");
              });
          })
    {
    }

    struct Seen {
        bool windowUp;
        bool windowPainted;
    };
    // Returns a copy made under the lock, so the test can walk through it without racing a handler
    // that adds to the list.
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return statements;
    }
    std::string url() const { return m_server.url(); }

private:
    // Two answers only: a statement that names the company table gets the company row, and
    // whatever else is asked gets the product row.
    static std::string answer(const std::string &body)
    {
        DataPacket p;
        // The body is form-encoded: "_" travels as "%5F".
        if (body.find("DADOS%5FEMPRESA") != std::string::npos) {
            p.fields = {{"NOME_RAZAO", FieldType::String, 50, false}};
            p.rows = {{Variant(std::string("COMERCIAL EXEMPLO LTDA"))}};
        } else {
            p.fields = {{"CODIGO", FieldType::Integer, 0, false},     {"CODIGO_REFERENCIA", FieldType::Integer, 0, false},
                        {"ESTOQUE_ATUAL", FieldType::Integer, 0, false}, {"NOME", FieldType::String, 30, false},
                        {"FABRICANTE", FieldType::String, 30, false},  {"TIPO", FieldType::String, 30, false},
                        {"COR", FieldType::String, 3, false}};
            // Values stand in the order of the fields above. The last four, KIT, FABR, MONT and
            // AZ, are what the test later expects joined by blanks in LNome.
            p.rows = {{Variant(std::int32_t(100)), Variant(std::int32_t(1)), Variant(std::int32_t(5)),
                       Variant(std::string("KIT")), Variant(std::string("FABR")), Variant(std::string("MONT")),
                       Variant(std::string("AZ"))}};
        }
        return XmlDataPacket::write(p);
    }

    // The mutex and the list are declared before the server on purpose: members are built in this
    // order and destroyed in reverse, so both exist for the server's whole life.
    std::mutex m_mutex;
    std::vector<Seen> statements;
    LocalHttpServer m_server;
};

/// Whether an image is the yellow panel with dark caption pixels in it.
bool looksLikeTheWaitWindow(const QImage &image)
{
    // The size is in the pixels of the grabbed image, so this expects a screen without scaling.
    if (image.width() != 300 || image.height() != 40)
        return false;
    int yellow = 0, dark = 0;
    // Leaves out a margin of three pixels on each side, so the panel's border is not counted.
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blended pixels at the edges of the letters fit neither range and count for nothing.
            if (c.red() > 240 && c.green() > 240 && c.blue() < 30)
                ++yellow;
            else if (c.red() < 80 && c.green() < 80 && c.blue() < 80)
                ++dark;
        }
    const int area = (image.width() - 6) * (image.height() - 6);
    // For 300 by 40 the inner area is 294 * 34 = 9996, so more than 4998 yellow pixels are needed,
    // plus more than 100 dark ones. A blank panel fails on the second condition, an unpainted
    // window on the first.
    return yellow > area / 2 && dark > 100;
}

TEST_F(Module, GatewayStatementsShowThePaintedWaitWindowWhenTheSettingsAskForIt)
{
    for (const bool showWait : {true, false}) {
        WaitWindowWatch watch;
        SlowGateway gateway(watch);
        TempDir dir;
        const std::string ini = dir.file("Quor.ini");
        {
            // The inner block closes the stream, so the settings are fully on disk before the
            // module is opened.
            std::ofstream out(ini);
            out << "[General]\nWebServerActive=1\nURLBase=" << gateway.url()
                << "\nWebServerShowWait=" << (showWait ? 1 : 0) << "\n";
        }
        // Set before open, and undone at the end of each round, so the second round reads its own
        // file and not that of the first.
        ScopedEnv settings("QUOR_INI", ini);
        MessageBoxWatcher boxes;

        open(9, "BASE", "ZB_MONTADOR");
        const std::vector<QWidget *> windows = workstationWindows(host);
        ASSERT_EQ(windows.size(), 1u);
        TFormPrincipal *w = asWorkstation(windows.front());
        ASSERT_TRUE(w->AIBQuor.gatewayMode());
        ASSERT_TRUE(w->Grupo2->isVisible())
            << "start-up ran to its end: " << (boxes.boxes.empty() ? std::string() : boxes.boxes[0].text.toStdString());

        // A lookup: the product, and once a window whether the database
        // keeps compositions (this gateway answers none, so no figure is read).
        w->ECodEntrada->setText(QStringLiteral("100"));
        // Sent straight to the field, so the lookup does not depend on which window has the
        // keyboard focus. sendEvent returns only after the key was handled; processEvents then
        // runs what that left queued.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(w->ECodEntrada, &press);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->LNome->text(), QStringLiteral("KIT FABR MONT AZ"));

        const std::vector<SlowGateway::Seen> seen = gateway.seen();
        // The login is not among the three, because only the sql handler adds to the list.
        ASSERT_EQ(seen.size(), 3u) << "the company, the product, the compositions tables";
        for (const SlowGateway::Seen &s : seen) {
            EXPECT_EQ(s.windowUp, showWait) << "wait window up when the request arrived";
            EXPECT_EQ(s.windowPainted, showWait) << "and already painted";
        }
        EXPECT_EQ(watch.shows, showWait ? 3 : 0);
        ASSERT_EQ(watch.onScreen.size(), showWait ? 3u : 0u);
        for (const QImage &image : watch.onScreen)
            EXPECT_TRUE(looksLikeTheWaitWindow(image)) << image.width() << "x" << image.height();
        EXPECT_FALSE(watch.up.load()) << "gone after each statement";
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
        // Closed while the gateway and the settings still exist, since both go at the end of the
        // round.
        closeAndFree(w);
    }
}

/// Runs this test program again with `mode`, for behaviour that needs a
/// process in which the module has not been used yet.
std::pair<int, QString> runChild(const QString &program, const QStringList &arguments)
{
    // Error output is merged into the standard output, so the child's complaints show up in the
    // failure text of the parent test.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    // Waits without a time limit. False therefore means that the child could not be run, and the
    // error text takes the place of its output.
    if (!child.waitForFinished(-1))
        return {-1, child.errorString()};
    // After a crash the exit code means nothing, so it is replaced by -1, which no caller accepts
    // as success.
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
            QString::fromLocal8Bit(child.readAll())};
}

TEST(ModuleFreshProcess, NewPositionBeforeAnyCallProcChangesNothing)
{
    // A separate process is needed because the module stays loaded between the tests here, and an
    // earlier test may already have called CallProc.
    const auto [code, output] =
        runChild(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=new-position-first")});
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("unchanged"))) << output.toStdString();
}

TEST(ModuleFreshProcess, HostWithoutItsExportsOpensAndClosesNormally)
{
    TestDatabase db(TestDatabase::Content::Demo);
    const QString bareHost = QCoreApplication::applicationDirPath() + QStringLiteral("/plugin_bare_host");
    const auto [code, output] =
        runChild(bareHost, {QString::fromStdString(ModuleUnderTest::path()), QString::fromStdString(db.path())});
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("opened"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("closed"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("box:"))) << output.toStdString();
}

/// The child mode: NewPosition as the very first call of a freshly loaded module.
int newPositionFirst()
{
    QWidget host;
    host.resize(400, 300);
    host.show();
    // Taken after the host is shown, so that the host itself is part of the snapshot and only
    // widgets made or removed by NewPosition make a difference.
    const QWidgetList before = QApplication::allWidgets();
    module().NewPosition();
    QCoreApplication::processEvents();
    const bool unchanged = QApplication::allWidgets() == before && host.children().isEmpty() &&
                           host.isVisible() && g_hostCalls.empty();
    // The parent looks for "unchanged", which "changed" does not contain, so the two outcomes
    // cannot be confused. The exit code says the same a second time.
    std::puts(unchanged ? "unchanged" : "changed");
    return unchanged ? 0 : 1;
}

} // namespace
} // namespace zabros::test

int main(int argc, char **argv)
{
    // Comes before everything else, so it also holds for the child mode and is done before any
    // database is opened.
    zabros::ensureFirebirdLock();
    QApplication app(argc, argv);
    // Looked for before GoogleTest starts, so a child process runs its one scenario and no tests,
    // and cannot start children of its own.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--child=new-position-first") == 0)
            return zabros::test::newPositionFirst();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
