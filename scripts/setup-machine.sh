#!/usr/bin/env bash
# Prepares this machine for the programs: the group vesk and the folders they
# share (settings, machine key, data), owned by root and the group, writable
# by the group, set-group-ID so that new files keep the group; files an
# earlier start left there get the group and their mode back. Needs root (or
# sudo); without the rights it says what it could not do and goes on.
#
#   scripts/setup-machine.sh [ACCOUNT]
#
# ACCOUNT joins the group (default: the account that called sudo, else the
# current one; root is never added, it needs no group).
set -uo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "setup-machine: not root and no sudo: the group vesk and the folders /etc/xdg/Orva, /etc/vesk and /var/lib/vesk are not made" >&2
    exit 0
  fi
fi
if ! $SUDO true 2>/dev/null; then
  echo "setup-machine: no rights to prepare the machine; ask an administrator to run scripts/setup-machine.sh" >&2
  exit 0
fi
getent group vesk >/dev/null || $SUDO groupadd --system vesk
user=${1:-${SUDO_USER:-${USER:-$(id -un)}}}
if ! id "$user" >/dev/null 2>&1; then
  echo "setup-machine: no account $user" >&2
elif [ "$(id -u "$user")" -eq 0 ]; then
  echo "setup-machine: root needs no group; add each operator with: sudo usermod -aG vesk NAME (then log in again)"
elif ! id -nG "$user" | tr ' ' '\n' | grep -qx vesk; then
  $SUDO usermod -a -G vesk "$user" && echo "setup-machine: $user joins the group vesk (log in again for it to count)"
fi
for d in /etc/xdg/Orva /etc/vesk /var/lib/vesk; do
  $SUDO install -d -o root -g vesk -m 2775 "$d"
done
# What an earlier start left, perhaps under another umask or before the
# group existed: the group and the mode each kind of file is made with.
mend() { # mode file...
  local mode=$1 f
  shift
  for f in "$@"; do
    [ -f "$f" ] || continue
    $SUDO chgrp vesk "$f" && $SUDO chmod "$mode" "$f"
  done
}
conf="/etc/xdg/Orva/Vesk V2.conf"
mend 0664 "$conf" "$conf.lck"
mend 0660 /var/lib/vesk/*.ovd /var/lib/vesk/*.ovd.lock
mend 0640 /etc/vesk/machine.key
exit 0
