// The host program's main window with the real module: its menu, its status
// bar and how it opens, re-shows and closes the workstation. The window's
// classes are built into this test, which exports the host's functions just
// as zabros-host does.

#include "BuildPaths.h"
#include "DemoDatabase.h"
#include "HostWindow.h"
#include "ModuleLibrary.h"
#include "QtTranslations.h"

#include "dataaccess/FirebirdEnvironment.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zabros::test {
namespace {

std::string modulePath()
{
    return builtModulePath();
}

QWidget *workstation(HostWindow &host)
{
    for (QWidget *child : host.workstationArea()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->objectName() == QLatin1String("FormPrincipal"))
            return child;
    return nullptr;
}

class HideShowCounter : public QObject
{
public:
    int hides = 0, shows = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        hides += e->type() == QEvent::Hide;
        shows += e->type() == QEvent::Show;
        return false;
    }
};

TEST(HostWindow, OpensReshowsAndClosesTheWorkstation)
{
    TestDatabase db(TestDatabase::Content::Demo);
    std::string error;
    const ModuleLibrary module = ModuleLibrary::load(modulePath(), error);
    ASSERT_TRUE(module.isLoaded()) << error;

    HostOptions options;
    options.database = QString::fromStdString(db.path());
    options.password = QStringLiteral("embedded");
    options.versionFile = QString::fromStdString(modulePath());
    auto host = std::make_unique<HostWindow>(module, options);
    host->resize(900, 680);
    host->show();

    // The module is listed under its category, by its display name.
    const QList<QAction *> menus = host->menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.front()->text(), QStringLiteral("Movimentação"));
    QAction *openAction = host->findChild<QAction *>(QStringLiteral("OpenModule"));
    QAction *closeAction = host->findChild<QAction *>(QStringLiteral("CloseModule"));
    ASSERT_TRUE(openAction && closeAction);
    EXPECT_EQ(openAction->text(), QStringLiteral("Zabros"));
    auto *state = host->findChild<QLabel *>(QStringLiteral("ModuleState"));
    ASSERT_NE(state, nullptr);

    host->openWorkstation();
    QPointer<QWidget> window = workstation(*host);
    ASSERT_TRUE(window);
    EXPECT_EQ(state->text(), QStringLiteral("SetLibOpen(1)"));
    EXPECT_EQ(window->geometry(), host->workstationArea()->rect());
    EXPECT_FALSE(openAction->isEnabled());
    EXPECT_TRUE(closeAction->isEnabled());

    // Resizing the host re-shows the workstation fitted to the new area.
    HideShowCounter counter;
    window->installEventFilter(&counter);
    host->resize(1100, 760);
    EXPECT_GE(counter.hides, 1);
    EXPECT_GE(counter.shows, 1);
    EXPECT_EQ(window->geometry(), host->workstationArea()->rect());
    window->removeEventFilter(&counter);

    // The menu's close entry closes it; the menu then opens it again.
    closeAction->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(state->text(), QStringLiteral("ResetLibOpen(1)"));
    EXPECT_TRUE(openAction->isEnabled());
    openAction->trigger();
    window = workstation(*host);
    ASSERT_TRUE(window);
    EXPECT_EQ(state->text(), QStringLiteral("SetLibOpen(2)"));

    // Closing the host closes the workstation.
    host->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(state->text(), QStringLiteral("ResetLibOpen(2)"));
}

// Embedded Firebird opens a database file for one process at a time. A
// second host on the demo database while the first still has it open tells
// the operator so in words of the shop floor, opens nothing that would hold
// its menu, and opens the workstation once the other window has gone.
TEST(HostWindow, DemoDatabaseOpenInAnotherWindowIsSaidSoAndLeavesTheMenuUsable)
{
    TempDir dataHome;
    ScopedEnv data("XDG_DATA_HOME", dataHome.path());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QString::fromStdString(buildDir() + "/apps/host/zabros-host"), QStringList());
    ASSERT_TRUE(first.waitForStarted());
    QString output;
    while (!output.contains(QStringLiteral("CallProc returned")) && first.state() == QProcess::Running) {
        first.waitForReadyRead(-1);
        output += QString::fromLocal8Bit(first.readAll());
    }
    ASSERT_TRUE(output.contains(QStringLiteral("SetLibOpen(1)"))) << output.toStdString();
    ASSERT_FALSE(output.contains(QStringLiteral("Information"))) << output.toStdString();

    std::string error;
    const ModuleLibrary module = ModuleLibrary::load(modulePath(), error);
    ASSERT_TRUE(module.isLoaded()) << error;
    HostOptions options;
    options.database = demoDatabasePath();
    options.password = QStringLiteral("embedded");
    options.versionFile = QString::fromStdString(modulePath());
    HostWindow host(module, options);
    host.resize(900, 680);
    host.show();
    QAction *openAction = host.findChild<QAction *>(QStringLiteral("OpenModule"));
    QAction *closeAction = host.findChild<QAction *>(QStringLiteral("CloseModule"));
    auto *state = host.findChild<QLabel *>(QStringLiteral("ModuleState"));
    ASSERT_TRUE(openAction && closeAction && state);

    QStringList boxes;
    const auto answerBoxes = [&boxes] {
        QTimer::singleShot(0, [&boxes] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->done(QMessageBox::Ok);
            }
        });
    };
    answerBoxes();
    openAction->trigger();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front().toStdString(),
              "Information: O banco de dados de demonstração já está aberto em outra janela do Zabros.\n"
              "Feche o Zabros naquela janela e abra-o de novo aqui pelo menu.");
    EXPECT_EQ(workstation(host), nullptr);
    EXPECT_TRUE(state->text().isEmpty()) << "the host was never told of an opening";
    EXPECT_TRUE(openAction->isEnabled());
    EXPECT_FALSE(closeAction->isEnabled());

    // The first host closes its workstation as the operator would.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(-1));
    output += QString::fromLocal8Bit(first.readAll());
    ASSERT_TRUE(output.contains(QStringLiteral("ResetLibOpen(1)"))) << output.toStdString();

    boxes.clear();
    answerBoxes();
    openAction->trigger();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    QPointer<QWidget> window = workstation(host);
    ASSERT_TRUE(window);
    EXPECT_EQ(state->text(), QStringLiteral("SetLibOpen(1)"));
    EXPECT_FALSE(openAction->isEnabled());
    host.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// The host cannot be made so small that the workstation's panel, the menu
// or the status bar's texts are cut.
TEST(HostWindow, TheWorkstationMenuAndStatusBarFitAtTheSmallestSize)
{
    TestDatabase db(TestDatabase::Content::Demo);
    std::string error;
    const ModuleLibrary module = ModuleLibrary::load(modulePath(), error);
    ASSERT_TRUE(module.isLoaded()) << error;
    HostOptions options;
    options.database = QString::fromStdString(db.path());
    options.password = QStringLiteral("embedded");
    options.versionFile = QString::fromStdString(modulePath());
    auto host = std::make_unique<HostWindow>(module, options);
    host->resize(900, 680);
    host->show();
    host->openWorkstation();
    QWidget *window = workstation(*host);
    ASSERT_NE(window, nullptr);

    host->resize(400, 300);
    QCoreApplication::processEvents();
    auto *panel = window->findChild<QWidget *>(QStringLiteral("Grupo2"));
    ASSERT_NE(panel, nullptr);
    const QRect area = host->workstationArea()->rect();
    EXPECT_TRUE(area.contains(QRect(window->mapTo(host->workstationArea(), panel->pos()), panel->size())))
        << "the panel is cut: area " << area.width() << "x" << area.height();
    for (QWidget *button : panel->findChildren<QPushButton *>())
        EXPECT_TRUE(area.contains(QRect(button->mapTo(host->workstationArea(), QPoint(0, 0)), button->size())))
            << button->objectName().toStdString();

    auto *state = host->findChild<QLabel *>(QStringLiteral("ModuleState"));
    ASSERT_NE(state, nullptr);
    EXPECT_GE(state->width(), state->fontMetrics().horizontalAdvance(state->text()));
    EXPECT_GE(host->statusBar()->width() - state->width(),
              host->statusBar()->fontMetrics().horizontalAdvance(host->statusBar()->currentMessage()) + 20);
    int menus = 0;
    for (QAction *a : host->menuBar()->actions())
        menus += host->menuBar()->actionGeometry(a).width();
    EXPECT_LE(menus, host->menuBar()->width());
    host->close();
}

// The host loads Qt's Portuguese, so that the print dialog and the
// preview's toolbar the workstation opens speak the operator's language.
TEST(HostWindow, LoadsQtsPortugueseForQtsOwnDialogs)
{
    ASSERT_TRUE(installQtTranslations()) << "qt6-translations-l10n is installed by scripts/install-deps.sh";
    EXPECT_EQ(QCoreApplication::translate("QPrintPreviewDialog", "Fit width"), QStringLiteral("Ajustar à largura"));
    EXPECT_EQ(QCoreApplication::translate("QPrintPreviewDialog", "Print Preview"), QStringLiteral("Visualizar impressão"));
    EXPECT_EQ(QCoreApplication::translate("QPrintDialog", "Print"), QStringLiteral("Imprimir"));
}

} // namespace
} // namespace zabros::test

int main(int argc, char **argv)
{
    zabros::ensureFirebirdLock();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
