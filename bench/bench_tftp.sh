#!/usr/bin/env bash
# Builds and runs the TFTP benchmark: the console's server and in.tftpd serve
# the same 16,000,000-byte file to the tftp-hpa client on loopback.
#   bench/bench_tftp.sh [runs]        (BUILD_DIR defaults to build-rsh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-rsh}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j4 bench_tftp >/dev/null
exec "$build/bench/bench_tftp" "$@"
