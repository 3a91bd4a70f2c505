#!/usr/bin/env bash
# Runs a command with ALSA's null PCM as the default output, through a private HOME whose
# .asoundrc says so; the machine's own ALSA set-up is not touched.
# Usage: with-null-alsa.sh <command> [args...]
set -u
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
printf 'pcm.!default {\n    type null\n}\n' >"$home/.asoundrc"
export HOME="$home"
export CORVANTA_ALSA_NULL_DEFAULT=1
"$@"
rc=$?
exit "$rc"
