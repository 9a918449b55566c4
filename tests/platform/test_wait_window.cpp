/*
 * Checks the look of the wait window and that a data set's Execute shows it for a request and
 * leaves none behind, whether the request succeeds or fails. Execute reaches the window through
 * the indicator installed with setWaitIndicator, so the tests install their own and put the
 * previous one back afterwards. A local HTTP server plays the remote side for the successful case.
 */
#include "platform/WaitWindow.h"

#include "dataaccess/TQuorAppDataSet.h"
#include "platform/XmlDataPacket.h"

#include "support/LocalHttpServer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <atomic>

namespace zabros::test {

namespace {

// Qt lists hidden top-level windows too, so a null result means the window was destroyed and not
// merely hidden. The null checks below rest on this object name, so keep it in step with the
// window's.
QWidget *findWaitWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Aguarde"))
            return w;
    return nullptr;
}

/// The real indicator, with a look at the window right after it was put up.
class InspectingIndicator : public WaitIndicator
{
public:
    // Passes the real indicator's handle on to the caller, as show must. Values are copied out
    // instead of keeping the pointer, because the window no longer exists when the test looks at
    // them. Without a window, seenVisible stays false and the other fields keep their defaults.
    std::unique_ptr<Shown> show() override
    {
        auto shown = m_real.show();
        WaitWindow *w = m_real.current();
        seenVisible = w && w->isVisible();
        if (w) {
            geometry = w->geometry();
            flags = w->windowFlags();
            withoutActivating = w->testAttribute(Qt::WA_ShowWithoutActivating);
            title = w->windowTitle();
            caption = w->panel()->text();
            font = w->panel()->font();
            background = w->palette().color(QPalette::Window);
            panelBackground = w->panel()->palette().color(QPalette::Window);
            text = w->panel()->palette().color(QPalette::WindowText);
            frame = w->panel()->frameStyle();
            panelGeometry = w->panel()->geometry();
            alignment = w->panel()->alignment();
        }
        return shown;
    }

    bool seenVisible = false;
    QRect geometry;
    QRect panelGeometry;
    Qt::WindowFlags flags;
    bool withoutActivating = false;
    QString title;
    QString caption;
    QFont font;
    QColor background;
    QColor panelBackground;
    QColor text;
    int frame = 0;
    Qt::Alignment alignment;

private:
    WaitWindowIndicator m_real;
};

} // namespace

TEST(WaitWindow, LooksAsDescribed)
{
    WaitWindow w;
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // Placed 10 pixels from the left with its top 100 above the lower screen edge: on a screen
    // 1080 high it covers 980 to 1020.
    EXPECT_EQ(w.geometry(), QRect(10, screenHeight - 100, 300, 40));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Aguarde..."));
    EXPECT_EQ(w.panel()->text(), QStringLiteral("Conectando ao WebServer"));
    EXPECT_EQ(w.panel()->frameStyle(), QFrame::Panel | QFrame::Sunken);
    EXPECT_EQ(w.panel()->lineWidth(), 1);
    EXPECT_EQ(w.panel()->font().pointSize(), 11);
    EXPECT_TRUE(w.panel()->font().bold());
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(w.panel()->palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(w.panel()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

TEST(WaitWindowIndicator, ShownWithoutFocusDuringExecuteAndGoneAfter)
{
    // Atomic because the handler sets it on a server thread. It records that a request arrived;
    // whether the window was up is told by seenVisible.
    std::atomic<bool> windowUpAtRequest{false};
    LocalHttpServer server([&](httplib::Server &s) {
        // The pattern matches every path, so the test does not depend on where Execute posts.
        s.Post(".*", [&](const httplib::Request &, httplib::Response &res) {
            // Widgets belong to the test's thread; only the pointer is looked at.
            windowUpAtRequest = true;
            // The reply must be a well-formed packet, since the test ends by expecting the data
            // set to be active.
            DataPacket p;
            p.fields = {{"A", FieldType::Integer, 0, false}};
            p.rows = {{Variant(std::int32_t(1))}};
            res.set_content(XmlDataPacket::write(p), "text/xml");
        });
    });

    QWidget mainWindow;
    mainWindow.show();
    mainWindow.activateWindow();
    // May be null where the platform activates no window; the later comparison holds either way,
    // as long as the wait window does not take the focus.
    QWidget *activeBefore = QApplication::activeWindow();

    InspectingIndicator indicator;
    // The indicator is a local object, so the previous one has to be back in place before this
    // test returns.
    WaitIndicator *previous = setWaitIndicator(&indicator);
    TQuorAppDataSet ds;
    ds.URL = server.url();
    ds.Execute("SELECT A FROM B", true);
    setWaitIndicator(previous);

    EXPECT_TRUE(windowUpAtRequest.load());
    EXPECT_TRUE(indicator.seenVisible);
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    EXPECT_EQ(indicator.geometry, QRect(10, screenHeight - 100, 300, 40));
    EXPECT_EQ(indicator.panelGeometry, QRect(0, 0, 300, 40)); // the panel fills it
    EXPECT_TRUE(indicator.flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(indicator.flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(indicator.withoutActivating);
    EXPECT_EQ(indicator.title, QStringLiteral("Aguarde..."));
    EXPECT_EQ(indicator.caption, QStringLiteral("Conectando ao WebServer"));
    EXPECT_EQ(indicator.font.pointSize(), 11);
    EXPECT_TRUE(indicator.font.bold());
    EXPECT_EQ(indicator.background, QColor(255, 255, 0));
    EXPECT_EQ(indicator.panelBackground, QColor(255, 255, 0));
    EXPECT_EQ(indicator.text, QColor(0, 0, 0));
    EXPECT_EQ(indicator.frame, QFrame::Panel | QFrame::Sunken);
    EXPECT_TRUE(indicator.alignment.testFlag(Qt::AlignHCenter));
    EXPECT_TRUE(indicator.alignment.testFlag(Qt::AlignVCenter));

    EXPECT_EQ(findWaitWindow(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), activeBefore);
    EXPECT_TRUE(ds.active());
}

TEST(WaitWindowIndicator, GoneWhenTheRequestFails)
{
    WaitWindowIndicator indicator;
    WaitIndicator *previous = setWaitIndicator(&indicator);
    TQuorAppDataSet ds;
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails
    // without using the network.
    ds.URL = "http://127.0.0.1:1";
    // EXPECT_THROW catches the exception and does not end the test, so the previous indicator is
    // restored even if the expectation fails.
    EXPECT_THROW(ds.Execute("SELECT A FROM B", true), Error);
    setWaitIndicator(previous);
    EXPECT_EQ(findWaitWindow(), nullptr);
    // The indicator must also drop its own pointer, which would otherwise refer to a destroyed
    // window.
    EXPECT_EQ(indicator.current(), nullptr);
}

} // namespace zabros::test
