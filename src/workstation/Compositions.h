#pragma once

#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/DataPacket.h"

#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

namespace zabros {

class TFormPrincipal;

/// The compositions of assembled products (COMPOSICOES, COMPOSICOES_ITENS):
/// what one unit of an entry product takes of each component. F7 saves the
/// list on the screen as the entry product's composition; once the entry
/// quantity is accepted on an empty list, the stored composition is offered
/// and loaded, scaled, every item through the window's own component lookup
/// and line, as if the operator had typed its code and quantity.
///
/// Each save or deletion is one transaction, in direct and in gateway mode
/// (one batch). A load reads the items with their products in one statement
/// and their cost sheets in another, and serves the window's lookups of the
/// items from those two reads while it runs.
class Compositions
{
public:
    /// Works on `window` (its database, entry boxes, item list and lines),
    /// which owns this object.
    explicit Compositions(TFormPrincipal &window);
    ~Compositions();
    Compositions(const Compositions &) = delete;
    Compositions &operator=(const Compositions &) = delete;

    /// F7: saves the list as the entry product's composition for one unit,
    /// replacing the stored one after asking; with an empty list, offers to
    /// delete the stored one.
    void save();
    /// The entry quantity has just been accepted and the list holds nothing
    /// of this assembly: offers the entry product's composition and loads it.
    void offerLoad();
    /// While a load runs, serves a reading statement of the window for
    /// `code` from what the load read for all its items; false when it has
    /// nothing for it, and the statement then runs as always.
    bool serveReading(TKavuIBQuery &query, std::int32_t code);

    /// Whether the database has both tables. Looked up until found.
    bool hasTables();
    /// The box of F7 on a database without the tables.
    static std::string missingTablesMessage();

    /// "Este produto tem composição cadastrada. Carregar os itens?"
    static const char *loadQuestion();

private:
    struct EntryProduct {
        std::int32_t code = 0;
        std::int32_t quantity = 0;
        std::string description;
        bool hasComposition = false;
    };
    std::optional<EntryProduct> entryProduct();
    DataPacket read(TKavuIBQuery &query, std::int32_t code);
    /// Replaces the stored composition of `entry` with `items` (component,
    /// quantity for one unit, in order), or deletes it when there are none,
    /// in one transaction.
    void write(const EntryProduct &entry, const std::vector<std::pair<std::int32_t, std::int32_t>> &items);
    void commit();

    TFormPrincipal &m_window;
    TKavuIBTransaction Tr_Composicoes;
    TKavuIBTransaction Tr_SalvarComposicao;
    TKavuIBQuery Qry_Tabelas, Qry_ComposicaoEntrada, Qry_ComposicaoItens, Qry_ComposicaoCalculo;
    TKavuIBQuery Qry_ExcluirItens, Qry_ExcluirComposicao, Qry_IncluirComposicao, Qry_IncluirItem;
    bool m_hasTables = false;
    /// The tables were found missing at an offer: no offer is made again
    /// for the life of the window (F7 still looks).
    bool m_offering = true;

    /// What the running load read, by component code: the product row in
    /// the shape of Qry_Produtos (no rows: not in PRODUTOS) and the cost
    /// sheet in the shape of Qry_Calculo.
    bool m_loading = false;
    std::map<std::int32_t, DataPacket> m_products;
    std::map<std::int32_t, DataPacket> m_costSheets;
};

} // namespace zabros
