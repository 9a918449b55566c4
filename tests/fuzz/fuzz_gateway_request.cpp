#include "wire/FormBody.h"
#include "wire/GatewayRequest.h"
#include "wire/StatementKind.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whatever body a client sends, the server's reading of it decides 400 or a
// request with well-defined fields, and the statement kind is one of the
// log's words.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    const std::optional<zabros::GatewayRequest> request = zabros::GatewayRequest::parse(body);

    // The same bytes taken as a statement text: the log's kind of it.
    const std::string kind = zabros::GatewayRequest::kindOf(body);
    if (kind != "select" && kind != "update" && kind != "insert" && kind != "delete" && kind != "other")
        __builtin_trap();
    if ((kind == "select") != zabros::wire::isSelectStatement(body))
        __builtin_trap();

    if (!request)
        return 0;
    for (const char *name : {"z", "db", "u", "p", "q"}) {
        const std::string *v = request->field(name);
        if ((v ? *v : std::string()) != request->value(name))
            __builtin_trap();
    }
    if (request->isStatement() != (request->field("db") && request->field("q")))
        __builtin_trap();
    (void)request->compressed();
    (void)request->statementKind();

    // What the module would send for the same fields reads back the same.
    std::vector<std::string> fields;
    for (const char *name : {"z", "db", "u", "p", "q"})
        if (const std::string *v = request->field(name))
            fields.push_back(std::string(name) + "=" + *v);
    const std::optional<zabros::GatewayRequest> again = zabros::GatewayRequest::parse(zabros::encodeFormBody(fields));
    if (!again)
        __builtin_trap();
    for (const char *name : {"z", "db", "u", "p", "q"}) {
        const std::string *a = request->field(name);
        const std::string *b = again->field(name);
        if (!a != !b || (a && *a != *b))
            __builtin_trap();
    }
    return 0;
}
