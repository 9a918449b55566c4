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

usage() {
  echo "usage: $(basename "$0") NAME [--demo]" >&2
  echo "  NAME: a file path (embedded) or host[/port]:path (through a server)" >&2
}

name=""
demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "$(basename "$0"): unknown option $arg" >&2; usage; exit 2 ;;
    *)
      if [ -n "$name" ]; then usage; exit 2; fi
      name="$arg"
      ;;
  esac
done
if [ -z "$name" ]; then usage; exit 2; fi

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
  # A half-made file would only stand in the way of the next attempt.
  if [ "$finished" -eq 0 ] && [ "$created" -eq 1 ] && [ "$remote" -eq 0 ]; then
    rm -f "$target"
  fi
}
trap cleanup EXIT

printf "CREATE DATABASE '%s' DEFAULT CHARACTER SET WIN1252;\nCOMMIT;\n" "$literal" | zabros_isql
created=1
zabros_isql -i "$db_dir/schema.sql" "$target"
if [ "$demo" -eq 1 ]; then
  zabros_isql -i "$db_dir/demo-data.sql" "$target"
fi
finished=1
