/*
 * Keeps the SQL text and result columns of the workstation's statements in constant tables, picked
 * by StatementId. A query set up here first gets its text, then one persistent field per row of
 * the matching column table, and is then marked read-only. Statements that write have no column
 * table and so declare no fields. The tables are handed out by reference and never change after
 * start-up, so callers share one copy.
 */
#include "Statements.h"

#include "dataaccess/TKavuIBQuery.h"

namespace zabros {

namespace {

// The selected columns are those of kProdutosFields, in the same order. A column added or renamed
// in one list needs the same change in the other.
const std::vector<std::string> kProdutos = {
    "SELECT ",
    "CODIGO, ",
    "CODIGO_REFERENCIA,",
    "ESTOQUE_ATUAL,",
    "NOME,",
    "FABRICANTE,",
    "TIPO,",
    "COR",
    "",
    "FROM PRODUTOS",
    "WHERE CODIGO =:XCODIGO",
};

// The star brings whatever columns the table has; kCalculoFields names the ones the query
// declares.
const std::vector<std::string> kCalculo = {
    "SELECT * FROM CALCULO",
    "WHERE",
    "(CODIGO=:XCODIGO)",
};

const std::vector<std::string> kEmpresa = {
    "SELECT NOME_RAZAO FROM DADOS_EMPRESA",
};

// The stock is raised inside the database from its current value, so a posting made meanwhile
// elsewhere is not overwritten: 10 in stock and an XQUANT of 5 give 15. The two arrival columns
// are replaced, not added to. A null ESTOQUE_ATUAL stays null, as SQL arithmetic on null gives
// null.
const std::vector<std::string> kEntrada = {
    "UPDATE PRODUTOS ",
    "SET ",
    "ESTOQUE_ATUAL = ESTOQUE_ATUAL + :XQUANT,",
    "QTDADE_CHEGADA =:XQTD_CHEGADA, ",
    "ULTIMA_CHEGADA =:XULTIMA_CHEGADA",
    "WHERE CODIGO = :XCODPRO",
};

// Columns and values pair up by position, so both lists must keep the same order and length.
const std::vector<std::string> kIncluirEntrada = {
    "INSERT INTO ENTRADAS",
    "(",
    "DATA, ",
    "CODPRO, ",
    "OBS, ",
    "QUANT, ",
    "USUARIO",
    ")",
    " VALUES",
    "(",
    ":XDATA,",
    ":XCODPRO,",
    ":XOBS,",
    ":XQUANT,",
    ":XUSUARIO",
    ")",
};

// Counterpart of kEntrada: 10 in stock less an XQUANT of 3 leaves 7, and the arrival columns stay
// as they are.
const std::vector<std::string> kSaidaEstoque = {
    "UPDATE PRODUTOS ",
    "SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQUANT",
    "WHERE CODIGO = :XCODPRO",
};

// As in kIncluirEntrada, each column takes the parameter at the same position in the second list.
const std::vector<std::string> kIncluirSaida = {
    "INSERT INTO ZABROS",
    "(",
    "DATA, ",
    "CODPRO, ",
    "DESCRICAO, ",
    "QUANT, ",
    "CUSTO_SAIDA,",
    "USUARIO,",
    "PRO_ENTRADA,",
    "QUANT_ENTRADA",
    ")",
    " VALUES",
    "(",
    ":XDATA,",
    ":XCODPRO,",
    ":XDESCRICAO,",
    ":XQUANT,",
    ":XCUSTO_SAIDA,",
    ":XUSUARIO,",
    ":XPRO_ENTRADA,",
    ":XQUANT_ENTRADA",
    ")",
};

// One declared column. The size matters for String columns; the other types carry 0 here.
struct ResultField {
    const char *name;
    FieldType type;
    int size;
};

const std::vector<ResultField> kProdutosFields = {
    {"CODIGO", FieldType::Integer, 0},
    {"CODIGO_REFERENCIA", FieldType::Integer, 0},
    {"ESTOQUE_ATUAL", FieldType::Integer, 0},
    {"NOME", FieldType::String, 30},
    {"FABRICANTE", FieldType::String, 30},
    {"TIPO", FieldType::String, 30},
    {"COR", FieldType::String, 3},
};

// The cost sheet, in the order the table declares its columns.
const std::vector<ResultField> kCalculoFields = {
    {"LOJA", FieldType::String, 20},       {"CODIGO", FieldType::Integer, 0},
    {"DATA", FieldType::Date, 0},          {"DT_ENTRADA", FieldType::Date, 0},
    {"NOTA_FISCAL", FieldType::Float, 0},  {"IPI", FieldType::Float, 0},
    {"FINANCEIRO", FieldType::Float, 0},   {"FRETE", FieldType::Float, 0},
    {"ICM_ENTRADA", FieldType::Float, 0},  {"VALOR_FABRICA", FieldType::Float, 0},
    {"CAT_CALCULO", FieldType::Integer, 0}, {"CAT", FieldType::Integer, 0},
    {"ICM_SAIDA", FieldType::Float, 0},    {"ICM_DIFERENCA", FieldType::Float, 0},
    {"CUSTO_ENTRADA", FieldType::Float, 0}, {"DESPESA", FieldType::Float, 0},
    {"CUSTO_SAIDA", FieldType::Float, 0},  {"LUCRO", FieldType::Float, 0},
    {"VLR_AVISTA", FieldType::Float, 0},   {"VLR_30DD", FieldType::Float, 0},
    {"VLR_3060DD", FieldType::Float, 0},   {"VLR_306090DD", FieldType::Float, 0},
    {"VLR_FILIAL", FieldType::Float, 0},   {"LANCADO", FieldType::String, 3},
    {"PEDIDO", FieldType::Float, 0},       {"VLR_FRETE", FieldType::Float, 0},
    {"VLR_IPI", FieldType::Float, 0},      {"VLR_FINANCEIRO", FieldType::Float, 0},
    {"VLR_ICME", FieldType::Float, 0},
};

const std::vector<ResultField> kEmpresaFields = {
    {"NOME_RAZAO", FieldType::String, 50},
};

// Lets resultFields return a reference for statements without a result, on which the loop in setUp
// runs zero times.
const std::vector<ResultField> kNoFields;

const std::vector<ResultField> &resultFields(StatementId id)
{
    // The default takes in the updates and inserts. A new reading statement also lands there,
    // without fields, until it gets its own case.
    switch (id) {
    case StatementId::Produtos:
        return kProdutosFields;
    case StatementId::Calculo:
        return kCalculoFields;
    case StatementId::Empresa:
        return kEmpresaFields;
    default:
        return kNoFields;
    }
}

} // namespace

const std::vector<std::string> &Statements::lines(StatementId id)
{
    // There is no default here, so a compiler that checks enum switches can point out a
    // StatementId without a text.
    switch (id) {
    case StatementId::Produtos:
        return kProdutos;
    case StatementId::Calculo:
        return kCalculo;
    case StatementId::Empresa:
        return kEmpresa;
    case StatementId::Entrada:
        return kEntrada;
    case StatementId::IncluirEntrada:
        return kIncluirEntrada;
    case StatementId::SaidaEstoque:
        return kSaidaEstoque;
    case StatementId::IncluirSaida:
        return kIncluirSaida;
    }
    // Reached only with a value outside the enumeration; the function has to return a reference to
    // something that exists.
    return kEmpresa;
}

void Statements::setUp(TKavuIBQuery &query, StatementId id)
{
    query.setSQL(lines(id));
    for (const ResultField &f : resultFields(id)) {
        Field &field = query.addField(f.name, f.type, f.size);
        // The query's name in front keeps equal column names apart: CODIGO becomes
        // Qry_ProdutosCODIGO in one query and Qry_CalculoCODIGO in another.
        field.setObjectName(query.name() + f.name);
    }
    query.setReadOnly(true);
}

} // namespace zabros
