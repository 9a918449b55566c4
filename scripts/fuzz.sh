#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     e.g. scripts/fuzz.sh 3600 xml_packet
# The default is the short pass that ./run test also makes. A crash leaves its
# input in build-fuzz/artifacts/ and the script fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/zabros-options.sh
. "$here/scripts/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") [SECONDS_PER_TARGET] [TARGET...]"
  echo "  builds the fuzz targets (build-fuzz/) and runs each for SECONDS_PER_TARGET (10 by default)"
  echo "  on its seeds; a crash leaves its input in build-fuzz/artifacts/ and fails"
}

zabros_help usage "$@"
for arg in "$@"; do
  case "$arg" in
    -*) zabros_refuse_option usage "$arg" ;;
  esac
done
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "$(basename "$0"): $1 is not a number of seconds" >&2
  zabros_usage_error usage
fi
seconds="${1:-10}"
shift || true
build="$here/build-fuzz"
cmake --preset fuzz -S "$here" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f" | sed 's/^fuzz_//')")
  done
fi
status=0
for t in "${targets[@]}"; do
  "$here/scripts/fuzz-one.sh" "$build" "$t" "$seconds" || status=1
done
exit $status
