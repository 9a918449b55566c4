#pragma once

#include <cstdint>

namespace zabros {

/// A calendar date and time of day as days since 1899-12-30 00:00, the
/// fraction being the time of day (the classic desktop-database date-time).
/// Millisecond precision; negative values are dates before the epoch.
class DateTime
{
public:
    struct Parts {
        int year = 1899, month = 12, day = 30;
        int hour = 0, minute = 0, second = 0, msec = 0;
    };

    constexpr DateTime() = default;
    constexpr explicit DateTime(double days) : m_days(days) {}

    static DateTime fromDate(int year, int month, int day);
    static DateTime fromParts(const Parts &p);
    /// Local date and time now; `today()` is the local date with no time of day.
    static DateTime now();
    static DateTime today();

    double days() const { return m_days; }
    Parts parts() const;
    DateTime datePart() const;
    bool hasTime() const;

    /// Days since 1858-11-17 (the database's date number) and back.
    std::int32_t toModifiedJulianDay() const;
    static DateTime fromModifiedJulianDay(std::int32_t mjd);
    /// Milliseconds since midnight of the date part.
    std::int32_t msecsOfDay() const;

    friend bool operator==(const DateTime &a, const DateTime &b) { return a.m_days == b.m_days; }

private:
    double m_days = 0.0;
};

} // namespace zabros
