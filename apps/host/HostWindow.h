#pragma once

#include "ModuleLibrary.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>

class QAction;
class QLabel;

namespace zabros {

/// What the host passes the module when it opens the workstation.
struct HostOptions {
    QString database;
    QString user = QStringLiteral("SYSDBA");
    QString password;
    /// The file whose version the workstation shows: the module itself.
    QString versionFile;
};

/// The host program's main window: a menu that lists the module under its
/// category, a central area the workstation opens in, and a status bar that
/// shows the module's calls back into the host.
class HostWindow : public QMainWindow
{
    Q_OBJECT

public:
    HostWindow(const ModuleLibrary &module, HostOptions options);
    ~HostWindow() override;

    /// The one host window, for the host's exported functions; null when none.
    static HostWindow *instance();

    /// Opens the workstation inside the central area (CallProc).
    void openWorkstation();
    /// Closes every workstation window in the central area.
    void closeWorkstation();
    bool workstationOpen() const;
    /// The area the module's windows are children of.
    QWidget *workstationArea() const { return m_area; }

    /// The module told the host it opened / closed (SetLibOpen / ResetLibOpen).
    void libOpened(std::int32_t hostId);
    void libClosed(std::int32_t hostId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void updateActions();

    const ModuleLibrary &m_module;
    HostOptions m_options;
    QWidget *m_area = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_closeAction = nullptr;
    QLabel *m_moduleState = nullptr;
    std::int32_t m_nextHostId = 1;
};

} // namespace zabros
