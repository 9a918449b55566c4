#include "FbAttachment.h"

#include "FbError.h"
#include "FbTransaction.h"
#include "FirebirdEnvironment.h"
#include "TextRoutines.h"

#include <utility>

namespace zabros {

namespace {

void addText(std::string &dpb, char tag, const std::string &value)
{
    if (value.size() > 255)
        throw Error("Connection parameter too long");
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

std::string buildDpb(const std::string &user, const std::string &password)
{
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    if (!user.empty())
        addText(dpb, isc_dpb_user_name, user);
    if (!password.empty())
        addText(dpb, isc_dpb_password, password);
    // Text travels as UTF-8; the engine transliterates to the columns'
    // WIN1252 and back.
    addText(dpb, isc_dpb_lc_ctype, "UTF8");
    dpb += static_cast<char>(isc_dpb_sql_dialect);
    dpb += static_cast<char>(1);
    dpb += static_cast<char>(SQL_DIALECT_V6);
    return dpb;
}

} // namespace

FbAttachment::~FbAttachment()
{
    if (m_handle) {
        ISC_STATUS_ARRAY status;
        // A destructor has nobody to report to; a failed detach only leaks
        // the client library's record of a connection that is gone anyway.
        isc_detach_database(status, &m_handle);
    }
}

FbAttachment::FbAttachment(FbAttachment &&other) noexcept
    : m_handle(std::exchange(other.m_handle, 0))
{
}

FbAttachment &FbAttachment::operator=(FbAttachment &&other) noexcept
{
    if (this != &other) {
        FbAttachment old(std::move(*this));
        m_handle = std::exchange(other.m_handle, 0);
    }
    return *this;
}

FbAttachment FbAttachment::attach(const std::string &database, const std::string &user,
                                  const std::string &password)
{
    ensureFirebirdLock();
    const std::string dpb = buildDpb(user, password);
    ISC_STATUS_ARRAY status;
    isc_db_handle h = 0;
    isc_attach_database(status, 0, database.c_str(), &h, static_cast<short>(dpb.size()),
                        dpb.data());
    FbError::check(status);
    return FbAttachment(h);
}

FbAttachment FbAttachment::create(const std::string &database, const std::string &user,
                                  const std::string &password,
                                  const std::string &defaultCharacterSet)
{
    ensureFirebirdLock();
    std::string sql = "CREATE DATABASE " + quotedSqlText(database);
    if (!user.empty())
        sql += " USER " + quotedSqlText(user);
    if (!password.empty())
        sql += " PASSWORD " + quotedSqlText(password);
    sql += " PAGE_SIZE 8192 DEFAULT CHARACTER SET " + defaultCharacterSet;

    ISC_STATUS_ARRAY status;
    isc_db_handle h = 0;
    isc_tr_handle tr = 0;
    isc_dsql_execute_immediate(status, &h, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    FbError::check(status);
    // The creating attachment has no connection character set; attach again
    // the ordinary way so that text behaves as everywhere else.
    FbAttachment creator(h);
    creator.detach();
    return attach(database, user, password);
}

void FbAttachment::executeImmediate(const std::string &sql)
{
    FbTransaction tr(*this);
    ISC_STATUS_ARRAY status;
    isc_dsql_execute_immediate(status, &m_handle, tr.handle(), 0, sql.c_str(), SQL_DIALECT_V6,
                               nullptr);
    FbError::check(status);
    tr.commit();
}

void FbAttachment::abort() noexcept
{
    if (!m_handle)
        return;
    ISC_STATUS_ARRAY status;
    fb_cancel_operation(status, &m_handle, fb_cancel_abort);
    // After the abort the detach only releases the client library's record
    // (and with it the socket); it fails when the connection was lost
    // already, which changes nothing here.
    isc_detach_database(status, &m_handle);
    m_handle = 0;
}

void FbAttachment::detach()
{
    if (!m_handle)
        return;
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &m_handle);
    FbError::check(status);
    m_handle = 0;
}

} // namespace zabros
