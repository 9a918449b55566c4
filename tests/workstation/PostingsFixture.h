#pragma once

// Shared by the tests of the postings list and the reversal: postings of the
// kit 100 written into a database, and the database as a whole to compare.

#include "WindowDriver.h"

#include "workstation/AssemblyReversal.h"
#include "workstation/FormLancamentos.h"

#include <QPointer>
#include <QTimer>

#include <functional>

#include <string>
#include <vector>

namespace zabros::test {

/// One component line of a posting.
struct PostedLine {
    int product;
    int quantity;
    double pedido, ipi, fin, frete, icme;
};

/// The two-line assembly the tests post: 2 of PARAFUSO and 3 of PORCA for
/// 2 kits 100, with their figures as the window shows them.
inline std::vector<PostedLine> kitLines()
{
    return {{1, 2, 100.0, 10.0, 5.0, 2.0, 12.0}, {2, 3, 123.456, 12.3456, 6.1728, 2.46912, 14.81472}};
}

/// Every row of the tables a posting or a reversal writes.
inline std::vector<DataPacket> fullSnapshot(const Database &db)
{
    std::vector<DataPacket> all = db.snapshot();
    all.push_back(db.query("SELECT * FROM MONTAGENS ORDER BY ID"));
    all.push_back(db.query("SELECT * FROM MONTAGENS_ITENS ORDER BY ID"));
    return all;
}

/// Writes into `db` what a committed posting under `key` writes: the entry
/// stock up and its record, each line's stock down and its exit record, the
/// lines as posted and the posting's row, all carrying the key; then reads
/// the posting back as the list does.
inline PostedAssembly writePosting(const Database &db, const std::string &key, int quantity,
                                   const std::vector<PostedLine> &lines, const std::string &user = "ADM")
{
    const std::string k = "'" + key + "'";
    const std::string u = "'" + user + "'";
    const std::string q = std::to_string(quantity);
    FbAttachment att = db.attach();
    FbTransaction tr(att);
    const auto run = [&](const std::string &sql) {
        FbStatement st(att);
        st.prepare(tr, sql);
        st.execute(tr);
    };
    run("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) VALUES (" + k
        + ", CURRENT_TIMESTAMP, 100, " + q + ", " + u + ", " + std::to_string(lines.size()) + ")");
    run("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + " + q + " WHERE CODIGO = 100");
    run("INSERT INTO ENTRADAS (DATA, CODPRO, OBS, QUANT, USUARIO, CHAVE_MONTAGEM) VALUES (CURRENT_DATE, 100, "
        "'ENTRADA DE MONTAGEM(SAIDA)', " + q + ", " + u + ", " + k + ")");
    int seq = 0;
    for (const PostedLine &l : lines) {
        const std::string c = std::to_string(l.product);
        const std::string n = std::to_string(l.quantity);
        run("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - " + n + " WHERE CODIGO = " + c);
        run("INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, "
            "CHAVE_MONTAGEM) SELECT CURRENT_DATE, CODIGO, NOME, " + n + ", 0, " + u + ", 100, " + q + ", " + k
            + " FROM PRODUTOS WHERE CODIGO = " + c);
        const auto num = [](double v) {
            std::ostringstream s;
            s.precision(17);
            s << v;
            return s.str();
        };
        run("INSERT INTO MONTAGENS_ITENS (CHAVE, SEQ, CODPRO, DESCRICAO, QUANT, PEDIDO, VLR_IPI, VLR_FIN, VLR_FRETE, "
            "VLR_ICME) SELECT " + k + ", " + std::to_string(++seq) + ", CODIGO, NOME || ' ' || FABRICANTE || ' - ' "
            "|| TIPO || ' ' || COR, " + n + ", " + num(l.pedido) + ", " + num(l.ipi) + ", " + num(l.fin) + ", "
            + num(l.frete) + ", " + num(l.icme) + " FROM PRODUTOS WHERE CODIGO = " + c);
    }
    tr.commit();

    const DataPacket row =
        db.query("SELECT CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS FROM MONTAGENS WHERE CHAVE = " + k);
    PostedAssembly p;
    p.key = row.rows.at(0).at(0).toString();
    p.date = row.rows.at(0).at(1).toDateTime();
    p.product = row.rows.at(0).at(2).toInt32();
    p.quantity = row.rows.at(0).at(3).toInt32();
    p.operatorName = row.rows.at(0).at(4).toString();
    p.lines = row.rows.at(0).at(5).toInt32();
    return p;
}

using Rows = std::vector<std::vector<Variant>>;

/// The rows of a reading, cell by cell.
inline Rows rowsOf(const DataPacket &packet)
{
    Rows rows;
    for (std::size_t r = 0; r < packet.rows.size(); ++r) {
        std::vector<Variant> row;
        for (std::size_t c = 0; c < packet.rows[r].size(); ++c)
            row.push_back(packet.rows[r][c]);
        rows.push_back(std::move(row));
    }
    return rows;
}

/// The first column of the first row of a reading, as a number.
inline std::int64_t number(const Database &db, const std::string &sql)
{
    return db.query(sql).rows.at(0).at(0).toInt64();
}

/// A key of the test's own, 32 hex digits.
inline std::string testKey(char fill)
{
    return std::string(32, fill);
}

/// F6 in the workstation; `steps` run while the modal list is open, and
/// Escape closes it afterwards. False when no list window opened.
inline bool withPostingsList(TFormPrincipal &window, const std::function<void(FormLancamentos &)> &steps)
{
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<FormLancamentos *>(QApplication::activeModalWidget());
        if (!form)
            return;
        opened = true;
        QApplication::setActiveWindow(form);
        if (!QTest::qWaitForWindowActive(form))
            ADD_FAILURE() << "the list window never became active";
        settle();
        steps(*form);
        QPointer<FormLancamentos> alive(form);
        if (alive && alive->isVisible())
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : alive.data(), Qt::Key_Escape);
        if (alive && alive->isVisible())
            alive->reject(); // the test has already failed; do not hang
    });
    QTest::keyClick(window.ECodigo, Qt::Key_F6);
    settle();
    return opened;
}

} // namespace zabros::test
