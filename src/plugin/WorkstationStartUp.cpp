#include "WorkstationStartUp.h"

#include "FileVersionText.h"
#include "HostCalls.h"
#include "ModuleState.h"
#include "ParentFit.h"

#include "platform/CodePage.h"
#include "platform/DBGrid.h"
#include "platform/DateTime.h"
#include "platform/Error.h"
#include "platform/Dialogs.h"
#include "platform/MessageBoxDialogs.h"
#include "platform/RegionalFormats.h"
#include "platform/WaitWindow.h"
#include "workstation/ErrorLog.h"
#include "workstation/TFormPrincipal.h"
#include "workstation/TQrZabros.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>

#include <cstdio>
#include <exception>
#include <string>

namespace zabros {

namespace {

std::string hostText(const char *text)
{
    return text ? cp1252ToUtf8(text) : std::string();
}

QString toQString(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

/// The module's own message boxes, used unless someone (a test) has already
/// installed dialogs of their own.
MessageBoxDialogs *ownDialogs()
{
    static MessageBoxDialogs boxes;
    Dialogs *installed = setDialogs(nullptr);
    if (!installed)
        installed = &boxes;
    setDialogs(installed);
    return installed == &boxes ? &boxes : nullptr;
}

/// The module's own wait window for gateway statements (shown when the
/// settings ask for it), installed unless someone (a test) has already
/// installed an indicator of their own.
void installOwnWaitIndicator()
{
    static WaitWindowIndicator indicator;
    if (!waitIndicator())
        setWaitIndicator(&indicator);
}

/// SYSDBA is recognised in any letter case, but not with blanks around it.
bool isSysdba(const std::string &userName)
{
    std::string upper = userName;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper == "SYSDBA";
}

/// Creates the window as a child of the host window and shows it fitted to
/// it, with Grupo2 still hidden.
TFormPrincipal *createWindow(std::uintptr_t parentWindow)
{
    QWidget *parent = parentWindow ? QWidget::find(WId(parentWindow)) : nullptr;
    QWindow *foreign = nullptr;
    if (parentWindow && !parent)
        foreign = QWindow::fromWinId(WId(parentWindow));

    auto *window = new TFormPrincipal(parent);
    if (foreign) {
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window->winId();
        window->windowHandle()->setParent(foreign);
        // The wrapper of the host's window lives as long as the window
        // embedded in it; the host's own window is left alone.
        QObject::connect(window, &QObject::destroyed, foreign, &QObject::deleteLater);
    } else if (!parent) {
        window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
    }
    new ParentFit(window, foreign);
    window->onHostClosed = [] { NotifyHostClosed(); };
    ParentFit::fit(window);
    window->show();
    return window;
}

void runStartUp(const HostArguments &args, MessageBoxDialogs *boxes)
{
    const std::string userName = hostText(args.userName);

    TFormPrincipal *window = createWindow(args.parentWindow); // 1
    if (boxes)
        boxes->setParent(window);
    FormHandle = window;                                      // 2
    HostId = args.hostId;                                     // 3
    NotifyHostOpened();                                       // 4
    window->setWindowTitle(toQString(hostText(args.caption))); // 5
    window->AIBQuor.setConnected(false);                      // 6
    window->AIBQuor.setDatabaseName(hostText(args.databaseName)); // 7
    std::vector<std::string> &params = window->AIBQuor.params(); // 8
    params.clear();
    params.push_back("user_name=" + userName);
    params.push_back("password=" + hostText(args.password));
    window->OperatorName = isSysdba(userName) ? std::string("ADM") : userName; // 9
    window->AIBQuor.setConnected(true);                       // 10
    window->Tr_Empresa.setActive(false);                      // 11
    window->Tr_Empresa.setActive(true);
    window->Qry_Empresa.close();
    window->Qry_Empresa.Open();
    TFormPrincipal::setCaption(window->LVersao, // 12
                               toQString("Versão: " + GetFileVersionText(hostText(args.versionFile))));
    const DateTime today = DateTime::today();                 // 13
    const DateTime::Parts day = today.parts();
    window->eData->setDate(QDate(day.year, day.month, day.day));
    TFormPrincipal::setCaption(window->LLancado, toQString("Lançado: " + userName)); // 14
    TFormPrincipal::setCaption(window->LData, // 15
                               toQString("Data: " + RegionalFormats::current().formatDate(today)));
    window->QrZabros->move(window->QrZabros->x(), window->height() + 20); // 16
    window->Grupo2->move(window->width() / 2 - window->Grupo2->width() / 2, // 17
                         window->Grupo2->y());
    window->Grupo2->setVisible(true);                         // 18
    window->ECodEntrada->setFocus();                          // 19
    StyleGridTitles(*window->Grade);                          // 20
    window->show();                                           // 21
    window->raise();
}

} // namespace

void openWorkstation(const HostArguments &args)
{
    // Widgets need the host's application object; the module never makes one.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fputs("libzabros: CallProc needs the host's QApplication; the workstation was not opened\n",
                   stderr);
        return;
    }
    try {
        MessageBoxDialogs *boxes = ownDialogs();
        installOwnWaitIndicator();
        // A failed start-up is written to the error log too, as the window's
        // own errors are: the box alone is gone once the operator closes it.
        const std::string caption = hostText(args.caption);
        try {
            runStartUp(args, boxes);
        } catch (const std::exception &e) {
            appendErrorLogRecord(e.what(), errorClassName(e), caption, std::string());
            dialogs().information(e.what());
        } catch (...) {
            appendErrorLogRecord("Unknown error", "Unknown", caption, std::string());
            dialogs().information("Unknown error");
        }
    } catch (...) {
        // Nothing may reach the host, not even a failing message box.
    }
}

void reshowWorkstation()
{
    try {
        if (QWidget *window = FormHandle.data())
            ParentFit::reshowMaximised(window);
    } catch (...) {
        // Re-showing is cosmetic; the host must never see a failure of it.
    }
}

} // namespace zabros
