#pragma once

#include <optional>
#include <string>

namespace zabros::wire {

/// The login route's answers; the module reads them in any letter case.
inline constexpr const char *kLoginAccepted = "true";
inline constexpr const char *kLoginRefused = "false";

/// The title that makes an answer an error page (exact letter case).
inline constexpr const char *kErrorPageTitle = "<TITLE>Quor.Net</TITLE>";
/// The fragments around the message of an error page.
inline constexpr const char *kMessageOpening = "<p align=center><strong><font face=Arial color=#990000 size=6>";
inline constexpr const char *kMessageClosing = "</font></strong></p>";

/// The page a refused statement is answered with: the title and the message
/// (HTML-escaped) between the two fragments.
std::string errorPage(const std::string &message);

/// The answer holds the error page's title anywhere.
bool isErrorPage(const std::string &answer);

/// The message of an error page, its character references decoded: from
/// right after the opening fragment to right before the closing one, in the
/// page from the opening on with blanks and controls trimmed; empty when
/// there is no closing fragment.
std::string extractServerMessage(const std::string &page);

/// "OK n": a statement other than a SELECT, or a whole batch, committed with
/// n rows changed.
std::string okAnswer(long long rows);

/// n of an "OK n" answer (line ends and blanks after it tolerated); nullopt
/// for any other answer.
std::optional<long long> readOkAnswer(const std::string &answer);

} // namespace zabros::wire
