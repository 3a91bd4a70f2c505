#!/usr/bin/env bash
# Cold build and test time on the cores this script is given, phase by phase.
#
# Configures this checkout into a fresh build folder, builds it one phase at a time (configure,
# JUCE, project libraries, bench, tests) and runs the tests the way scripts/run-tests.sh does,
# with as many jobs as cores. Prints the wall time and the CPU time (user + system) of each phase.
#
#   taskset -c 0,1 scripts/build-time.sh          # two cores, like a small CI machine
#   scripts/build-time.sh --cores 0,1             # the same: the script pins itself
#
# Options:
#   --cores LIST      run pinned to these CPUs (taskset list); default: the cores given to it
#   --build-dir DIR   build folder (default build-time); an existing one is removed first
#   --ccache fresh    compile through ccache with a new, empty cache (CI's first run) instead of
#                     with ccache off; the cache lands in DIR/ccache
#   --touch FILE      afterwards, touch FILE (e.g. loop/LoopEngine.cpp) and time the rebuild
#   --no-tests        build only, run no tests
#   --no-bench        leave the benchmark program out
# The package installation of scripts/install-deps.sh is not part of the figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

cores="" build_dir="build-time" ccache_mode="off" touch_file="" run_tests=1 bench=ON
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --ccache) ccache_mode="$2"; shift 2 ;;
    --touch) touch_file="$2"; shift 2 ;;
    --no-tests) run_tests=0; shift ;;
    --no-bench) bench=OFF; shift ;;
    -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [ -n "$cores" ]; then
  exec taskset -c "$cores" bash "${BASH_SOURCE[0]}" --build-dir "$build_dir" --ccache "$ccache_mode" \
    ${touch_file:+--touch "$touch_file"} $([ $run_tests = 0 ] && echo --no-tests) $([ $bench = OFF ] && echo --no-bench)
fi

cd "$root"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
jobs="$(nproc)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
case "$ccache_mode" in
  off) export CCACHE_DISABLE=1 ;;
  fresh) export CCACHE_DIR="$build_dir/ccache" CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"; unset CCACHE_DISABLE ;;
  *) echo "--ccache takes off or fresh" >&2; exit 2 ;;
esac
rm -rf "$build_dir"
mkdir -p "$build_dir"
report="$build_dir/build-time.txt"
: > "$report"
failed=""

# Runs a command; appends "<phase> <wall s> <cpu s>" to the report.
phase() {
  local name="$1"; shift
  local t0 t1 times
  times="$(mktemp)"
  t0="$(date +%s.%N)"
  # A failing step is reported, and the phases after it still run (ninja -k 0), so one broken file
  # does not cost the whole measurement.
  /usr/bin/time -f "%U %S" -o "$times" "$@" || { echo "!! $name: failed (exit $?), see the logs in $build_dir"; failed="$failed $name"; }
  t1="$(date +%s.%N)"
  read -r user sys < <(tail -n 1 "$times")
  rm -f "$times"
  awk -v n="$name" -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" 'BEGIN { printf "%s %.1f %.1f\n", n, b - a, u + s }' >> "$report"
}

has_target() { ninja -C "$build_dir" -t targets all 2>/dev/null | grep "^$1:" > /dev/null; }

echo "== $(date -u +%H:%M:%S) configure ($jobs cores: $(taskset -pc $$ | sed 's/.*: //'), ccache $ccache_mode)"
phase configure cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_BUILD_BENCH=$bench > "$build_dir/configure.log"

juce_targets=()
for t in corvanta_juce CorvantaTestSynth; do has_target "$t" && juce_targets+=("$t"); done
echo "== $(date -u +%H:%M:%S) JUCE: ${juce_targets[*]}"
phase juce ninja -C "$build_dir" -k 0 -j "$jobs" "${juce_targets[@]}" > "$build_dir/build-juce.log"

echo "== $(date -u +%H:%M:%S) project libraries and programs"
phase libraries ninja -C "$build_dir" -k 0 -j "$jobs" corvanta_libraries > "$build_dir/build-libraries.log"

if [ $bench = ON ]; then
  echo "== $(date -u +%H:%M:%S) bench"
  phase bench ninja -C "$build_dir" -k 0 -j "$jobs" corvanta_bench > "$build_dir/build-bench.log"
fi

echo "== $(date -u +%H:%M:%S) tests (test programs, fixtures, fuzz targets)"
phase tests ninja -C "$build_dir" -k 0 -j "$jobs" > "$build_dir/build-tests.log"

if [ $run_tests = 1 ]; then
  echo "== $(date -u +%H:%M:%S) running the tests"
  # As scripts/run-tests.sh: the JACK tests alone first, with a second try (a real-time device can
  # lose a period under load), then the rest in parallel, once.
  phase test-run bash -c "cd '$build_dir' && { ctest --output-on-failure --label-regex jack --repeat until-pass:2 > test-jack.log 2>&1; a=\$?; \
    ctest --output-on-failure --parallel $jobs --label-exclude jack > test-rest.log 2>&1; b=\$?; \
    tail -n 3 test-jack.log; tail -n 3 test-rest.log; [ \$a = 0 ] && [ \$b = 0 ]; }"
fi

if [ -n "$touch_file" ]; then
  echo "== $(date -u +%H:%M:%S) rebuild after touching $touch_file"
  touch "$root/$touch_file"
  phase "rebuild-after-touch" ninja -C "$build_dir" -k 0 -j "$jobs" > "$build_dir/build-touch.log"
fi

# The report, phases in the order they are named elsewhere.
echo
awk -v jobs="$jobs" '
  { wall[$1] = $2; cpu[$1] = $3 }
  END {
    printf "%-22s %10s %10s\n", "phase", "wall min", "CPU min"
    n = split("configure juce libraries tests bench test-run", order, " ")
    for (i = 1; i <= n; i++) {
      p = order[i]
      if (!(p in wall)) continue
      printf "%-22s %10.1f %10.1f\n", p, wall[p] / 60, cpu[p] / 60
      tw += wall[p]; tc += cpu[p]
    }
    printf "%-22s %10.1f %10.1f\n", "total", tw / 60, tc / 60
    if ("rebuild-after-touch" in wall)
      printf "%-22s %10.1f %10.1f  (seconds)\n", "rebuild after touch", wall["rebuild-after-touch"], cpu["rebuild-after-touch"]
    printf "(%d cores)\n", jobs
  }' "$report"
echo "raw seconds: $report; build steps: $(grep -vc '^#' "$build_dir/.ninja_log")"
if [ -n "$failed" ]; then
  echo "failed phases:$failed"
  exit 1
fi
