#!/usr/bin/env bash
# Configures and builds Corvanta into ./build (incremental; uses ccache when present).
# With target names (e.g. Corvanta CorvantaPluginScan) only those and what they need are built;
# without, everything: the programs, every test, sanitizer, fuzz and benchmark program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Cache hits across clones in other folders: hash paths relative to the checkout.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
if [ $# -gt 0 ]; then
  cmake --build build --parallel "$(nproc)" --target "$@"
else
  cmake --build build --parallel "$(nproc)"
fi
