// Compositions through the workstation window as the operator keys them:
// F7 saves the list, an accepted entry quantity offers the stored one, and
// every loaded line is the line the same code and quantity typed would
// give. Each case runs directly against the private Firebird server and
// through the real zabros-gateway in front of it.
#include "WindowDriver.h"

#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"

#include "platform/Field.h"
#include "workstation/Compositions.h"

#include <httplib.h>

#include <QLabel>
#include <QPointer>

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

    void store(int entry, const std::vector<Item> &items) const
    {
        m_db->execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) VALUES ("
                      + std::to_string(entry) + ", CURRENT_TIMESTAMP, 'ADM')");
        for (const Item &i : items)
            m_db->execute("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES ("
                          + std::to_string(entry) + ", " + std::to_string(i.ordem) + ", " + std::to_string(i.codigo)
                          + ", " + std::to_string(i.quantidade) + ")");
    }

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

const std::string kLoadQuestion = "[confirm] Este produto tem composição cadastrada. Carregar os itens?\n";

TEST_P(CompositionsTest, F7SavesTheListForOneUnitWithTheLinesOfOneProductTogether)
{
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("2"));
    typeLines({{7101, 4}, {7102, 8}, {7103, 16}, {7101, 2}});
    dialogs.boxes.clear();
    const double sqlBefore = gateway() ? answered("sql") : 0;
    const double batchBefore = gateway() ? answered("batch") : 0;
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), "[information] Composição salva: 3 itens.\n") << errorLogText();
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7101, 3}, {2, 7102, 4}, {3, 7103, 8}}));
    EXPECT_EQ(m_db->query("SELECT ALTERADO_POR FROM COMPOSICOES WHERE CODIGO_ENTRADA = 7100 AND ALTERADO_EM IS NOT NULL")
                  .rows.at(0)
                  .at(0)
                  .toString(),
              kOperatorUser);
    if (gateway()) {
        // The entry product, then the whole save in one batch, after the
        // window's one question whether the route is there (a batch of nothing).
        EXPECT_EQ(answered("sql") - sqlBefore, 1);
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
    ASSERT_EQ(boxTexts(dialogs), kLoadQuestion);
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
    EXPECT_EQ(boxTexts(dialogs), question + "[information] Composição salva: 3 itens.\n") << errorLogText();
    EXPECT_EQ(stored(7100), (std::vector<Item>{{1, 7101, 1}, {2, 7102, 2}, {3, 7103, 4}}));
    EXPECT_EQ(m_db->count("COMPOSICOES"), 1u);
}

TEST_P(CompositionsTest, F7OnAnEmptyListOffersToDeleteWithNoAsTheDefault)
{
    store(7100, {{1, 7101, 1}});
    store(100, {{1, 1, 1}});
    dialogs.confirmAnswer = false;
    enterEntry(w(), QStringLiteral("7100"), QStringLiteral("1"));
    ASSERT_EQ(w().CS_Produtos.recordCount(), 0) << "the load was declined";

    const std::string question = "[confirmNo] Excluir a composição cadastrada de 7100 KIT FREIO OFICINA KIT PT?\n";
    dialogs.boxes.clear();
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), question);
    EXPECT_EQ(stored(7100).size(), 1u);

    dialogs.boxes.clear();
    dialogs.confirmAnswer = true;
    pressF7();
    EXPECT_EQ(boxTexts(dialogs), question + "[information] Composição excluída.\n") << errorLogText();
    EXPECT_TRUE(stored(7100).empty());
    EXPECT_EQ(m_db->count("COMPOSICOES"), 1u) << "the other product's composition stays";

    // Nothing left to delete.
    dialogs.boxes.clear();
    pressF7();
    EXPECT_EQ(boxTexts(dialogs),
              "[information] A lista está vazia e 7100 KIT FREIO OFICINA KIT PT não tem composição cadastrada.\n");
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
    ASSERT_EQ(boxTexts(dialogs), "[information] Composição salva: 3 itens.\n");
    open();
    dialogs.boxes.clear();
    enterText(w().ECodEntrada, QStringLiteral("7100"));
    const double before = gateway() ? answered("sql") : 0;
    const double batches = gateway() ? answered("batch") : 0;
    enterText(w().EQtdEntrada, QStringLiteral("3"));
    EXPECT_EQ(boxTexts(dialogs), kLoadQuestion);
    EXPECT_EQ(focusName(), "ECodigo");
    EXPECT_EQ(screen(), typed);
    if (gateway()) {
        // Whatever the number of items: the tables (once a window), the
        // items with their products, their cost sheets.
        EXPECT_EQ(answered("sql") - before, 3);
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
    ASSERT_EQ(dialogs.boxes.back().text, "Composição salva: 4 itens.");
    // Then one leaves the register.
    m_db->execute("DELETE FROM PRODUTOS WHERE CODIGO = 7104");

    open();
    dialogs.boxes.clear();
    enterKit(QStringLiteral("7100"), QStringLiteral("2"));
    // PASTILHA needs 10 with 9 in stock; FLUIDO is gone. One box, after the load.
    EXPECT_EQ(boxTexts(dialogs), kLoadQuestion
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
    EXPECT_EQ(boxTexts(dialogs), kLoadQuestion);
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
    EXPECT_EQ(boxTexts(dialogs), kLoadQuestion);
    EXPECT_EQ(w().CS_Produtos.recordCount(), 0);
}

TEST_P(CompositionsTest, ADatabaseWithoutTheTablesWorksAsBeforeAndF7SaysWhatItNeeds)
{
    delete m_window.data();
    m_db->execute("DROP TABLE COMPOSICOES_ITENS");
    m_db->execute("DROP TABLE COMPOSICOES");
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
