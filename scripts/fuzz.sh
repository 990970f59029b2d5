#!/usr/bin/env bash
# Builds the fuzz programs of fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, through ccache) and runs each one for a while.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [--ci] [--no-build] [--print-args] [NAME...]
#
# -t   time per program (default 600 s; --ci: 20 s)
# -j   programs run at once (default: the number of cores)
# --ci the short run of the test command: each program over a copy of its
#      seeds, then for the short time; the grown corpus is not kept
# --print-args  builds and runs nothing: prints each named program's
#      libFuzzer flags, one "NAME FLAG" a line, as a run would pass them
# NAME the programs to run (fuzz_NAME); default all
#
# The corpus a long run grows is kept in <build>/fuzz-corpus/NAME. Every
# crash, leak, time-out, slow unit or memory blow-up is kept as a file in
# <build>/fuzz-crashes/NAME/ (with a minimised copy, *.min, of a crash). A
# crash, leak or memory blow-up makes the script fail; a time-out or slow
# unit is run once more first, and fails it only when it is slow again by
# the CPU time it takes, not by the clock (a time-out ends libFuzzer's run:
# one that passes goes on for the time left). The build folder is
# $VESK_FUZZ_BUILD_DIR, default build-fuzz; VESK_FUZZ_ARGS adds libFuzzer
# flags to every program.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=600
jobs=$(nproc)
ci=0
build_step=1
print_args=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --ci) ci=1; seconds=20; shift ;;
    --no-build) build_step=0; shift ;;
    --print-args) print_args=1; build_step=0; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

build=${VESK_FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build=$top/$build ;; esac
if [ "$build_step" = 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target vesk_fuzz -j "$(nproc)"
fi

if [ ${#names[@]} -eq 0 ] && [ "$print_args" = 1 ]; then
  for p in fuzz/fuzz_*.cpp; do
    p=${p%.cpp}
    names+=("${p##*/fuzz_}")
  done
elif [ ${#names[@]} -eq 0 ]; then
  for p in "$build"/fuzz/fuzz_*; do
    [ -f "$p" ] && [ -x "$p" ] && names+=("${p##*/fuzz_}")
  done
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz programs in $build/fuzz" >&2; exit 1; }

# Leaks are reported at the end of an input, as the sanitizer sees them.
# No run hands memory back to the system: on a busy machine the sanitizer's
# madvise of its free memory stalls the input it falls in past the time
# limit (false time-outs), and it lowered a run's memory by little (at the
# same number of executions 410 MB against 425 MB) for a fifth fewer
# executions. A long run's processes grow without a leak, about 70 MB per
# doubling of the executions on top of the quarantine: a smaller quarantine
# and a higher RSS limit keep a run of hours going, and -malloc_limit_mb
# still reports a single allocation blowing up at the old limit.
if [ "$ci" = 1 ]; then
  asan=detect_leaks=1:allocator_may_return_null=1:allocator_release_to_os_interval_ms=-1
  rss_limit=2048
else
  asan=detect_leaks=1:allocator_may_return_null=1:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=64
  rss_limit=4096
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-$asan}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

# The libFuzzer flags of program NAME, into the array args.
program_args() {
  local name=$1 crashes=$build/fuzz-crashes/$1 dict=$top/fuzz/$1.dict opts=$top/fuzz/$1.options line
  local more=() extra=()
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/"
        -timeout=2 -rss_limit_mb="$rss_limit" -malloc_limit_mb=2048 -max_len=16384)
  # A program's own options come last and win: blank-separated flags, any
  # number a line, "#" lines left out; the last line needs no line end.
  if [ -f "$opts" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      case "$line" in '#'*) continue ;; esac
      read -r -a more <<<"$line"
      args+=("${more[@]}")
    done <"$opts"
  fi
  if [ -f "$dict" ]; then args+=(-dict="$dict"); fi
  # VESK_FUZZ_ARGS: flags for every program, after its own (a longer -timeout on a busy machine).
  if [ -n "${VESK_FUZZ_ARGS:-}" ]; then
    read -r -a extra <<<"$VESK_FUZZ_ARGS"
    args+=("${extra[@]}")
  fi
}

if [ "$print_args" = 1 ]; then
  for n in "${names[@]}"; do
    program_args "$n"
    for a in "${args[@]}"; do printf '%s %s\n' "$n" "$a"; done
  done
  exit 0
fi

logs=$build/fuzz-logs
rm -rf "$logs"
mkdir -p "$logs"
if [ "$ci" = 1 ]; then
  work=$(mktemp -d /tmp/vesk-fuzz.XXXXXX)
  trap 'rm -rf "$work"' EXIT
else
  work=$build/fuzz-corpus
fi

# A paused or loaded machine makes a quick input look slow (the clock runs
# on while the program does not): each time-out and slow unit of NAME is run
# once more, alone, and judged by the CPU time it takes (user + system, the
# program's start included), not by the clock. Its times are printed; it
# fails (status 1) only when its CPU time reaches the program's time-out or
# slow-unit limit, when it fails, or when it never ends (a wait of its own
# for far longer than any load explains).
replay() {
  local name=$1 f=$2 prog=$build/fuzz/fuzz_$1 a rc=0 slow=10 timeout=1200 kept=()
  # The flags that bound one input; the rest are about a fuzzing run (-runs
  # would run the file that many times).
  for a in "${args[@]}"; do
    case "$a" in
      -timeout=*) timeout=${a#*=} ;;
      -report_slow_units=*) slow=${a#*=} ;;
      -rss_limit_mb=*|-malloc_limit_mb=*|-max_len=*) kept+=("$a") ;;
    esac
  done
  local out=$logs/$name.replay
  mkdir -p "$out"
  local log=$out/${f##*/}.log times=$out/${f##*/}.times
  # libFuzzer's own time-out is the clock's: off. The CPU limit (whole
  # seconds) ends a unit that spins; the clock's bound one that waits for ever.
  local wall=$(( timeout * 30 > 600 ? timeout * 30 : 600 )) start end cpu ms
  local TIMEFORMAT='%3U %3S'
  start=$(date +%s%N)
  # (The subshell waits for the program: an exec there would take the
  # report of its time with it.)
  { time ( ulimit -t $((timeout + 1)); timeout -s KILL "$wall" "$prog" "${kept[@]}" -timeout=0 -runs=1 \
      -artifact_prefix="$out/" "$f" >"$log" 2>&1 ) ; } 2>"$times" || rc=$?
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  cpu=$(awk 'NF == 2 && $1 ~ /^[0-9.]+$/ { t = ($1 + $2) * 1000 } END { if (t != "") printf "%d", t }' "$times")
  cpu=${cpu:-0}
  local said="$cpu ms of CPU, $ms ms by the clock"
  if [ "$cpu" -ge $((timeout * 1000)) ]; then
    echo "replay $name ${f##*/}: $said (time-out $timeout s of CPU): times out again, see $out/" >&2
    return 1
  fi
  if [ "$rc" = 137 ] && [ "$ms" -ge $((wall * 1000)) ]; then
    echo "replay $name ${f##*/}: $said: never ends (stopped after $wall s by the clock), see $out/" >&2
    return 1
  fi
  if [ "$rc" != 0 ]; then
    echo "replay $name ${f##*/}: $said: fails (exit $rc), see $out/" >&2
    return 1
  fi
  if [ "$cpu" -ge $((slow * 1000)) ]; then
    echo "replay $name ${f##*/}: $said (slow from $slow s of CPU, time-out $timeout s): slow again" >&2
    return 1
  fi
  echo "replay $name ${f##*/}: $said (slow from $slow s of CPU, time-out $timeout s): passes" >&2
}

run_one() {
  local name=$1 prog=$build/fuzz/fuzz_$1 corpus=$work/$1 crashes=$build/fuzz-crashes/$1
  local seeds=$top/fuzz/corpus/$1 args
  mkdir -p "$corpus" "$crashes"
  program_args "$name"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  local rc=0 found=0 slow_again=0 f round=$logs/$name.round replayed=" "
  local start end left
  start=$(date +%s)
  end=$((start + seconds))
  left=$seconds
  : >"$logs/$name.log"
  # libFuzzer stops at its first time-out. A time-out that passes its replay
  # was the machine's, not the input's: the fuzzing goes on for the time
  # left, over the corpus grown so far.
  while :; do
    rc=0
    "$prog" "${args[@]}" -max_total_time="$left" "${dirs[@]}" >"$round" 2>&1 || rc=$?
    cat "$round" >>"$logs/$name.log"
    for f in "$crashes"/crash-* "$crashes"/leak-* "$crashes"/oom-*; do
      [ -e "$f" ] || continue
      case "$f" in *.min) continue ;; esac
      found=1
      if [ ! -e "$f.min" ] && [[ "$f" == */crash-* || "$f" == */leak-* ]]; then
        "$prog" -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$f.min" "$f" \
          >>"$logs/$name.min.log" 2>&1 || true
      fi
    done
    for f in "$crashes"/timeout-* "$crashes"/slow-unit-*; do
      [ -e "$f" ] || continue
      case "$replayed" in *" $f "*) continue ;; esac
      replayed+="$f "
      replay "$name" "$f" || slow_again=1
    done
    [ "$rc" != 0 ] && [ "$found" = 0 ] && [ "$slow_again" = 0 ] \
      && grep -q '^==[0-9]*== ERROR: libFuzzer: timeout after' "$round" \
      && grep -qF "Test unit written to $crashes/timeout-" "$round" || break
    # The time-out passed its replay: no failure of the run.
    rc=0
    left=$((end - $(date +%s)))
    if [ "$left" -lt 2 ]; then
      echo "$name: a time-out that passed its replay ended the run with ${left}s left" >&2
      break
    fi
    echo "$name: a time-out that passed its replay ended the run after $(( $(date +%s) - start ))s; going on for the ${left}s left" >&2
  done
  rm -f "$round"
  if [ "$rc" != 0 ] || [ "$found" = 1 ] || [ "$slow_again" = 1 ]; then
    echo "FAIL $name (exit $rc): see $logs/$name.log and $crashes/" >&2
    return 1
  fi
}

pids=()
for n in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$n" &
  pids+=("$!")
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done

printf '%-14s %12s %8s %8s %8s\n' program executions cov features corpus
for n in "${names[@]}"; do
  log=$logs/$n.log
  # Summed over the rounds a passed time-out began.
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{n += $2} END {if (NR) print n}' || true)
  line=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$line")
  units=$(sed -n 's/.*corp: \([0-9]*\).*/\1/p' <<<"$line")
  printf '%-14s %12s %8s %8s %8s\n' "$n" "${execs:--}" "${cov:--}" "${ft:--}" "${units:--}"
done
exit $failed
