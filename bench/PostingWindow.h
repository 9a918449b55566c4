#pragma once

// What the posting benchmarks share on the window side: a dialog stand-in
// that answers yes and keeps the last text, the window connected as SYSDBA,
// and the grid's lines filled in.

#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuMultiTierProps.h"
#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "workstation/TFormPrincipal.h"

#include <memory>
#include <string>

namespace zabros::bench {

class SilentDialogs final : public Dialogs
{
public:
    void information(const std::string &text) override { last = text; }
    void error(const std::string &text) override { last = text; }
    bool confirm(const std::string &) override { return true; }
    bool confirmNo(const std::string &) override { return true; }
    bool confirmNo(const std::string &, const std::string &) override { return true; }
    std::string last;
};

/// A window connected as SYSDBA (operator ADM) to `database`, directly, or
/// through the gateway at `gatewayUrl` when one is given.
inline std::unique_ptr<TFormPrincipal> connectedWorkstation(const std::string &database, const std::string &password,
                                                            const std::string &gatewayUrl)
{
    auto w = std::make_unique<TFormPrincipal>();
    TKavuIBDatabase &d = w->AIBQuor;
    d.setUseRegProps(false);
    TKavuMultiTierProps props;
    props.Active = !gatewayUrl.empty();
    props.URL = gatewayUrl;
    d.setKavuMultiTierProps(props);
    d.setDatabaseName(database);
    d.params() = {"user_name=SYSDBA", "password=" + password};
    d.setConnected(true);
    w->OperatorName = "ADM";
    return w;
}

/// `count` lines of products 1..count, each of quantity 1 and its own costs.
inline void fillLines(TFormPrincipal &w, int count)
{
    // The lines go straight into the list: the cost-sheet lookups of the
    // entry handlers are not what is measured here.
    w.CS_ProdutosPedido->onChange = nullptr;
    w.CS_Produtos.afterPost = nullptr;
    w.CS_Produtos.disableControls();
    for (int i = 1; i <= count; ++i) {
        w.CS_Produtos.append();
        w.CS_ProdutosCodigo->setAsInteger(i);
        w.CS_ProdutosQuantidade->setAsInteger(1);
        w.CS_ProdutosNome->setAsString("PECA " + std::to_string(i) + " FABR - TIPO COR");
        w.CS_ProdutosNome_Produto->setAsString("PECA " + std::to_string(i));
        w.CS_ProdutosPedido->setAsFloat(100.0 + i);
        w.CS_ProdutosVlr_IPI->setAsFloat(10.0);
        w.CS_ProdutosVlr_Fin->setAsFloat(5.0);
        w.CS_ProdutosVlr_Frete->setAsFloat(2.5);
        w.CS_ProdutosVlr_ICME->setAsFloat(12.0);
        w.CS_Produtos.post();
    }
    w.CS_Produtos.enableControls();
}

} // namespace zabros::bench
