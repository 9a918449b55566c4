#include "FocusSelection.h"

#include <QAbstractSpinBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QObject>
#include <QWidget>

namespace zabros {

namespace {

/// Selects before the box handles the focus itself: QLineEdit keeps a
/// selection on every focus but the mouse's, and the box's other filters
/// (one that empties it on entry) still see the event.
class SelectOnFocus : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn)
            return false;
        switch (static_cast<QFocusEvent *>(event)->reason()) {
        case Qt::MouseFocusReason:
        // The window coming back (after a message box, or from another
        // program) returns the focus where it was, caret and all.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            return false;
        default:
            break;
        }
        if (auto *edit = qobject_cast<QLineEdit *>(watched))
            edit->selectAll();
        return false;
    }
};

SelectOnFocus &filter()
{
    static SelectOnFocus instance;
    return instance;
}

} // namespace

void selectTextOnFocus(QWidget *root)
{
    for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
        // The text of a date picker or spin box is the picker's to select.
        if (qobject_cast<QAbstractSpinBox *>(edit->parentWidget()))
            continue;
        edit->installEventFilter(&filter());
    }
}

void focusControl(QWidget *control)
{
    control->setFocus(Qt::OtherFocusReason);
    // Also when the focus was there already, or arrives only once the window
    // is active again: neither is a focus change the filter sees.
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->selectAll();
    } else if (auto *picker = qobject_cast<QDateTimeEdit *>(control)) {
        picker->setCurrentSectionIndex(0);
        picker->setSelectedSection(picker->currentSection());
    }
}

} // namespace zabros
