// The gateway's text scanner against Firebird's own lexer: for random texts
// made of the pieces where lexers disagree (comment ends, quotes inside
// quotes, Q'...' literals, quoted identifiers), where the scanner says a
// comment or a literal ends is where the server's says it does.
#include "wire/SqlText.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/FirebirdServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zabros::test {

namespace {

/// Pieces of text, each a boundary that a lexer must place right.
const char *const kPieces[] = {
    "--", "-", "/*", "*/", "/", "*", "'", "''", "\"", "\"\"", "\r", "\n", "\r\n", " ", "\t",
    "Q'(", ")'", "q'[", "]'", "Q'{", "}'", "q'<", ">'", "Q'!", "!'", "Q''", "Q' ", " '", "q'\r", "\r'",
    "a", "Q", "q", "(", ")", "1", ",", "||",
};

/// A text that is meant to read as comments and blanks around one string
/// literal, its insides drawn from the pieces, so that a scanner that ends
/// something in the wrong place reads something else.
std::string randomText(std::mt19937 &random)
{
    std::uniform_int_distribution<int> piece(0, static_cast<int>(std::size(kPieces)) - 1);
    std::uniform_int_distribution<int> count(0, 6);
    const auto filling = [&](std::string &text) {
        for (int n = count(random); n > 0; --n)
            text += kPieces[piece(random)];
    };
    const char *const eol[] = {"\n", "\r", "\r\n"};
    // Comments and line ends around the literal; their insides hold
    // anything, also what would end them for another lexer.
    const auto around = [&](std::string &text) {
        for (int n = static_cast<int>(random() % 3); n > 0; --n) {
            switch (random() % 4) {
            case 0:
            case 1:
                text += "--";
                filling(text);
                text += eol[random() % 3];
                break;
            case 2:
                text += "/*";
                filling(text);
                text += "*/";
                break;
            default:
                text += eol[random() % 3];
            }
        }
    };
    std::string text;
    around(text);
    if (random() % 3 == 0) {
        static const char *const opens[] = {"(", "[", "{", "<", "!", "#", "'", "a", ")"};
        static const char *const closes[] = {")", "]", "}", ">", "!", "#", "'", "a", ")"};
        const std::size_t d = random() % std::size(opens);
        text += random() % 2 ? "Q'" : "q'";
        text += opens[d];
        filling(text);
        text += closes[d];
        text += "'";
    } else {
        text += "'";
        filling(text);
        text += "'";
    }
    around(text);
    return text;
}

/// What Firebird makes of "SELECT <text> FROM RDB$DATABASE": the one
/// string it answers, or nothing (an error, or an answer of another kind).
std::optional<std::string> serverReading(FbAttachment &attachment, const std::string &sql, bool &failed)
{
    FbTransaction transaction(attachment);
    FbStatement statement(attachment);
    failed = false;
    try {
        statement.prepare(transaction, sql);
        if (statement.columns().size() != 1)
            return std::nullopt;
        const DataPacket packet = statement.query(transaction);
        transaction.commit();
        if (packet.rows.size() != 1)
            return std::nullopt;
        for (const auto row : packet.rows)
            if (const auto text = row[0].ifString())
                return std::string(*text);
        return std::nullopt;
    } catch (const FbError &) {
        failed = true;
        return std::nullopt;
    }
}

/// What the scanner makes of it: the string, when the text reads as
/// SELECT, one literal (perhaps named by a word), FROM and RDB$DATABASE and
/// nothing else.
std::optional<std::string> scannerReading(const std::string &sql)
{
    std::vector<SqlText::Token> t = SqlText::tokensWithLiterals(sql);
    // Literals joined by || are one.
    for (std::size_t i = 1; i + 3 < t.size();) {
        const auto joinable = [](const SqlText::Token &x) {
            return x.literal || (!x.word && !x.text.empty() && x.text.find_first_not_of("0123456789") == std::string::npos);
        };
        if (joinable(t[i]) && t[i + 1].text == "|" && t[i + 2].text == "|" && joinable(t[i + 3])) {
            t[i].literal = true;
            t[i].text += t[i + 3].text;
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.begin() + static_cast<std::ptrdiff_t>(i) + 4);
        } else {
            ++i;
        }
    }
    if (t.size() == 5 && t[2].word && (t[2].quoted ? !t[2].text.empty() : t[2].text != "FROM"))
        t.erase(t.begin() + 2); // the column's name
    if (t.size() != 4 || !t[1].literal || t[0].text != "SELECT" || t[2].text != "FROM" || t[3].text != "RDB$DATABASE")
        return std::nullopt;
    return t[1].text;
}

std::string printable(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t")
                                                                                      : std::string(1, c);
    return out;
}

} // namespace

TEST(SqlTextLexer, CommentsAndLiteralsEndWhereFirebirdEndsThem)
{
    FirebirdServer &fb = FirebirdServer::shared();
    FbAttachment attachment = FbAttachment::attach(fb.createDatabase(false), "SYSDBA", fb.sysdbaPassword());
    // A longer run, by hand: ZABROS_LEXER_TEXTS=100000 ZABROS_LEXER_SEED=7.
    const char *texts = std::getenv("ZABROS_LEXER_TEXTS");
    const char *seed = std::getenv("ZABROS_LEXER_SEED");
    const int runs = texts ? std::atoi(texts) : 600;
    std::mt19937 random(seed ? static_cast<unsigned>(std::atoi(seed)) : 31u);
    int agreedOnALiteral = 0;
    for (int i = 0; i < runs; ++i) {
        const std::string sql = "SELECT " + randomText(random) + "\nFROM RDB$DATABASE";
        bool failed = false;
        const std::optional<std::string> server = serverReading(attachment, sql, failed);
        const std::optional<std::string> scanner = scannerReading(sql);
        // Where the server answers a string, the scanner read that one
        // literal; where the scanner reads one literal, the server answers it.
        if (server || scanner) {
            EXPECT_EQ(scanner, server) << printable(sql) << (failed ? "  (refused by the server)" : "");
        }
        if (server && scanner == server)
            ++agreedOnALiteral;
    }
    // The texts test something only when many of them read as a literal.
    EXPECT_GT(agreedOnALiteral, runs / 4);
}

} // namespace zabros::test
