#!/usr/bin/env bash
# Builds a language file from its fragments (UTF-8, one per module, any order):
# sections of the same name are merged, in fragment order, and the result is
# written in Windows-1252 with CR LF, as the programs read it.
#   merge.sh OUT FRAGMENT...
set -euo pipefail
out=$1; shift
tmp=$(mktemp)
awk '
  /^[ \t]*\[[^]]*\][ \t]*$/ {
    s = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", s); cur = tolower(s)
    if (!(cur in seen)) { seen[cur] = 1; order[++n] = cur; name[cur] = s }
    next
  }
  /^[ \t]*(;|$)/ { next }
  { sub(/\r$/, ""); body[cur] = body[cur] $0 "\n" }
  END {
    if (body[""] != "") printf "%s", body[""]
    for (i = 1; i <= n; i++) { printf "[%s]\n%s\n", name[order[i]], body[order[i]] }
  }' "$@" | sed 's/$/\r/' | iconv -f UTF-8 -t WINDOWS-1252 > "$tmp"
chmod 644 "$tmp"
mv "$tmp" "$out"
