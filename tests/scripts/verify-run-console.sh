#!/usr/bin/env bash
# scripts/run-console.sh in a copy of its tree, with cmake, ctest, the
# dependency installer, the machine's set-up, the database server and the
# fuzzing replaced by stand-ins that record what they are asked: the
# console's start builds the programs and their language files, never every
# target (the test programs), then starts the console. After scripts/test.sh
# in the same tree, it configures the build folder as the test command did
# (nothing to rebuild), and the console it starts is not strict about waits:
# only the tests are, through their own environment. The test command runs
# every stage (the tests, the tests in the machine's other group state, the
# fuzzing) whatever an earlier one found, and fails when any failed.
#   verify-run-console.sh RUN-CONSOLE TEST
set -u
script=$1
testscript=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
cat >"$tmp/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$LOG"
if [ "$1" = --build ]; then
  mkdir -p "$2/bin"
  printf '#!/bin/sh\necho "console started $* strict=${VESK_STRICT_WAITS-}" >>"$LOG"\n' >"$2/bin/Vesk"
  chmod +x "$2/bin/Vesk"
fi
STUB
printf '#!/bin/sh\necho "ctest $*" >>"$LOG"\nexit "${CTEST_RC:-0}"\n' >"$tmp/bin/ctest"
chmod +x "$tmp/bin/cmake" "$tmp/bin/ctest"

# A copy of the tree's scripts with stand-ins; its log starts empty.
tree() {
  rm -rf "$tmp/tree" "$tmp/log"
  mkdir -p "$tmp/tree/scripts"
  cp "$script" "$tmp/tree/scripts/run-console.sh"
  cp "$testscript" "$tmp/tree/scripts/test.sh"
  for s in install-deps.sh setup-machine.sh; do
    printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/$s"
  done
  for s in fuzz.sh group-state.sh; do
    printf '#!/bin/sh\necho "%s $*" >>"$LOG"\n' "$s" >"$tmp/tree/scripts/$s"
  done
  printf '#!/bin/sh\n[ "$1" = start ] && echo "DRIVER=stand-in"\nexit 0\n' >"$tmp/tree/scripts/pg-cluster.sh"
}
# Runs a script of the copy as a user would: no strict waits asked for.
# Its exit status is left in $rc.
run() {
  rc=0
  (cd "$tmp/tree" && env -u VESK_STRICT_WAITS PATH="$tmp/bin:$PATH" VESK_BUILD_DIR="$tmp/tree/build" \
    bash "scripts/$1" "${@:2}") >>"$tmp/out" 2>&1 || rc=$?
}
export LOG="$tmp/log"
fail=0
report() {
  echo "--- log"; cat "$LOG"; echo "--- output"; cat "$tmp/out"
}

# The console alone.
tree
run run-console.sh -x
build=$(grep '^cmake --build' "$LOG")
for t in Vesk OvViewer VeskServ VeskSrvAC vesk_languages; do
  case " $build " in *" $t "*) ;; *) echo "FAIL: $t not built: $build"; fail=1 ;; esac
done
case "$build" in *"--target "*) ;; *) echo "FAIL: every target built: $build"; fail=1 ;; esac
case "$build" in *tst_*|*" all"*) echo "FAIL: test programs built: $build"; fail=1 ;; esac
grep -q '^console started -x ' "$LOG" || { echo "FAIL: the console did not start with its arguments"; fail=1; }
[ "$fail" -eq 0 ] || report

# The test command, then the console, in one tree.
tree
run test.sh
run run-console.sh
configures=$(grep '^cmake -S' "$LOG")
[ "$(printf '%s\n' "$configures" | wc -l)" -eq 2 ] || { echo "FAIL: expected two configures: $configures"; fail=1; }
[ "$(printf '%s\n' "$configures" | sort -u | wc -l)" -eq 1 ] || {
  echo "FAIL: the console's configure differs from the test command's (a rebuild): $configures"; fail=1; }
case "$configures" in *STRICT*) echo "FAIL: a build made strict about waits: $configures"; fail=1 ;; esac
grep -q '^ctest ' "$LOG" || { echo "FAIL: the test command ran no tests"; fail=1; }
grep -qx 'console started  strict=' "$LOG" || { echo "FAIL: the console started strict about waits, or not at all"; fail=1; }
[ "$fail" -eq 0 ] || report

# The test command's stages: each runs, and the command fails when one did.
for ctest_rc in 0 8; do
  tree
  export CTEST_RC=$ctest_rc
  run test.sh
  unset CTEST_RC
  grep -q '^group-state.sh .*build' "$LOG" || { echo "FAIL: no run in the machine's other group state (tests failing: $ctest_rc)"; fail=1; }
  grep -q '^fuzz.sh --ci' "$LOG" || { echo "FAIL: the fuzzing did not run (tests failing: $ctest_rc)"; fail=1; }
  if [ "$ctest_rc" -eq 0 ] && [ "$rc" -ne 0 ]; then echo "FAIL: every stage passed, the command failed"; fail=1; fi
  if [ "$ctest_rc" -ne 0 ] && [ "$rc" -eq 0 ]; then echo "FAIL: the tests failed, the command passed"; fail=1; fi
  [ "$fail" -eq 0 ] || { report; break; }
done
exit "$fail"
