#!/usr/bin/env bash
# The trail of a period as CSV on standard output: every posting, reversal
# and composition save or deletion recorded in AUDITORIA from the first day
# to the last, both included, oldest first.
#
#   scripts/report-trail.sh DATABASE FROM TO      e.g. ... quor.fdb 2027-01-01 2027-01-31
#
# DATABASE is a file path (embedded Firebird) or a server connection string,
# "host:path" or "host/port:path", logging in with ISC_USER and ISC_PASSWORD
# from the environment (any login that may read AUDITORIA; SYSDBA when
# ISC_USER is unset on a file path). FROM and TO are dates, YYYY-MM-DD.
# The first line names the columns; texts are in double quotes (a quote
# inside doubled), UTF-8; times are the server's. Prints Firebird's message
# and exits with a non-zero status when the database cannot be read; a
# database without the trail (scripts/upgrade-db.sh adds it) is told so.
# Set ISQL to use another isql than isql-fb.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"
# shellcheck source=lib/zabros-options.sh
. "$here/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") DATABASE FROM TO"
  echo "  the trail (AUDITORIA) from the day FROM to the day TO, both YYYY-MM-DD, as CSV"
  echo "  DATABASE: a file path (embedded) or host[/port]:path (through a server)"
}

zabros_help usage "$@"
positional=()
for arg in "$@"; do
  case "$arg" in
    -*) zabros_refuse_option usage "$arg" ;;
    *) positional+=("$arg") ;;
  esac
done
if [ ${#positional[@]} -ne 3 ]; then zabros_usage_error usage; fi
name="${positional[0]}"
from="${positional[1]}"
to="${positional[2]}"

# Only a date of this shape goes into the statement's text.
for day in "$from" "$to"; do
  if ! [[ "$day" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || ! date -d "$day" +%F >/dev/null 2>&1; then
    echo "$(basename "$0"): $day is not a date (YYYY-MM-DD)" >&2
    exit 2
  fi
done
if [[ "$from" > "$to" ]]; then
  echo "$(basename "$0"): the period ends ($to) before it starts ($from)" >&2
  exit 2
fi

zabros_lock_folder
zabros_admin_login "$name"
if ! zabros_is_remote "$name" && ! [ -f "$name" ]; then
  echo "$(basename "$0"): $name does not exist" >&2
  exit 1
fi

has_trail="$(printf '%s\n' "SET HEADING OFF;" \
  "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'AUDITORIA';" | zabros_isql "$name" | tr -d '[:space:]')"
if [ "$has_trail" != 1 ]; then
  echo "$(basename "$0"): $name has no trail (AUDITORIA); scripts/upgrade-db.sh adds it" >&2
  exit 1
fi

text() { echo "'\"' || REPLACE(COALESCE($1, ''), '\"', '\"\"') || '\"'"; }
number() { echo "COALESCE(CAST($1 AS VARCHAR(20)), '')"; }
line="$(text "CAST(DATA AS VARCHAR(24))") || ',' || $(text "TRIM(USUARIO)") || ',' || $(text "ESTACAO") || ',' || \
$(text "ENDERECO") || ',' || $(text "TRIM(ACAO)") || ',' || $(number MONTAGEM) || ',' || \
$(text "TRIM(CHAVE_MONTAGEM)") || ',' || $(text "TRIM(CHAVE_ESTORNO)") || ',' || $(number CODPRO) || ',' || \
$(number QUANT) || ',' || $(number VERSAO) || ',' || $(text "TRIM(OPERADOR)")"

rows="$(printf '%s\n' "SET HEADING OFF;" \
  "SELECT $line FROM AUDITORIA" \
  "WHERE DATA >= CAST('$from' AS DATE) AND DATA < DATEADD(1 DAY TO CAST('$to' AS DATE))" \
  "ORDER BY DATA, ID;" | zabros_isql "$name")"
echo "data,login,estacao,endereco,acao,montagem,chave_montagem,chave_estorno,produto,quantidade,versao,operador"
# isql pads each row to the column's width and frames the rows with blank lines.
printf '%s\n' "$rows" | sed -e 's/[[:space:]]*$//' -e '/^$/d'
