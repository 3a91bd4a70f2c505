#!/usr/bin/env bash
# Replays the saved corpus of every fuzz target once: each input runs through its target under
# ASan and UBSan, and any crash, sanitizer report or hang fails the test.
# Usage: replay-corpus.sh FUZZ_BINARY_DIR CORPUS_DIR TARGET...
set -euo pipefail
bin="$1"
corpus="$2"
shift 2
# The targets keep their scratch files under TMPDIR; libFuzzer exits without cleaning up.
TMPDIR="$(mktemp -d)"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "$@"; do
  [ -x "$bin/$target" ] || { echo "missing fuzz target $bin/$target"; exit 1; }
  [ -d "$corpus/$target" ] || { echo "missing corpus $corpus/$target"; exit 1; }
  echo "== $target: $(find "$corpus/$target" -type f | wc -l) inputs"
  # Each file named on the command line runs once.
  find "$corpus/$target" -type f -print0 | xargs -0 "$bin/$target" -timeout=10 -rss_limit_mb=2048
done
