/*
 * Lists a request's fields as "name=value" texts and has encodeFormBody escape them, so a value
 * outside Windows-1252 raises TransliterationError before any body is returned.
 */
#include "RequestWriter.h"

#include "Fields.h"
#include "FormBody.h"

namespace zabros::wire {

namespace {

std::string fieldText(const char *name, const std::string &value)
{
    // The value stays raw here, since encodeFormBody escapes it later; escaping it here too would
    // encode it twice.
    return std::string(name) + "=" + value;
}

void addCredentials(std::vector<std::string> &fields, const Credentials &who)
{
    fields.push_back(fieldText(field::kDatabase, who.database));
    fields.push_back(fieldText(field::kUser, who.user));
    fields.push_back(fieldText(field::kPassword, who.password));
}

} // namespace

std::string loginBody(const Credentials &who)
{
    std::vector<std::string> fields;
    addCredentials(fields, who);
    return encodeFormBody(fields);
}

std::string statementBody(bool compressed, const Credentials &who, const std::string &q)
{
    std::vector<std::string> fields{fieldText(field::kCompressed, compressed ? "true" : "false")};
    addCredentials(fields, who);
    fields.push_back(fieldText(field::kStatement, q));
    return encodeFormBody(fields);
}

std::string batchProbeBody(const std::string &database)
{
    return encodeFormBody({fieldText(field::kCompressed, "false"), fieldText(field::kDatabase, database)});
}

std::string batchBody(const Credentials &who, const std::vector<std::string> &statements, const std::string &guard)
{
    std::vector<std::string> fields{fieldText(field::kCompressed, "false")};
    // Room for the statements and the five other fields at most, so that adding them does not
    // reallocate the list.
    fields.reserve(statements.size() + 6);
    addCredentials(fields, who);
    for (const std::string &q : statements)
        fields.push_back(fieldText(field::kStatement, q));
    // Left out rather than sent empty, because the server's isBatchProbe tells an absent guard
    // from an empty one.
    if (!guard.empty())
        fields.push_back(fieldText(field::kGuard, guard));
    return encodeFormBody(fields);
}

} // namespace zabros::wire
