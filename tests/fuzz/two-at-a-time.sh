# Sourced by the fuzz scripts. run_two_at_a_time FUNCTION TARGET... calls FUNCTION TARGET for
# every target, at most two at once; returns 1 when any call failed.
run_two_at_a_time() {
  local run="$1"
  shift
  local failed=0 running=0 target
  for target in "$@"; do
    "$run" "$target" &
    running=$((running + 1))
    if [ "$running" -ge 2 ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return $failed
}
