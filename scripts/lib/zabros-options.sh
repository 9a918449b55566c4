# shellcheck shell=bash
# How every script in scripts/ answers its options; sourced, never run.
#
#   usage() { echo "usage: $(basename "$0") ..."; }   # to standard output
#   . "$here/lib/zabros-options.sh"
#   zabros_help usage "$@"                 # -h/--help: the usage, exit 0
#   ...
#   -*) zabros_refuse_option usage "$arg" ;;   # anything else: exit 2
#
# -h or --help anywhere among the arguments (before a lone "--") prints the
# usage on standard output and exits 0 before the script does anything else;
# an option the script does not know is refused on standard error with the
# usage and exit status 2.

# zabros_help USAGE_FUNCTION ARGUMENT...
zabros_help() {
  local usage_function="$1" arg
  shift
  for arg in "$@"; do
    case "$arg" in
      --) return 0 ;;
      -h|--help) "$usage_function"; exit 0 ;;
    esac
  done
}

# zabros_refuse_option USAGE_FUNCTION OPTION
zabros_refuse_option() {
  echo "$(basename "$0"): unknown option $2" >&2
  "$1" >&2
  exit 2
}

# zabros_usage_error USAGE_FUNCTION: wrong arguments, not an option.
zabros_usage_error() {
  "$1" >&2
  exit 2
}
