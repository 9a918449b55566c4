# shellcheck shell=bash
# Shared by the database scripts (create, upgrade, grant-operator, backup,
# restore); sourced, never run.

# Embedded Firebird keeps its locks in /tmp/firebird, which only root and the
# firebird group may write; every process of one user must share one folder
# (the same one ./run and the programs use).
zabros_lock_folder() {
  if [ -z "${FIREBIRD_LOCK:-}" ] && ! [ -w /tmp/firebird ] && [ "$(id -u)" -ne 0 ]; then
    export FIREBIRD_LOCK="${XDG_RUNTIME_DIR:-$HOME/.cache}/zabros-firebird-lock"
    mkdir -p "$FIREBIRD_LOCK"
  fi
}

# Succeeds when NAME is a server connection string, "host:path" or
# "host/port:path", rather than a file path (a drive letter is a path).
zabros_is_remote() {
  [[ "$1" =~ ^[A-Za-z0-9._-]+(/[A-Za-z0-9_-]+)?:.+$ ]] && ! [[ "$1" =~ ^[A-Za-z]:[\\/] ]]
}

# isql over a UTF8 connection; -b stops at the first error and makes isql's
# exit status report it. Set ISQL to use another isql than isql-fb.
zabros_isql() {
  "${ISQL:-isql-fb}" -q -b -ch UTF8 "$@"
}

# The administrator's login: ISC_USER and ISC_PASSWORD, which isql and gbak
# read themselves. A server asks for them; an embedded file checks no
# password, and SYSDBA stands in when ISC_USER is unset.
zabros_admin_login() {
  if zabros_is_remote "$1"; then
    if [ -z "${ISC_USER:-}" ]; then
      echo "$(basename "$0"): set ISC_USER and ISC_PASSWORD to the administrator's login" >&2
      exit 2
    fi
  else
    export ISC_USER="${ISC_USER:-SYSDBA}"
  fi
}

# gbak, quiet unless it fails. Set GBAK to use another gbak than gbak.
zabros_gbak() {
  "${GBAK:-gbak}" "$@"
}
