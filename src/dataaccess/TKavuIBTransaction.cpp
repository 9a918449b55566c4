#include "TKavuIBTransaction.h"

#include "TKavuIBDatabase.h"

namespace zabros {

bool TKavuIBTransaction::gatewayMode() const
{
    auto *db = dynamic_cast<TKavuIBDatabase *>(defaultDatabase());
    return db && db->gatewayMode();
}

bool TKavuIBTransaction::active() const
{
    return gatewayMode() ? false : TIBTransaction::active();
}

void TKavuIBTransaction::setActive(bool value)
{
    auto *db = dynamic_cast<TKavuIBDatabase *>(defaultDatabase());
    if (!db) {
        TIBTransaction::setActive(value);
        return;
    }
    if (db->gatewayMode()) {
        // Nothing is ever started at the gateway, so this ends nothing.
        TIBTransaction::setActive(false);
        return;
    }
    if (!db->connected())
        db->setConnected(true);
    TIBTransaction::setActive(value);
}

void TKavuIBTransaction::StartTransaction()
{
    if (!gatewayMode())
        TIBTransaction::StartTransaction();
}

void TKavuIBTransaction::Commit()
{
    if (!gatewayMode())
        TIBTransaction::Commit();
}

} // namespace zabros
