#!/usr/bin/env bash
# Compositions as files: moves the stored compositions between databases as
# CSV, and lists how many units of each composed product the stock allows.
#
#   scripts/compositions.sh export DATABASE [PRODUCT...]
#   scripts/compositions.sh import DATABASE FILE [--dry-run]
#   scripts/compositions.sh buildable DATABASE
#
# export writes the stored (newest) version of every composition, or of the
# PRODUCTs named, to standard output, one row per item in item order:
#
#   CODIGO_ENTRADA,ORDEM,CODIGO,QUANTIDADE,VERSAO
#   7100,1,7101,2,3
#
# (the entry product, the item's order, the item, its quantity for one unit,
# the version exported). A PRODUCT without a composition is named on
# standard error and the exit status is 1.
#
# import reads such a file (UTF-8, a byte-order mark and CRLF line ends
# accepted, blank lines skipped, FILE "-" for standard input) and stores
# each entry product's items as its next version, all in one transaction:
# everything or nothing. The VERSAO column is the version in the database
# the file came from; the importing database numbers its own versions. An
# entry product whose stored composition already has exactly the file's
# items gets no new version. The file is refused, with every fault found
# and its line number, and nothing is written, when: the header is not the
# one above; a row has not five fields; a code, order or version is not a
# whole positive number; a product (entry or item) is not in PRODUTOS; a
# quantity is not a whole positive number; an item is its own entry
# product; a row repeats the order or the item of an earlier row of the same
# entry product, or carries another version than its first row; a product
# would contain itself through another composition (of the file or of the
# database). --dry-run checks everything and writes nothing.
#
# buildable prints, for every product with a composition, how many units the
# stock allows ("montáveis": the least, over its items, of the stock divided
# by the item's quantity, rounded down; 0 when an item is missing or short),
# in one statement:
#
#   CODIGO_ENTRADA,VERSAO,MONTAVEIS
#
# Each kit is counted alone: two kits that share a component both count the
# whole stock of it.
#
# DATABASE is a file path (embedded Firebird) or a server connection string,
# "host:path" or "host/port:path", logging in with ISC_USER and ISC_PASSWORD
# from the environment (SYSDBA when ISC_USER is unset on a file path). An
# operator's login (scripts/grant-operator.sh) may export, list and import.
# On failure prints the reason and exits with a non-zero status. Set ISQL to
# use another isql than isql-fb.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
db_dir="$here/../db"
# shellcheck source=lib/zabros-db.sh
. "$here/lib/zabros-db.sh"
# shellcheck source=lib/zabros-options.sh
. "$here/lib/zabros-options.sh"

me="$(basename "$0")"
header="CODIGO_ENTRADA,ORDEM,CODIGO,QUANTIDADE,VERSAO"
buildable_header="CODIGO_ENTRADA,VERSAO,MONTAVEIS"

usage() {
  echo "usage: $me export DATABASE [PRODUCT...]"
  echo "       $me import DATABASE FILE [--dry-run]"
  echo "       $me buildable DATABASE"
  echo "  DATABASE: a file path (embedded) or host[/port]:path (through a server)"
}

zabros_help usage "$@"
command=""
dry_run=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --dry-run) dry_run=1 ;;
    -) positional+=("$arg") ;;
    -*) zabros_refuse_option usage "$arg" ;;
    *)
      if [ -z "$command" ]; then command="$arg"; else positional+=("$arg"); fi
      ;;
  esac
done
case "$command" in
  export) [ ${#positional[@]} -ge 1 ] || zabros_usage_error usage ;;
  import) [ ${#positional[@]} -eq 2 ] || zabros_usage_error usage ;;
  buildable) [ ${#positional[@]} -eq 1 ] || zabros_usage_error usage ;;
  *) zabros_usage_error usage ;;
esac
if [ "$dry_run" -eq 1 ] && [ "$command" != import ]; then
  echo "$me: --dry-run is for import" >&2
  exit 2
fi
name="${positional[0]}"

zabros_lock_folder
zabros_admin_login "$name"
if ! zabros_is_remote "$name" && ! [ -f "$name" ]; then
  echo "$me: $name does not exist" >&2
  exit 1
fi

# Runs SQL from standard input against the database; prints the rows with
# isql's padding and blank lines taken away.
select_rows() {
  zabros_isql "$name" | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}

# A whole number that fits a Firebird INTEGER, from 1 up.
is_code() {
  [[ "$1" =~ ^[0-9]{1,10}$ ]] && [ "$((10#$1))" -ge 1 ] && [ "$((10#$1))" -le 2147483647 ]
}

do_export() {
  local products=("${positional[@]:1}") where="" chunk="" n=0 p
  for p in "${products[@]}"; do
    if ! is_code "$p"; then
      echo "$me: $p is not a product code" >&2
      exit 2
    fi
    chunk+="${chunk:+, }$((10#$p))"
    n=$((n + 1))
    # Firebird takes at most 1500 values in one IN list.
    if [ "$n" -eq 1000 ]; then
      where+="${where:+ OR }C.CODIGO_ENTRADA IN ($chunk)"
      chunk=""; n=0
    fi
  done
  [ -z "$chunk" ] || where+="${where:+ OR }C.CODIGO_ENTRADA IN ($chunk)"
  local rows
  rows="$(select_rows <<SQL
SET HEADING OFF;
SELECT C.CODIGO_ENTRADA || ',' || I.ORDEM || ',' || I.CODIGO || ',' || I.QUANTIDADE || ',' || COALESCE(C.VERSAO, '')
FROM COMPOSICOES C JOIN COMPOSICOES_ITENS I ON I.CODIGO_ENTRADA = C.CODIGO_ENTRADA
${where:+WHERE $where}
ORDER BY C.CODIGO_ENTRADA, I.ORDEM;
SQL
)"
  echo "$header"
  [ -z "$rows" ] || printf '%s\n' "$rows"
  local missing=0
  for p in "${products[@]}"; do
    if ! grep -q "^$((10#$p))," <<<"$rows"; then
      echo "$me: product $((10#$p)) has no composition" >&2
      missing=1
    fi
  done
  return "$missing"
}

do_buildable() {
  echo "$buildable_header"
  zabros_isql -i "$db_dir/compositions-buildable.sql" "$name" | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}

do_import() {
  local file="${positional[1]}"
  if [ "$file" != - ] && ! [ -f "$file" ]; then
    echo "$me: $file does not exist" >&2
    exit 1
  fi
  # Global, for the trap that removes it at exit.
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  if [ "$file" = - ]; then cat >"$work/file.csv"; else cat -- "$file" >"$work/file.csv"; fi

  # 1. The file by itself: its rows as "line entry order item quantity",
  #    its faults as "line<TAB>text".
  awk -v header="$header" -v rows="$work/rows" -v faults="$work/faults" '
    function whole(v) { return v ~ /^[0-9]+$/ && length(v) <= 10 && v + 0 >= 1 && v + 0 <= 2147483647 }
    function fault(text) { printf "%d\t%s\n", NR, text > faults }
    {
      sub(/\r$/, "")
      if (NR == 1) {
        sub(/^\357\273\277/, "")
        if ($0 != header) { fault("the header must be " header); bad_header = 1; exit }
        next
      }
      if ($0 ~ /^[ \t]*$/) next
      n = split($0, f, ",")
      if (n != 5) { fault("5 fields expected, found " n); next }
      for (i = 1; i <= 5; i++) { gsub(/^[ \t"]+|[ \t"]+$/, "", f[i]) }
      ok = 1
      if (!whole(f[1])) { fault("entry product \"" f[1] "\" is not a product code"); ok = 0 }
      if (!whole(f[2])) { fault("item order \"" f[2] "\" is not a whole positive number"); ok = 0 }
      if (!whole(f[3])) { fault("item \"" f[3] "\" is not a product code"); ok = 0 }
      if (!whole(f[4])) { fault("quantity \"" f[4] "\" is not a whole positive number"); ok = 0 }
      if (f[5] != "" && !whole(f[5])) { fault("version \"" f[5] "\" is not a whole positive number"); ok = 0 }
      if (!ok) next
      e = f[1] + 0; o = f[2] + 0; it = f[3] + 0; q = f[4] + 0; v = f[5]
      if (it == e) { fault("item " it " is its own entry product"); next }
      if ((e, o) in order_line) { fault("entry product " e " has item order " o " on line " order_line[e, o] " already"); next }
      if ((e, it) in item_line) { fault("entry product " e " has item " it " on line " item_line[e, it] " already"); next }
      if (e in version) {
        if (version[e] != v) { fault("entry product " e " has version " version[e] " on line " version_line[e] ", not " v); next }
      } else { version[e] = v; version_line[e] = NR }
      order_line[e, o] = NR; item_line[e, it] = NR
      print NR, e, o, it, q > rows
    }
  ' "$work/file.csv"
  touch "$work/rows" "$work/faults"

  if ! [ -s "$work/faults" ] || ! grep -q 'the header must be' "$work/faults"; then
    # 2. What the database holds of it: the products it names that exist,
    #    and every stored composition (for cycles and unchanged ones).
    {
      echo "SET HEADING OFF;"
      awk '{ print $2; print $4 }' "$work/rows" | sort -un |
        awk '{ codes = codes (n ? ", " : "") $1; n++
               if (n == 1000) { print "SELECT '\''P '\'' || CODIGO FROM PRODUTOS WHERE CODIGO IN (" codes ");"; codes = ""; n = 0 } }
             END { if (n) print "SELECT '\''P '\'' || CODIGO FROM PRODUTOS WHERE CODIGO IN (" codes ");" }'
      echo "SELECT 'C ' || CODIGO_ENTRADA || ' ' || ORDEM || ' ' || CODIGO || ' ' || QUANTIDADE FROM COMPOSICOES_ITENS;"
    } >"$work/read.sql"
    select_rows <"$work/read.sql" >"$work/database"

    # 3. Products not in the register, products that would contain
    #    themselves, and the entry products the file changes.
    awk -v faults="$work/faults" -v changed="$work/changed" '
      function fault(line, text) { printf "%d\t%s\n", line, text >> faults }
      FILENAME == ARGV[1] {
        if ($1 == "P") known[$2] = 1
        else if ($1 == "C") { stored[$2] = stored[$2] " " $3 ":" $4 ":" $5; edge_db[$2, ++db_n[$2]] = $4 }
        next
      }
      {
        line = $1; e = $2
        if (!(e in known) && !(e in told)) { fault(line, "entry product " e " is not in PRODUTOS"); told[e] = 1 }
        if (!($4 in known)) fault(line, "item " $4 " is not in PRODUTOS")
        in_file[e] = 1; rows_of[e] = rows_of[e] " " $3 ":" $4 ":" $5
        edge[e, ++n[e]] = $4; edge_line[e, n[e]] = line
        if (!(e in first_line)) { first_line[e] = line; entries[++entry_n] = e }
      }
      END {
        # The graph the import would leave: the file'"'"'s compositions, and
        # the stored ones of the products the file does not name.
        for (k in db_n) if (!(k in in_file)) { n[k] = db_n[k]; for (i = 1; i <= db_n[k]; i++) { edge[k, i] = edge_db[k, i]; edge_line[k, i] = 0 } }
        # Depth first from every entry product of the file; an edge back to
        # a product on the path closes a loop, told at the file line of the
        # loop'"'"'s first edge that the file adds.
        for (s = 1; s <= entry_n; s++) {
          root = entries[s]
          if (state[root] == 2) continue
          depth = 1; path[1] = root; next_edge[1] = 1; state[root] = 1
          while (depth > 0) {
            u = path[depth]; i = next_edge[depth]
            if (i > n[u]) { state[u] = 2; depth--; continue }
            next_edge[depth] = i + 1
            w = edge[u, i]; via[depth] = i
            if (state[w] == 1) {
              for (d = 1; path[d] != w; d++) ;
              loop = w; at = 0
              for (k = d; k <= depth; k++) {
                loop = loop " > " edge[path[k], via[k]]
                if (!at && edge_line[path[k], via[k]]) at = edge_line[path[k], via[k]]
              }
              if (at) fault(at, "product " w " would contain itself: " loop)
            } else if (state[w] != 2 && w in n) {
              depth++; path[depth] = w; next_edge[depth] = 1; state[w] = 1
            }
          }
        }
        for (s = 1; s <= entry_n; s++) {
          e = entries[s]
          # Rows in file order against rows in item order: compare sorted.
          a = sorted(rows_of[e]); b = sorted(stored[e])
          print e, (a == b ? "same" : "new") > changed
        }
      }
      function sorted(list,    parts, m, i, j, t, out) {
        m = split(list, parts, " ")
        for (i = 2; i <= m; i++) { t = parts[i]; for (j = i - 1; j >= 1 && (parts[j] + 0 > t + 0); j--) parts[j + 1] = parts[j]; parts[j + 1] = t }
        out = ""; for (i = 1; i <= m; i++) out = out " " parts[i]
        return out
      }
    ' "$work/database" "$work/rows"
  fi

  if [ -s "$work/faults" ]; then
    sort -n -s -k1,1 "$work/faults" | awk -F '\t' -v f="$file" '{ print f ":" $1 ": " $2 }' >&2
    echo "$me: nothing imported" >&2
    exit 1
  fi

  local new same
  new="$(awk '$2 == "new"' "$work/changed" | wc -l)"
  same="$(awk '$2 == "same"' "$work/changed" | wc -l)"
  if [ "$dry_run" -eq 1 ]; then
    echo "$me: $new compositions would be stored as new versions, $same unchanged; nothing written (--dry-run)"
    return 0
  fi
  if [ "$new" -ge 500 ]; then
    # About 5 ms a composition of 20 items: say what the wait is for.
    echo "$me: storing $new compositions in one transaction..." >&2
  fi
  if [ "$new" -gt 0 ]; then
    # 4. One transaction: isql stops at the first error (-b) and leaves
    #    without committing, so nothing of a failed import stays.
    {
      awk -v changed="$work/changed" '
        BEGIN { while ((getline l < changed) > 0) { split(l, p, " "); if (p[2] == "new") take[p[1]] = 1 } }
        ($2 in take) { items[$2] = items[$2] sprintf("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES (%d, %d, %d, %d);\n", $2, $3, $4, $5)
                       if (!($2 in seen)) { seen[$2] = 1; order[++k] = $2 } }
        END {
          for (i = 1; i <= k; i++) {
            e = order[i]
            printf "DELETE FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = %d;\n", e
            printf "DELETE FROM COMPOSICOES WHERE CODIGO_ENTRADA = %d;\n", e
            printf "INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR, VERSAO) VALUES (%d, CURRENT_TIMESTAMP, CURRENT_USER, (SELECT COALESCE(MAX(VERSAO), 0) + 1 FROM COMPOSICOES_VERSOES WHERE CODIGO_ENTRADA = %d));\n", e, e
            printf "%s", items[e]
            printf "INSERT INTO COMPOSICOES_VERSOES (CODIGO_ENTRADA, VERSAO, CRIADA_EM, CRIADA_POR) SELECT CODIGO_ENTRADA, VERSAO, ALTERADO_EM, ALTERADO_POR FROM COMPOSICOES WHERE CODIGO_ENTRADA = %d;\n", e
            printf "INSERT INTO COMPOSICOES_VERSOES_ITENS (CODIGO_ENTRADA, VERSAO, ORDEM, CODIGO, QUANTIDADE) SELECT I.CODIGO_ENTRADA, C.VERSAO, I.ORDEM, I.CODIGO, I.QUANTIDADE FROM COMPOSICOES_ITENS I JOIN COMPOSICOES C ON C.CODIGO_ENTRADA = I.CODIGO_ENTRADA WHERE I.CODIGO_ENTRADA = %d;\n", e
          }
          print "COMMIT;"
        }
      ' "$work/rows"
    } >"$work/write.sql"
    zabros_isql "$name" <"$work/write.sql" >/dev/null
  fi
  echo "$me: $new compositions stored as new versions, $same unchanged"
}

case "$command" in
  export) do_export ;;
  import) do_import ;;
  buildable) do_buildable ;;
esac
