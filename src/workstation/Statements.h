#pragma once

#include <string>
#include <vector>

namespace zabros {

class TKavuIBQuery;

/// The seven statements of the workstation.
enum class StatementId {
    Produtos,
    Calculo,
    Empresa,
    Entrada,
    IncluirEntrada,
    SaidaEstoque,
    IncluirSaida,
};

/// The statement texts, line by line, and the result fields each reading
/// query declares.
class Statements
{
public:
    static const std::vector<std::string> &lines(StatementId id);
    /// Gives the query its statement lines (which builds its parameters) and
    /// the persistent fields of its result, and makes it read-only.
    static void setUp(TKavuIBQuery &query, StatementId id);
};

} // namespace zabros
