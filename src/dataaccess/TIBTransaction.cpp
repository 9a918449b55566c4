#include "TIBTransaction.h"

#include "FbError.h"
#include "FbTransaction.h"
#include "TIBDatabase.h"
#include "platform/Error.h"

namespace zabros {

TIBTransaction::TIBTransaction() = default;

TIBTransaction::~TIBTransaction()
{
    endOnDisconnect();
    if (m_database)
        m_database->unregisterTransaction(this);
}

void TIBTransaction::setDefaultDatabase(TIBDatabase *db)
{
    if (db == m_database)
        return;
    if (m_handle)
        throw DatabaseError("Transaction is active");
    if (m_database)
        m_database->unregisterTransaction(this);
    m_database = db;
    if (m_database)
        m_database->registerTransaction(this);
}

bool TIBTransaction::active() const
{
    return m_handle != nullptr;
}

void TIBTransaction::setActive(bool value)
{
    if (value && !TIBTransaction::active())
        TIBTransaction::StartTransaction();
    else if (!value && TIBTransaction::active())
        Rollback();
}

void TIBTransaction::StartTransaction()
{
    if (m_handle)
        throw DatabaseError("Transaction is active");
    if (!m_database)
        throw DatabaseError("Database not assigned");
    if (!m_database->attachment())
        throw DatabaseError("Database not connected");
    try {
        m_handle = std::make_unique<FbTransaction>(*m_database->attachment());
    } catch (const FbError &e) {
        // Starting a transaction is usually the first call to meet a
        // connection lost while the attachment sat idle: this call fails,
        // the next statement attaches again.
        m_database->dropLostConnection(e);
        throw;
    }
}

void TIBTransaction::Commit()
{
    if (!m_handle)
        throw DatabaseError("Transaction is not active");
    try {
        m_handle->commit();
    } catch (const FbError &e) {
        if (m_database)
            m_database->dropLostConnection(e);
        throw;
    }
    m_handle.reset();
}

void TIBTransaction::Rollback()
{
    if (!m_handle)
        throw DatabaseError("Transaction is not active");
    try {
        m_handle->rollback();
    } catch (const FbError &e) {
        // The transaction is over either way: a refused rollback leaves
        // nothing that could still be committed.
        m_handle->abandon();
        m_handle.reset();
        if (m_database)
            m_database->dropLostConnection(e);
        throw;
    } catch (...) {
        m_handle->abandon();
        m_handle.reset();
        throw;
    }
    m_handle.reset();
}

void TIBTransaction::endOnDisconnect()
{
    if (!m_handle)
        return;
    try {
        m_handle->rollback();
    } catch (...) {
        // A lost connection has ended the transaction already; its handle
        // is only dropped.
        m_handle->abandon();
    }
    m_handle.reset();
}

} // namespace zabros
