#pragma once

#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/DataPacket.h"
#include "platform/DateTime.h"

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
/// Every save makes the entry product's next version (number, when, who)
/// and keeps the earlier ones; F7 on an empty list shows them, newest first,
/// and makes an earlier one current again as a new version equal to it. A
/// load takes the stored (newest) version and remembers it, so that the
/// posting of the loaded list records the version and whether its lines
/// were changed since.
///
/// "Montáveis: N" under the entry product is how many more units the stock
/// allows once the lines of the list that are not yet posted are taken from
/// it, read in one statement whenever the entry product is looked up, before
/// the offer, after a posting or reversal, and after the list's lines of one
/// of its items change.
///
/// Each save, restore or deletion is one transaction, in direct and in
/// gateway mode (one batch). A load reads the items with their products in
/// one statement and their cost sheets in another, and serves the window's
/// lookups of the items from those two reads while it runs.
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

    /// Whether the database has the four tables (the compositions and their
    /// versions). Looked up until found.
    bool hasTables();
    /// The box of F7 on a database without the tables.
    static std::string missingTablesMessage();

    /// "Este produto tem composição cadastrada (montáveis: 12). Carregar os itens?"
    static std::string loadQuestion(std::int64_t buildable);

    /// Reads the looked-up entry product's composition again and shows its
    /// "Montáveis: N" (nothing for a product without one).
    void showBuildable();
    /// Reads the figure again when the entry product had a composition at
    /// its last reading (after a posting or a reversal: a product without
    /// one costs no request).
    void refreshBuildable();
    /// The list's lines of `code` have changed: the figure is read again
    /// when `code` is one of the shown composition's items.
    void listChanged(std::int32_t code);
    /// The lines on the screen no longer come from a load.
    void forgetLoad();

    /// What a posting of the list records of the composition it was loaded
    /// from: the version, and whether the lines (codes and quantities, in
    /// order) or the entry quantity have changed since the load.
    struct PostingOrigin {
        std::int32_t version = 0;
        bool changed = false;
    };
    /// The origin of a posting of `entryCode` now; none when the list does
    /// not come from a load of that product's composition.
    std::optional<PostingOrigin> postingOrigin(std::int32_t entryCode, std::int32_t entryQuantity);

    /// The statement of the figure and the load: the items of a product's
    /// stored composition (parameter XCODIGO) with their products, the
    /// product columns from `kItemsProductColumn` on.
    static const std::vector<std::string> &itemsStatement();
    static constexpr std::size_t kItemsProductColumn = 4;

    /// "Montáveis" of a composition read by the items statement (columns
    /// COMPONENTE, QUANTIDADE, then the product's CODIGO and ESTOQUE_ATUAL at
    /// `productColumn` and `productColumn + 2`): the least, over its items
    /// of positive quantity, of what the stock leaves once `takes` (by code)
    /// is taken, divided by the item's quantity, rounded down; 0 when an
    /// item is missing or short, or none has a positive quantity.
    static std::int64_t buildableFrom(const DataPacket &items, const std::map<std::int32_t, std::int64_t> &takes,
                                      std::size_t productColumn);

    /// One saved version of a composition, as F7 lists them.
    struct Version {
        std::int32_t number = 0;
        DateTime createdAt;
        std::string createdBy;
        /// Its items in order: component, quantity for one unit.
        std::vector<std::pair<std::int32_t, std::int32_t>> lines;
        std::int32_t equalTo = 0; ///< made current again from this version (0: saved from a list)
        bool current = false;
    };
    /// The versions of `entry`, newest first, in one read.
    std::vector<Version> versions(std::int32_t entry);
    /// Makes version `number` of `entry` current as a new version equal to
    /// it, in one transaction; false, after saying so, when a gateway
    /// without the batch route could not take it whole (nothing written).
    bool makeCurrent(std::int32_t entry, std::int32_t number);
    /// Deletes the stored composition of `entry`, its versions kept; false
    /// as for makeCurrent.
    bool deleteCurrent(std::int32_t entry);

private:
    struct EntryProduct {
        std::int32_t code = 0;
        std::int32_t quantity = 0;
        std::string description;
        bool hasComposition = false;
        std::int32_t versions = 0;    ///< versions saved, the stored one included
        std::int32_t nextVersion = 1; ///< the number the next save gets
    };
    std::optional<EntryProduct> entryProduct();
    DataPacket read(TKavuIBQuery &query, std::int32_t code);
    /// The items of `code`'s stored composition with their products; none
    /// when the login may not read them (logged once; no offer is made
    /// again).
    std::optional<DataPacket> readItems(std::int32_t code);
    /// Shows the figure of `items` (no rows: no composition) with the
    /// list's takes, and remembers its item codes.
    void showBuildableOf(const DataPacket &items);
    /// Replaces the stored composition of `entry` with `items` (component,
    /// quantity for one unit, in order) as its next version, or with version
    /// `equalTo`'s items when it is not 0, or deletes it when there are
    /// neither, in one transaction.
    void write(std::int32_t entry, const std::vector<std::pair<std::int32_t, std::int32_t>> &items,
               std::int32_t equalTo = 0);
    void commit();
    /// F7 on an empty list: the versions window, or why there is nothing.
    void showVersions(const EntryProduct &entry);

    TFormPrincipal &m_window;
    TKavuIBTransaction Tr_Composicoes;
    TKavuIBTransaction Tr_SalvarComposicao;
    TKavuIBQuery Qry_Tabelas, Qry_ComposicaoEntrada, Qry_ComposicaoItens, Qry_ComposicaoCalculo;
    TKavuIBQuery Qry_ExcluirItens, Qry_ExcluirComposicao, Qry_IncluirComposicao, Qry_IncluirItem;
    TKavuIBQuery Qry_IncluirVersao, Qry_IncluirItensVersao, Qry_CopiarVersao, Qry_Versoes;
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

    /// The composition "Montáveis" was last shown for, and its item codes.
    std::int32_t m_shownEntry = 0;
    std::vector<std::int32_t> m_shownItems;
    /// The entry product whose last reading found no composition (0: none).
    std::int32_t m_foundWithout = 0;

    /// The last load: what it put in the list, for the posting's record.
    struct Load {
        std::int32_t entry = 0;
        std::int32_t quantity = 0;
        std::int32_t version = 0;
        std::vector<std::pair<std::int32_t, std::int32_t>> lines;
    };
    std::optional<Load> m_load;
};

} // namespace zabros
