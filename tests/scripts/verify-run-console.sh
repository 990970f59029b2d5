#!/usr/bin/env bash
# scripts/run-console.sh in a copy of its tree, with cmake, the dependency
# installer and the machine's set-up replaced by stand-ins that record what
# they are asked: the console's start builds the programs and their language
# files, never every target (the test programs), then starts the console.
#   verify-run-console.sh SCRIPT
set -u
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/bin"
cp "$script" "$tmp/tree/scripts/run-console.sh"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/setup-machine.sh"
cat >"$tmp/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$LOG"
if [ "$1" = --build ]; then
  mkdir -p "$2/bin"
  printf '#!/bin/sh\necho "console started $*" >>"$LOG"\n' >"$2/bin/Vesk"
  chmod +x "$2/bin/Vesk"
fi
STUB
chmod +x "$tmp/bin/cmake"
export LOG="$tmp/log"
(cd "$tmp/tree" && PATH="$tmp/bin:$PATH" VESK_BUILD_DIR="$tmp/tree/build" bash scripts/run-console.sh -x) >"$tmp/out" 2>&1
fail=0
build=$(grep '^cmake --build' "$LOG")
for t in Vesk OvViewer VeskServ VeskSrvAC vesk_languages; do
  case " $build " in *" $t "*) ;; *) echo "FAIL: $t not built: $build"; fail=1 ;; esac
done
case "$build" in *"--target "*) ;; *) echo "FAIL: every target built: $build"; fail=1 ;; esac
case "$build" in *tst_*|*" all"*) echo "FAIL: test programs built: $build"; fail=1 ;; esac
grep -qx 'console started -x' "$LOG" || { echo "FAIL: the console did not start with its arguments"; fail=1; }
[ "$fail" -eq 0 ] || { echo "--- log"; cat "$LOG"; echo "--- output"; cat "$tmp/out"; }
exit "$fail"
