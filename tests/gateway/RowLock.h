#pragma once

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"

#include <string>

namespace zabros::test {

/// A row of PRODUTOS changed by an open transaction of the test's own: a
/// gateway statement that updates it waits, holding its worker, until the
/// test calls release(). A gate that opens on the test's word, not after a
/// time.
class RowLock
{
public:
    RowLock(const std::string &database, const std::string &password, int code)
        : m_attachment(FbAttachment::attach(database, "SYSDBA", password)), m_transaction(m_attachment)
    {
        FbStatement statement(m_attachment);
        statement.prepare(m_transaction,
                          "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = " + std::to_string(code));
        statement.execute(m_transaction);
    }
    ~RowLock() { release(); }
    RowLock(const RowLock &) = delete;
    RowLock &operator=(const RowLock &) = delete;

    /// The waiting statement goes on.
    void release()
    {
        if (m_transaction.active())
            m_transaction.rollback();
    }

    /// The statement that waits for this lock.
    static std::string waitingUpdate(int code)
    {
        return "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 0 WHERE CODIGO = " + std::to_string(code);
    }

private:
    FbAttachment m_attachment;
    FbTransaction m_transaction;
};

} // namespace zabros::test
