/*
 * Tests a trimmed statement's first seven characters against "select ", folding ASCII letters
 * only.
 */
#include "StatementKind.h"

#include "Blanks.h"

namespace zabros::wire {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool isSelectStatement(const std::string &q)
{
    const std::string t = trimControls(q);
    static const std::string select = "select ";
    // Keeps t[i] in range below; a bare "SELECT ", trimmed to six characters, is refused here.
    if (t.size() < select.size())
        return false;
    for (std::size_t i = 0; i < select.size(); ++i)
        if (lowerAscii(t[i]) != select[i])
            return false;
    return true;
}

} // namespace zabros::wire
