#pragma once

#include <string>

namespace zabros {

/// Recognises the database's message for a column left null and shows it as
/// "O campo <column> não pode ficar nulo." in an error box. Returns true
/// when it did so, false (showing nothing) for any other message.
bool TranslateNullFieldError(const std::string &message);

} // namespace zabros
