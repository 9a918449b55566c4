#pragma once

#include <string>
#include <vector>

namespace zabros::wire {

/// Who a request is for: the database name of the gateway's list, and the
/// Firebird login it attaches with.
struct Credentials {
    std::string database;
    std::string user;
    std::string password;
};

/// The body of POST /<Program>/login: "db", "u", "p".
std::string loginBody(const Credentials &who);

/// The body of POST /<Program>/sql: "z" ("true" or "false"), "db", "u", "p", "q".
std::string statementBody(bool compressed, const Credentials &who, const std::string &q);

/// The body of the module's question whether a gateway has the batch route:
/// POST /<Program>/batch with "z=false" and "db" only, a batch of nothing
/// that changes nothing and needs no login, so no password goes to an
/// address the gateway may not know. Only the route answers it "OK 0".
std::string batchProbeBody(const std::string &database);

/// The body of POST /<Program>/batch: "z=false", "db", "u", "p", one "q" per
/// statement in order, and "guard" when it is not empty.
std::string batchBody(const Credentials &who, const std::vector<std::string> &statements, const std::string &guard);

} // namespace zabros::wire
