#pragma once

#include "platform/DataPacket.h"
#include "platform/Params.h"
#include "support/TempDir.h"

#include <string>

namespace zabros::test {

/// The operator login every test database grants with
/// scripts/grant-operator.sh, as an administrator sets up a shop's
/// workstation login.
inline const std::string kOperatorUser = "ZB_OPERADOR";

/// A fresh embedded Firebird database made from db/schema.sql (and, when
/// asked, db/demo-data.sql) in a temporary folder of its own, removed with
/// it, with the grants of scripts/grant-operator.sh to kOperatorUser. The scripts run into a template file that each instance copies, so a
/// new database costs a file copy; templates are kept for later test
/// processes in a folder of this user's under the temporary directory, named
/// after the scripts' content.
///
/// The helpers attach for each call and detach after it, so the file is free
/// for other processes between calls.
class TestDatabase
{
public:
    enum class Content { Schema, Demo };

    explicit TestDatabase(Content content = Content::Schema);

    /// Absolute path of the .fdb file.
    const std::string &path() const { return m_path; }
    std::string user() const { return "SYSDBA"; }
    /// Embedded Firebird checks no password; any text does.
    std::string password() const { return "embedded"; }
    /// The operator's login: embedded Firebird checks its grants, not a
    /// password (password() will do).
    std::string operatorUser() const { return kOperatorUser; }

    /// Runs one statement ("?" marks positional parameters) and commits.
    void execute(const std::string &sql, const Params &params = {});
    /// All rows of a SELECT, read in a transaction of its own.
    DataPacket query(const std::string &sql, const Params &params = {});
    /// The first column of the first row (null when there is no row).
    Variant value(const std::string &sql);
    /// value() as plain text: integers in decimal, floats in their shortest
    /// form with a point, dates as "yyyy-mm-dd" (with " hh:mm:ss" and
    /// ".zzz" when there is a time of day), booleans as "true"/"false", null
    /// as "".
    std::string scalar(const std::string &sql);

    /// The per-process template the instances copy (made on first use).
    static std::string templatePath(Content content);
    /// The project's source tree (db/ and scripts/ live there).
    static std::string sourceDir();

private:
    TempDir m_dir;
    std::string m_path;
};

/// The plain text form scalar() uses, for any value.
std::string plainText(const Variant &value);

} // namespace zabros::test
