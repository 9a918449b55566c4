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
/// default. The file is read once, at construction, in the encodings a
/// Windows profile may have: Windows-1252, or UTF-16 (little or big endian)
/// or UTF-8 announced by its byte-order mark.
class ProfileSettings
{
public:
    explicit ProfileSettings(const std::string &path);

    bool fileFound() const { return m_found; }
    /// Empty when the file was read whole as its encoding says, or is not
    /// there; otherwise what went wrong, naming the file: it could not be
    /// read (its settings are then all defaults), or parts of it are not in
    /// its encoding (those parts were read as Windows-1252).
    const std::string &problem() const { return m_problem; }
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
    std::string m_problem;
    std::map<std::string, std::map<std::string, std::string>> m_values; ///< lower-cased names
};

} // namespace zabros
