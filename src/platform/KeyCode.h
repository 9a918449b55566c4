#pragma once

#include <QKeyEvent>

namespace zabros {

/// The key code as the key handlers see it: both Enter keys are 13, Esc is
/// 27, whatever the modifiers.
inline int keyCodeOf(const QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    default:
        return e->key();
    }
}

} // namespace zabros
