#include "wire/SqlText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whatever text a client sends, the gateway's scanner reads it without
// fault, and its readings agree with one another: the tokens without
// literals are those with them, the literals and numbers left out; a SELECT
// that may write with no function of the database known still may when
// every replaceable built-in is taken for one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string sql(reinterpret_cast<const char *>(data), size);
    const std::vector<zabros::SqlText::Token> plain = zabros::SqlText::tokens(sql);
    const std::vector<zabros::SqlText::Token> all = zabros::SqlText::tokensWithLiterals(sql);
    std::size_t at = 0;
    for (const zabros::SqlText::Token &t : all) {
        if (t.literal || (!t.word && !t.text.empty() && t.text[0] >= '0' && t.text[0] <= '9'))
            continue;
        if (at >= plain.size() || plain[at].text != t.text || plain[at].word != t.word || plain[at].quoted != t.quoted)
            __builtin_trap();
        ++at;
    }
    if (at != plain.size())
        __builtin_trap();
    const std::vector<std::string> replaceable = zabros::SqlText::replaceableCalls(sql);
    if (zabros::SqlText::mayWrite(sql, {}) && !zabros::SqlText::mayWrite(sql))
        __builtin_trap();
    if (zabros::SqlText::mayWrite(sql, replaceable) != zabros::SqlText::mayWrite(sql))
        __builtin_trap();
    (void)zabros::SqlText::controlsTransaction(sql);
    return 0;
}
