#!/usr/bin/env bash
# The two programs' non-interactive command lines, run as a user would, with HOME in a scratch
# folder so that no run touches the real settings.
# Usage: cli-tests.sh <Corvanta> <CorvantaPluginScan>
set -u
app="$1"
helper="$2"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Playback stress mode: its line on stderr, and its result as exit code (4 without a sound card).
"$app" --stress-playback-engine 2>"$home/err"
rc=$?
cat "$home/err"
grep -qx "Corvanta --stress-playback-engine: exit $rc" "$home/err" || fail "stress line does not match exit code $rc"
[ "$rc" -eq 0 ] || [ "$rc" -eq 4 ] || fail "stress mode exit code $rc"

# Plugin-scan mode: a quoted path with a space arrives whole; the process exits 0 and the result
# file has CRLF line ends.
"$app" --scan-plugin "\"$home/a b/X.vst3\"" --scan-output "$home/scan result.txt" 2>/dev/null
rc=$?
[ "$rc" -eq 0 ] || fail "scan mode exit code $rc"
printf 'status=fail\r\nreason=no-matching-format' | cmp -s - "$home/scan result.txt" || fail "scan result file"

# A file-size limit (ulimit -f) makes the result file's write fail: each program ends on its own
# (not by SIGXFSZ), the old result file stays whole and no temporary is left beside it.
mkdir -p "$home/limited"
for program in "$app" "$helper"; do
  printf 'old result' > "$home/limited/result.txt"
  (ulimit -f 0; exec "$program" --scan-plugin "$home/a b/X.vst3" --scan-output "$home/limited/result.txt") 2>/dev/null
  rc=$?
  [ "$rc" -lt 128 ] || fail "$(basename "$program") under ulimit -f was ended by signal $((rc - 128))"
  [ "$(cat "$home/limited/result.txt")" = "old result" ] || fail "$(basename "$program") under ulimit -f changed the result file"
  [ "$(ls -A "$home/limited")" = "result.txt" ] || fail "$(basename "$program") under ulimit -f left: $(ls -A "$home/limited")"
done

# Runtime-host mode with a CLAP file that cannot be probed: no instrument, exit 1, the reason in
# the state file.
"$app" --runtime-host-plugin "$home/Synth.clap" --runtime-host-state "$home/state.txt" 2>/dev/null
rc=$?
[ "$rc" -eq 1 ] || fail "runtime-host mode exit code $rc"
grep -q "^reason=no-types-found" "$home/state.txt" || fail "runtime-host state file"

# The legacy clean-up ran once and left its marker in the data folder.
[ -f "$home/.config/Corvanta/.legacy-desktop-cleanup-done" ] || fail "clean-up marker missing"

# Editor undo stress mode (needs a display): the window is built and hidden, the result line
# printed, and the process quits with that result even though the consent prompt was posted.
if command -v xvfb-run >/dev/null 2>&1; then
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$app" --stress-editor-undo 2>"$home/err"
  rc=$?
  grep -v BadAtom "$home/err"
  [ "$rc" -eq 0 ] || fail "undo stress mode exit code $rc"
  grep -qx "Corvanta --stress-editor-undo: OK (exit 0)" "$home/err" || fail "undo stress result line"
  grep -qx "runEditorUndoRedoStressTest: finished OK (120 rounds, 2 samples)." "$home/err" || fail "undo stress log line"
fi

# A first windowed start: main window, consent dialog answered with Escape, close button quits.
if command -v xvfb-run >/dev/null 2>&1; then
  if command -v xdotool >/dev/null 2>&1; then
    timeout 180 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$(dirname "$0")/windowed-start.sh" "$app" "$home" \
      || fail "windowed start"
  else
    fail "xdotool is missing (scripts/install-deps.sh installs it)"
  fi
fi

# The helper without arguments: two usage lines on stdout, exit 2.
"$helper" >"$home/out" 2>"$home/err"
rc=$?
[ "$rc" -eq 2 ] || fail "helper exit code $rc"
[ "$(wc -l <"$home/out")" -eq 2 ] && grep -q "^Usage: CorvantaPluginScan" "$home/out" || fail "helper usage lines"

[ "$failures" -eq 0 ] && echo "all command-line checks passed"
exit "$failures"
