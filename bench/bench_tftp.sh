#!/usr/bin/env bash
# Builds and runs the TFTP benchmark: the console's server and in.tftpd serve
# the same 16,000,000-byte file to the tftp-hpa client on loopback.
#   bench/bench_tftp.sh [runs]
# Uses the build folder of scripts/test.sh (VESK_BUILD_DIR, else build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESK_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VESK_CMAKE_ARGS:-} >/dev/null
ninja -C "$build" bench_tftp >/dev/null
exec "$build/bench/bench_tftp" "$@"
