#!/usr/bin/env bash
# scripts/group-state.sh with stand-ins for the commands that change the
# machine (mount, unshare, ctest, id): its inner half, which mounts over /etc
# and /var/lib, is reached only through the outer half's namespace, whatever
# the caller's environment holds.
#   verify-group-state.sh SCRIPT
set -u
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/tree/scripts" "$tmp/build"
cp "$script" "$tmp/tree/scripts/group-state.sh"
for c in mount unshare ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"$LOG"\n' "$c" >"$tmp/bin/$c"
done
printf '#!/bin/sh\n[ "$1" = -u ] && echo "$STAND_IN_UID" || exec /usr/bin/id "$@"\n' >"$tmp/bin/id"
chmod +x "$tmp/bin/"*
export LOG="$tmp/log"
fail=0
# Runs the copy as a caller would, with the inherited variables given.
run() {
  : >"$LOG"
  env PATH="$tmp/bin:$PATH" "$@" bash "$tmp/tree/scripts/group-state.sh" "$tmp/build" -R x >"$tmp/out" 2>&1
}
for uid in 0 1000; do
  for inherited in "" "VESK_GROUP_STATE_SCRATCH=$tmp/scratch"; do
    run STAND_IN_UID=$uid $inherited
    if grep -q '^mount' "$LOG"; then
      echo "FAIL: uid $uid, inherited '$inherited': mounted outside a namespace of its own"; cat "$LOG" "$tmp/out"; fail=1
    fi
    if [ "$uid" -eq 0 ]; then
      grep -q "^unshare --mount .*group-state.sh --in-namespace [^ ]* $tmp/build -R x\$" "$LOG" \
        || { echo "FAIL: uid 0, inherited '$inherited': the inner half not started in a namespace"; cat "$LOG" "$tmp/out"; fail=1; }
    elif [ -s "$LOG" ]; then
      echo "FAIL: not root, inherited '$inherited': ran something"; cat "$LOG" "$tmp/out"; fail=1
    fi
  done
done
exit "$fail"
