#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zabros {

/// Reads an INI file the way the Windows private-profile functions do:
/// section and key names compared without regard to case, the value taken
/// after the first '=' with surrounding blanks stripped, at most 2047
/// characters, no inline comments; a missing file, section or key gives the
/// default. The file is read once, at construction.
class ProfileSettings
{
public:
    explicit ProfileSettings(const std::string &path);

    bool fileFound() const { return m_found; }
    std::string readString(const std::string &section, const std::string &key,
                           const std::string &defaultValue = {}) const;
    /// Signed decimal; "0x"/"0X" (more than two characters) or "$" prefix is
    /// hexadecimal; text that does not parse gives the default.
    int readInteger(const std::string &section, const std::string &key, int defaultValue) const;
    /// An integer with default 0, true when not 0 ("true" reads as false).
    bool readBool(const std::string &section, const std::string &key, bool defaultValue) const;
    /// Every key of a section with its value, keys lower-cased, in key order;
    /// empty when the section is absent.
    std::vector<std::pair<std::string, std::string>> readSection(const std::string &section) const;

    /// The host's settings file: $QUOR_INI when set, otherwise /etc/quor/Quor.ini.
    static std::string hostSettingsPath();

private:
    bool m_found = false;
    std::map<std::string, std::map<std::string, std::string>> m_values; ///< lower-cased names
};

} // namespace zabros
