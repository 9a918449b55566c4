#!/usr/bin/env bash
# Creates a Zabros database from db/schema.sql, optionally with the demo data.
#
#   scripts/create-db.sh NAME [--demo]
#
# NAME is either
#   - a file path (for example ./zabros.fdb): the database is made with
#     embedded Firebird, no server needed. An existing file is never
#     overwritten.
#   - a server connection string, "host:path" or "host/port:path" (for
#     example 127.0.0.1/3050:/var/lib/firebird/data/zabros.fdb): the database
#     is made by that server, logging in with ISC_USER and ISC_PASSWORD from
#     the environment.
#
# --demo adds db/demo-data.sql: a company, products and their cost sheets.
#
# The database's default character set is WIN1252; the scripts are UTF-8 and
# run over a UTF8 connection so that Firebird transliterates the accents.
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
  echo "usage: $(basename "$0") NAME [--demo]"
  echo "  creates the database NAME from db/schema.sql; --demo adds the demo data"
  echo "  NAME: a file path (embedded) or host[/port]:path (through a server)"
}

zabros_help usage "$@"
name=""
demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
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

target="$name"
if [ "$remote" -eq 0 ]; then
  if [ -e "$name" ]; then
    echo "$(basename "$0"): $name already exists; not overwriting it" >&2
    exit 1
  fi
  parent="$(dirname "$name")"
  if ! [ -d "$parent" ]; then
    echo "$(basename "$0"): folder $parent does not exist" >&2
    exit 1
  fi
  target="$(cd "$parent" && pwd)/$(basename "$name")"
fi

# Single quotes inside the name are doubled for the SQL literal.
literal="${target//\'/\'\'}"

created=0
finished=0
cleanup() {
  # A half-made database would only stand in the way of the next attempt
  # ("File exists"): a file is removed, a server's database dropped by the
  # server that made it.
  [ "$finished" -eq 0 ] && [ "$created" -eq 1 ] || return 0
  if [ "$remote" -eq 0 ]; then
    rm -f "$target"
  elif ! printf 'DROP DATABASE;\n' | zabros_isql "$target" >/dev/null 2>&1; then
    echo "$(basename "$0"): $target was made but could not be dropped again; drop it before a new attempt" >&2
  fi
}
trap cleanup EXIT
# An interruption runs the clean-up too.
trap 'exit 130' INT TERM HUP

# A file path was free when looked at above, so a file there from now on is
# this run's; a server's database is this run's once its CREATE has worked
# (a CREATE refuses one that is already there, which then stays).
if [ "$remote" -eq 0 ]; then
  created=1
fi
printf "CREATE DATABASE '%s' DEFAULT CHARACTER SET WIN1252;\nCOMMIT;\n" "$literal" | zabros_isql
created=1
zabros_isql -i "$db_dir/schema.sql" "$target"
if [ "$demo" -eq 1 ]; then
  zabros_isql -i "$db_dir/demo-data.sql" "$target"
fi
finished=1
