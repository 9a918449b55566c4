#!/usr/bin/env bash
# Brings a Zabros database made by an earlier version up to the current
# db/schema.sql: adds MONTAGENS, MONTAGENS_ITENS and the CHAVE_MONTAGEM
# columns of ENTRADAS and ZABROS, gives postings tables of an earlier upgrade
# the columns added since and widens their columns in place
# (db/upgrade-postings.sql), adds COMPOSICOES and COMPOSICOES_ITENS
# (db/upgrade-compositions.sql), then the versions of the compositions and
# the version a posting was loaded from, the stored compositions becoming
# version 1 (db/upgrade-composition-versions.sql), then the rule that
# reverses a posting at most once and the trail of every change, AUDITORIA,
# with their triggers (db/upgrade-trail.sql). Safe to run again: what is
# already there is left as it is, data included. Run
# scripts/grant-operator.sh for each operator afterwards.
#
#   scripts/upgrade-db.sh NAME
#
# NAME is a file path (embedded Firebird) or a server connection string,
# "host:path" or "host/port:path", logging in with ISC_USER and ISC_PASSWORD
# from the environment (the tables' owner or SYSDBA).
# Prints nothing on success; on failure prints Firebird's message and exits
# with a non-zero status. Set ISQL to use another isql than isql-fb.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
db_dir="$here/../db"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"
# shellcheck source=lib/zabros-options.sh
. "$here/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") NAME"
  echo "  brings the database NAME up to the current schema; safe to run again"
  echo "  NAME: a file path (embedded) or host[/port]:path (through a server)"
}

zabros_help usage "$@"
name=""
for arg in "$@"; do
  case "$arg" in
    -*) zabros_refuse_option usage "$arg" ;;
    *)
      if [ -n "$name" ]; then zabros_usage_error usage; fi
      name="$arg"
      ;;
  esac
done
if [ -z "$name" ]; then zabros_usage_error usage; fi

zabros_lock_folder

remote=0
if zabros_is_remote "$name"; then
  remote=1
fi
if [ "$remote" -eq 0 ] && ! [ -f "$name" ]; then
  echo "$(basename "$0"): $name does not exist" >&2
  exit 1
fi

zabros_isql -i "$db_dir/upgrade-postings.sql" "$name"
zabros_isql -i "$db_dir/upgrade-compositions.sql" "$name"
zabros_isql -i "$db_dir/upgrade-composition-versions.sql" "$name"
zabros_isql -i "$db_dir/upgrade-trail.sql" "$name"
