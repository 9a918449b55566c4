// The postings list opened with F6 over the real workstation window on a
// fresh embedded database, driven by keys alone: the list, the reversal with
// its confirmation and refusals, the reprint read back from its PDF, and the
// empty list.
#include "PostingsFixture.h"

#include "support/PdfText.h"
#include "support/TestDatabase.h"
#include "workstation/FormLancamentos.h"
#include "workstation/TQrZabros.h"

#include "platform/DBGrid.h"
#include "platform/MessageBoxDialogs.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

namespace zabros::test {
namespace {

// Every column of every product: the stocks and the last arrival.
const std::string kProducts = "SELECT * FROM PRODUTOS ORDER BY CODIGO";

class FormLancamentosTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        ASSERT_TRUE(m_dir.isValid());
        setErrorLogDirectory(m_dir.path().toStdString());
        db.seed(20);
        window = new TFormPrincipal();
        openAsOperator(*window, db);
        showAndActivate(*window);
    }

    void TearDown() override
    {
        delete window.data();
        setErrorLogDirectory({});
    }

    /// The kit 100 twice, from 2 PARAFUSO and 3 PORCA, posted with the
    /// workstation's own button.
    void postKit(const QString &quantity = QStringLiteral("2"))
    {
        focus(window->ECodEntrada);
        window->ECodEntrada->clear();
        window->EQtdEntrada->clear();
        enterEntry(*window, QStringLiteral("100"), quantity);
        addLine(*window, QStringLiteral("1"), QStringLiteral("2"));
        addLine(*window, QStringLiteral("2"), QStringLiteral("3"));
        dialogs.boxes.clear();
        clickPost(*window);
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        dialogs.boxes.clear();
    }

    bool withList(const std::function<void(FormLancamentos &)> &steps) { return withPostingsList(*window, steps); }

    static std::string cell(FormLancamentos &form, int row, const char *field)
    {
        const DataSet &rows = form.CS_Lancamentos;
        const Field *f = const_cast<DataSet &>(rows).findField(field);
        return f ? rows.viewValue(row, f->index()).toString() : std::string("?");
    }

    static void press(QWidget *w, Qt::Key key)
    {
        QTest::keyClick(w, key);
        settle();
    }

    RecordingDialogs dialogs;
    TestDatabase file;
    Database db{file.path(), file.user(), file.password()};
    QPointer<TFormPrincipal> window;
    QTemporaryDir m_dir;
};

TEST_F(FormLancamentosTest, F6ListsThePostingsNewestFirstAndEscapeCloses)
{
    postKit(QStringLiteral("2"));
    postKit(QStringLiteral("1"));
    const std::string today = RegionalFormats::current().formatDate(DateTime::today());

    const bool opened = withList([&](FormLancamentos &form) {
        EXPECT_EQ(form.objectName().toStdString(), "FormLancamentos");
        EXPECT_EQ(form.windowTitle().toStdString(), "Montagens lançadas");
        EXPECT_TRUE(form.isModal());
        EXPECT_EQ(form.BtEstornar->text().toStdString(), "Estornar");
        EXPECT_EQ(form.BtReimprimir->text().toStdString(), "Imprimir");
        EXPECT_EQ(focusName(), "GradeLancamentos");
        EXPECT_FALSE(form.LVazio->isVisible());
        ASSERT_EQ(form.CS_Lancamentos.recordCount(), 2);

        // Titles of the grid, then the newest posting (1 kit) on top.
        std::vector<std::string> titles;
        for (int c = 0; c < form.GradeLancamentos->columnCount(); ++c)
            titles.push_back(form.GradeLancamentos->columnField(c)->displayLabel());
        EXPECT_EQ(titles, (std::vector<std::string>{"Data", "Código", "Produto", "Quant.", "Operador", "Linhas",
                                                    "Situação", "Composição"}));
        for (int row = 0; row < 2; ++row) {
            EXPECT_TRUE(cell(form, row, "Data").starts_with(today + " ")) << cell(form, row, "Data");
            EXPECT_EQ(cell(form, row, "Codigo"), "100");
            EXPECT_EQ(cell(form, row, "Produto"), "KIT FABR MONT AZ");
            EXPECT_EQ(cell(form, row, "Usuario"), kOperatorUser);
            EXPECT_EQ(cell(form, row, "Linhas"), "2");
            EXPECT_EQ(cell(form, row, "Situacao"), "Lançada");
        }
        EXPECT_EQ(cell(form, 0, "Quantidade"), "1");
        EXPECT_EQ(cell(form, 1, "Quantidade"), "2");

        // Arrows move the current posting.
        EXPECT_EQ(form.CS_Lancamentos.recNo(), 1);
        press(form.GradeLancamentos, Qt::Key_Down);
        EXPECT_EQ(form.CS_Lancamentos.recNo(), 2);
        press(form.GradeLancamentos, Qt::Key_Up);
        EXPECT_EQ(form.CS_Lancamentos.recNo(), 1);

        QPointer<FormLancamentos> alive(&form);
        press(form.GradeLancamentos, Qt::Key_Escape);
        EXPECT_TRUE(!alive || !alive->isVisible());
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(boxTexts(dialogs), "");
}

// The list reads at a glance: the current posting stays marked when a
// button has the focus, the question names the posting it would reverse,
// and every column is as wide as its texts, "Produto" taking what is left.
TEST_F(FormLancamentosTest, TheCurrentPostingIsMarkedNamedAndEveryColumnReadsWhole)
{
    postKit(QStringLiteral("2"));
    db.execute("UPDATE PRODUTOS SET NOME = 'KIT DE INSTALACAO DE TOMADA' WHERE CODIGO = 100");
    postKit(QStringLiteral("1"));
    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        DBGrid &grid = *form.GradeLancamentos;
        const QColor highlight = grid.palette().color(QPalette::Highlight);
        const auto marked = [&](int row) {
            QColor background, text;
            grid.cellColors(row, 0, background, text);
            return background == highlight;
        };
        press(&grid, Qt::Key_Down);
        ASSERT_EQ(form.CS_Lancamentos.recNo(), 2);
        EXPECT_TRUE(marked(1));
        EXPECT_FALSE(marked(0));
        press(&grid, Qt::Key_Tab);
        ASSERT_EQ(focusName(), "BtEstornar");
        EXPECT_TRUE(marked(1)) << "the posting Estornar acts on is no longer marked";
        EXPECT_FALSE(marked(0));

        // The question, with the posting under it.
        const DataPacket second = db.query("SELECT ID FROM MONTAGENS ORDER BY ID");
        dialogs.confirmAnswer = false;
        press(form.BtEstornar, Qt::Key_Return);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
        EXPECT_EQ(dialogs.boxes[0].text, "Deseja realmente estornar esta montagem?");
        EXPECT_EQ(dialogs.boxes[0].details, "Nº " + second.rows.at(0).at(0).toString() + " de " + cell(form, 1, "Data")
                                                + "\r100 KIT FABR MONT AZ\rQuantidade: 2");

        // Columns: each as wide as its title and its widest text; "Produto"
        // fills the rest of the list's width.
        const QFontMetrics metrics(grid.font());
        int total = 0;
        for (int c = 0; c < grid.columnCount(); ++c) {
            const std::string name = grid.columnField(c)->fieldName();
            total += grid.columnWidth(c);
            if (name == "Produto")
                continue;
            int widest = QFontMetrics(grid.horizontalHeader()->font()).horizontalAdvance(
                QString::fromStdString(grid.columnField(c)->displayLabel()));
            for (int row = 0; row < 2; ++row)
                widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(cell(form, row, name.c_str()))));
            EXPECT_GE(grid.columnWidth(c), widest) << name;
            EXPECT_LE(grid.columnWidth(c), widest + 40) << name;
        }
        EXPECT_EQ(total, grid.viewport()->width());
        const int produto = 2;
        ASSERT_EQ(grid.columnField(produto)->fieldName(), "Produto");
        EXPECT_GE(grid.columnWidth(produto),
                  metrics.horizontalAdvance(QString::fromStdString(cell(form, 0, "Produto"))));
    }));
}

TEST_F(FormLancamentosTest, EnterReversesTheCurrentPostingAfterTheConfirmation)
{
    // The kit's last arrival before the posting: 9 on 15/01/2024.
    db.execute("UPDATE PRODUTOS SET QTDADE_CHEGADA = 9, ULTIMA_CHEGADA = '2024-01-15' WHERE CODIGO = 100");
    const DataPacket before = db.query(kProducts);
    postKit();
    const std::vector<DataPacket> posted = fullSnapshot(db);
    ASSERT_EQ(db.stock(100), 7);
    ASSERT_EQ(rowsOf(db.query("SELECT QTDADE_CHEGADA, ULTIMA_CHEGADA FROM PRODUTOS WHERE CODIGO = 100")),
              (Rows{{Variant(2), Variant(DateTime::today())}}));

    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        // No on the confirmation: nothing happens. Its default answer is No.
        dialogs.confirmAnswer = false;
        press(form.GradeLancamentos, Qt::Key_Return);
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n");
        EXPECT_EQ(fullSnapshot(db), posted);

        dialogs.boxes.clear();
        dialogs.confirmAnswer = true;
        press(form.GradeLancamentos, Qt::Key_Return);
        EXPECT_EQ(boxTexts(dialogs),
                  "[confirmNo] Deseja realmente estornar esta montagem?\n[information] Montagem estornada com sucesso.\n")
            << errorLogText();
        ASSERT_EQ(form.CS_Lancamentos.recordCount(), 1);
        EXPECT_EQ(cell(form, 0, "Situacao"),
                  "Estornada em " + RegionalFormats::current().formatDate(DateTime::today()) + " por " + kOperatorUser);
        EXPECT_EQ(focusName(), "GradeLancamentos");

        // Again: "Estornar" is disabled on the reversed row, Tab passes it by,
        // and Enter in the list only says so, with nothing written.
        const std::vector<DataPacket> reversed = fullSnapshot(db);
        EXPECT_FALSE(form.BtEstornar->isEnabled());
        EXPECT_TRUE(form.BtReimprimir->isEnabled());
        dialogs.boxes.clear();
        press(form.GradeLancamentos, Qt::Key_Tab);
        EXPECT_EQ(focusName(), "BtReimprimir");
        press(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), "BtTrilha");
        press(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), "GradeLancamentos");
        press(form.GradeLancamentos, Qt::Key_Return);
        EXPECT_EQ(boxTexts(dialogs), "[information] Esta montagem já foi estornada.\n");
        EXPECT_EQ(fullSnapshot(db), reversed);
    }));

    // Every stock and the kit's last arrival as before the posting; the
    // history holds both movements.
    EXPECT_EQ(db.query(kProducts), before);
    EXPECT_EQ(rowsOf(db.query("SELECT CODPRO, OBS, QUANT FROM ENTRADAS ORDER BY ID")),
              (Rows{{Variant(100), Variant("ENTRADA DE MONTAGEM(SAIDA)"), Variant(2)},
                    {Variant(100), Variant("ESTORNO DE MONTAGEM"), Variant(-2)}}));
    EXPECT_EQ(rowsOf(db.query("SELECT CODPRO, QUANT FROM ZABROS ORDER BY ID")),
              (Rows{{Variant(1), Variant(2)}, {Variant(2), Variant(3)}, {Variant(1), Variant(-2)}, {Variant(2), Variant(-3)}}));
    // The reversal's records carry its own key, the one of its MONTAGENS row.
    EXPECT_EQ(number(db, "SELECT COUNT(*) FROM ENTRADAS E JOIN MONTAGENS M ON M.CHAVE = E.CHAVE_MONTAGEM "
                            "WHERE E.OBS = 'ESTORNO DE MONTAGEM' AND M.ESTORNO_DE IS NOT NULL"),
              1);
    EXPECT_EQ(number(db, "SELECT COUNT(*) FROM ZABROS Z JOIN MONTAGENS M ON M.CHAVE = Z.CHAVE_MONTAGEM "
                            "WHERE Z.QUANT < 0 AND M.ESTORNO_DE IS NOT NULL"),
              2);
}

// Enter in the list asks; Enter again, on the real question box, answers
// its default, No: nothing undoes a reversal, so none is made by reflex.
TEST_F(FormLancamentosTest, EnterEnterReversesNothing)
{
    postKit();
    const std::vector<DataPacket> posted = fullSnapshot(db);
    MessageBoxDialogs real;
    Dialogs *recording = setDialogs(&real);
    bool asked = false;
    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = true;
            EXPECT_EQ(box->text().toStdString(), "Deseja realmente estornar esta montagem?");
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            QTest::keyClick(box, Qt::Key_Return);
        });
        press(form.GradeLancamentos, Qt::Key_Return);
        EXPECT_EQ(cell(form, 0, "Situacao"), "Lançada");
        EXPECT_TRUE(form.BtEstornar->isEnabled());
    }));
    setDialogs(recording);
    EXPECT_TRUE(asked);
    EXPECT_EQ(fullSnapshot(db), posted);
}

// An error inside the list is logged with the list's focused control, not
// the workstation's last one.
TEST_F(FormLancamentosTest, AnErrorInTheListLogsTheListsFocusedControl)
{
    postKit();
    db.execute("CREATE EXCEPTION E_TESTE_RECUSA 'estorno recusado'");
    db.execute("GRANT USAGE ON EXCEPTION E_TESTE_RECUSA TO " + kOperatorUser);
    db.execute("CREATE TRIGGER TR_TESTE_RECUSA FOR ZABROS BEFORE INSERT AS BEGIN "
               "IF (NEW.QUANT < 0) THEN EXCEPTION E_TESTE_RECUSA; END");
    focus(window->BtImprimir);
    const std::vector<DataPacket> posted = fullSnapshot(db);
    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        press(form.GradeLancamentos, Qt::Key_Return);
        ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
        EXPECT_NE(dialogs.boxes[1].text.find("estorno recusado"), std::string::npos) << dialogs.boxes[1].text;
    }));
    EXPECT_EQ(fullSnapshot(db), posted);
    const std::string log = errorLogText();
    EXPECT_NE(log.find("Objeto com foco......: GradeLancamentos\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Módulo...............: Movimentação\r\n"), std::string::npos) << log;
}

TEST_F(FormLancamentosTest, AnEntryStockUsedSinceIsRefusedWithNothingWritten)
{
    postKit();
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 1 WHERE CODIGO = 100");
    const std::vector<DataPacket> used = fullSnapshot(db);

    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        press(form.GradeLancamentos, Qt::Key_Return);
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n[information] "
                                     "Estoque insuficiente para estornar. Nada foi estornado.\r"
                                     "100 KIT FABR MONT AZ: estoque 1, necessário 2\n");
        EXPECT_EQ(cell(form, 0, "Situacao"), "Lançada");
        EXPECT_TRUE(form.BtEstornar->isEnabled());
    }));
    EXPECT_EQ(fullSnapshot(db), used);
}

// A line of -5 raised the component's stock at the posting; once that stock
// was sold down to 2, taking the 5 back would leave -3.
TEST_F(FormLancamentosTest, AComponentANegativeLineRaisedIsGuardedToo)
{
    focus(window->ECodEntrada);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("3"), QStringLiteral("-5"));
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    ASSERT_EQ(db.stock(3), 25);
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 2 WHERE CODIGO = 3");
    const std::vector<DataPacket> sold = fullSnapshot(db);
    dialogs.boxes.clear();

    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        press(form.GradeLancamentos, Qt::Key_Return);
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n[information] "
                                     "Estoque insuficiente para estornar. Nada foi estornado.\r"
                                     "3 ARRUELA ACME M6 AZ: estoque 2, necessário 5\n");
    }));
    EXPECT_EQ(fullSnapshot(db), sold);
    EXPECT_EQ(db.stock(3), 2);

    // With 5 of it back in stock the reversal goes through, to zero.
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 5 WHERE CODIGO = 3");
    dialogs.boxes.clear();
    QApplication::setActiveWindow(window.data());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
    ASSERT_TRUE(withList([&](FormLancamentos &form) { press(form.GradeLancamentos, Qt::Key_Return); }));
    EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n"
                                 "[information] Montagem estornada com sucesso.\n");
    EXPECT_EQ(db.stock(3), 0);
    EXPECT_EQ(db.stock(1), 20);
}

TEST_F(FormLancamentosTest, PrintPrintsThePostingAsItWasPosted)
{
    // The window as start-up fills it for a SYSDBA login, opened yesterday;
    // the operator written into the records is ADM.
    const std::string yesterday = RegionalFormats::current().formatDate(DateTime::fromDate(2024, 5, 9));
    window->LLancado->setText(QStringLiteral("Lançado: SYSDBA"));
    window->LData->setText(QString::fromStdString("Data: " + yesterday));
    focus(window->ECodEntrada);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("2"), QStringLiteral("3"));
    // A new order price on the first line: its figures follow, the panel
    // (this company is no ZORVAN) keeps what it showed, and so does the
    // paper "Imprimir" prints.
    editPedido(*window, 0, QStringLiteral("150"));
    ASSERT_EQ(window->LT1->text().toStdString(), "200,00");
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    dialogs.boxes.clear();
    // Today's cost sheet and product names differ from what was posted; the
    // reprint shows the posting, not a recomputation.
    db.execute("UPDATE CALCULO SET PEDIDO = 999, IPI = 50");
    db.execute("UPDATE PRODUTOS SET NOME = 'OUTRO' WHERE CODIGO = 1");
    db.execute("UPDATE PRODUTOS SET NOME = 'JOGO' WHERE CODIGO = 100");
    // And the workstation's own screen holds something else by now.
    focus(window->ECodEntrada);
    window->ECodEntrada->setText(QStringLiteral("555"));

    QTemporaryDir pdfDir;
    ASSERT_TRUE(pdfDir.isValid());
    const QString pdf = pdfDir.filePath(QStringLiteral("reprint.pdf"));
    window->showReport = [&](TQrZabros &report) { report.printToPdf(pdf); };

    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        press(form.GradeLancamentos, Qt::Key_Tab);
        press(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), "BtReimprimir");
        press(form.BtReimprimir, Qt::Key_Space);
    }));
    EXPECT_EQ(boxTexts(dialogs), "") << errorLogText();

    const QStringList pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1);
    QStringList lines;
    for (const QString &line : pages[0].split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line.simplified();
    const std::string text = lines.join(QLatin1Char('\n')).toStdString();
    for (const std::string &expected : {
             std::string("Montagem - 2ª VIA"),
             std::string("100 2 KIT FABR MONT AZ"),
             std::string("1 2 PARAFUSO ACME - M6 AZ 150,00 15,0000 7,5000 3,0000 18,0000"),
             std::string("2 3 PORCA ACME - M6 AZ 100,00 10,0000 5,0000 2,0000 12,0000"),
             std::string("Lançado: SYSDBA Total: 200,00 20,0000 10,0000 4,0000 24,0000"),
             std::string("Data: " + yesterday + " P. Pedido: 200,00 10,00 5,00 2,00 12,00"),
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n--- in ---\n" << text;
    EXPECT_EQ(text.find("555"), std::string::npos) << text;
    EXPECT_EQ(text.find("OUTRO"), std::string::npos) << text;
    EXPECT_EQ(text.find("JOGO"), std::string::npos) << text;
    EXPECT_EQ(text.find("250,00"), std::string::npos) << text;
}

TEST_F(FormLancamentosTest, TheListWindowDrawsItsRows)
{
    postKit(QStringLiteral("2"));
    postKit(QStringLiteral("1"));
    QImage picture;
    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        press(form.GradeLancamentos, Qt::Key_Down);
        press(form.GradeLancamentos, Qt::Key_Return);
        press(form.GradeLancamentos, Qt::Key_Up);
        picture = form.grab().toImage();
    }));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(860, 330));
    // The title row is drawn in the grid's title colour.
    EXPECT_EQ(picture.pixelColor(60, 14), QColor(0x56, 0x7D, 0xB0));
    // The picture of docs/postings.md: ZABROS_LIST_PICTURE=docs/postings-list.png.
    if (const char *keep = std::getenv("ZABROS_LIST_PICTURE")) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(keep)));
    }
}

TEST_F(FormLancamentosTest, AnEmptyListSaysSoAndOffersNothing)
{
    // A posting of more than 30 days ago is not listed.
    writePosting(db, testKey('a'), 2, kitLines());
    db.execute("UPDATE MONTAGENS SET DATA = CURRENT_TIMESTAMP - 31");

    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        EXPECT_TRUE(form.LVazio->isVisible());
        EXPECT_EQ(form.LVazio->text().toStdString(), "Nenhuma montagem lançada nos últimos 30 dias.");
        EXPECT_FALSE(form.GradeLancamentos->isVisible());
        EXPECT_FALSE(form.BtEstornar->isEnabled());
        EXPECT_FALSE(form.BtReimprimir->isEnabled());
        QPointer<FormLancamentos> alive(&form);
        press(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Escape);
        EXPECT_TRUE(!alive || !alive->isVisible());
    }));
    EXPECT_EQ(boxTexts(dialogs), "");
}

TEST_F(FormLancamentosTest, ADatabaseWithoutThePostingsTableListsNothing)
{
    window->AIBQuor.setConnected(false);
    db.execute("DROP TABLE MONTAGENS_ITENS");
    db.execute("DROP TABLE MONTAGENS");
    window->AIBQuor.setConnected(true);

    ASSERT_TRUE(withList([&](FormLancamentos &form) {
        EXPECT_TRUE(form.LVazio->isVisible());
        EXPECT_FALSE(form.BtEstornar->isEnabled());
    }));
    EXPECT_EQ(boxTexts(dialogs), "") << errorLogText();
}

} // namespace
} // namespace zabros::test
