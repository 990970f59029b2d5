#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; does nothing for what is already there.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql
  nettle-dev libacl1-dev unixodbc unixodbc-dev tdsodbc odbc-postgresql
  clang libclang-rt-14-dev llvm
  postgresql tftp-hpa tftpd-hpa snmpd snmp bootpc udhcpc iproute2 socat procps net-tools xvfb
  qt6-multimedia-dev libqt6multimedia6 libx11-dev libxtst-dev xdotool xauth openbox x11-utils
  tigervnc-standalone-server tigervnc-tools x11vnc
  systemd
  fonts-dejavu-core inetutils-telnetd
  breeze-icon-theme libqt6svg6
  python3
  fping
  libvterm-dev  # the terminal benchmark's floor only
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # The daemons are only test peers: keep their packages from starting them.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d.vesk >/dev/null
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    $SUDO install -m 755 /usr/sbin/policy-rc.d.vesk /usr/sbin/policy-rc.d; cleanup=1
  fi
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  [ "${cleanup:-0}" = 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d
  $SUDO rm -f /usr/sbin/policy-rc.d.vesk
fi
