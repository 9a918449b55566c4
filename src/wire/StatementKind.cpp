#include "StatementKind.h"

namespace zabros::wire {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool blankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

bool isSelectStatement(const std::string &q)
{
    std::size_t b = 0;
    std::size_t e = q.size();
    while (b < e && blankOrControl(q[b]))
        ++b;
    while (e > b && blankOrControl(q[e - 1]))
        --e;
    static const std::string select = "select ";
    if (e - b < select.size())
        return false;
    for (std::size_t i = 0; i < select.size(); ++i)
        if (lowerAscii(q[b + i]) != select[i])
            return false;
    return true;
}

} // namespace zabros::wire
