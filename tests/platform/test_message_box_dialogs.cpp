// The real message boxes: titles, buttons and which answer Enter and Esc give.
#include "platform/MessageBoxDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QLibraryInfo>
#include <QTranslator>

#include <functional>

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
