#!/usr/bin/env bash
# Installs what Corvanta needs, builds it and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# Only the two programs: the tests and benchmarks are built by run-tests.sh.
bash "$root/scripts/build.sh" Corvanta CorvantaPluginScan
source "$root/scripts/build-folder.sh"
exec "$root/$build_folder/programs/Corvanta" "$@"
