/*
 * Converts between a day count held as a double and calendar parts, using integer day arithmetic
 * for dates and whole milliseconds for times. Accessors that need the date or the time pass
 * through split, so they agree on rounding and on which day a value belongs to. The civil
 * conversions count from 1970, and kEpochFrom1970 shifts them to the 1899 epoch.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace zabros {

namespace {

constexpr std::int32_t kEpochMjd = 15018; // 1899-12-30 as a modified Julian day
constexpr double kMsecsPerDay = 86400000.0;

// Days from 1970-01-01 for a civil date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day falls at its end. Eras are 400-year blocks of 146097 days, with the division
    // adjusted to round down for negative years.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int &y, int &m, int &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 9 is December and 10 wraps to January, which line y
    // then moves into the next year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

constexpr std::int64_t kEpochFrom1970 = -25569; // 1899-12-30 relative to 1970-01-01

// Whole days and milliseconds of the day, rounded to the millisecond.
void split(double days, std::int64_t &whole, std::int64_t &msecs)
{
    // Rounding the total before dividing lets a time just short of midnight carry into the next
    // day instead of showing 24 hours.
    const auto total = static_cast<std::int64_t>(std::llround(days * kMsecsPerDay));
    whole = total / 86400000;
    msecs = total % 86400000;
    // Division truncates toward zero, so negative totals need a borrow. For -0.25 the total is
    // -21600000, which becomes day -1 at 64800000 ms: 18:00 on 1899-12-29.
    if (msecs < 0) {
        msecs += 86400000;
        --whole;
    }
}

} // namespace

DateTime DateTime::fromDate(int year, int month, int day)
{
    return DateTime(static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                                      static_cast<unsigned>(day))
                                        - kEpochFrom1970));
}

DateTime DateTime::fromParts(const Parts &p)
{
    const double date = fromDate(p.year, p.month, p.day).days();
    const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.msec;
    // The time is added forward even for negative dates, matching how split takes them apart.
    return DateTime(date + ms / kMsecsPerDay);
}

DateTime DateTime::now()
{
    const auto tp = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    Parts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec;
    // std::tm has no field below the second, so milliseconds come from the original clock reading.
    p.msec = static_cast<int>(ms % 1000);
    return fromParts(p);
}

DateTime DateTime::today()
{
    return now().datePart();
}

DateTime::Parts DateTime::parts() const
{
    std::int64_t whole = 0, msecs = 0;
    split(m_days, whole, msecs);
    Parts p;
    civilFromDays(whole + kEpochFrom1970, p.year, p.month, p.day);
    p.hour = static_cast<int>(msecs / 3600000);
    p.minute = static_cast<int>(msecs / 60000 % 60);
    p.second = static_cast<int>(msecs / 1000 % 60);
    p.msec = static_cast<int>(msecs % 1000);
    return p;
}

DateTime DateTime::datePart() const
{
    std::int64_t whole = 0, msecs = 0;
    split(m_days, whole, msecs);
    return DateTime(static_cast<double>(whole));
}

bool DateTime::hasTime() const
{
    return msecsOfDay() != 0;
}

std::int32_t DateTime::toModifiedJulianDay() const
{
    std::int64_t whole = 0, msecs = 0;
    split(m_days, whole, msecs);
    // Day 0 maps to 15018; the time of day is dropped.
    return static_cast<std::int32_t>(whole + kEpochMjd);
}

DateTime DateTime::fromModifiedJulianDay(std::int32_t mjd)
{
    return DateTime(static_cast<double>(mjd - kEpochMjd));
}

std::int32_t DateTime::msecsOfDay() const
{
    std::int64_t whole = 0, msecs = 0;
    split(m_days, whole, msecs);
    return static_cast<std::int32_t>(msecs);
}

} // namespace zabros
