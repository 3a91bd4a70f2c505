#!/usr/bin/env bash
# Configures and builds Corvanta into ./build (incremental; uses ccache when present), or into
# ./build-clang with CC=clang CXX=clang++ (see build-folder.sh).
# With target names (e.g. Corvanta CorvantaPluginScan) only those and what they need are built;
# without, everything: the programs, every test, sanitizer, fuzz and benchmark program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source "$root/scripts/build-folder.sh"
# Cache hits across clones in other folders: hash paths relative to the checkout.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
if [ ! -f "$build_folder/CMakeCache.txt" ]; then
  cmake -S . -B "$build_folder" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
if [ $# -gt 0 ]; then
  cmake --build "$build_folder" --parallel "$(nproc)" --target "$@"
else
  cmake --build "$build_folder" --parallel "$(nproc)"
fi
