#!/usr/bin/env bash
# Installs what Corvanta needs, builds it and runs every test (GUI tests under xvfb-run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
cd "$root/build"
# The JACK tests play through a real-time dummy device paced like hardware: a period the machine
# delays is lost exactly as on a sound card. They run on their own, first, and get a second try.
ctest --output-on-failure --label-regex jack --repeat until-pass:2 "$@"
# Everything else runs beside each other (GUI tests under Xvfb) with every core busy, once: a test
# that passes only on a second try has a timing fault, in the test or in the program.
ctest --output-on-failure --parallel "$(nproc)" --label-exclude jack "$@"
