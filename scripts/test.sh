#!/usr/bin/env bash
# Installs what is missing, builds, starts the servers the tests need and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-deps.sh
# Builds of other clones of this tree share ccache's results: paths below the
# tree are hashed relative to it.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build=${VESK_BUILD_DIR:-build}
# The same configuration as scripts/run-console.sh, so that neither rebuilds
# what the other built. The tests are strict about waits through their
# environment (tests/CMakeLists.txt), not through the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VESK_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"

pgdir=$(mktemp -d /tmp/vesk-pg.XXXXXX)
trap 'bash "$top/scripts/pg-cluster.sh" stop "$pgdir"; rm -rf "$pgdir"' EXIT
VESK_TEST_PG=$(bash "$top/scripts/pg-cluster.sh" start "$pgdir")
export VESK_TEST_PG

(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

# Every parser of outside input under libFuzzer for a short while (a second
# build with clang and the sanitizers); a crash fails the run.
bash scripts/fuzz.sh --ci
