#!/usr/bin/env bash
# A first windowed start as a user sees it, on the X display this runs on (cli-tests.sh starts it
# under xvfb-run): the main window and the consent dialog appear, Escape on the dialog stores a
# decline, the window's close button quits with exit code 0 and nothing on stderr.
# Usage: windowed-start.sh <Corvanta> <scratch HOME>
set -u
app="$1"
export HOME="$2"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

settings="$HOME/.config/Corvanta/Corvanta.settings"
rm -f "$settings"

# Temporaries an earlier run left: one of a process that has ended and an old one of JUCE's
# settings writer go at start; one of a process that still runs (this script) stays.
data="$HOME/.config/Corvanta"
mkdir -p "$data"
fnv1a() {
  local s="$1" h=2166136261 i c
  for ((i = 0; i < ${#s}; i++)); do
    printf -v c '%d' "'${s:i:1}"
    h=$(( ((h ^ c) * 16777619) & 0xFFFFFFFF ))
  done
  printf '%08x' "$h"
}
machine=$(fnv1a "$(uname -n)")
true & ended=$!
wait "$ended"
stale="$data/.corvanta-${machine}$(printf '%08x' "$ended")-0000abcd.tmp"
live="$data/.corvanta-${machine}$(printf '%08x' "$$")-0000abce.tmp"
oldJuce="$data/Corvanta_temp1a2b3c4d.settings"
echo half > "$stale"
echo half > "$live"
echo half > "$oldJuce"
touch -d '2 days ago' "$oldJuce"

"$app" 2>"$HOME/windowed-err" &
pid=$!

# Both windows appear (the dialog is posted once the message loop runs). A search can die on an
# X error when some window it inspects goes away meanwhile, so it is repeated until it answers.
find_window() {
  local found=""
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$found"
}
main=$(find_window '^Corvanta$')
dialog=$(find_window '^Privacy$')
[ -n "$main" ] || fail "main window did not appear"
[ -n "$dialog" ] || fail "consent dialog did not appear"

if [ -n "$dialog" ]; then
  # On a loaded machine the first key can arrive before the dialog holds the keyboard focus:
  # send Escape again every second while the dialog is still there.
  for i in $(seq 200); do
    if [ $((i % 10)) -eq 1 ]; then
      xdotool windowfocus --sync "$dialog" key Escape 2>/dev/null
    fi
    xdotool search --onlyvisible --name '^Privacy$' >/dev/null || break
    sleep 0.1
  done
  xdotool search --onlyvisible --name '^Privacy$' >/dev/null && fail "Escape did not close the consent dialog"
  grep -q '<VALUE name="sentryConsent" val="0"/>' "$settings" || fail "declined consent not stored"
  grep -q '<VALUE name="sentryConsentAsked" val="1"/>' "$settings" || fail "answered flag not stored"
fi

if [ -n "$main" ]; then
  # The close button is the rightmost button of the window's own title bar.
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --sync $((X + WIDTH - 17)) $((Y + 13)) click 1
fi

for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the close button did not quit the program"
  kill "$pid"
fi
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "windowed start exit code $rc"
[ -e "$stale" ] && fail "the temporary of an ended process was not removed at start"
[ -e "$oldJuce" ] && fail "the old settings temporary was not removed at start"
[ -e "$live" ] || fail "the temporary of a running process was removed"
rm -f "$live"
# Construction runs the export target's change handler once, which stores the target it starts
# with (Tonverk without a stored pick).
pick=$(xmllint --xpath 'string(//VALUE[@name="exportDeviceLastUserPick"]/@val)' "$settings" 2>/dev/null)
[ "$pick" = "2" ] || fail "exportDeviceLastUserPick is '$pick', expected 2"
# Outside its stress modes the program writes nothing to stderr. A debug build of JUCE adds its
# banner and X protocol notices, and libjack reports a JACK server that is not running while the
# device list is scanned; anything else (a leak report, a failed assertion) is a fault.
unexpected=$(grep -v -e '^JUCE v' -e '^ERROR: X returned Bad' \
  -e '^Cannot connect to server socket err = ' -e '^Cannot connect to server request channel$' \
  -e '^jack server is not running or cannot be started$' \
  -e '^JackShmReadWritePtr::~JackShmReadWritePtr - Init not done for -1, skipping unlock$' "$HOME/windowed-err")
[ -z "$unexpected" ] || { echo "$unexpected"; fail "windowed start wrote to stderr"; }

exit "$failures"
