#!/usr/bin/env bash
# Grants one Firebird login what the workstation needs to open, post an
# assembly, list and reprint postings, reverse one, and keep compositions,
# and nothing more: no DELETE on PRODUTOS or on any posting record, UPDATE on
# PRODUTOS only of the stock and arrival columns, no right to alter or drop
# a table.
#
#   scripts/grant-operator.sh [--dry-run] DATABASE USER
#
# DATABASE is a file path (embedded Firebird) or a server connection string,
# "host:path" or "host/port:path"; the script logs in with ISC_USER and
# ISC_PASSWORD from the environment: the tables' owner or SYSDBA (SYSDBA
# when ISC_USER is unset on a file path, where embedded Firebird checks no
# password). USER is the operator's login (letters, digits, "_" and "$",
# at most 31, the first a letter); it must exist on the server for the
# operator to log in (CREATE USER, see docs/administration.md), not for the grant.
#
# The posting and composition tables are granted when the database has them
# (scripts/upgrade-db.sh adds the postings tables to an older one): every
# table named MONTAGENS or MONTAGENS_*, COMPOSICOES or COMPOSICOES_* that it
# finds, as a whole, so that a column added later is covered. Run it again
# after an upgrade. It only adds: a right the login already has, here or on
# the host's other tables, stays as it is, and running it twice changes
# nothing. --dry-run prints the statements instead of running them.
# Prints nothing on success; on failure prints Firebird's message and exits
# with a non-zero status. Set ISQL to use another isql than isql-fb.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"

usage() {
  echo "usage: $(basename "$0") [--dry-run] DATABASE USER" >&2
  echo "  DATABASE: a file path (embedded) or host[/port]:path (through a server)" >&2
}

dry_run=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --dry-run) dry_run=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "$(basename "$0"): unknown option $arg" >&2; usage; exit 2 ;;
    *) positional+=("$arg") ;;
  esac
done
if [ ${#positional[@]} -ne 2 ]; then usage; exit 2; fi
name="${positional[0]}"
user="${positional[1]}"

# Only a plain name goes into the statements' text.
if ! [[ "$user" =~ ^[A-Za-z][A-Za-z0-9_\$]{0,30}$ ]]; then
  echo "$(basename "$0"): $user is not a plain login name (letters, digits, _ and \$, at most 31)" >&2
  exit 2
fi
user="${user^^}"
if [ "$user" = PUBLIC ]; then
  echo "$(basename "$0"): PUBLIC is every login, not an operator" >&2
  exit 2
fi

zabros_lock_folder

zabros_admin_login "$name"
if ! zabros_is_remote "$name" && ! [ -f "$name" ]; then
  echo "$(basename "$0"): $name does not exist" >&2
  exit 1
fi

# What the workstation runs, table by table:
#   PRODUTOS        the lookups, the stock check, the list's product names;
#                   the posting's and the reversal's stock updates, and the
#                   entry product's last arrival
#   CALCULO         the cost sheet of every line
#   DADOS_EMPRESA   the company name at start-up
#   ENTRADAS        the entry record of a posting and of a reversal
#   ZABROS          the exit records
grants=(
  "GRANT SELECT ON PRODUTOS TO $user"
  "GRANT UPDATE (ESTOQUE_ATUAL, QTDADE_CHEGADA, ULTIMA_CHEGADA) ON PRODUTOS TO $user"
  "GRANT SELECT ON CALCULO TO $user"
  "GRANT SELECT ON DADOS_EMPRESA TO $user"
  "GRANT INSERT ON ENTRADAS TO $user"
  "GRANT INSERT ON ZABROS TO $user"
)

# The tables a database may or may not have yet, and what each needs:
#   MONTAGENS        a posting's row (INSERT), the list and the checks
#                    before a posting or a reversal (SELECT), the reversal's
#                    mark on the posting it undid (UPDATE)
#   MONTAGENS_ITENS  the lines as posted: written once, read by the reprint
#                    and the reversal
#   MONTAGENS_*      any other posting record: read, written, marked; never
#                    deleted
#   COMPOSICOES_VERSOES, COMPOSICOES_VERSOES_ITENS  every version saved:
#                    written once, read by F7's list; never deleted
#   COMPOSICOES, COMPOSICOES_*  the compositions the operator keeps: read,
#                    saved (a composition saved again replaces its rows:
#                    deleted and written anew, never updated) and deleted
optional_privileges() {
  case "$1" in
    MONTAGENS_ITENS) echo "SELECT, INSERT" ;;
    COMPOSICOES_VERSOES|COMPOSICOES_VERSOES_ITENS) echo "SELECT, INSERT" ;;
    MONTAGENS|MONTAGENS_*) echo "SELECT, INSERT, UPDATE" ;;
    COMPOSICOES|COMPOSICOES_*) echo "SELECT, INSERT, DELETE" ;;
  esac
}

tables="$(printf '%s\n' \
  "SET HEADING OFF;" \
  "SELECT TRIM(RDB\$RELATION_NAME) FROM RDB\$RELATIONS" \
  "WHERE COALESCE(RDB\$SYSTEM_FLAG, 0) = 0 AND RDB\$VIEW_BLR IS NULL" \
  "AND (RDB\$RELATION_NAME IN ('MONTAGENS', 'COMPOSICOES')" \
  "OR RDB\$RELATION_NAME STARTING WITH 'MONTAGENS_' OR RDB\$RELATION_NAME STARTING WITH 'COMPOSICOES_')" \
  "ORDER BY 1;" | zabros_isql "$name")"
for table in $tables; do
  # Plain names only: anything else would need quoting and is none of ours.
  [[ "$table" =~ ^[A-Z][A-Z0-9_]*$ ]] || continue
  grants+=("GRANT $(optional_privileges "$table") ON $table TO $user")
done

sql=""
for g in "${grants[@]}"; do
  sql+="$g;"$'\n'
done
if [ "$dry_run" -eq 1 ]; then
  printf '%s' "$sql"
  exit 0
fi
printf '%sCOMMIT;\n' "$sql" | zabros_isql "$name"
