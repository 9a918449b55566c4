#pragma once

#include "platform/RegionalFormats.h"

namespace zabros::test {

/// Pins the regional formats for a scope, so that texts do not depend on the
/// machine's locale.
class PinnedFormats
{
public:
    explicit PinnedFormats(const RegionalFormats &f) : m_saved(RegionalFormats::current())
    {
        RegionalFormats::setCurrent(f);
    }
    ~PinnedFormats() { RegionalFormats::setCurrent(m_saved); }
    PinnedFormats(const PinnedFormats &) = delete;
    PinnedFormats &operator=(const PinnedFormats &) = delete;

private:
    RegionalFormats m_saved;
};

/// ',' decimals, '.' thousands, dd/MM/yyyy and HH:mm:ss.
inline RegionalFormats brazilianFormats()
{
    RegionalFormats f;
    f.decimalSeparator = ",";
    f.thousandSeparator = ".";
    f.dateSeparator = "/";
    f.shortDateFormat = "dd/MM/yyyy";
    f.longTimeFormat = "HH:mm:ss";
    return f;
}

} // namespace zabros::test
