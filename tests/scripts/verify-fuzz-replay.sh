#!/usr/bin/env bash
# scripts/fuzz.sh runs a time-out or slow unit once more, alone, before it
# fails a run for it (a paused machine makes any input slow), and judges it
# by the CPU time it takes: one that is quick the second time, or slow by
# the clock alone (a stopped process), passes and the fuzzing goes on; one
# that takes the CPU again fails, and a crash fails without a second run. The programs are a real libFuzzer build
# of fuzz-replay-target.c, one copy per behaviour, each over a seed that is
# its marked input.
#   verify-fuzz-replay.sh SOURCE_DIR
set -u
top=$1
tmp=$(mktemp -d /tmp/vesk-fuzz-replay.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
if ! clang -fsanitize=fuzzer -O1 "$top/tests/scripts/fuzz-replay-target.c" -o "$tmp/target" >"$tmp/cc.log" 2>&1; then
  cat "$tmp/cc.log"
  echo "SKIP: clang cannot build a libFuzzer program here"
  exit 77
fi
export FUZZ_REPLAY_STATE=$tmp/state
mkdir -p "$FUZZ_REPLAY_STATE"

declare -A seed=([slow_once]="slow once" [hang_once]="hang once" [stopped_always]="stopped always"
                 [slow_always]="slow always" [hang_always]="hang always" [crash]="!")
passing=(slow_once hang_once stopped_always)
failing=(slow_always hang_always crash)

# Each set in a build folder of its own, both at once; the seed is the whole
# corpus, and a short fixed number of runs ends each program.
start_set() {
  local set=$1 n
  shift
  for n in "$@"; do
    mkdir -p "$tmp/$set/fuzz" "$tmp/$set/fuzz-corpus/$n"
    cp "$tmp/target" "$tmp/$set/fuzz/fuzz_$n"
    printf '%s' "${seed[$n]}" >"$tmp/$set/fuzz-corpus/$n/seed"
  done
  VESK_FUZZ_BUILD_DIR=$tmp/$set VESK_FUZZ_ARGS="-runs=100 -report_slow_units=1 -timeout=2" \
    bash "$top/scripts/fuzz.sh" --no-build "$@" >"$tmp/$set.out" 2>&1
}
start_set pass "${passing[@]}" &
pass_pid=$!
start_set fail "${failing[@]}" &
fail_pid=$!
pass_rc=0 fail_rc=0
wait "$pass_pid" || pass_rc=$?
wait "$fail_pid" || fail_rc=$?

fail=0
check() { # description, then a command that holds when it is true
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
has() { grep -Eq "$2" "$tmp/$1.out"; }
lacks() { ! has "$@"; }

check "quick on a second run: the run passes" test "$pass_rc" = 0
for n in "${passing[@]}"; do
  check "$n: replayed, its time printed, passes" has pass "^replay $n (slow-unit|timeout)-[0-9a-f]+: [0-9]+ ms .*: passes$"
  check "$n: no failure" lacks pass "^FAIL $n "
done
# libFuzzer stops at a time-out: after one that passed its replay the
# fuzzing goes on over the time left (here its 100 runs).
check "hang_once: the fuzzing goes on after the time-out" \
  has pass '^hang_once: a time-out that passed its replay ended the run after [0-9]+s; going on for the [0-9]+s left$'
check "hang_once: the second run did its runs" grep -q '^Done 100 runs' "$tmp/pass/fuzz-logs/hang_once.log"
check "slow again: the run fails" test "$fail_rc" = 1
check "slow_always: replayed, its time printed, slow again" \
  has fail '^replay slow_always (slow-unit|timeout)-[0-9a-f]+: [0-9]+ ms .*: (slow|times out) again'
check "hang_always: replayed, its time printed, times out again" \
  has fail '^replay hang_always timeout-[0-9a-f]+: [0-9]+ ms .*: times out again'
check "crash: not replayed" lacks fail '^replay crash '
for n in "${failing[@]}"; do
  check "$n: fails" has fail "^FAIL $n "
done
if [ "$fail" != 0 ]; then
  echo "--- passing set"; cat "$tmp/pass.out"
  echo "--- failing set"; cat "$tmp/fail.out"
fi
exit "$fail"
