#!/usr/bin/env bash
# The playback stress mode against a working device: 20 rounds, exit 0, and its result line.
# libjack may write its own lines to stderr, so the result line is matched whole.
# Usage: stress-cli.sh <Corvanta>
set -u
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"

"$app" --stress-playback-engine 2>"$home/err"
rc=$?
cat "$home/err"
grep -qx "Corvanta --stress-playback-engine: exit $rc" "$home/err" || { echo "FAIL: no result line for exit $rc"; exit 1; }
[ "$rc" -eq 0 ] || { echo "FAIL: stress mode exit code $rc with a device present"; exit 1; }
echo "stress mode: 20 rounds against the device"
