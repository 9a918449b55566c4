// Compositions through the workstation window as the operator keys them:
// F7 saves the list, an accepted entry quantity offers the stored one, and
// every loaded line is the line the same code and quantity typed would
// give. Each case runs directly against the private Firebird server and
// through the real zabros-gateway in front of it.
#include "WindowDriver.h"

#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"

#include "PostingsFixture.h"

#include "platform/Field.h"
#include "workstation/Compositions.h"
#include "workstation/FormComposicao.h"
#include "workstation/FormLancamentos.h"
#include "workstation/TQrZabros.h"
#include "platform/report/ReportElement.h"

#include <httplib.h>

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <cstring>

namespace zabros::test {
namespace {

enum class Mode { Direct, Gateway };

std::string modeName(const ::testing::TestParamInfo<Mode> &info)
{
    return info.param == Mode::Direct ? "Direct" : "Gateway";
}

/// One item of a stored composition: ORDEM, CODIGO, QUANTIDADE.
struct Item {
    int ordem;
    int codigo;
    int quantidade;
    friend bool operator==(const Item &, const Item &) = default;
};

std::ostream &operator<<(std::ostream &out, const Item &i)
{
    return out << "{" << i.ordem << ", " << i.codigo << ", " << i.quantidade << "}";
}

/// A fresh database of the private server with the kit 100 and its parts
/// (WindowDriver's seed) and a brake kit: 7100 KIT FREIO from 7101 DISCO
/// (40 in stock), 7102 PASTILHA (9) and 7103 PARAFUSO (100, no cost
/// sheet); the window opened on it directly or through a gateway.
class CompositionsTest : public ::testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        setErrorLogDirectory(m_dir.path());
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        m_db = seededServerDatabase(server, 20);
        const auto product = [&](int code, int stock, const char *name, const char *maker, const char *type) {
            m_db->execute("INSERT INTO PRODUTOS (CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                          "VALUES (" + std::to_string(code) + ", " + std::to_string(code + 1) + ", "
                          + std::to_string(stock) + ", '" + name + "', '" + maker + "', '" + type + "', 'PT')");
        };
        product(7100, 0, "KIT FREIO", "OFICINA", "KIT");
        product(7101, 40, "DISCO", "FREMAX", "FREIO");
        product(7102, 9, "PASTILHA", "COBREQ", "FREIO");
        product(7103, 100, "PARAFUSO", "CISER", "M8");
        m_db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                      "VALUES (7101, 180.35, 10, 4, 99, 2.5, 12)");
        m_db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                      "VALUES (7102, 35.7, 5, 1.5, 99, 3, 18)");
        if (GetParam() == Mode::Gateway) {
            m_gateway = std::make_unique<GatewayProcess>("", "BASE=" + m_db->name());
            ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
        }
        open();
    }

    void TearDown() override
    {
        delete m_window.data();
        setErrorLogDirectory({});
    }

    bool gateway() const { return GetParam() == Mode::Gateway; }

    /// A new window on the database, closing the one before.
    void open()
    {
        delete m_window.data();
        m_window = new TFormPrincipal();
        // As the shop's operator, with the rights scripts/grant-operator.sh gives.
        const Database login = operatorLogin(*m_db);
        openAs(*m_window, gateway() ? "BASE" : login.name(), login.user(), login.password(),
               gateway() ? m_gateway->url() : std::string());
        ASSERT_EQ(m_window->AIBQuor.gatewayMode(), gateway());
        showAndActivate(*m_window);
    }

    TFormPrincipal &w() { return *m_window; }

    /// Requests of `kind` the gateway has answered so far. Counted before
    /// each answer is sent, so every request whose answer the window has is in.
    double answered(const std::string &kind) const
    {
        httplib::Client client("127.0.0.1", m_gateway->port());
        const auto res = client.Get("/metrics");
        if (!res || res->status != 200)
            return -1;
        double total = 0;
        const std::string prefix = "zabros_gateway_requests_total{kind=\"" + kind + "\",";
        std::size_t at = 0;
        while ((at = res->body.find(prefix, at)) != std::string::npos) {
            const std::size_t value = res->body.find("} ", at);
            total += std::stod(res->body.substr(value + 2));
            at = value;
        }
        return total;
    }

    void pressF7()
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : m_window.data();
        QTest::keyClick(target, Qt::Key_F7);
        settle();
    }

    /// The entry product and quantity by the keyboard, up to the date (the
    /// offer, if any, comes when the quantity is left).
    void enterKit(const QString &code, const QString &quantity)
    {
        enterText(w().ECodEntrada, code);
        ASSERT_EQ(focusName(), "EQtdEntrada");
        enterText(w().EQtdEntrada, quantity);
    }

    void typeLines(const std::vector<std::pair<int, int>> &lines)
    {
        for (const auto &[code, quantity] : lines)
            addLine(w(), QString::number(code), QString::number(quantity));
    }

    std::vector<Item> stored(int entry) const
    {
        std::vector<Item> items;
        for (const auto &r : m_db->query("SELECT ORDEM, CODIGO, QUANTIDADE FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = "
                                         + std::to_string(entry) + " ORDER BY ORDEM")
                                  .rows)
            items.push_back({r[0].toInt32(), r[1].toInt32(), r[2].toInt32()});
        return items;
    }

    /// Stores `items` as version 1 of `entry`'s composition, as a save does.
    void store(int entry, const std::vector<Item> &items) const
    {
        const std::string e = std::to_string(entry);
        m_db->execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR, VERSAO) VALUES (" + e
                      + ", CURRENT_TIMESTAMP, 'ADM', 1)");
        m_db->execute("INSERT INTO COMPOSICOES_VERSOES (CODIGO_ENTRADA, VERSAO, CRIADA_EM, CRIADA_POR) VALUES (" + e
                      + ", 1, CURRENT_TIMESTAMP, 'ADM')");
        for (const Item &i : items) {
            const std::string values = e + ", " + std::to_string(i.ordem) + ", " + std::to_string(i.codigo) + ", "
                + std::to_string(i.quantidade);
            m_db->execute("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES (" + values
                          + ")");
            m_db->execute("INSERT INTO COMPOSICOES_VERSOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE, VERSAO) "
                          "VALUES (" + values + ", 1)");
        }
    }

    /// The versions of `entry` as the versions window lists them: number,
    /// item count, situation.
    std::vector<std::string> versionRows(FormComposicao &form) const
    {
        std::vector<std::string> rows;
        DataSet &ds = form.CS_Versoes;
        for (int r = 0; r < ds.viewRowCount(); ++r)
            rows.push_back(ds.viewValue(r, ds.fieldByName("Versao").index()).toString() + " "
                           + ds.viewValue(r, ds.fieldByName("Itens").index()).toString() + " "
                           + ds.viewValue(r, ds.fieldByName("Situacao").index()).toString());
        return rows;
    }

    /// F7 opens the versions window; `steps` run while it is shown, then it
    /// is closed with Escape. False when it did not open.
    bool withVersions(const std::function<void(FormComposicao &)> &steps)
    {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto *form = qobject_cast<FormComposicao *>(QApplication::activeModalWidget());
            if (!form)
                return;
            opened = true;
            QApplication::setActiveWindow(form);
            if (!QTest::qWaitForWindowActive(form))
                ADD_FAILURE() << "the versions window never became active";
            settle();
            steps(*form);
            QPointer<FormComposicao> alive(form);
            if (alive && alive->isVisible())
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : alive.data(), Qt::Key_Escape);
            if (alive && alive->isVisible())
                alive->reject(); // the test has already failed; do not hang
        });
        pressF7();
        return opened;
    }

    std::string montaveis() const { return m_window->LMontaveis->text().toStdString(); }

    /// Everything the operator and the posting get from the screen: every
    /// field of every line, the panel, the component labels, the buttons.
    std::vector<std::string> screen()
    {
        std::vector<std::string> all;
        DataSet &list = w().CS_Produtos;
        for (int row = 0; row < list.viewRowCount(); ++row) {
            std::string line;
            for (std::size_t f = 0; f < list.fieldCount(); ++f) {
                const Variant v = list.viewValue(row, static_cast<int>(f));
                // Doubles compared to the last bit, texts as stored.
                line += list.field(f).fieldName() + "=" + (v.isEmptyOrNull() ? "null" : v.toString()) + ";";
                if (list.field(f).dataType() == FieldType::Float && !v.isEmptyOrNull()) {
                    const double d = v.toDouble();
                    std::uint64_t bits;
                    std::memcpy(&bits, &d, sizeof bits);
                    line += "#" + std::to_string(bits) + ";";
                }
            }
            all.push_back(line);
        }
        for (QLabel *l : {w().LQtd, w().LT1, w().LT2, w().LT3, w().LT4, w().LT5, w().LP1, w().LP2, w().LP3, w().LP4,
                          w().LP5, w().LNome2, w().LEstoque})
            all.push_back(l->objectName().toStdString() + "=" + l->text().toStdString());
        all.push_back(std::string("buttons=") + (w().BtLancar2->isEnabled() ? "on" : "off")
                      + (w().BtExcluir2->isEnabled() ? "on" : "off"));
        return all;
    }

    RecordingDialogs dialogs;
    TempDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<GatewayProcess> m_gateway;
    QPointer<TFormPrincipal> m_window;
};

std::string loadQuestion(int buildable)
{
    return "[confirm] Este produto tem composição cadastrada (montáveis: " + std::to_string(buildable)
        + "). Carregar os itens?\n";
}

TEST_P(CompositionsTest, F7SavesTheListForOneUnitWithTheLinesOfOneProductTogether)
{
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("2"));
    typeLines({{7101, 4}, {7102, 8}, {7103, 16}, {7101, 2}});
    dialogs.boxes.clear();
    const double sqlBefore = gateway() ? answered("sql") : 0;
    const double batchBefore = gateway() ? answered("batch") : 0;
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), "[information] Composição salva: 3 itens, versão 1.\n") << errorLogText();
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7101, 3}, {2, 7102, 4}, {3, 7103, 8}}));
    // Two units on the list, which is not posted: 9 PASTILHA less 8 leave
    // none for a third.
    EXPECT_EQ(montaveis(), "Montáveis: 0");
    EXPECT_EQ(m_db->query("SELECT ALTERADO_POR FROM COMPOSICOES WHERE CODIGO_ENTRADA = 7100 AND ALTERADO_EM IS NOT NULL")
                  .rows.at(0)
                  .at(0)
                  .toString(),
              kOperatorUser);
    if (gateway()) {
        // The entry product, then the whole save in one batch, after the
        // window's one question whether the route is there (a batch of
        // nothing); then the figure of the new composition.
        EXPECT_EQ(answered("sql") - sqlBefore, 2);
        EXPECT_EQ(answered("batch") - batchBefore, 2);
    }
    // The list stays as it was, ready to post.
    EXPECT_EQ(w().CS_Produtos.recordCount(), 4);
    EXPECT_TRUE(w().BtLancar2->isEnabled());
    EXPECT_EQ(errorLogText(), "");
}

TEST_P(CompositionsTest, ReplacingAStoredCompositionAsksWithNoAsTheDefault)
{
    store(7100, {{1, 7101, 1}, {2, 7102, 2}});
    enterKit(QStringLiteral("7100"), QStringLiteral("1"));
    ASSERT_EQ(boxTexts(dialogs), loadQuestion(4));
    // Loaded, then one more line typed.
    typeLines({{7103, 4}});
    ASSERT_EQ(w().CS_Produtos.recordCount(), 3);

    const std::string question = "[confirmNo] Substituir a composição cadastrada de 7100 KIT FREIO OFICINA KIT PT?\n";
    dialogs.boxes.clear();
    dialogs.confirmAnswer = false;
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), question);
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7101, 1}, {2, 7102, 2}}));

    dialogs.boxes.clear();
    dialogs.confirmAnswer = true;
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), question + "[information] Composição salva: 3 itens, versão 2.\n") << errorLogText();
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7101, 1}, {2, 7102, 2}, {3, 7103, 4}}));
    EXPECT_EQ(m_db->count("COMPOSICOES"), 1u);
    // The first version is kept beside the new one.
    std::vector<std::string> versions;
    for (const auto &r : m_db->query("SELECT V.VERSAO, (SELECT COUNT(*) FROM COMPOSICOES_VERSOES_ITENS I WHERE "
                                     "I.CODIGO_ENTRADA = V.CODIGO_ENTRADA AND I.VERSAO = V.VERSAO) FROM "
                                     "COMPOSICOES_VERSOES V WHERE V.CODIGO_ENTRADA = 7100 ORDER BY V.VERSAO")
                              .rows)
        versions.push_back(r[0].toString() + ":" + r[1].toString());
    EXPECT_EQ(versions, (std::vector<std::string>{"1:2", "2:3"}));
}

TEST_P(CompositionsTest, F7OnAnEmptyListListsTheVersionsNewestFirstAndMakesAnEarlierOneCurrentAgain)
{
    // Version 1, then version 2, saved from the list.
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    typeLines({{7101, 1}});
    pressF7();
    typeLines({{7102, 2}});
    pressF7();
    ASSERT_EQ(dialogs.boxes.back().text, "Composição salva: 2 itens, versão 2.") << errorLogText();

    open();
    dialogs.boxes.clear();
    dialogs.confirmAnswer = false;
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    ASSERT_EQ(w().CS_Produtos.recordCount(), 0) << "the load was declined";
    dialogs.boxes.clear();
    const double batches = gateway() ? answered("batch") : 0;
    const bool opened = withVersions([&](FormComposicao &form) {
        EXPECT_EQ(form.windowTitle().toStdString(), "Versões da composição");
        EXPECT_EQ(form.LProduto->text().toStdString(), "7100 KIT FREIO OFICINA KIT PT");
        EXPECT_EQ(focusName(), "GradeVersoes");
        EXPECT_EQ(versionRows(form), (std::vector<std::string>{"2 2 Atual", "1 1 "}));
        EXPECT_FALSE(form.BtTornarAtual->isEnabled()) << "the newest is the current one";
        EXPECT_TRUE(form.BtExcluirComposicao->isEnabled());
        EXPECT_EQ(form.LItens->text().toStdString(), "Itens: 7101 × 1, 7102 × 2");

        // Down to version 1, Enter: asked, then stored again as version 3.
        QTest::keyClick(form.GradeVersoes, Qt::Key_Down);
        settle();
        EXPECT_TRUE(form.BtTornarAtual->isEnabled());
        EXPECT_EQ(form.LItens->text().toStdString(), "Itens: 7101 × 1");
        dialogs.confirmAnswer = true;
        QTest::keyClick(form.GradeVersoes, Qt::Key_Return);
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[confirm] Tornar atual a versão 1 da composição de 7100 KIT FREIO OFICINA KIT "
                                     "PT? Ela é gravada como uma nova versão.\n"
                                     "[information] Versão 3 gravada, igual à versão 1. É a composição atual.\n")
            << errorLogText();
        EXPECT_EQ(versionRows(form), (std::vector<std::string>{"3 1 Atual, igual à v1", "2 2 ", "1 1 "}));
        EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7101, 1}}));
        if (gateway()) {
            EXPECT_EQ(answered("batch") - batches, 2) << "the window's one probe of the route, then one transaction";
        }

        // Deleting the stored composition keeps its versions.
        dialogs.boxes.clear();
        dialogs.confirmAnswer = false;
        form.BtExcluirComposicao->click();
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Excluir a composição cadastrada de 7100 KIT FREIO OFICINA KIT PT?\n");
        EXPECT_EQ(stored(7100).size(), 1u);
        dialogs.boxes.clear();
        dialogs.confirmAnswer = true;
        form.BtExcluirComposicao->click();
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Excluir a composição cadastrada de 7100 KIT FREIO OFICINA KIT PT?\n"
                                     "[information] Composição excluída.\n");
        EXPECT_TRUE(stored(7100).empty());
        EXPECT_EQ(versionRows(form), (std::vector<std::string>{"3 1 Igual à v1", "2 2 ", "1 1 "}));
        EXPECT_FALSE(form.BtExcluirComposicao->isEnabled());
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(montaveis(), "") << "no composition is stored";

    // Nothing offered now; a new save goes on counting.
    showAndActivate(w());
    dialogs.boxes.clear();
    w().ECodEntrada->clear();
    w().EQtdEntrada->clear();
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), "");
    typeLines({{7103, 3}});
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), "[information] Composição salva: 1 item, versão 4.\n") << errorLogText();
    EXPECT_EQ(montaveis(), "Montáveis: 32");

    // A product that never had a composition has nothing to list.
    open();
    dialogs.boxes.clear();
    enterEntry(w(), QStringLiteral("100"), QStringLiteral("1"));
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), "[information] A lista está vazia e 100 KIT FABR MONT AZ não tem composição cadastrada.\n");
}

// Kits 7100 and 7200 both take 9 PASTILHA, and there are 9.
TEST_P(CompositionsTest, MontaveisFollowsTheStockTheListAndEveryPostingAndReversal)
{
    m_db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                  "VALUES (7200, 0, 'KIT PASTILHA', 'OFICINA', 'KIT', 'PT')");
    store(7100, {{1, 7101, 1}, {2, 7102, 9}});
    store(7200, {{1, 7103, 1}, {2, 7102, 9}});
    dialogs.confirmAnswer = false;
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), loadQuestion(1));
    EXPECT_EQ(montaveis(), "Montáveis: 1");
    EXPECT_EQ(w().LMontaveis->geometry().right(), 446) << "right-aligned at the description's end";

    // The list takes the shared component: neither kit can be built besides.
    addLine(w(), QStringLiteral("7102"), QStringLiteral("9"));
    EXPECT_EQ(montaveis(), "Montáveis: 0");
    const double before = gateway() ? answered("sql") : 0;
    w().ECodEntrada->clear();
    enterText(w().ECodEntrada, QStringLiteral("7200"));
    EXPECT_EQ(montaveis(), "Montáveis: 0");
    if (gateway()) {
        EXPECT_EQ(answered("sql") - before, 2) << "the lookup, then the figure in one statement";
    }
    // A line of a product that is not an item reads nothing more.
    const double typed = gateway() ? answered("sql") : 0;
    w().ECodEntrada->clear();
    enterText(w().ECodEntrada, QStringLiteral("7100"));
    w().EQtdEntrada->clear();
    enterText(w().EQtdEntrada, QStringLiteral("1"));
    QTest::keyClick(w().eData, Qt::Key_Return);
    settle();
    addLine(w(), QStringLiteral("1"), QStringLiteral("1"));
    if (gateway()) {
        EXPECT_EQ(answered("sql") - typed, 2 + 2) << "the lookup and the figure, then the line's two reads";
    }
    clickPost(w());
    ASSERT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();
    EXPECT_EQ(montaveis(), "Montáveis: 0") << "read again after the posting: no PASTILHA left";
    w().ECodEntrada->clear();
    enterText(w().ECodEntrada, QStringLiteral("7200"));
    EXPECT_EQ(montaveis(), "Montáveis: 0");

    // The reversal gives the stock back, and the figure is read again.
    dialogs.confirmAnswer = true;
    ASSERT_TRUE(withPostingsList(w(), [&](FormLancamentos &form) { form.BtEstornarClick(); }));
    ASSERT_EQ(dialogs.boxes.back().text, "Montagem estornada com sucesso.") << errorLogText();
    EXPECT_EQ(montaveis(), "Montáveis: 1");
    EXPECT_EQ(errorLogText(), "");
}

TEST_P(CompositionsTest, APostingKeepsTheVersionItWasLoadedFromAndWhetherItsLinesChanged)
{
    // A list keyed by hand, saved as version 1 and, one line more, version 2.
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    typeLines({{7101, 2}, {7103, 1}});
    pressF7();
    typeLines({{7102, 1}});
    pressF7();
    ASSERT_EQ(dialogs.boxes.back().text, "Composição salva: 3 itens, versão 2.") << errorLogText();
    clickPost(w());
    ASSERT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();

    // Loaded and posted as it came.
    open();
    enterKit(QStringLiteral("7100"), QStringLiteral("2"));
    clickPost(w());
    ASSERT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();

    // The composition changes: the posting keeps its version.
    open();
    dialogs.confirmAnswer = false;
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    typeLines({{7101, 1}});
    dialogs.confirmAnswer = true;
    pressF7();
    ASSERT_EQ(dialogs.boxes.back().text, "Composição salva: 1 item, versão 3.") << errorLogText();

    // Loaded, then a line added: version 3, changed.
    open();
    enterKit(QStringLiteral("7100"), QStringLiteral("1"));
    addLine(w(), QStringLiteral("7103"), QStringLiteral("1"));
    clickPost(w());
    ASSERT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();

    // Loaded for 2, the entry quantity then typed over as 1: changed too.
    open();
    enterKit(QStringLiteral("7100"), QStringLiteral("2"));
    w().EQtdEntrada->setText(QStringLiteral("1"));
    clickPost(w());
    ASSERT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();

    std::vector<std::string> recorded;
    for (const auto &r : m_db->query("SELECT COMPOSICAO_VERSAO, COMPOSICAO_ALTERADA FROM MONTAGENS ORDER BY ID").rows)
        recorded.push_back((r[0].isEmptyOrNull() ? "-" : r[0].toString()) + "/"
                           + (r[1].isEmptyOrNull() ? "-" : r[1].toString()));
    EXPECT_EQ(recorded, (std::vector<std::string>{"-/-", "2/0", "3/1", "3/1"}));

    // F6 shows it; the reprint prints it.
    std::vector<std::string> printed;
    w().showReport = [&](TQrZabros &report) {
        printed.push_back(report.textElement(QStringLiteral("QrComposicao"))->text().toStdString());
    };
    ASSERT_TRUE(withPostingsList(w(), [&](FormLancamentos &form) {
        std::vector<std::string> shown;
        DataSet &rows = form.CS_Lancamentos;
        for (int r = 0; r < rows.viewRowCount(); ++r)
            shown.push_back(rows.viewValue(r, rows.fieldByName("Composicao").index()).toString());
        EXPECT_EQ(shown, (std::vector<std::string>{"v3, alterada", "v3, alterada", "v2", ""}));
        for (int r = 2; r <= 4; ++r) {
            rows.setRecNo(r);
            form.BtReimprimirClick();
        }
    }));
    EXPECT_EQ(printed, (std::vector<std::string>{"Composição v3, alterada", "Composição v2", ""}));
    EXPECT_EQ(errorLogText(), "");
}

TEST_P(CompositionsTest, AQuantityThatDoesNotDivideByTheEntryQuantityRefusesTheSave)
{
    store(7100, {{1, 7103, 1}});
    dialogs.confirmAnswer = false;
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("2"));
    typeLines({{7101, 4}, {7102, 3}});
    dialogs.boxes.clear();
    dialogs.confirmAnswer = true;
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), "[information] A quantidade da linha 2 (7102 PASTILHA COBREQ - FREIO PT: 3) não se "
                                 "divide pela quantidade da entrada (2). A composição não foi salva.\n");
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7103, 1}}));

    // Two such lines: the box names both, so one F7 tells all there is to mend.
    typeLines({{7101, 5}});
    dialogs.boxes.clear();
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), "[information] As quantidades destas linhas não se dividem pela quantidade da "
                                 "entrada (2):\r"
                                 "linha 2 (7102 PASTILHA COBREQ - FREIO PT: 3)\r"
                                 "linha 3 (7101 DISCO FREMAX - FREIO PT: 5)\r"
                                 "A composição não foi salva.\n");
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7103, 1}}));
}

TEST_P(CompositionsTest, LoadedLinesAreTheLinesTheSameKeysWouldType)
{
    // Typed: kit 7100 three times.
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("3"));
    typeLines({{7101, 6}, {7103, 12}, {7102, 3}});
    const std::vector<std::string> typed = screen();
    ASSERT_EQ(typed.size(), 3u + 14u);
    ASSERT_EQ(boxTexts(dialogs), "") << errorLogText();

    // Saved for one unit, then loaded in a new window for three units.
    pressF7();
    ASSERT_EQ(boxTexts(dialogs), "[information] Composição salva: 3 itens, versão 1.\n");
    open();
    dialogs.boxes.clear();
    w().ECodEntrada->clear();
    enterText(w().ECodEntrada, QStringLiteral("7100"));
    const double before = gateway() ? answered("sql") : 0;
    const double batches = gateway() ? answered("batch") : 0;
    enterText(w().EQtdEntrada, QStringLiteral("3"));
    EXPECT_EQ(boxTexts(dialogs), loadQuestion(9));
    EXPECT_EQ(focusName(), "ECodigo");
    EXPECT_EQ(screen(), typed);
    // Read before the offer, less the three units on the list.
    EXPECT_EQ(montaveis(), "Montáveis: 6");
    if (gateway()) {
        // Whatever the number of items: the items with their products and
        // stock (the offer's figure too), their cost sheets.
        EXPECT_EQ(answered("sql") - before, 2);
        EXPECT_EQ(answered("batch"), batches);
    }
    EXPECT_EQ(w().ECodigo->text(), QString());

    // The operator adds one more component and posts as always.
    addLine(w(), QStringLiteral("1"), QStringLiteral("2"));
    clickPost(w());
    EXPECT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();
    EXPECT_EQ(m_db->stock(7101), 40 - 6);
    EXPECT_EQ(m_db->stock(7103), 100 - 12);
    EXPECT_EQ(m_db->stock(7102), 9 - 3);
    EXPECT_EQ(m_db->stock(7100), 3);
    EXPECT_EQ(m_db->count("ZABROS"), 4u);
    EXPECT_EQ(errorLogText(), "");
}

TEST_P(CompositionsTest, ItemsTheChecksRefuseAreLeftOutAndNamedTogetherInOneBox)
{
    m_db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                  "VALUES (7104, 50, 'FLUIDO', 'BOSCH', 'DOT4', 'AM')");
    // Saved with every component in the register.
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    typeLines({{7101, 2}, {7102, 5}, {7104, 1}, {7103, 8}});
    pressF7();
    ASSERT_EQ(dialogs.boxes.back().text, "Composição salva: 4 itens, versão 1.");
    // Then one leaves the register.
    m_db->execute("DELETE FROM PRODUTOS WHERE CODIGO = 7104");

    open();
    dialogs.boxes.clear();
    enterKit(QStringLiteral("7100"), QStringLiteral("2"));
    // PASTILHA needs 10 with 9 in stock; FLUIDO is gone. One box, after the load.
    EXPECT_EQ(boxTexts(dialogs), loadQuestion(0)
                                     + "[information] Itens da composição que não foram carregados:\r"
                                       "7102 PASTILHA COBREQ FREIO PT: estoque 9, necessário 10\r"
                                       "7104: produto não cadastrado\n");
    ASSERT_EQ(w().CS_Produtos.recordCount(), 2);
    EXPECT_EQ(w().CS_Produtos.viewValue(0, w().CS_ProdutosCodigo->index()).toInt32(), 7101);
    EXPECT_EQ(w().CS_Produtos.viewValue(0, w().CS_ProdutosQuantidade->index()).toInt32(), 4);
    EXPECT_EQ(w().CS_Produtos.viewValue(1, w().CS_ProdutosCodigo->index()).toInt32(), 7103);
    EXPECT_EQ(w().CS_Produtos.viewValue(1, w().CS_ProdutosQuantidade->index()).toInt32(), 16);
    EXPECT_EQ(focusName(), "ECodigo");
    EXPECT_EQ(w().LQtd->text().toStdString(), "Qtd. de Itens: 2");
    EXPECT_EQ(errorLogText(), "");
}

TEST_P(CompositionsTest, AfterAPostingTheNextKitIsOfferedAndItsLinesStartTheNewAssembly)
{
    store(7100, {{1, 7101, 2}, {2, 7103, 1}});
    dialogs.confirmAnswer = false;
    enterEntry(w(), QStringLiteral("100"), QStringLiteral("1"));
    typeLines({{1, 1}, {2, 1}});
    clickPost(w());
    ASSERT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();

    // The posted lines are still on the screen; the next kit may be loaded.
    dialogs.boxes.clear();
    dialogs.confirmAnswer = true;
    w().ECodEntrada->clear();
    w().EQtdEntrada->clear();
    enterKit(QStringLiteral("7100"), QStringLiteral("2"));
    // The posted lines on the screen have left the stock already.
    EXPECT_EQ(boxTexts(dialogs), loadQuestion(20));
    ASSERT_EQ(w().CS_Produtos.recordCount(), 2);
    EXPECT_EQ(w().CS_Produtos.viewValue(0, w().CS_ProdutosCodigo->index()).toInt32(), 7101);
    EXPECT_EQ(w().CS_Produtos.viewValue(0, w().CS_ProdutosQuantidade->index()).toInt32(), 4);
    EXPECT_EQ(w().CS_Produtos.viewValue(1, w().CS_ProdutosQuantidade->index()).toInt32(), 2);
    EXPECT_TRUE(w().BtLancar2->isEnabled());
    clickPost(w());
    EXPECT_EQ(dialogs.boxes.back().text, kPostedMessage) << errorLogText();
    EXPECT_EQ(m_db->stock(7101), 36);
    EXPECT_EQ(m_db->stock(1), 19) << "the first assembly's lines are not posted again";
    EXPECT_EQ(m_db->stock(7100), 2);
}

TEST_P(CompositionsTest, AProductWithoutACompositionGoesOnAsBefore)
{
    store(7100, {{1, 7101, 1}});
    enterEntry(w(), QStringLiteral("100"), QStringLiteral("2"));
    EXPECT_EQ(boxTexts(dialogs), "");
    addLine(w(), QStringLiteral("1"), QStringLiteral("2"));
    EXPECT_EQ(w().CS_Produtos.recordCount(), 1);

    // Declining the offer is today's road too.
    dialogs.confirmAnswer = false;
    w().ECodEntrada->clear();
    w().EQtdEntrada->clear();
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), "") << "a list with lines is not offered a composition";
    open();
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), loadQuestion(40));
    EXPECT_EQ(w().CS_Produtos.recordCount(), 0);
}

TEST_P(CompositionsTest, ADatabaseWithoutTheTablesWorksAsBeforeAndF7SaysWhatItNeeds)
{
    delete m_window.data();
    // Compositions stored before versions, and upgrade-db.sh not run since.
    store(7100, {{1, 7101, 1}});
    // The trail's trigger, which names the version column, came with it.
    m_db->execute("DROP TRIGGER COMPOSICOES_AI");
    m_db->execute("DROP TABLE COMPOSICOES_VERSOES_ITENS");
    m_db->execute("DROP TABLE COMPOSICOES_VERSOES");
    m_db->execute("ALTER TABLE COMPOSICOES DROP VERSAO");
    open();
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    addLine(w(), QStringLiteral("7101"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), "");
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), std::string("[information] ") + Compositions::missingTablesMessage() + "\n");
    EXPECT_NE(dialogs.boxes.at(0).text.find("scripts/upgrade-db.sh"), std::string::npos);
    clickPost(w());
    EXPECT_EQ(dialogs.boxes.back().text, kPostedMessage);
    EXPECT_EQ(errorLogText(), "");
}

INSTANTIATE_TEST_SUITE_P(BothModes, CompositionsTest, ::testing::Values(Mode::Direct, Mode::Gateway), modeName);

} // namespace
} // namespace zabros::test
