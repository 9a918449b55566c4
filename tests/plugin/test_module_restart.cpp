// The module as a host loads it, on a private Firebird server that restarts
// while the window sits idle: the next lookup and the next posting attach
// again and work, with no box. This test program is the host.
#include "ModuleUnderTest.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/FirebirdServer.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// This program plays the host, so it defines both entry points itself. C linkage keeps their names
// unmangled, and default visibility keeps them exportable under a build that hides symbols. Both
// ignore their argument.
extern "C" __attribute__((visibility("default"))) void SetLibOpen(std::int32_t) {}
extern "C" __attribute__((visibility("default"))) void ResetLibOpen(std::int32_t) {}

namespace zabros::test {
namespace {

// Handles the events pending now and returns; it does not wait for later ones.
void settle()
{
    QApplication::processEvents();
}

// Focus comes first and is settled, so focus handlers have run before the first key arrives.
// Return then ends the entry. Text already in the widget is not cleared here.
void enterText(QWidget *w, const QString &text)
{
    w->setFocus(Qt::OtherFocusReason);
    settle();
    QTest::keyClicks(w, text);
    QTest::keyClick(w, Qt::Key_Return);
    settle();
}

// Gives one line per recorded box, in order, so comparing the result with a single line also
// proves that exactly one box appeared.
QString boxTexts(const MessageBoxWatcher &watcher)
{
    QString all;
    for (const auto &b : watcher.boxes)
        all += b.text + QLatin1Char('\n');
    return all;
}

TEST(ModuleOnAServer, RestartWhileIdleCostsTheOperatorNothing)
{
    FirebirdServer &server = FirebirdServer::shared();
    ASSERT_TRUE(server.running());
    const std::string database = server.createDatabase();
    {
        FbAttachment att = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
        att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                             "VALUES (100, 5, 'KIT', 'FABR', 'MONT', 'AZ')");
        att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                             "VALUES (1, 50, 'PARAFUSO', 'ACME', 'M6', 'AZ')");
        att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                             "VALUES (2, 50, 'PORCA', 'ACME', 'M6', 'AZ')");
        att.executeImmediate("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('COMERCIAL EXEMPLO LTDA')");
    }

    QWidget host;
    host.resize(1000, 700);
    host.show();
    // Created before CallProc so that boxes raised while the window opens are recorded too. The
    // list is never emptied in this test.
    MessageBoxWatcher boxes;
    const std::string password = server.sysdbaPassword();
    ModuleUnderTest::get().CallProc("Zabros", std::uintptr_t(host.winId()), 3, 0, database.c_str(), "SYSDBA",
                                    password.c_str(), ModuleUnderTest::path().c_str());
    settle();
    const std::vector<QWidget *> windows = workstationWindows(&host);
    ASSERT_EQ(windows.size(), 1u);
    // The window's type information stays inside the module; its published
    // members are read through the header.
    ASSERT_STREQ(windows[0]->metaObject()->className(), "zabros::TFormPrincipal");
    auto *window = static_cast<TFormPrincipal *>(windows[0]);
    ASSERT_TRUE(boxes.boxes.empty()) << boxTexts(boxes).toStdString();

    enterText(window->ECodEntrada, QStringLiteral("100"));
    enterText(window->EQtdEntrada, QStringLiteral("1"));
    QTest::keyClick(window->eData, Qt::Key_Return);
    settle();
    enterText(window->ECodigo, QStringLiteral("1"));
    enterText(window->EQuantidade, QStringLiteral("2"));
    ASSERT_TRUE(boxes.boxes.empty()) << boxTexts(boxes).toStdString();

    // The window stays open across the restart, so any connection it held belonged to the server
    // process that has ended.
    server.stop();
    server.start();
    // Product 2 was not looked up before the restart, so its name has to come from the new server
    // process.
    enterText(window->ECodigo, QStringLiteral("2"));
    EXPECT_TRUE(boxes.boxes.empty()) << boxTexts(boxes).toStdString();
    EXPECT_EQ(window->LNome2->text(), QStringLiteral("PORCA ACME M6 AZ"));
    enterText(window->EQuantidade, QStringLiteral("3"));

    // The second restart falls between the last entry and the posting, so the posting cannot lean
    // on a connection made by the lookup.
    server.stop();
    server.start();
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();
    ASSERT_EQ(boxTexts(boxes), QStringLiteral("Entradas lançadas com sucesso.\n"));

    // A separate attachment reads what was stored, independent of what the window shows.
    FbAttachment att = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
    FbTransaction tr(att);
    FbStatement st(att);
    st.prepare(tr, "SELECT (SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 100), "
                   "(SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 2), (SELECT COUNT(*) FROM MONTAGENS) "
                   "FROM RDB$DATABASE");
    const DataPacket rows = st.query(tr);
    // Product 100 goes from 5 to 6 with the one unit entered. Product 2 goes from 50 to 47 with
    // the three used. The two components share one MONTAGENS row.
    EXPECT_EQ(rows.rows.at(0).at(0).toInt32(), 6);
    EXPECT_EQ(rows.rows.at(0).at(1).toInt32(), 47);
    EXPECT_EQ(rows.rows.at(0).at(2).toInt64(), 1);

    window->close();
    // No event loop runs here to carry out a deleteLater(), so deletions that closing has
    // scheduled are delivered by hand while the host widget still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace zabros::test
