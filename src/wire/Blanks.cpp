/*
 * Trims bytes up to 32 from both ends of a text, comparing them unsigned so that bytes from 0x80
 * up are kept.
 */
#include "Blanks.h"

namespace zabros::wire {

bool blankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

std::string trimControls(const std::string &text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && blankOrControl(text[b]))
        ++b;
    while (e > b && blankOrControl(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

} // namespace zabros::wire
