#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 600) on its own growing corpus, at most two at a
# time and one job each, starting from the saved corpus in tests/fuzz/corpus and with the
# target's dictionary in tests/fuzz/dict when it has one. New inputs land in
# build/fuzz-corpus/<target>; crashes in build/fuzz-artifacts/. Prints the run count per target.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_audio_file fuzz_elmulti fuzz_names fuzz_json fuzz_session_archive fuzz_sfz
                                     fuzz_exs fuzz_own_files)

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C "$root/build" -j2 corvanta_fuzz_targets

# Scratch files of the targets (libFuzzer exits without cleaning up).
TMPDIR="$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$root/build/fuzz-artifacts" "$root/build/fuzz-logs"

run_one() {
  local target="$1"
  local work="$root/build/fuzz-corpus/$target"
  mkdir -p "$work"
  local status=0
  local dict=()
  [ -f "$root/tests/fuzz/dict/$target.dict" ] && dict=(-dict="$root/tests/fuzz/dict/$target.dict")
  "$root/build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" \
      -print_final_stats=1 -artifact_prefix="$root/build/fuzz-artifacts/$target-" \
      "$work" "$root/tests/fuzz/corpus/$target" > "$root/build/fuzz-logs/$target.log" 2>&1 || status=$?
  echo "$target: exit $status, $(grep -m1 'stat::number_of_executed_units' "$root/build/fuzz-logs/$target.log" || echo 'no stats') (log build/fuzz-logs/$target.log)"
  return $status
}

# shellcheck source=/dev/null
source "$root/tests/fuzz/two-at-a-time.sh"
status=0
run_two_at_a_time run_one "${targets[@]}" || status=$?
exit $status
