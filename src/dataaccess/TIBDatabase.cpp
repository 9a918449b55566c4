/*
 * Holds one database attachment and the list of transactions registered with it. setConnected
 * wraps the real connecting and disconnecting in the optional before and after callbacks, and each
 * successful attach raises a generation number by which readyStatement recognises statements of an
 * earlier attachment. Disconnecting ends the registered transactions first and then detaches.
 */
#include "TIBDatabase.h"

#include "FbAttachment.h"
#include "FbError.h"
#include "TIBTransaction.h"

#include <algorithm>
#include <cctype>

namespace zabros {

namespace {

// The four-iterator std::equal makes names of different length unequal. The casts are needed
// because std::toupper is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

} // namespace

TIBDatabase::TIBDatabase() = default;

// Disconnects through doDisconnect directly, so the disconnect callbacks do not run here. The
// transactions may outlive this object, hence their back pointers are cleared.
TIBDatabase::~TIBDatabase()
{
    try {
        if (m_attachment)
            TIBDatabase::doDisconnect();
    } catch (...) {
        // A destructor cannot report a refused detach; the handle goes with us.
    }
    for (TIBTransaction *t : m_transactions)
        t->m_database = nullptr;
}

// The first line whose name matches wins, ignoring case; the value is everything after the first
// "=", so "User_Name=A=B" yields "A=B". A missing name gives an empty string, the same as an empty
// value.
std::string TIBDatabase::paramValue(const std::string &name) const
{
    for (const std::string &line : m_params) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && sameName(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

// Asking for the current state does nothing, callbacks included. An exception from a before
// callback or from the connecting itself leaves the later steps undone.
void TIBDatabase::setConnected(bool value)
{
    if (value == connected())
        return;
    if (value) {
        if (beforeConnect)
            beforeConnect();
        doConnect();
        if (afterConnect)
            afterConnect();
    } else {
        if (beforeDisconnect)
            beforeDisconnect();
        doDisconnect();
        if (afterDisconnect)
            afterDisconnect();
    }
}

void TIBDatabase::doConnect()
{
    if (m_attachment)
        return;
    m_attachment = std::make_unique<FbAttachment>(
        FbAttachment::attach(m_databaseName, paramValue("user_name"), paramValue("password")));
    // Reached only when attach did not throw, so a failed attempt leaves the number unchanged.
    ++m_generation;
}

void TIBDatabase::doDisconnect()
{
    // The transactions end while the attachment still exists; this also happens when there is
    // none.
    for (TIBTransaction *t : m_transactions)
        t->endOnDisconnect();
    if (!m_attachment)
        return;
    // Moving the attachment out first leaves the database disconnected whatever detach does.
    std::unique_ptr<FbAttachment> attachment = std::move(m_attachment);
    try {
        attachment->detach();
    } catch (const FbError &) {
        // The usual cause is a connection that is already lost, and the
        // caller's next step is to attach again: the engine has nothing left
        // to release, so the handle is simply dropped.
        attachment->abandon();
    }
}

// Other errors leave the attachment alone. Going through setConnected runs the disconnect
// callbacks; TIBClientDataSet::Open calls this before rethrowing, so a later run attaches anew.
void TIBDatabase::dropLostConnection(const FbError &error)
{
    if (error.connectionLost() && m_attachment)
        setConnected(false);
}

bool TIBDatabase::isConnected() const
{
    return m_attachment != nullptr;
}

// A repeated registration is ignored, so a disconnect visits each transaction once. The list holds
// plain pointers and does not own them.
void TIBDatabase::registerTransaction(TIBTransaction *t)
{
    if (std::find(m_transactions.begin(), m_transactions.end(), t) == m_transactions.end())
        m_transactions.push_back(t);
}

void TIBDatabase::unregisterTransaction(TIBTransaction *t)
{
    m_transactions.erase(std::remove(m_transactions.begin(), m_transactions.end(), t),
                         m_transactions.end());
}

} // namespace zabros
