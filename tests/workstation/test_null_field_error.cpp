/*
 * Checks how TranslateNullFieldError turns an engine message about a null column into an error box
 * naming that column, and how it reports by its return value whether it did. Table cases feed it
 * one message each, and a separate test covers an overlong column name. Every test makes its own
 * RecordingDialogs before the call, so the boxes it counts come from that call alone.
 */
#include "support/RecordingDialogs.h"
#include "workstation/NullFieldError.h"

#include <gtest/gtest.h>

namespace zabros::test {
namespace {

struct NullCase {
    const char *message;
    bool translated;
    const char *box; ///< the error box's text when translated
};

class TranslateNullFieldErrorTest : public ::testing::TestWithParam<NullCase>
{
};

TEST_P(TranslateNullFieldErrorTest, ShowsTheColumnOrNothing)
{
    RecordingDialogs dialogs;
    const NullCase &c = GetParam();
    EXPECT_EQ(TranslateNullFieldError(c.message), c.translated);
    if (c.translated) {
        // Fatal on purpose: indexing boxes[0] below is undefined when no box was shown.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].text, c.box);
    } else {
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// The name is shown as the message spells it, quotes and dot included, up to the comma. The double
// quotes around the null marker count too: the case without them is not translated.
INSTANTIATE_TEST_SUITE_P(
    Messages, TranslateNullFieldErrorTest,
    ::testing::Values(
        NullCase{"validation error for column NOME, value \"*** null ***\"", true,
                 "O campo NOME não pode ficar nulo."},
        NullCase{"validation error for column \"ZABROS\".\"DESCRICAO\", value \"*** null ***\"", true,
                 "O campo \"ZABROS\".\"DESCRICAO\" não pode ficar nulo."},
        NullCase{"Statement failed\nvalidation error for column \"NN\".\"A\", value \"*** null ***\"\nmore",
                 true, "O campo \"NN\".\"A\" não pode ficar nulo."},
        // A null message that speaks of a deadlock is still a null message.
        NullCase{"deadlock\nvalidation error for column X, value \"*** null ***\"", true,
                 "O campo X não pode ficar nulo."},
        // The marker alone: translated, with no name to show.
        NullCase{"something \"*** null ***\"", true, "O campo  não pode ficar nulo."},
        NullCase{"validation error for column X, value *** null ***", false, ""},
        NullCase{"validation error for column X, value \"abc\"", false, ""},
        NullCase{"", false, ""}));

TEST(TranslateNullFieldError, ColumnNameIsCutTo255Characters)
{
    RecordingDialogs dialogs;
    // 45 characters past the limit. The fixed words after the name must still appear whole, so the
    // cut applies to the name and not to the finished text.
    const std::string name(300, 'N');
    ASSERT_TRUE(TranslateNullFieldError("validation error for column " + name + ", value \"*** null ***\""));
    EXPECT_EQ(dialogs.boxes.at(0).text, "O campo " + std::string(255, 'N') + " não pode ficar nulo.");
}

} // namespace
} // namespace zabros::test
