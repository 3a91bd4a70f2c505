#!/usr/bin/env bash
# Runs every fuzz target for SECONDS on a copy of its saved corpus (with its dictionary), two at
# a time; any crash, sanitizer report or hang fails. New inputs are thrown away.
# Usage: smoke.sh FUZZ_BINARY_DIR FUZZ_SOURCE_DIR SECONDS TARGET...
set -euo pipefail
bin="$1"
src="$2"
seconds="$3"
shift 3
TMPDIR="$(mktemp -d)"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
  local target="$1"
  local work="$TMPDIR/corpus-$target"
  mkdir -p "$work"
  local dict=()
  [ -f "$src/dict/$target.dict" ] && dict=(-dict="$src/dict/$target.dict")
  local status=0
  "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" \
      -artifact_prefix="$TMPDIR/$target-" "$work" "$src/corpus/$target" > "$TMPDIR/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $target failed (exit $status)"
    tail -n 60 "$TMPDIR/$target.log"
  else
    echo "== $target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$TMPDIR/$target.log" || echo 'ran')"
  fi
  return $status
}

for target in "$@"; do
  [ -x "$bin/$target" ] || { echo "missing fuzz target $bin/$target"; exit 1; }
done
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/two-at-a-time.sh"
status=0
run_two_at_a_time run_one "$@" || status=$?
exit $status
