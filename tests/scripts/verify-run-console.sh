#!/usr/bin/env bash
# scripts/run-console.sh in a copy of its tree, with cmake, ctest, the
# dependency installer, the machine's set-up, the database server and the
# fuzzing replaced by stand-ins that record what they are asked: the
# console's start builds the programs and their language files, never every
# target (the test programs), then starts the console. After scripts/test.sh
# in the same tree, it configures the build folder as the test command did
# (nothing to rebuild), and the console it starts is not strict about waits:
# only the tests are, through their own environment.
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
printf '#!/bin/sh\necho "ctest $*" >>"$LOG"\n' >"$tmp/bin/ctest"
chmod +x "$tmp/bin/cmake" "$tmp/bin/ctest"

# A copy of the tree's scripts with stand-ins; its log starts empty.
tree() {
  rm -rf "$tmp/tree" "$tmp/log"
  mkdir -p "$tmp/tree/scripts"
  cp "$script" "$tmp/tree/scripts/run-console.sh"
  cp "$testscript" "$tmp/tree/scripts/test.sh"
  for s in install-deps.sh setup-machine.sh fuzz.sh; do
    printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/$s"
  done
  printf '#!/bin/sh\n[ "$1" = start ] && echo "DRIVER=stand-in"\nexit 0\n' >"$tmp/tree/scripts/pg-cluster.sh"
}
# Runs a script of the copy as a user would: no strict waits asked for.
run() {
  (cd "$tmp/tree" && env -u VESK_STRICT_WAITS PATH="$tmp/bin:$PATH" VESK_BUILD_DIR="$tmp/tree/build" \
    bash "scripts/$1" "${@:2}") >>"$tmp/out" 2>&1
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
exit "$fail"
