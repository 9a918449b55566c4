#!/usr/bin/env bash
# Backs a Zabros (or Quor) database up with gbak, while it is in use: the
# backup is one consistent snapshot of every table.
#
#   scripts/backup-db.sh DATABASE FILE
#
# DATABASE is a file path (embedded Firebird) or a server connection string,
# "host:path" or "host/port:path", logging in with ISC_USER and ISC_PASSWORD
# from the environment (SYSDBA or the database's owner; SYSDBA when ISC_USER
# is unset on a file path). FILE is the backup to write, in gbak's own
# format, readable by scripts/restore-db.sh and by the user running the
# script only (mode 0600: it holds every row); an existing FILE is never
# overwritten, and a backup that fails leaves no FILE behind. Through a
# server, gbak reads the database through that server and writes FILE on
# this machine. Prints nothing on success; on failure prints gbak's message
# and exits with a non-zero status. Set GBAK to use another gbak.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"
# shellcheck source=lib/zabros-options.sh
. "$here/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") DATABASE FILE"
  echo "  backs DATABASE up into FILE (gbak), readable by its owner only; never overwrites FILE"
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
if [ ${#positional[@]} -ne 2 ]; then zabros_usage_error usage; fi
name="${positional[0]}"
file="${positional[1]}"

zabros_lock_folder
zabros_admin_login "$name"

if [ -e "$file" ]; then
  echo "$(basename "$0"): $file already exists; not overwriting it" >&2
  exit 1
fi
if ! zabros_is_remote "$name" && ! [ -f "$name" ]; then
  echo "$(basename "$0"): $name does not exist" >&2
  exit 1
fi

# Written under a name of its own, private from its first byte, and renamed
# when whole.
partial="$file.partial.$$"
trap 'rm -f "$partial"' EXIT
trap 'exit 130' INT TERM HUP
umask 077
zabros_gbak -b "$name" "$partial"
chmod 0600 "$partial"
mv "$partial" "$file"
trap - EXIT
