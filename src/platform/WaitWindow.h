#pragma once

#include "WaitIndicator.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace zabros {

/// The small yellow "Conectando ao WebServer" window shown near the bottom
/// left of the screen while a gateway statement blocks the user-interface
/// thread. Borderless, on top, and never takes the focus.
class WaitWindow : public QWidget
{
    Q_OBJECT
public:
    explicit WaitWindow(QWidget *parent = nullptr);

    QLabel *panel() const { return m_panel; }
    /// Whether the window has been painted since it was shown.
    bool painted() const { return m_painted; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_panel;
    bool m_painted = false;
};

/// Shows a WaitWindow for as long as the returned object lives, painted
/// before show() returns because the request that follows blocks the event
/// loop: show() waits (briefly) for the windowing system to expose the window
/// and paints it there and then.
class WaitWindowIndicator : public WaitIndicator
{
public:
    std::unique_ptr<Shown> show() override;

    /// The window on screen right now, or nullptr.
    WaitWindow *current() const { return m_current; }

private:
    class ShownWindow;
    QPointer<WaitWindow> m_current;
};

} // namespace zabros
