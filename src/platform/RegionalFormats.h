#pragma once

#include "DateTime.h"

#include <string>

namespace zabros {

/// The regional settings the module formats numbers and dates with. Read once
/// from the system locale; tests pin them with setCurrent().
struct RegionalFormats {
    std::string decimalSeparator = ",";
    std::string thousandSeparator = ".";
    std::string dateSeparator = "/";
    std::string shortDateFormat = "dd/MM/yyyy"; ///< d, dd, M, MM, yy, yyyy; '/' is the date separator
    std::string longTimeFormat = "HH:mm:ss";    ///< H, HH, h, hh, m, mm, s, ss, AP

    /// The formats in force (from the system locale unless pinned).
    static const RegionalFormats &current();
    static void setCurrent(const RegionalFormats &f);
    /// Reads the system locale: the separators from LC_NUMERIC, the date and
    /// time formats from LC_TIME, each named by LC_ALL, else by its own
    /// variable, else by LANG. A category left to the C or POSIX locale
    /// (nothing named, or a locale that is not installed) keeps the Brazilian
    /// formats of the defaults above.
    static RegionalFormats fromSystem();

    /// Formats with a number pattern: '#' optional digit, '0' required digit,
    /// ',' in the integer part turns on thousands grouping, '.' marks the
    /// decimals (count of '0'/'#' after it, rounded half away from zero).
    /// "#,###,##0.00" of 1234567.891 gives "1.234.567,89" with ',' '.'.
    /// Sections "positive;negative;zero" are honoured; text in quotes and other
    /// characters are copied. An empty pattern gives formatGeneral().
    std::string formatFloat(const std::string &pattern, double value) const;
    /// The general form: at most 15 significant digits, no trailing zeros,
    /// scientific ("1E15") for very large or very small magnitudes.
    std::string formatGeneral(double value) const;
    std::string formatDate(DateTime d) const;      ///< short date format
    std::string formatTime(DateTime t) const;      ///< long time format
    std::string formatDateTime(DateTime dt) const; ///< short date, a blank, long time
    /// The short date as a Qt date display format: the same fields, the date
    /// separator in place of each '/', every other character quoted.
    std::string qtShortDateFormat() const;
};

/// The grid's and the report's two number formats.
inline constexpr const char *kMoneyFormat = "#,###,##0.00";
inline constexpr const char *kFigureFormat = "#,###,##0.0000";

} // namespace zabros
