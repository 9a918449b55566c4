#pragma once

#include <string>

namespace zabros::wire {

/// What both ends of the protocol skip around a statement or an answer:
/// blanks and every control character (tab, CR, LF, NUL...), byte by byte.
bool blankOrControl(char c);

/// `text` without the blanks and control characters at either end.
std::string trimControls(const std::string &text);

} // namespace zabros::wire
