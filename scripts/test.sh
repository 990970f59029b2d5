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

# Every stage runs, whatever an earlier one found; the command fails when
# any did.
failed=()
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || failed+=("the tests")

# The tests again with the machine in the other state as to the group vesk
# (with it when it has none, without it when it has it), in a mount
# namespace over copies of /etc and /var/lib; as root only.
bash scripts/group-state.sh "$build" --output-on-failure -j "$(nproc)" --timeout 600 \
  || failed+=("the tests with the machine's other group state")

# Every parser of outside input under libFuzzer for a short while (a second
# build with clang and the sanitizers); a crash fails the run.
bash scripts/fuzz.sh --ci || failed+=("the fuzzing")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'test: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test: every stage passed"
