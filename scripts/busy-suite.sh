#!/usr/bin/env bash
# The whole suite on a busy machine: ctest with three tests per core beside
# two busy loops per core, several runs in a row. Each run prints whether it
# passed, the load average, and every failing test with its output. Tests
# that wait for a fixed time instead of their event show up here.
#   busy-suite.sh [RUNS]    (default 10) on an existing build (VESK_BUILD_DIR, default build/)
# Exits 0 only when every run passed; the whole logs stay in <build>/busy-suite/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
runs=${1:-10}
case $runs in '' | *[!0-9]*) echo "usage: $0 [RUNS]" >&2; exit 2 ;; esac
build=$(cd "${VESK_BUILD_DIR:-build}" 2>/dev/null && pwd) || build=
if [ -z "$build" ] || [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no test build in ${VESK_BUILD_DIR:-build}/: build first (scripts/test.sh does)" >&2
  exit 2
fi
cores=$(nproc)
logs=$build/busy-suite
mkdir -p "$logs"

busy=()
suite=
pgdir=$(mktemp -d /tmp/vesk-pg.XXXXXX)
cleanup() {
  # ctest runs in a session of its own, so that an interrupted run ends
  # every test it started, not only ctest.
  if [ -n "$suite" ]; then
    kill -TERM -- "-$suite" 2>/dev/null || true
    wait "$suite" 2>/dev/null || true
    kill -KILL -- "-$suite" 2>/dev/null || true
  fi
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${busy[@]}"; do wait "$p" 2>/dev/null || true; done
  bash "$top/scripts/pg-cluster.sh" stop "$pgdir"
  rm -rf "$pgdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

VESK_TEST_PG=$(bash "$top/scripts/pg-cluster.sh" start "$pgdir")
export VESK_TEST_PG

for _ in $(seq 1 $((2 * cores))); do
  sh -c 'while :; do :; done' &
  busy+=("$!")
done
echo "$((2 * cores)) busy loops on $cores cores; ctest -j $((3 * cores)); $runs runs"

# The output ctest printed for one test: its result line and what follows up
# to the next test's start or result.
test_output() {
  awk -v name="$2" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { on = ($4 == name) }
    /^ *Start +[0-9]+: / { on = 0 }
    /^[0-9]+% tests passed/ { on = 0 }
    on' "$1"
}

red=0
for run in $(seq 1 "$runs"); do
  log=$logs/run-$run.log
  started=$(date +%s)
  rc=0
  (cd "$build" && exec setsid ctest -j $((3 * cores)) --timeout 600 --output-on-failure) >"$log" 2>&1 &
  suite=$!
  wait "$suite" || rc=$?
  suite=
  took=$(($(date +%s) - started))
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest exit $rc)")
  if [ "$rc" -eq 0 ]; then
    echo "run $run/$runs: green, $summary, ${took}s, load average $load"
    continue
  fi
  red=$((red + 1))
  echo "run $run/$runs: RED, $summary, ${took}s, load average $load"
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p')
  for t in $failed; do
    echo "---- $t (run $run) ----"
    test_output "$log" "$t"
  done
  [ -n "$failed" ] || tail -n 40 "$log"
done
echo "$((runs - red)) of $runs runs green; logs in $logs"
[ "$red" -eq 0 ]
