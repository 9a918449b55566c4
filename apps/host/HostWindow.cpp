#include "HostWindow.h"

#include "DemoDatabase.h"

#include "platform/CodePage.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QStatusBar>

#include <cstdio>

namespace zabros {

namespace {

// Set by the constructor and cleared by the destructor; the exported functions do nothing while it
// is null.
HostWindow *g_instance = nullptr;

const char *const kDemoDatabaseInUse =
    "O banco de dados de demonstração já está aberto em outra janela do Zabros.\n"
    "Feche o Zabros naquela janela e abra-o de novo aqui pelo menu.";

// The module takes its texts as char pointers in code page 1252, while Qt holds UTF-16; UTF-8 is
// the step between.
std::string toCp1252(const QString &text)
{
    return utf8ToCp1252(text.toStdString());
}

} // namespace

// The module is kept by reference, so it must outlive the window.
HostWindow::HostWindow(const ModuleLibrary &module, HostOptions options)
    : m_module(module), m_options(std::move(options))
{
    g_instance = this;
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(QStringLiteral("Zabros host"));

    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("WorkstationArea"));
    // The application-workspace grey a desktop host gives the area its
    // modules open in; the workstation's white version caption sits on it.
    m_area->setAutoFillBackground(true);
    QPalette areaPalette = m_area->palette();
    areaPalette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    m_area->setPalette(areaPalette);
    setCentralWidget(m_area);

    QMenu *category = menuBar()->addMenu(m_module.category());
    m_openAction = category->addAction(m_module.description(), this, &HostWindow::openWorkstation);
    m_openAction->setObjectName(QStringLiteral("OpenModule"));
    m_closeAction = category->addAction(QStringLiteral("Fechar ") + m_module.description(), this,
                                        &HostWindow::closeWorkstation);
    m_closeAction->setObjectName(QStringLiteral("CloseModule"));
    category->addSeparator();
    QAction *quit = category->addAction(QStringLiteral("Sair"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("Quit"));
    // Refreshed each time the menu opens, so that it is right even if a workstation window was
    // hidden without a call to the host.
    connect(category, &QMenu::aboutToShow, this, &HostWindow::updateActions);

    m_moduleState = new QLabel(this);
    m_moduleState->setObjectName(QStringLiteral("ModuleState"));
    statusBar()->addPermanentWidget(m_moduleState);
    updateActions();
}

HostWindow::~HostWindow()
{
    // If a later window has taken the pointer over, it is left alone.
    if (g_instance == this)
        g_instance = nullptr;
}

HostWindow *HostWindow::instance()
{
    return g_instance;
}

void HostWindow::openWorkstation()
{
    // A second window on the embedded demo database would only get the
    // engine's lock message and an empty workstation holding the menu; the
    // operator is told what is going on instead, and the menu stays as it was.
    if (m_options.database == demoDatabasePath()
        && embeddedDatabaseOpenElsewhere(m_options.database, m_options.user, m_options.password)) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                        QString::fromUtf8(kDemoDatabaseInUse), QMessageBox::Ok, this);
        box.exec();
        updateActions();
        return;
    }
    // The module embeds its window in a native one, found by its id.
    const std::uintptr_t parent = std::uintptr_t(m_area->winId());
    const std::string caption = toCp1252(m_module.description());
    const std::string database = toCp1252(m_options.database);
    const std::string user = toCp1252(m_options.user);
    const std::string password = toCp1252(m_options.password);
    const std::string versionFile = toCp1252(m_options.versionFile);
    m_module.callProc()(caption.c_str(), parent, m_nextHostId++, 0, database.c_str(), user.c_str(),
                        password.c_str(), versionFile.c_str());
    std::fprintf(stderr, "zabros-host: CallProc returned\n");
    // The area, and with it the host, never shrinks below what the
    // workstation needs: its panel, the menu above and the status bar below
    // then always fit.
    QSize need = m_area->minimumSize();
    for (const QWidget *child : m_area->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        need = need.expandedTo(child->minimumSizeHint());
    m_area->setMinimumSize(need);
    updateActions();
}

void HostWindow::closeWorkstation()
{
    // findChildren returns a list of its own, so a child that leaves the area as it closes does
    // not upset the loop. Only direct children are closed; what they contain goes with them.
    for (QWidget *child : m_area->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->close();
    updateActions();
}

bool HostWindow::workstationOpen() const
{
    // isHidden() rather than isVisible(): a child of a host that is not itself on screen still
    // counts as open, while one closed but not yet deleted does not.
    for (const QWidget *child : m_area->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            return true;
    return false;
}

void HostWindow::libOpened(std::int32_t hostId)
{
    std::fprintf(stderr, "zabros-host: SetLibOpen(%d)\n", int(hostId));
    m_moduleState->setText(QStringLiteral("SetLibOpen(%1)").arg(hostId));
    statusBar()->showMessage(m_module.description() + QStringLiteral(" aberto"));
    updateActions();
}

void HostWindow::libClosed(std::int32_t hostId)
{
    std::fprintf(stderr, "zabros-host: ResetLibOpen(%d)\n", int(hostId));
    m_moduleState->setText(QStringLiteral("ResetLibOpen(%1)").arg(hostId));
    statusBar()->showMessage(m_module.description() + QStringLiteral(" fechado"));
    updateActions();
}

void HostWindow::resizeEvent(QResizeEvent *event)
{
    // Also runs when the window is first shown, so the module can get newPosition() before any
    // workstation has been opened.
    QMainWindow::resizeEvent(event);
    // The layout has already given the central area its new size.
    m_module.newPosition();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    // Closing a window sends no close event to its child widgets, so the workstation is closed
    // explicitly to let it handle its own.
    closeWorkstation();
    event->accept();
}

void HostWindow::updateActions()
{
    // Exactly one of the two actions is enabled, which keeps the menu from opening a second
    // workstation.
    const bool open = workstationOpen();
    m_openAction->setEnabled(!open);
    m_closeAction->setEnabled(open);
}

} // namespace zabros
