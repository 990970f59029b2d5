#!/usr/bin/env bash
# The file door's check on a scratch product (tests/scripts/file-door): its
# planted sources, built as the product's are, hold every form of opening,
# making, changing or removing a file by its path, each of which must fail
# with its file and function; the door's own file and a test's are no
# findings; an allowlist that names each call passes, one whose count
# differs or whose call is gone fails; a missing tool fails in one line.
#   verify-file-door.sh SOURCE-TREE
set -u
src=$1
check="$src/scripts/check-file-door.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

cp -r "$src/tests/scripts/file-door" "$tmp/src"
if ! cmake -S "$tmp/src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SOURCE="$src" \
    >"$tmp/cmake.log" 2>&1 || ! cmake --build "$tmp/build" >>"$tmp/cmake.log" 2>&1; then
  echo "FAIL: the scratch product did not build"; cat "$tmp/cmake.log"; exit 1
fi

# Runs the check on the scratch build with an allowlist; expect: pass or
# fail; then lines (extended regular expressions) it must print.
expect() {
  local what=$1 allow=$2 want=$3
  shift 3
  python3 "$check" "$tmp/build" "$allow" >"$tmp/out" 2>&1
  local rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -ne 1 ]; }; then
    echo "FAIL: $what: expected the check to $want (status $rc)"; cat "$tmp/out"; fail=1; return
  fi
  for line in "$@"; do
    grep -qE -- "$line" "$tmp/out" || { echo "FAIL: $what: no line matching '$line'"; cat "$tmp/out"; fail=1; }
  done
}
re() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }

# file | function | call: every planted form, as the check must name it.
forms=(
  'planted/forms.cpp|unqualifiedOpen|open'
  'planted/forms.cpp|unqualifiedOpenat|openat'
  'planted/forms.cpp|unqualifiedUnlink|unlink'
  'planted/forms.cpp|unqualifiedRename|rename'
  'planted/forms.cpp|largeOpen|open'
  'planted/forms.cpp|rawSyscall|syscall'
  'planted/forms.cpp|fsRemove|std::filesystem::remove'
  'planted/forms.cpp|fsRename|std::filesystem::rename'
  'planted/forms.cpp|fsCopyFile|std::filesystem::copy_file'
  'planted/forms.cpp|fsPermissions|std::filesystem::permissions'
  'planted/forms.cpp|streamAfterUsing|std::fstream'
  'planted/forms.cpp|wideStream|std::wfstream'
  'planted/forms.cpp|macroCreat|creat'
  'planted/forms.cpp|makeFile|QFile(path)'
  'planted/forms.cpp|Holder|QFile(path)'
  'planted/forms.cpp|imageFromVariable|QImage(path)'
  'planted/forms.cpp|pixmapFromVariable|QPixmap(path)'
  'planted/forms.cpp|iconFromVariable|QIcon(path)'
  'planted/forms.cpp|imageSave|QImage::save'
  'planted/forms.cpp|imageWriter|QImageWriter(path)'
  'planted/forms.cpp|printerFile|QPrinter::setOutputFileName'
  'planted/forms.cpp|temporaryDir|QTemporaryDir(path)'
  'planted/forms.cpp|moveToTrash|QFile::moveToTrash'
  'planted/forms.cpp|makeTemp|mkstemp'
  'planted/forms.cpp|makeTempDir|mkdtemp'
  'planted/forms.cpp|listFolder|opendir'
  'planted/forms.cpp|dirIterator|QDirIterator'
  'planted/forms.cpp|watcher|QFileSystemWatcher'
  'planted/forms.cpp|localServer|QLocalServer::listen'
  'planted/forms.cpp|bindLocal|bind'
  'planted/forms.cpp|aclSetFile|acl_set_file'
  'planted/forms.cpp|setAttribute|setxattr'
  'planted/forms.cpp|touchFile|utimensat'
  'planted/forms.cpp|loadLibrary|dlopen'
  'planted/forms.cpp|qLibrary|QLibrary'
  'planted/forms.cpp|pluginLoader|QPluginLoader'
  'planted/forms.cpp|saveFile|QSaveFile(path)'
  'planted/forms.cpp|settingsOnPath|QSettings'
  'planted/forms.cpp|fileSetName|QFile::setFileName'
  'planted/forms.cpp|staticRemove|QFile::remove'
  'planted/forms.cpp|openInLambda|QFile(path)'
  'planted/Inline.h|inlineRemove|remove'
  'planted/forms.c|cOpen|open'
  'planted/forms.c|cFopen|fopen'
)
: >"$tmp/none.allow"
wanted=()
for f in "${forms[@]}"; do
  IFS='|' read -r file fn call <<<"$f"
  wanted+=("^$(re "$file"):[0-9]+: $(re "$call") in $(re "$fn"): a file opened or changed by its path")
done
expect "every planted form, with no allowlist" "$tmp/none.allow" fail "${wanted[@]}" "^file door: ${#forms[@]} problem\(s\)$"

# Each named with its count: kept (so the door's own file, the test and the
# calls that take no path were no findings).
for f in "${forms[@]}"; do
  IFS='|' read -r file fn call <<<"$f"
  echo "$file | $fn | $call | 1 | planted"
done >"$tmp/all.allow"
expect "every planted form listed" "$tmp/all.allow" pass "^file door: kept \([0-9]+ object\(s\), ${#forms[@]} listed site\(s\)\)$"

# A count that differs, and a call that is no longer made.
sed 's/^planted\/forms.cpp | makeTemp | mkstemp | 1 |/planted\/forms.cpp | makeTemp | mkstemp | 2 |/' "$tmp/all.allow" >"$tmp/count.allow"
echo "planted/forms.cpp | gone | fopen | 1 | a call since removed" >>"$tmp/count.allow"
expect "a count that differs and a stale entry" "$tmp/count.allow" fail \
  "^planted/forms\.cpp:[0-9]+: mkstemp in makeTemp: 1 site\(s\) at line\(s\) [0-9]+, the allowlist names 2" \
  "count\.allow:$(( ${#forms[@]} + 1 )): planted/forms\.cpp \| gone \| fopen: no such call any more" "^file door: 2 problem\(s\)$"

# A tool missing: one line that says which.
mkdir "$tmp/bin"
for t in nm readelf ld c++filt; do ln -s "$(command -v "$t")" "$tmp/bin/$t"; done
PATH="$tmp/bin" "$(python3 -c "import sys; print(sys.executable)")" "$check" "$tmp/build" "$tmp/all.allow" >"$tmp/out" 2>&1
rc=$?
if [ $rc -ne 1 ] || [ "$(wc -l <"$tmp/out")" -ne 1 ] || ! grep -q "cannot check: llvm-symbolizer not found" "$tmp/out"; then
  echo "FAIL: a missing tool: status $rc"; cat "$tmp/out"; fail=1
fi

# An object the build lists but has not made: the check does not pass.
rm "$tmp/build/planted/CMakeFiles/planted.dir/forms.c.o"
expect "an object not built" "$tmp/all.allow" fail "cannot check: 1 object\(s\) not built"

exit "$fail"
