#!/usr/bin/env bash
# Installs what Corvanta needs, builds it and runs every test (GUI tests under xvfb-run). With
# CC=clang CXX=clang++ it builds and tests with clang, in build-clang/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

# JACK keeps its server registry and a metadata database in /dev/shm. A JACK program killed while it
# held that database's lock (a crashed or killed run, on this machine or an earlier one, or the JACK
# test that kills its server) leaves every later JACK client, and so every window that opens an audio
# device, waiting for ever. Where the system allows it (root, mount namespaces) each ctest run below
# gets a /dev/shm of its own.
own_shm() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare -m true 2>/dev/null; then
    unshare -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

source "$root/scripts/build-folder.sh"
cd "$root/$build_folder"
# The JACK tests play through a real-time dummy device paced like hardware: a period the machine
# delays is lost exactly as on a sound card. They run on their own, first, and get a second try.
own_shm ctest --output-on-failure --label-regex jack --repeat until-pass:2 "$@"
# Everything else runs beside each other (GUI tests under Xvfb) with every core busy, once: a test
# that passes only on a second try has a timing fault, in the test or in the program.
own_shm ctest --output-on-failure --parallel "$(nproc)" --label-exclude jack "$@"
