#!/usr/bin/env bash
# Grants one Firebird login what the workstation writes and reads to open,
# post an assembly, list and reprint postings, reverse one, keep
# compositions and read the trail, and nothing more: UPDATE only of the
# columns the workstation updates (on PRODUTOS the stock and arrival
# columns, on MONTAGENS the reversal mark), no DELETE but of a composition,
# no right to alter or drop a table.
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
# The posting, composition and trail tables are granted when the database
# has them (scripts/upgrade-db.sh adds them to an older one): MONTAGENS,
# every table named MONTAGENS_*, COMPOSICOES or COMPOSICOES_* that it finds,
# and AUDITORIA. Run it again after an upgrade. An earlier version of this
# script granted UPDATE on the whole of MONTAGENS (and of any other
# MONTAGENS_* table): that grant, and only that, is taken back; every other
# right the login has, here or on the host's other tables, stays as it is,
# and running it twice changes nothing. --dry-run prints the statements
# instead of running them.
# Prints nothing on success; on failure prints Firebird's message and exits
# with a non-zero status. Set ISQL to use another isql than isql-fb.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"
# shellcheck source=lib/zabros-options.sh
. "$here/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") [--dry-run] DATABASE USER"
  echo "  grants USER what the workstation needs in DATABASE, and takes back the wider"
  echo "  UPDATE an earlier version granted on MONTAGENS"
  echo "  DATABASE: a file path (embedded) or host[/port]:path (through a server)"
  echo "  --dry-run: print the statements instead of running them"
}

zabros_help usage "$@"
dry_run=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --dry-run) dry_run=1 ;;
    -*) zabros_refuse_option usage "$arg" ;;
    *) positional+=("$arg") ;;
  esac
done
if [ ${#positional[@]} -ne 2 ]; then zabros_usage_error usage; fi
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
#                    mark on the posting it undid (UPDATE of the two mark
#                    columns, nothing else)
#   MONTAGENS_ITENS, MONTAGENS_*  the lines as posted and any other posting
#                    record: written once, read by the reprint and the
#                    reversal; never changed nor deleted
#   COMPOSICOES_VERSOES, COMPOSICOES_VERSOES_ITENS  every version saved:
#                    written once, read by F7's list; never changed nor
#                    deleted
#   COMPOSICOES, COMPOSICOES_*  the compositions the operator keeps: read,
#                    saved (a composition saved again replaces its rows:
#                    deleted and written anew, never updated) and deleted
#   COMPOSICOES_EXCLUIDAS  the triggers' own note of a deletion until the
#                    commit: no login's business
#   AUDITORIA        the trail: read by the postings list; rows are added
#                    (by the database's own triggers for every change), never
#                    changed nor deleted
optional_privileges() {
  case "$1" in
    MONTAGENS) echo "SELECT, INSERT, UPDATE (ESTORNADA_EM, ESTORNADA_POR)" ;;
    MONTAGENS_*) echo "SELECT, INSERT" ;;
    COMPOSICOES_EXCLUIDAS) ;;
    COMPOSICOES_VERSOES|COMPOSICOES_VERSOES_ITENS) echo "SELECT, INSERT" ;;
    COMPOSICOES|COMPOSICOES_*) echo "SELECT, INSERT, DELETE" ;;
    AUDITORIA) echo "SELECT, INSERT" ;;
  esac
}

# Plain names only go into the statements: anything else would need quoting
# and is none of ours.
plain_name() {
  [[ "$1" =~ ^[A-Z][A-Z0-9_\$]*$ ]]
}

# What an earlier version of this script granted beyond these: UPDATE of
# the whole of MONTAGENS and of any other MONTAGENS_* table. Taken back
# grant by grant, from the login that granted it, before the grants below
# (which give MONTAGENS's mark columns again).
wide="$(printf '%s\n' \
  "SET HEADING OFF;" \
  "SELECT DISTINCT TRIM(RDB\$RELATION_NAME), TRIM(RDB\$GRANTOR) FROM RDB\$USER_PRIVILEGES" \
  "WHERE RDB\$USER = '$user' AND RDB\$USER_TYPE = 8 AND RDB\$PRIVILEGE = 'U' AND RDB\$FIELD_NAME IS NULL" \
  "AND (RDB\$RELATION_NAME = 'MONTAGENS' OR RDB\$RELATION_NAME STARTING WITH 'MONTAGENS_');" | zabros_isql "$name")"
revokes=()
while read -r table grantor; do
  [ -n "$table" ] || continue
  plain_name "$table" && plain_name "$grantor" || continue
  revokes+=("REVOKE UPDATE ON $table FROM $user GRANTED BY $grantor")
done <<< "$wide"

tables="$(printf '%s\n' \
  "SET HEADING OFF;" \
  "SELECT TRIM(RDB\$RELATION_NAME) FROM RDB\$RELATIONS" \
  "WHERE COALESCE(RDB\$SYSTEM_FLAG, 0) = 0 AND RDB\$VIEW_BLR IS NULL" \
  "AND (RDB\$RELATION_NAME IN ('MONTAGENS', 'COMPOSICOES', 'AUDITORIA')" \
  "OR RDB\$RELATION_NAME STARTING WITH 'MONTAGENS_' OR RDB\$RELATION_NAME STARTING WITH 'COMPOSICOES_')" \
  "ORDER BY 1;" | zabros_isql "$name")"
for table in $tables; do
  plain_name "$table" || continue
  privileges="$(optional_privileges "$table")"
  [ -n "$privileges" ] || continue
  grants+=("GRANT $privileges ON $table TO $user")
done

sql=""
for g in ${revokes[@]+"${revokes[@]}"} "${grants[@]}"; do
  sql+="$g;"$'\n'
done
if [ "$dry_run" -eq 1 ]; then
  printf '%s' "$sql"
  exit 0
fi
printf '%sCOMMIT;\n' "$sql" | zabros_isql "$name"
