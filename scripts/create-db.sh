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
isql="${ISQL:-isql-fb}"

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

# Embedded Firebird keeps its locks in /tmp/firebird, which only root and the
# firebird group may write; every process of one user must share one folder
# (the same one ./run and the programs use).
if [ -z "${FIREBIRD_LOCK:-}" ] && ! [ -w /tmp/firebird ] && [ "$(id -u)" -ne 0 ]; then
  export FIREBIRD_LOCK="${XDG_RUNTIME_DIR:-$HOME/.cache}/zabros-firebird-lock"
  mkdir -p "$FIREBIRD_LOCK"
fi

remote=0
if [[ "$name" =~ ^[A-Za-z0-9._-]+(/[A-Za-z0-9_-]+)?:.+$ ]] && ! [[ "$name" =~ ^[A-Za-z]:[\\/] ]]; then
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

run_isql() {
  # -b stops at the first error and makes isql's exit status report it.
  "$isql" -q -b -ch UTF8 "$@"
}

printf "CREATE DATABASE '%s' DEFAULT CHARACTER SET WIN1252;\nCOMMIT;\n" "$literal" | run_isql
created=1
run_isql -i "$db_dir/schema.sql" "$target"
if [ "$demo" -eq 1 ]; then
  run_isql -i "$db_dir/demo-data.sql" "$target"
fi
finished=1
