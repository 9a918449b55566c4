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

private:
    QLabel *m_panel;
};

/// Shows a WaitWindow for as long as the returned object lives, painted at
/// once because the request that follows blocks the event loop.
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
