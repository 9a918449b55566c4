#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace zabros {

/// Keeps a workstation window filling its host window, the way a borderless
/// window maximised inside a parent does: it follows every resize of the
/// parent widget, or of the foreign native window it was embedded in.
/// Owned by the window it fits.
class ParentFit : public QObject
{
public:
    /// Fits `window` to its parent widget, or to `foreignParent` when the
    /// host window is not one of this application's widgets.
    explicit ParentFit(QWidget *window, QWindow *foreignParent = nullptr);

    /// Gives `window` the whole client area of its host window (maximised
    /// when it has none).
    static void fit(QWidget *window);
    /// Hides `window` and shows it again maximised inside its host window.
    static void reshowMaximised(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace zabros
