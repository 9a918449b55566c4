#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# The default is a short pass (as ./run test does); give a larger number for
# a long run, e.g. scripts/fuzz.sh 3600. New inputs go to a scratch corpus
# in the build folder, so the committed seeds stay small; a crash leaves its
# input in build-fuzz/artifacts/ and the script fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
shift || true
build="$here/build-fuzz"
cmake --preset fuzz -S "$here" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for f in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi

mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  seeds="$here/tests/fuzz/corpus/${t#fuzz_}"
  scratch="$build/corpus/${t#fuzz_}"
  mkdir -p "$scratch"
  log="$build/artifacts/$t.log"
  if "$build/tests/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$build/artifacts/$t-" "$scratch" "$seeds" >"$log" 2>&1; then
    runs=$(grep -oE '#[0-9]+' "$log" | tail -n 1 | tr -d '#')
    echo "fuzz $t: ${runs:-0} runs in ${seconds}s, no crash"
  else
    echo "fuzz $t: FAILED (see $log)"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
