#!/usr/bin/env bash
# Runs tests once more with this machine in the other state as to the group
# vesk: on a machine without the group, as scripts/setup-machine.sh leaves a
# machine (the group and its folders); on a machine with the group, as one
# that never ran it. Only in a mount namespace of its own, over copies of
# /etc and /var/lib: the machine itself is left as it is. Needs root;
# without it, it says so and runs nothing.
#
#   scripts/group-state.sh BUILD-FOLDER [CTEST-ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

# The inner half is chosen by its own first argument, given only by the
# outer half below: never by the caller's environment, which could otherwise
# make a plain run mount over the machine's real /etc and /var/lib.
if [ "${1:-}" = "--in-namespace" ]; then
  [ $# -ge 3 ] || { echo "group-state: --in-namespace SCRATCH BUILD-FOLDER [CTEST-ARGUMENT...]" >&2; exit 2; }
  scratch=$2
  build=$(cd "$3" && pwd)
  shift 3
else
  build=$(cd "${1:?BUILD-FOLDER}" && pwd)
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "group-state: not root: the tests ran only with this machine as it is ($(getent group vesk >/dev/null && echo with || echo without) group vesk); run the test command as root for the other state" >&2
    exit 0
  fi
  scratch=$(mktemp -d /tmp/vesk-group-state.XXXXXX)
  trap 'rmdir "$scratch" 2>/dev/null || true' EXIT
  unshare --mount --propagation private bash "$top/scripts/group-state.sh" --in-namespace "$scratch" "$build" "$@"
  exit
fi

# In the namespace: the copies, each the machine's folder with this run's
# changes on top (a tmpfs that ends with the namespace).
mount -t tmpfs vesk-group-state "$scratch"
for d in /etc /var/lib; do
  n=${d//\//_}
  mkdir -p "$scratch/$n/changes" "$scratch/$n/work"
  mount -t overlay vesk-group-state -o "lowerdir=$d,upperdir=$scratch/$n/changes,workdir=$scratch/$n/work" "$d"
done
if getent group vesk >/dev/null; then
  state="without the group vesk"
  sed -i '/^vesk:/d' /etc/group
  [ ! -e /etc/gshadow ] || sed -i '/^vesk:/d' /etc/gshadow
  rm -rf /etc/vesk /var/lib/vesk
  if getent group vesk >/dev/null; then
    echo "group-state: the group vesk does not come from /etc/group here; the other state cannot be made" >&2
    exit 1
  fi
else
  state="with the group vesk, as scripts/setup-machine.sh leaves it"
  # As scripts/run-console.sh runs it: under set -e, with no terminal.
  bash "$top/scripts/setup-machine.sh" </dev/null
  getent group vesk >/dev/null || { echo "group-state: scripts/setup-machine.sh made no group vesk" >&2; exit 1; }
fi
echo "group-state: the tests again, with this machine $state"
cd "$build"
ctest "$@"
