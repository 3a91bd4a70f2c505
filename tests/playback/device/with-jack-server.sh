#!/usr/bin/env bash
# Runs a command against a private JACK server (dummy backend, 48 kHz, 256-frame periods, or
# CORVANTA_JACK_RATE and CORVANTA_JACK_PERIOD): a real audio device, paced like hardware, that
# touches no server or sound card of the machine. The server runs synchronously with a generous
# client time-out, so a busy machine (other test programs beside this one) delays its cycles
# instead of dropping a late client's output.
# Usage: with-jack-server.sh <command> [args...]
# Exits 77 (CTest's "skipped") when jackd is missing or does not come up.
set -u
# JACK keeps its server registry and a metadata database in /dev/shm. A server or client killed while
# it held that database's lock (one of these tests kills its server on purpose) leaves every later
# JACK program of the machine waiting for ever. Where the system allows it (root, mount namespaces)
# each run gets a /dev/shm of its own, gone with it.
if [ -z "${CORVANTA_JACK_OWN_SHM:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 \
   && unshare -m true 2>/dev/null; then
  exec env CORVANTA_JACK_OWN_SHM=1 unshare -m bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' \
    "${BASH_SOURCE[0]}" "$@"
fi
if ! command -v jackd >/dev/null 2>&1 || ! command -v jack_wait >/dev/null 2>&1; then
  echo "SKIP: jackd is not installed (Debian packages jackd2, libjack-jackd2-dev)"
  exit 77
fi

# A JACK client's socket is named after the client, not the server, so two programs whose clients
# share a name ("Corvanta", "JuceJackDummy", "jack_rec") collide even on separate servers: one run
# at a time on this machine.
exec 9>"${TMPDIR:-/tmp}/corvanta-jack-tests.lock"
flock 9

name="corvanta-test-$$"
log="$(mktemp)"
jackd -n "$name" --no-realtime --sync --timeout 5000 -d dummy -r "${CORVANTA_JACK_RATE:-48000}" -p "${CORVANTA_JACK_PERIOD:-256}" >"$log" 2>&1 &
server=$!
stop_server() {
  kill "$server" 2>/dev/null
  # A client killed in the middle of a synchronous cycle (the isolated host's helper, which the
  # program ends by a signal) keeps the server from stopping for a long time. With a /dev/shm of
  # its own nothing the server leaves behind outlives this run, so it is killed after a grace.
  if [ -n "${CORVANTA_JACK_OWN_SHM:-}" ]; then
    for _ in $(seq 50); do
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$server" 2>/dev/null
  fi
  wait "$server" 2>/dev/null
  rm -f "$log"
}
trap stop_server EXIT

export JACK_DEFAULT_SERVER="$name"
# Tests that stop the server under a running client kill it by this id.
export CORVANTA_JACK_SERVER_PID="$server"
if ! jack_wait -w -t 10 >/dev/null 2>&1; then
  echo "SKIP: the private JACK server did not start:"
  cat "$log"
  exit 77
fi

# The server answers before its dummy driver has registered the system ports; a device opened in
# that gap finds no outputs. Wait for the playback ports first.
for _ in $(seq 100); do
  jack_lsp 2>/dev/null | grep -q '^system:playback_2$' && break
  sleep 0.1
done
if ! jack_lsp 2>/dev/null | grep -q '^system:playback_2$'; then
  echo "SKIP: the private JACK server shows no playback ports:"
  cat "$log"
  exit 77
fi

"$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "--- JACK server log ---"
  cat "$log"
fi
exit "$rc"
