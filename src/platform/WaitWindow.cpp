#include "WaitWindow.h"

#include "FontMap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

namespace zabros {

namespace {

/// How long show() waits for the windowing system to put the window on the
/// screen; a display that takes longer gets the request without it.
constexpr qint64 kExposeTimeoutMs = 500;

void paintYellow(QWidget *w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 0));
    pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

} // namespace

WaitWindow::WaitWindow(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      m_panel(new QLabel(this))
{
    setObjectName(QStringLiteral("Aguarde"));
    setWindowTitle(QStringLiteral("Aguarde..."));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);

    int screenHeight = 0;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        screenHeight = screen->geometry().height();
    setGeometry(10, screenHeight - 100, 300, 40);
    setFixedSize(300, 40);
    paintYellow(this);

    m_panel->setObjectName(QStringLiteral("PanelAguarde"));
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_panel->setLineWidth(1);
    m_panel->setAlignment(Qt::AlignCenter);
    m_panel->setFont(mappedFont(QStringLiteral("Arial"), 11, true));
    m_panel->setText(QStringLiteral("Conectando ao WebServer"));
    m_panel->setFocusPolicy(Qt::NoFocus);
    paintYellow(m_panel);
    m_panel->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_panel);
}

bool WaitWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Paint)
        m_painted = true;
    return QWidget::event(event);
}

bool WaitWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The opaque panel covers the whole window, so it is the one that gets
    // painted.
    if (watched == m_panel && event->type() == QEvent::Paint)
        m_painted = true;
    return QWidget::eventFilter(watched, event);
}

class WaitWindowIndicator::ShownWindow : public WaitIndicator::Shown
{
public:
    explicit ShownWindow(WaitWindow *w) : m_window(w) {}
    ~ShownWindow() override
    {
        // Deleted now rather than later: the next message box must not find
        // it still on screen.
        if (m_window) {
            m_window->close();
            delete m_window.data();
        }
    }

private:
    QPointer<WaitWindow> m_window;
};

std::unique_ptr<WaitIndicator::Shown> WaitWindowIndicator::show()
{
    auto *window = new WaitWindow;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->raise();
    window->show();
    window->raise();
    // A window shown but not yet on the screen cannot be painted, and once
    // the request blocks the thread nothing paints it: wait for the windowing
    // system to expose it, then paint it at once. User input stays queued so
    // that nothing else of the workstation runs meanwhile.
    QElapsedTimer clock;
    clock.start();
    while (!window->painted() && clock.elapsed() < kExposeTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const QWindow *handle = window->windowHandle();
        if (!window->painted() && handle && handle->isExposed())
            window->repaint();
        if (!window->painted())
            QThread::msleep(1);
    }
    m_current = window;
    return std::make_unique<ShownWindow>(window);
}

} // namespace zabros
