#!/usr/bin/env bash
# Checks the shipped unit file with systemd-analyze, its program path pointed
# at the built program (verify wants an executable there).
set -euo pipefail
unit="$1"; program="$2"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze missing"; exit 77; }
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
sed "s#^ExecStart=.*#ExecStart=$program#" "$unit" > "$dir/$(basename "$unit")"
out=$(systemd-analyze verify --man=no "$dir/$(basename "$unit")" 2>&1) || { echo "$out"; exit 1; }
# Warnings do not fail verify: any output is a finding.
[ -z "$out" ] || { echo "$out"; exit 1; }
