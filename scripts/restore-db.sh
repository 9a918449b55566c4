#!/usr/bin/env bash
# Restores a backup made by scripts/backup-db.sh (gbak) into a database.
#
#   scripts/restore-db.sh [--replace] FILE DATABASE
#
# DATABASE is a file path (embedded Firebird) or a server connection string,
# "host:path" or "host/port:path", logging in with ISC_USER and ISC_PASSWORD
# from the environment (SYSDBA; SYSDBA when ISC_USER is unset on a file
# path). A DATABASE that exists is refused unless --replace is given; then
# it is replaced whole, so first make sure no one is attached to it (stop
# the gateways and close the workstations). A restore that fails leaves no
# half-made database behind on a file path. The operators' grants come
# back with the tables; their logins live in the server's security
# database, not in the backup. Prints nothing on success; on failure prints
# gbak's message and exits with a non-zero status. Set GBAK to use another
# gbak.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"
# shellcheck source=lib/zabros-options.sh
. "$here/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") [--replace] FILE DATABASE"
  echo "  restores the backup FILE into DATABASE"
  echo "  DATABASE: a file path (embedded) or host[/port]:path (through a server)"
  echo "  --replace: replace a DATABASE that exists, whole"
}

zabros_help usage "$@"
replace=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --replace) replace=1 ;;
    -*) zabros_refuse_option usage "$arg" ;;
    *) positional+=("$arg") ;;
  esac
done
if [ ${#positional[@]} -ne 2 ]; then zabros_usage_error usage; fi
file="${positional[0]}"
name="${positional[1]}"

zabros_lock_folder
zabros_admin_login "$name"

if ! [ -f "$file" ]; then
  echo "$(basename "$0"): $file does not exist" >&2
  exit 1
fi

if zabros_is_remote "$name"; then
  # Only the server knows whether the database is there: gbak -c refuses
  # an existing one, in words that name gbak's own switch; the operator of
  # this script is told this script's.
  if [ "$replace" -eq 1 ]; then
    zabros_gbak -rep "$file" "$name"
    exit 0
  fi
  if ! said="$(zabros_gbak -c "$file" "$name" 2>&1)"; then
    if [[ "$said" == *"-REP switch"* ]]; then
      echo "$(basename "$0"): $name already exists; not overwriting it (--replace replaces it)" >&2
    else
      printf '%s\n' "$said" >&2
    fi
    exit 1
  fi
  [ -z "$said" ] || printf '%s\n' "$said"
  exit 0
fi

if [ -e "$name" ] && [ "$replace" -eq 0 ]; then
  echo "$(basename "$0"): $name already exists; not overwriting it (--replace replaces it)" >&2
  exit 1
fi
parent="$(dirname "$name")"
if ! [ -d "$parent" ]; then
  echo "$(basename "$0"): folder $parent does not exist" >&2
  exit 1
fi
# Restored beside it under a name of its own, then put in its place: the
# old database stays whole until the new one is.
partial="$parent/.$(basename "$name").restoring.$$"
trap 'rm -f "$partial"' EXIT
zabros_gbak -c "$file" "$partial"
mv -f "$partial" "$name"
trap - EXIT
