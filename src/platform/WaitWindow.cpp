#include "WaitWindow.h"

#include "FontMap.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

namespace zabros {

namespace {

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

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_panel);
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
    window->repaint();
    // One round of painting before the request blocks the thread; user input
    // stays queued so that nothing else runs meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_current = window;
    return std::make_unique<ShownWindow>(window);
}

} // namespace zabros
