#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace zabros::test {

/// The built libzabros.so, loaded once per process as a host loads it, and
/// its six exports.
struct ModuleUnderTest {
    std::int32_t (*CategoryIcon)() = nullptr;
    std::int32_t (*SelectIcon)() = nullptr;
    const char16_t *(*Category)() = nullptr;
    const char16_t *(*Description)() = nullptr;
    void (*NewPosition)() = nullptr;
    void (*CallProc)(const char *, std::uintptr_t, std::int32_t, std::uint32_t, const char *, const char *,
                     const char *, const char *) = nullptr;

    /// Loads the module (aborting the test program when it cannot).
    static const ModuleUnderTest &get();
    static std::string path();
};

/// Answers the module's message boxes: every modal QMessageBox that appears
/// while the watcher lives is recorded and closed with its OK button.
class MessageBoxWatcher : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    MessageBoxWatcher();
    std::vector<Box> boxes;

private:
    void check();
    QTimer m_timer;
};

/// The workstation windows (objectName "FormPrincipal") that are children
/// of `host`, oldest first, not counting those already closed.
std::vector<QWidget *> workstationWindows(QWidget *host);

} // namespace zabros::test
