#pragma once

#include "Fields.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zabros {

/// The fields of one gateway request as the server reads them: the decoded
/// form body, its z/db/u/p/q fields and the kind of statement it carries.
/// Free of HTTP and Firebird so that hostile bodies can be tried on it alone.
class GatewayRequest
{
public:
    /// Decodes a form body; nullopt when it does not decode or a field holds
    /// a NUL (the answer is then 400). Of a name sent twice the first counts.
    static std::optional<GatewayRequest> parse(const std::string &body);

    /// The field's value, or nullptr when the body has no field of that name.
    const std::string *field(const std::string &name) const;
    /// The field's value, or an empty text when absent.
    std::string value(const std::string &name) const;

    /// A statement request needs "db" and "q"; the others may be absent.
    bool isStatement() const { return field(wire::field::kDatabase) && field(wire::field::kStatement); }
    /// A batch of nothing (no "q", no "guard"): the module's question whether
    /// the batch route is there (wire::batchProbeBody), answered "OK 0".
    bool isBatchProbe() const { return !field(wire::field::kStatement) && !field(wire::field::kGuard); }
    /// "z=true" asks for the zlib answer; any other value, or none, for XML.
    bool compressed() const { return value(wire::field::kCompressed) == "true"; }
    /// The log's kind of the "q" field (see kindOf).
    std::string statementKind() const { return kindOf(value(wire::field::kStatement)); }

    /// For the log: "select" by the module's own SELECT test, else the first
    /// word when it is "update", "insert" or "delete", else "other".
    static std::string kindOf(const std::string &q);

    std::size_t fieldCount() const { return m_fields.size(); }

    /// Every value of a name sent more than once, in the order sent (the
    /// statements of a batch).
    const std::vector<std::string> &values(const std::string &name) const;

private:
    std::map<std::string, std::string> m_fields;
    std::map<std::string, std::vector<std::string>> m_repeated;
};

} // namespace zabros
