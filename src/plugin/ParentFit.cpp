/*
 * Resizes a workstation window to whatever hosts it. Resizes of a parent widget arrive through the
 * event filter, those of a foreign native window through its size signals, and both end in fit(),
 * which picks the host afresh each time.
 */
#include "ParentFit.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace zabros {

ParentFit::ParentFit(QWidget *window, QWindow *foreignParent) : QObject(window), m_window(window)
{
    if (QWidget *parent = window->parentWidget())
        parent->installEventFilter(this);
    if (foreignParent) {
        const auto follow = [this] {
            if (m_window)
                fit(m_window);
        };
        // Width and height are signalled separately, so a resize that changes both fits the window
        // twice.
        connect(foreignParent, &QWindow::widthChanged, this, follow);
        connect(foreignParent, &QWindow::heightChanged, this, follow);
    }
}

void ParentFit::fit(QWidget *window)
{
    if (QWidget *parent = window->parentWidget()) {
        window->setGeometry(parent->rect());
        return;
    }
    // Only a window embedded by its native handle gets here with a parent; its position is
    // relative to that parent, hence the origin at 0, 0.
    const QWindow *handle = window->windowHandle();
    if (handle && handle->parent()) {
        window->setGeometry(QRect(QPoint(0, 0), handle->parent()->size()));
        return;
    }
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void ParentFit::reshowMaximised(QWidget *window)
{
    window->hide();
    fit(window);
    window->show();
}

bool ParentFit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_window && watched == m_window->parentWidget())
        fit(m_window);
    return QObject::eventFilter(watched, event);
}

} // namespace zabros
