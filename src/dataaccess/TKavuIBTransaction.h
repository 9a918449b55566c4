#pragma once

#include "TIBTransaction.h"

#include "platform/DataPacket.h"
#include "platform/Error.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zabros {

class TKavuIBDatabase;
class TQuorAppDataSet;

/// The guard of a transaction found rows at commit: the transaction was
/// rolled back and nothing of it was written. The rows are the guard's.
class GuardRefusal : public Error
{
public:
    explicit GuardRefusal(DataPacket rows)
        : Error("Guard refused the transaction"), m_rows(std::move(rows)) {}
    std::string className() const override { return "GuardRefusal"; }
    const DataPacket &rows() const { return m_rows; }

private:
    DataPacket m_rows;
};

/// A gateway without the batch route was asked to commit a transaction that
/// may not go statement by statement (setWholeOnly): nothing was sent.
class BatchRouteMissingError : public Error
{
public:
    BatchRouteMissingError()
        : Error("O WebServer não tem a rota de transação única (batch)") {}
    std::string className() const override { return "BatchRouteMissingError"; }
};

/// A transaction that is the client library's in direct mode. In gateway
/// mode no transaction control reaches the gateway statement by statement:
/// between StartTransaction and Commit the statements other than SELECTs
/// that queries bound to it execute are collected (a character outside
/// Windows-1252 refuses one at once), and Commit sends them all at once to
/// the gateway's batch route, which runs them in one transaction; a
/// rollback (or Active false) drops them unsent. Whether the gateway has
/// that route is asked once per database (TKavuIBDatabase::batchRoute);
/// without it the statements go one /sql request each.
class TKavuIBTransaction : public TIBTransaction
{
public:
    TKavuIBTransaction();
    ~TKavuIBTransaction() override;

    bool active() const override;
    void setActive(bool value) override;
    /// Direct mode: starts a transaction; when the attachment turns out to
    /// be lost, attaches again and starts once more (nothing has run in it
    /// yet, so nothing can be lost or repeated). Gateway mode: starts
    /// collecting, dropping anything an earlier start left uncommitted.
    void StartTransaction() override;
    /// Direct mode: runs the guard (if any) and commits, or rolls back and
    /// raises GuardRefusal. Gateway mode: sends the collected statements and
    /// the guard as one batch (nothing when none were collected).
    void Commit() override;
    /// Rolls back (direct) or drops the collected statements (gateway).
    void Rollback();

    /// A SELECT run in the transaction after every statement, right before
    /// the commit: when it returns a row, the transaction is rolled back and
    /// Commit raises GuardRefusal with its rows. Cleared by every start.
    void setGuard(std::string select) { m_guard = std::move(select); }
    const std::string &guard() const { return m_guard; }

    // --- Gateway mode ---------------------------------------------------------
    /// Collecting statements for the next batch.
    bool collecting() const { return m_collecting; }
    /// Called by the queries: a statement (values written in) for the batch.
    void collect(std::string statement);
    /// The statements collected so far.
    const std::vector<std::string> &collected() const { return m_statements; }
    /// Against a gateway without the batch route the statements go one
    /// request each, in order, except the last one collected before this
    /// call, which then goes after all the others (a row that marks the
    /// whole as done is written only once the rest has been).
    void holdBackLastStatement();
    /// Against a gateway without the batch route, called before the first
    /// statement goes out one by one: it may raise to send nothing (a check
    /// that the batch's guard can no longer make afterwards), and may give
    /// the held-back statement another text (replaceHeldBackStatement).
    std::function<void()> beforeStatementByStatement;
    /// The statement held back to go last, in another text (one that needs
    /// no longer read what the statements before it change).
    void replaceHeldBackStatement(std::string statement);
    /// Against a gateway without the batch route, the last statement
    /// collected before this call is not sent at all: one that matters only
    /// inside the batch's transaction (taking row locks ahead of the rest),
    /// and on that road would be a request of its own for nothing.
    void batchOnlyLastStatement();
    /// Against a gateway without the batch route, Commit raises
    /// BatchRouteMissingError and sends nothing instead of going statement
    /// by statement: for a transaction that is sound only whole. Cleared
    /// by every start.
    void setWholeOnly(bool wholeOnly) { m_wholeOnly = wholeOnly; }
    /// The last batch found no batch route and went statement by statement.
    bool lastCommitWasStatementByStatement() const { return m_wentOneByOne; }

private:
    TKavuIBDatabase *kavuDatabase() const;
    bool gatewayMode() const;
    void commitDirect();
    void commitAtGateway();
    void dropCollected();

    bool m_collecting = false;
    std::vector<std::string> m_statements;
    std::ptrdiff_t m_heldBack = -1;
    std::vector<std::size_t> m_batchOnly;
    std::string m_guard;
    bool m_wentOneByOne = false;
    bool m_wholeOnly = false;
    std::unique_ptr<TQuorAppDataSet> m_sender;
};

} // namespace zabros
