/*
 * Runs a transaction through the client library's C API, with m_handle as its only state: nonzero
 * means still running. The constructor starts it, commit or rollback ends it, and the destructor
 * rolls back whatever is left. Failures surface through FbError::check, except in the destructor.
 */
#include "FbTransaction.h"

#include "FbAttachment.h"
#include "FbError.h"

#include <string>
#include <utility>

namespace zabros {

FbTransaction::FbTransaction(FbAttachment &attachment, const Options &options)
{
    std::string tpb;
    tpb += static_cast<char>(isc_tpb_version3);
    tpb += static_cast<char>(options.readOnly ? isc_tpb_read : isc_tpb_write);
    if (options.isolation == Isolation::Concurrency) {
        tpb += static_cast<char>(isc_tpb_concurrency);
    } else {
        tpb += static_cast<char>(isc_tpb_read_committed);
        // Readers get the latest committed version of a row even while another transaction holds
        // an uncommitted change to it.
        tpb += static_cast<char>(isc_tpb_rec_version);
    }
    tpb += static_cast<char>(options.wait ? isc_tpb_wait : isc_tpb_nowait);

    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, &m_handle, 1, attachment.handle(),
                          static_cast<int>(tpb.size()), tpb.data());
    FbError::check(status);
}

FbTransaction::~FbTransaction()
{
    if (m_handle) {
        ISC_STATUS_ARRAY status;
        // Nobody to report to: when the connection is gone the engine has
        // already ended the transaction.
        isc_rollback_transaction(status, &m_handle);
    }
}

FbTransaction::FbTransaction(FbTransaction &&other) noexcept
    : m_handle(std::exchange(other.m_handle, 0))
{
}

FbTransaction &FbTransaction::operator=(FbTransaction &&other) noexcept
{
    if (this != &other) {
        // Takes over the current transaction, which is rolled back when this block ends.
        FbTransaction old(std::move(*this));
        m_handle = std::exchange(other.m_handle, 0);
    }
    return *this;
}

void FbTransaction::commit()
{
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, &m_handle);
    FbError::check(status);
    // Not reached when check throws, so the transaction stays active for a retry or rollback.
    m_handle = 0;
}

void FbTransaction::rollback()
{
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, &m_handle);
    FbError::check(status);
    m_handle = 0;
}

} // namespace zabros
