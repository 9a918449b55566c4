#include "dataaccess/FormBody.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zabros::test {

TEST(FormBody, EncodesTheWorkedExampleByteForByte)
{
    const std::vector<std::string> fields = {
        "z=false", "db=BASE", "u=", "p=", "q=SELECT * FROM CALCULO  WHERE  (CODIGO= 15)  ",
    };
    EXPECT_EQ(encodeFormBody(fields),
              "z=false&db=BASE&u=&p=&q=SELECT+%2A+FROM+CALCULO++WHERE++%28CODIGO%3D+15%29++&");
}

TEST(FormBody, EncodesValuesAsWindows1252Bytes)
{
    // Each character becomes one Windows-1252 byte before it is escaped, so "ç" gives the single
    // escape %E7 and "€" gives %80.
    const struct {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"Lançadas", "Lan%E7adas"},
        {"AÇÃO", "A%C7%C3O"},
        {"€", "%80"},
        {"a&b=c", "a%26b%3Dc"},
        {"x+y%z", "x%2By%25z"},
        {"O'Brien", "O%27Brien"},
        {"line\r\nnext", "line%0D%0Anext"},
        {"_-.~", "%5F%2D%2E%7E"},
        {"AZaz09", "AZaz09"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeFormBody({"p=" + c.value}), "p=" + c.encoded + "&") << c.value;
}

// Nothing goes as "?": a character Windows-1252 lacks (or a byte that is not
// UTF-8) refuses the whole body, with direct mode's message.
TEST(FormBody, RefusesWhatWindows1252CannotCarry)
{
    for (const std::string value : {"PORCA \xC5\x82\xC3\xA7", "日本", "😀", "a\xFF" "b", "\xC3"}) {
        try {
            encodeFormBody({"z=false", "q=" + value});
            ADD_FAILURE() << value;
        } catch (const TransliterationError &e) {
            EXPECT_STREQ(e.what(), "arithmetic exception, numeric overflow, or string truncation\n"
                                   "Cannot transliterate character between character sets");
        }
        EXPECT_THROW(requireCp1252(value), TransliterationError) << value;
    }
    EXPECT_NO_THROW(requireCp1252("Ação € Ÿ"));
}

TEST(FormBody, PasswordWithAmpersandAndEqualsKeepsTheFieldList)
{
    // The first "=" ends the name and later ones belong to the value, so the third string stays
    // one field and four pairs come back, not five.
    const std::string body = encodeFormBody({"db=BASE", "u=SYSDBA", "p=a&u=evil=1", "q=x"});
    EXPECT_EQ(body, "db=BASE&u=SYSDBA&p=a%26u%3Devil%3D1&q=x&");
    const auto fields = decodeFormBody(body);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"u", "SYSDBA"}));
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"p", "a&u=evil=1"}));
}

TEST(FormBody, DecodesWhatItEncodes)
{
    const std::vector<std::string> fields = {"z=true", "db=BASE", "u=joão", "p=s3nh@ é", "q=SELECT 'Ç' FROM X WHERE A = 1"};
    const auto decoded = decodeFormBody(encodeFormBody(fields));
    ASSERT_EQ(decoded.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(decoded[i].first + "=" + decoded[i].second, fields[i]);
}

TEST(FormBody, DecodesLowerCaseEscapesAndSkipsEmptyPieces)
{
    // Splitting at "&" gives five pieces, two of them empty; "c" has no "=" and still counts, with
    // an empty value.
    const auto decoded = decodeFormBody("a=%e7%C7&&b=&c&");
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].second, "çÇ");
    EXPECT_EQ(decoded[1], (std::pair<std::string, std::string>{"b", ""}));
    EXPECT_EQ(decoded[2], (std::pair<std::string, std::string>{"c", ""}));
}

TEST(FormBody, RejectsMalformedEscapes)
{
    // The last body has its bad escape in the name, so names are decoded as strictly as values.
    for (const std::string body : {"q=%", "q=%4", "q=%G1", "q=abc%zz&", "%=1"})
        EXPECT_THROW(decodeFormBody(body), Error) << body;
}

} // namespace zabros::test
