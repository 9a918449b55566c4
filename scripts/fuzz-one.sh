#!/usr/bin/env bash
# Runs one libFuzzer target of a fuzz build for a fixed time on its committed
# seeds (new inputs go to a scratch corpus in the build folder).
#   scripts/fuzz-one.sh BUILD_DIR TARGET SECONDS
# Exits 77 (skipped) when the fuzz build has not been made.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/zabros-options.sh
. "$here/scripts/lib/zabros-options.sh"

usage() {
  echo "usage: $(basename "$0") BUILD_DIR TARGET SECONDS"
  echo "  runs the fuzz target TARGET of the fuzz build BUILD_DIR for SECONDS on its seeds"
}

zabros_help usage "$@"
for arg in "$@"; do
  case "$arg" in
    -*) zabros_refuse_option usage "$arg" ;;
  esac
done
if [ $# -ne 3 ] || ! [[ "$3" =~ ^[0-9]+$ ]]; then zabros_usage_error usage; fi
build="$1"; target="$2"; seconds="$3"
binary="$build/tests/fuzz/fuzz_$target"
if ! [ -x "$binary" ]; then
  echo "no fuzz build at $build (cmake --preset fuzz && cmake --build --preset fuzz)"
  exit 77
fi
seeds="$here/tests/fuzz/corpus/$target"
scratch="$build/corpus/$target"
mkdir -p "$scratch" "$build/artifacts"
log="$build/artifacts/fuzz_$target.log"
if "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
     -artifact_prefix="$build/artifacts/fuzz_$target-" "$scratch" "$seeds" >"$log" 2>&1; then
  runs=$(grep -oE '#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  echo "fuzz_$target: ${runs:-0} runs in ${seconds}s, no crash"
else
  echo "fuzz_$target: FAILED"
  tail -n 40 "$log"
  exit 1
fi
