#pragma once

// Shared by the tests that drive the whole workstation window against a real
// database: an attachment of the test's own to look at the data, and the
// operator's keys and clicks.

#include "workstation/TFormPrincipal.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "platform/CodePage.h"
#include "platform/RegionalFormats.h"
#include "support/FirebirdServer.h"
#include "support/PinnedFormats.h"
#include "support/RecordingDialogs.h"
#include "workstation/ErrorLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

inline const std::string kAdvice = "\r\rPara mais informações fale com o Administrador do Sistema";
inline const std::string kPostedMessage = "Entradas lançadas com sucesso.";

/// Statements against the window's database from an attachment of the
/// test's own, made for each call and detached after it.
class Database
{
public:
    Database(std::string name, std::string user, std::string password)
        : m_name(std::move(name)), m_user(std::move(user)), m_password(std::move(password))
    {
    }

    const std::string &name() const { return m_name; }
    const std::string &user() const { return m_user; }
    const std::string &password() const { return m_password; }

    FbAttachment attach() const { return FbAttachment::attach(m_name, m_user, m_password); }

    /// The same database under another login (the operator's).
    Database as(std::string user, std::string password) const
    {
        return Database(m_name, std::move(user), std::move(password));
    }

    void execute(const std::string &sql) const
    {
        FbAttachment att = attach();
        att.executeImmediate(sql);
    }

    DataPacket query(const std::string &sql) const
    {
        FbAttachment att = attach();
        FbTransaction tr(att);
        FbStatement st(att);
        st.prepare(tr, sql);
        DataPacket rows = st.query(tr);
        tr.commit();
        return rows;
    }

    /// Every row of the three tables a posting writes, without the posting
    /// keys (random, so they differ between two databases posted alike).
    std::vector<DataPacket> snapshot() const
    {
        return {query("SELECT * FROM PRODUTOS ORDER BY CODIGO"),
                query("SELECT ID, DATA, CODPRO, OBS, QUANT, USUARIO FROM ENTRADAS ORDER BY ID"),
                query("SELECT ID, DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, "
                      "QUANT_ENTRADA FROM ZABROS ORDER BY ID")};
    }

    /// The rows of the postings tables, for "nothing more was written".
    std::vector<DataPacket> postings() const
    {
        return {query("SELECT * FROM MONTAGENS ORDER BY ID"), query("SELECT * FROM MONTAGENS_ITENS ORDER BY ID")};
    }

    /// The kit 100 (5 in stock) and its components 1 PARAFUSO, 2 PORCA and
    /// 3 ARRUELA, each with `componentStock` in stock and a cost sheet.
    void seed(int componentStock) const
    {
        execute("INSERT INTO PRODUTOS (CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                "VALUES (100, 1, 5, 'KIT', 'FABR', 'MONT', 'AZ')");
        const char *names[] = {"PARAFUSO", "PORCA", "ARRUELA"};
        for (int code = 1; code <= 3; ++code) {
            execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) VALUES ("
                    + std::to_string(code) + ", " + std::to_string(componentStock) + ", '" + names[code - 1]
                    + "', 'ACME', 'M6', 'AZ')");
            execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                    "VALUES (" + std::to_string(code) + ", 100, 10, 5, 5, 2, 12)");
        }
        execute("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('COMERCIAL EXEMPLO LTDA')");
    }

    std::int32_t stock(int code) const
    {
        return query("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = " + std::to_string(code))
            .rows.at(0)
            .at(0)
            .toInt32();
    }

    std::size_t count(const std::string &table) const
    {
        return static_cast<std::size_t>(query("SELECT COUNT(*) FROM " + table).rows.at(0).at(0).toInt64());
    }

private:
    std::string m_name;
    std::string m_user;
    std::string m_password;
};

/// A fresh database of the private server, used as SYSDBA, seeded with
/// `componentStock` of each component.
inline std::unique_ptr<Database> seededServerDatabase(FirebirdServer &server, int componentStock)
{
    auto db = std::make_unique<Database>(server.createDatabase(), "SYSDBA", server.sysdbaPassword());
    db->seed(componentStock);
    return db;
}

/// Brazilian separators and formats, whatever the machine's locale.
inline void pinRegionalFormats()
{
    RegionalFormats::setCurrent(brazilianFormats());
}

/// Lets queued handlers (the check on leaving a box) run.
inline void settle()
{
    QApplication::processEvents();
}

inline void focus(QWidget *w)
{
    w->setFocus(Qt::OtherFocusReason);
    settle();
}

/// Focus, type and Enter, as the operator does in one box.
inline void enterText(QWidget *w, const QString &text)
{
    if (QApplication::focusWidget() != w)
        focus(w);
    QTest::keyClicks(w, text);
    QTest::keyClick(w, Qt::Key_Return);
    settle();
}

inline std::string focusName()
{
    QWidget *w = QApplication::focusWidget();
    return w ? w->objectName().toStdString() : std::string();
}

/// Reads the company as start-up does, on a window already connected.
inline void readCompany(TFormPrincipal &window)
{
    window.Tr_Empresa.setActive(false);
    window.Tr_Empresa.setActive(true);
    window.Qry_Empresa.close();
    window.Qry_Empresa.Open();
}

/// The window as the host opens it for `user`: its own attachment to
/// `database`, or the database of that name at the gateway `gatewayUrl`; the
/// operator's name as the start-up sets it ("ADM" for SYSDBA), the company
/// read.
inline void openAs(TFormPrincipal &window, const std::string &database, const std::string &user,
                   const std::string &password, const std::string &gatewayUrl = {})
{
    window.setWindowTitle(QStringLiteral("Movimentação"));
    TKavuIBDatabase &d = window.AIBQuor;
    d.setUseRegProps(false);
    if (!gatewayUrl.empty()) {
        TKavuMultiTierProps props;
        props.Active = true;
        props.URL = gatewayUrl;
        d.setKavuMultiTierProps(props);
    }
    d.setDatabaseName(database);
    d.params() = {"user_name=" + user, "password=" + password};
    d.setConnected(true);
    window.OperatorName = user == "SYSDBA" ? "ADM" : user;
    readCompany(window);
}

/// The window on `db` for the operator login that scripts/grant-operator.sh
/// made (every test database has it): of the server when `db` names one,
/// embedded otherwise.
inline void openAsOperator(TFormPrincipal &window, const Database &db)
{
    const bool served = db.name().rfind("127.0.0.1/", 0) == 0;
    openAs(window, db.name(), kOperatorUser, served ? FirebirdServer::shared().operatorPassword() : "embedded");
}

/// `db` under the operator's login, as openAsOperator() logs in.
inline Database operatorLogin(const Database &db)
{
    const bool served = db.name().rfind("127.0.0.1/", 0) == 0;
    return db.as(kOperatorUser, served ? FirebirdServer::shared().operatorPassword() : "embedded");
}

/// Shows the entry panel and makes the window the active one.
inline void showAndActivate(TFormPrincipal &window)
{
    window.Grupo2->show();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus(window.ECodEntrada);
}

/// Entry product, its quantity and the exit date, by the keyboard.
inline void enterEntry(TFormPrincipal &window, const QString &code, const QString &quantity)
{
    enterText(window.ECodEntrada, code);
    ASSERT_EQ(focusName(), "EQtdEntrada");
    enterText(window.EQtdEntrada, quantity);
    ASSERT_EQ(focusName(), "eData");
    QTest::keyClick(window.eData, Qt::Key_Return);
    settle();
    ASSERT_EQ(focusName(), "ECodigo");
}

/// One component line: code, Enter, quantity, Enter.
inline void addLine(TFormPrincipal &window, const QString &code, const QString &quantity)
{
    enterText(window.ECodigo, code);
    ASSERT_EQ(focusName(), "EQuantidade") << code.toStdString();
    enterText(window.EQuantidade, quantity);
    ASSERT_EQ(focusName(), "ECodigo");
}

/// Types a new order price into a line's "Ped." cell and presses Enter.
inline void editPedido(TFormPrincipal &window, int row, const QString &text)
{
    focus(window.Grade);
    window.Grade->setCurrentIndex(window.Grade->model()->index(row, 3));
    window.Grade->edit(window.Grade->currentIndex());
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    if (text.isEmpty())
        editor->clear();
    else
        QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
}

inline void clickPost(TFormPrincipal &window)
{
    QTest::mouseClick(window.BtLancar2, Qt::LeftButton);
    settle();
}

/// Every recorded box, one "[kind] text" line each.
inline std::string boxTexts(const RecordingDialogs &dialogs)
{
    std::string all;
    for (const auto &b : dialogs.boxes)
        all += "[" + b.kind + "] " + b.text + "\n";
    return all;
}

/// The whole error log as UTF-8 text; empty when there is none.
inline std::string errorLogWithNotes()
{
    std::ifstream in(errorLogPath(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return cp1252ToUtf8(s.str());
}

/// The error log as UTF-8 text without the note that says which road the
/// gateway takes (a window's first posting through a gateway writes one);
/// empty when nothing else is in it.
inline std::string errorLogText()
{
    const std::string log = errorLogWithNotes();
    const std::string later = "\r\n" + std::string(62, '-') + "\r\n";
    std::vector<std::size_t> starts{0};
    for (std::size_t at = log.find(later, 1); at != std::string::npos; at = log.find(later, at + 1))
        starts.push_back(at);
    starts.push_back(log.size());
    std::string kept;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const std::string record = log.substr(starts[i], starts[i + 1] - starts[i]);
        if (record.find("Tipo de Erro.........: GatewayBatchRoute\r\n") == std::string::npos)
            kept += record;
    }
    return kept;
}

/// The number of the transaction `tr` of `att`, as CURRENT_TRANSACTION gives it.
inline std::int64_t transactionNumber(FbAttachment &att, FbTransaction &tr)
{
    FbStatement st(att);
    st.prepare(tr, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
    return st.query(tr).rows.at(0).at(0).toInt64();
}

/// Waits until another transaction waits for `transaction` of `db` (served
/// by `server`) to end: a posting that has reached a row it holds, not one
/// still on its way there. Two minutes at most, which only a failing test
/// reaches; it throws then.
inline void waitUntilTransactionIsWaitedFor(const FirebirdServer &server, const Database &db,
                                            std::int64_t transaction)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!server.transactionIsWaitedFor(db.name(), transaction)) {
        if (std::chrono::steady_clock::now() >= giveUp)
            throw std::runtime_error("nothing waited for transaction " + std::to_string(transaction));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// What a posting holds while it waits at a row: another attachment takes
/// the row of PRODUTOS `held` (an update that changes nothing) and `post`
/// runs; once the posting waits for that row, each of `probes` is tried by
/// an update that may not wait, and then the holder commits. The codes of
/// `probes` the posting held by then.
inline std::vector<std::int32_t> rowsHeldWhileWaiting(const FirebirdServer &server, const Database &db,
                                                      std::int32_t held, const std::vector<std::int32_t> &probes,
                                                      const std::function<void()> &post)
{
    const auto touch = [](std::int32_t code) {
        return "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = " + std::to_string(code);
    };
    FbAttachment other = db.attach();
    FbTransaction holding(other, {FbTransaction::Isolation::ReadCommitted, true, false});
    FbStatement take(other);
    take.prepare(holding, touch(held));
    take.execute(holding);
    const std::int64_t number = transactionNumber(other, holding);
    std::vector<std::int32_t> found;
    std::thread prober([&] {
        try {
            waitUntilTransactionIsWaitedFor(server, db, number);
            FbAttachment probing = db.attach();
            for (const std::int32_t code : probes) {
                FbTransaction tr(probing, {FbTransaction::Isolation::ReadCommitted, false, false});
                FbStatement st(probing);
                st.prepare(tr, touch(code));
                try {
                    st.execute(tr);
                } catch (const FbError &e) {
                    if (!e.hasGdsCode(isc_lock_conflict) && !e.hasGdsCode(isc_update_conflict))
                        throw;
                    found.push_back(code);
                }
                tr.rollback();
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << "probing the rows: " << e.what();
        }
        holding.commit();
    });
    post();
    prober.join();
    return found;
}

inline std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace zabros::test
