#!/usr/bin/env bash
# scripts/fuzz.sh hands each fuzz program its own flags (fuzz/NAME.options)
# after the defaults: libFuzzer takes the last of a repeated flag, so each
# flag of the file must be the last of its name in what the script passes.
#   verify-fuzz-options.sh SOURCE_DIR
set -u
top=$1
fail=0
checked=0
for opts in "$top"/fuzz/*.options; do
  [ -f "$opts" ] || continue
  name=$(basename "$opts" .options)
  passed=$(bash "$top/scripts/fuzz.sh" --print-args "$name") || { echo "FAIL: fuzz.sh --print-args $name"; fail=1; continue; }
  for flag in $(grep -v '^#' "$opts"); do
    last=
    while read -r prog arg; do
      [ "$prog" = "$name" ] && [ "${arg%%=*}" = "${flag%%=*}" ] && last=$arg
    done <<<"$passed"
    checked=$((checked + 1))
    if [ "$last" = "$flag" ]; then
      echo "ok: fuzz_$name gets $flag"
    else
      echo "FAIL: fuzz_$name: $flag from $name.options is not what it gets (${last:-no ${flag%%=*} at all})"
      fail=1
    fi
  done
done
[ "$checked" -gt 0 ] || { echo "FAIL: no flags found in $top/fuzz/*.options"; fail=1; }
exit "$fail"
