#include "NullFieldError.h"

#include "platform/CodePage.h"
#include "platform/Dialogs.h"

#include <string_view>

namespace zabros {

bool TranslateNullFieldError(const std::string &message)
{
    constexpr std::string_view kMarker = "\"*** null ***\"";
    constexpr std::string_view kPhrase = "validation error for column";
    constexpr std::string_view kClosing = ", value \"*** null ***\"";

    if (message.find(kMarker) == std::string::npos)
        return false;

    // The name starts after the phrase and the blank that follows it.
    const std::size_t phrase = message.find(kPhrase);
    std::size_t begin = phrase == std::string::npos ? 0 : phrase + kPhrase.size() + 1;
    if (begin > message.size())
        begin = message.size();
    const std::size_t end = message.find(kClosing);

    std::string column;
    // Without both phrases in that order there is no name to show, yet the
    // message still counts as translated.
    if (end != std::string::npos && end >= begin)
        column = utf8Left(std::string_view(message).substr(begin, end - begin), 255);

    dialogs().error("O campo " + column + " não pode ficar nulo.");
    return true;
}

} // namespace zabros
