#!/usr/bin/env bash
# Prepares this machine for the programs: the group vesk and the folders they
# share (settings, machine key, data), owned by root and the group, writable
# by the group, set-group-ID so that new files keep the group. Needs root (or
# sudo); without the rights it says what it could not do and goes on.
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
user=${SUDO_USER:-${USER:-$(id -un)}}
if [ "$user" != root ] && ! id -nG "$user" | tr ' ' '\n' | grep -qx vesk; then
  $SUDO usermod -a -G vesk "$user" && echo "setup-machine: $user joins the group vesk (log in again for it to count)"
fi
for d in /etc/xdg/Orva /etc/vesk /var/lib/vesk; do
  $SUDO install -d -o root -g vesk -m 2775 "$d"
done
# A settings file made before keeps its values; the group may write it.
conf="/etc/xdg/Orva/Vesk V2.conf"
[ -e "$conf" ] && $SUDO chgrp vesk "$conf" "$conf.lck" 2>/dev/null && $SUDO chmod 0660 "$conf"
exit 0
