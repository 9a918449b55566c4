// The real message boxes: titles, buttons and which answer Enter and Esc give.
#include "platform/MessageBoxDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QLibraryInfo>
#include <QTranslator>

#include <functional>
#include <string>
#include <vector>

namespace zabros {
namespace {

/// Runs `ask` and, once its box is open, hands the box to `answer`.
void withBox(const std::function<void()> &ask, const std::function<void(QMessageBox &)> &answer)
{
    bool seen = false;
    // Posted now, delivered by the box's own event loop once it is open.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        answer(*box);
    });
    ask();
    EXPECT_TRUE(seen);
}

TEST(MessageBoxDialogs, ConfirmHasYesAsTheDefaultAndConfirmNoHasNo)
{
    MessageBoxDialogs dialogs;
    struct Case {
        bool noDefault;
        Qt::Key key;
        bool answer;
    };
    for (const Case &c : {Case{false, Qt::Key_Return, true}, Case{false, Qt::Key_Escape, false},
                          Case{true, Qt::Key_Return, false}, Case{true, Qt::Key_Escape, false}}) {
        bool result = !c.answer;
        withBox([&] { result = c.noDefault ? dialogs.confirmNo("Excluir?") : dialogs.confirm("Excluir?"); },
                [&](QMessageBox &box) {
                    EXPECT_EQ(box.windowTitle(), QStringLiteral("Confirm"));
                    EXPECT_EQ(box.text(), QStringLiteral("Excluir?"));
                    EXPECT_EQ(box.defaultButton(), box.button(c.noDefault ? QMessageBox::No : QMessageBox::Yes));
                    QTest::keyClick(&box, c.key);
                });
        EXPECT_EQ(result, c.answer) << c.noDefault << " " << c.key;
    }
}

// A box is as wide as its title needs, with room for the title bar's icon
// and buttons, however short its text.
TEST(MessageBoxDialogs, EveryBoxIsWideEnoughForItsTitle)
{
    MessageBoxDialogs dialogs;
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    const std::function<void()> asks[] = {[&] { dialogs.information("Ok."); }, [&] { dialogs.error("Ok."); },
                                          [&] { dialogs.confirm("Ok?"); }, [&] { dialogs.confirmNo("Ok?"); }};
    for (const auto &ask : asks) {
        withBox(ask, [&](QMessageBox &box) {
            QCoreApplication::processEvents();
            EXPECT_GE(box.width(), title.horizontalAdvance(box.windowTitle()) + 120) << box.windowTitle().toStdString();
            QTest::keyClick(&box, Qt::Key_Escape);
        });
    }
}

// The room kept for the title never narrows a text wider than it: a text a
// little wider than the title needs ("Entradas lançadas com sucesso.", on a
// desktop) is shown whole, not cut at its last letters.
TEST(MessageBoxDialogs, ATextWiderThanTheTitleIsShownWhole)
{
    MessageBoxDialogs dialogs;
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    const int titleRoom = title.horizontalAdvance(QStringLiteral("Information")) + 120;
    QLabel probe;
    const QFontMetrics text(probe.font());
    // Texts from a little narrower than the title's room to well wider.
    std::vector<std::string> texts = {"Entradas lançadas com sucesso.", "Código inválido."};
    std::string grown = "Entradas";
    while (text.horizontalAdvance(QString::fromStdString(grown)) < titleRoom + 120) {
        grown += " lançadas";
        if (text.horizontalAdvance(QString::fromStdString(grown)) > titleRoom - 20)
            texts.push_back(grown);
    }
    for (const std::string &t : texts) {
        const std::function<void()> asks[] = {[&] { dialogs.information(t); }, [&] { dialogs.error(t); },
                                              [&] { dialogs.confirmNo(t); }};
        for (const auto &ask : asks) {
            withBox(ask, [&](QMessageBox &box) {
                QCoreApplication::processEvents();
                auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                ASSERT_NE(label, nullptr);
                // Whole on one line, or wrapped onto lines that all show.
                if (label->wordWrap())
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << t << " (" << box.windowTitle().toStdString() << ")";
                else
                    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                        << t << " (" << box.windowTitle().toStdString() << ")";
                QTest::keyClick(&box, Qt::Key_Escape);
            });
        }
    }
}

// Qt's Portuguese translations, which the host loads for its print dialog
// and preview, rename Qt's standard buttons ("&Sim", "&Não"): the boxes keep
// their titles and the buttons they are known by.
TEST(MessageBoxDialogs, BoxesKeepTheirTitlesAndButtonsUnderQtsPortuguese)
{
    QTranslator portuguese;
    ASSERT_TRUE(portuguese.load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        << "qt6-translations-l10n is installed by scripts/install-deps.sh";
    ASSERT_TRUE(QCoreApplication::installTranslator(&portuguese));
    MessageBoxDialogs dialogs;
    const auto texts = [](QMessageBox &box) {
        QStringList names;
        for (QAbstractButton *b : box.buttons())
            names << b->text();
        names.sort();
        return box.windowTitle() + QStringLiteral(": ") + names.join(QLatin1Char(' '));
    };
    QString seen;
    withBox([&] { dialogs.information("Pronto."); }, [&](QMessageBox &box) {
        seen = texts(box);
        box.accept();
    });
    EXPECT_EQ(seen, QStringLiteral("Information: OK"));
    withBox([&] { dialogs.error("Falhou."); }, [&](QMessageBox &box) {
        seen = texts(box);
        box.accept();
    });
    EXPECT_EQ(seen, QStringLiteral("Error: OK"));
    withBox([&] { dialogs.confirmNo("Estornar?"); }, [&](QMessageBox &box) {
        seen = texts(box);
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    EXPECT_EQ(seen, QStringLiteral("Confirm: &No &Yes"));
    QCoreApplication::removeTranslator(&portuguese);
}

} // namespace
} // namespace zabros
