#!/usr/bin/env bash
# Installs what is missing, builds the programs, and starts the console on its
# default text database.
# An operator whose build folder is another account's (the administrator's)
# starts that build as it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/setup-machine.sh
build=${VESK_BUILD_DIR:-build}
if [ -e "$build" ] && [ ! -w "$build" ]; then
  # Another account's build (the administrator's): start it as it stands.
  if [ -x "$build/bin/Vesk" ]; then exec "$build/bin/Vesk" "$@"; fi
  echo "run-console: $build belongs to another account and holds no bin/Vesk: ask its owner to build it, or set VESK_BUILD_DIR to a folder of your own" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The programs and their language files only; the test programs are built by
# scripts/test.sh when the tests run.
cmake --build "$build" -j "$(nproc)" --target Vesk OvViewer VeskServ VeskSrvAC vesk_languages
exec "$build/bin/Vesk" "$@"
