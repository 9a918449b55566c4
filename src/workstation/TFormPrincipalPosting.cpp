// Posting an assembly and printing the exit report.
#include "TFormPrincipal.h"

#include "TQrZabros.h"

#include "dataaccess/FbError.h"

#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/Variant.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>

namespace zabros {

namespace {

/// Binds a set of queries to one transaction for a scope and gives them
/// back their own transactions however the scope ends.
class TransactionBinding
{
public:
    TransactionBinding(std::initializer_list<TKavuIBQuery *> queries, TIBTransaction &shared)
    {
        for (TKavuIBQuery *q : queries) {
            m_saved.emplace_back(q, q->transaction());
            q->setTransaction(&shared);
        }
    }
    ~TransactionBinding()
    {
        for (auto &[query, own] : m_saved)
            query->setTransaction(own);
    }
    TransactionBinding(const TransactionBinding &) = delete;
    TransactionBinding &operator=(const TransactionBinding &) = delete;

private:
    std::vector<std::pair<TKavuIBQuery *, TIBTransaction *>> m_saved;
};

std::int32_t intOf(const QLineEdit *edit)
{
    return strToInt(edit->text().toStdString());
}

} // namespace

void TFormPrincipal::BtLancar2Click()
{
    // The whole assembly is one transaction: a failure anywhere leaves the
    // database as it was, and pressing the button again cannot post a part
    // twice. At the gateway the transaction steps do nothing and every
    // statement stands alone.
    TransactionBinding binding({&Qry_Entrada, &Qry_IncluirEntrada, &Qry_SaidaEstoque, &Qry_IncluirSaida},
                               Tr_Baixa);
    Tr_Baixa.setActive(false);
    Tr_Baixa.StartTransaction();
    const auto abandonPosting = [this] {
        try {
            if (Tr_Baixa.active())
                Tr_Baixa.Rollback();
        } catch (...) {
            // The rollback fails only when the attachment is gone: drop it,
            // so that the next action attaches afresh instead of failing on
            // a dead connection. The original error is the one to report.
            try {
                AIBQuor.setConnected(false);
            } catch (...) {
                // Swallowed: the attachment is already unusable.
            }
        }
    };
    try {
        Qry_Entrada.close();
        Qry_Entrada.params()[0].setAsInteger(intOf(EQtdEntrada));
        Qry_Entrada.params()[1].setAsInteger(intOf(EQtdEntrada));
        Qry_Entrada.params()[2].setAsDateTime(DateTime::today());
        Qry_Entrada.params()[3].setAsInteger(intOf(ECodEntrada));
        Qry_Entrada.ExecSQL();

        Qry_IncluirEntrada.close();
        Qry_IncluirEntrada.params()[0].setAsDateTime(DateTime::today());
        Qry_IncluirEntrada.params()[1].setAsInteger(intOf(ECodEntrada));
        Qry_IncluirEntrada.params()[2].setAsString("ENTRADA DE MONTAGEM(SAIDA)");
        Qry_IncluirEntrada.params()[3].setAsInteger(intOf(EQtdEntrada));
        Qry_IncluirEntrada.params()[4].setAsString(OperatorName);
        Qry_IncluirEntrada.ExecSQL();

        CS_Produtos.first();
        while (!CS_Produtos.eof()) {
            Qry_SaidaEstoque.close();
            Qry_SaidaEstoque.params()[0].setAsInteger(CS_ProdutosQuantidade->asInteger());
            Qry_SaidaEstoque.params()[1].setAsInteger(CS_ProdutosCodigo->asInteger());
            Qry_SaidaEstoque.ExecSQL();

            // The picker holds a date only: the exit date has no time of day.
            const QDate picked = eData->date();
            Qry_IncluirSaida.close();
            Qry_IncluirSaida.params()[0].setAsDateTime(
                DateTime::fromDate(picked.year(), picked.month(), picked.day()));
            Qry_IncluirSaida.params()[1].setAsInteger(CS_ProdutosCodigo->asInteger());
            Qry_IncluirSaida.params()[2].setAsString(CS_ProdutosNome_Produto->asString());
            Qry_IncluirSaida.params()[3].setAsInteger(CS_ProdutosQuantidade->asInteger());
            Qry_IncluirSaida.params()[4].setAsFloat(0);
            Qry_IncluirSaida.params()[5].setAsString(OperatorName);
            Qry_IncluirSaida.params()[6].setAsInteger(intOf(ECodEntrada));
            Qry_IncluirSaida.params()[7].setAsInteger(intOf(EQtdEntrada));
            Qry_IncluirSaida.ExecSQL();

            CS_Produtos.next();
        }
        Tr_Baixa.Commit();
    } catch (const FbError &e) {
        abandonPosting();
        // A server shutting down may still take the rollback after it has
        // refused the statement, and then take nothing more: the dead
        // attachment goes now, so that the next action attaches afresh.
        AIBQuor.dropLostConnection(e);
        throw;
    } catch (...) {
        abandonPosting();
        throw;
    }
    m_listPosted = true;

    if (isZorvanCompany())
        RecalcTotals();
    dialogs().information("Entradas lançadas com sucesso.");
    BtLancar2->setEnabled(false);
    BtExcluir2->setEnabled(false);
}

void TFormPrincipal::BtImprimirClick()
{
    if (isZorvanCompany())
        RecalcTotals();

    const std::array<std::pair<const char *, QString>, 15> copies = {{
        {"QrCodigo", ECodEntrada->text()},
        {"QrQuant", EQtdEntrada->text()},
        {"QrProduto", LNome->text()},
        {"QrLancado", LLancado->text()},
        {"QrData", LData->text()},
        {"QrT1", LT1->text()},
        {"QrT2", LT2->text()},
        {"QrT3", LT3->text()},
        {"QrT4", LT4->text()},
        {"QrT5", LT5->text()},
        {"QrP1", LP1->text()},
        {"QrP2", LP2->text()},
        {"QrP3", LP3->text()},
        {"QrP4", LP4->text()},
        {"QrP5", LP5->text()},
    }};
    for (const auto &[element, text] : copies)
        QrZabros->setElementText(QString::fromLatin1(element), text);

    if (showReport)
        showReport(*QrZabros);
    // Building the pages walks the list to its end; the last line stays current.
    if (!CS_Produtos.isEmpty())
        CS_Produtos.last();
}

} // namespace zabros
