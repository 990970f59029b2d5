#!/usr/bin/env bash
# The console and the viewer cannot start without their language files:
# building either program alone builds those files too.
#   verify-program-languages.sh BUILD_DIR GENERATOR
set -u
build=$1
generator=$2
if [ "$generator" != "Ninja" ] || ! command -v ninja >/dev/null; then
  echo "SKIP: the build graph is read with ninja (generator: $generator)"
  exit 77
fi
fail=0
for program in Vesk OvViewer; do
  commands=$(ninja -C "$build" -t commands "$program") || { echo "FAIL: ninja -t commands $program"; fail=1; continue; }
  if grep -q 'lang/merge\.sh .*/ENGLISH\.LNG' <<<"$commands"; then
    echo "ok: building $program alone makes ENGLISH.LNG"
  else
    echo "FAIL: building $program alone does not make ENGLISH.LNG"
    fail=1
  fi
done
exit "$fail"
