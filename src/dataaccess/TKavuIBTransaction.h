#pragma once

#include "TIBTransaction.h"

namespace zabros {

/// A transaction that is the client library's in direct mode and does
/// nothing in gateway mode, where no transaction control reaches the gateway.
class TKavuIBTransaction : public TIBTransaction
{
public:
    bool active() const override;
    void setActive(bool value) override;
    void StartTransaction() override;
    void Commit() override;

private:
    bool gatewayMode() const;
};

} // namespace zabros
