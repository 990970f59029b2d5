#!/usr/bin/env bash
# The file door's check on a scratch product (tests/scripts/file-door): its
# planted sources, built as the product's are, hold every form of opening,
# making, changing or removing a file by its path, running a program, the
# loader's, the mounts' and system calls, and Qt's calls that open a path
# inside the library, each of which must fail with its file and function;
# so must a library the product links from outside its folders, the door's
# header and a file of the door's name elsewhere; the door's own file and a
# test's are no findings; an allowlist that names each call passes, one whose
# count differs (a second call on a listed line among them) or whose call is
# gone fails; a missing tool fails in one line.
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

case $(uname -m) in
  aarch64) instruction='svc instruction' ;;
  *) instruction='syscall instruction' ;;
esac
# file | function | call | calls: every planted form, as the check must name
# it, with the number of calls it makes there.
forms=(
  'planted/forms.cpp|unqualifiedOpen|open|1'
  'planted/forms.cpp|unqualifiedOpenat|openat|1'
  'planted/forms.cpp|unqualifiedUnlink|unlink|1'
  'planted/forms.cpp|unqualifiedRename|rename|1'
  'planted/forms.cpp|largeOpen|open|1'
  'planted/forms.cpp|rawSyscall|syscall|1'
  'planted/forms.cpp|fsRemove|std::filesystem::remove|1'
  'planted/forms.cpp|fsRename|std::filesystem::rename|1'
  'planted/forms.cpp|fsCopyFile|std::filesystem::copy_file|1'
  'planted/forms.cpp|fsPermissions|std::filesystem::permissions|1'
  'planted/forms.cpp|streamAfterUsing|std::fstream|1'
  'planted/forms.cpp|wideStream|std::wfstream|1'
  'planted/forms.cpp|macroCreat|creat|1'
  'planted/forms.cpp|makeFile|QFile(path)|1'
  'planted/forms.cpp|Holder|QFile(path)|1'
  'planted/forms.cpp|imageFromVariable|QImage(path)|1'
  'planted/forms.cpp|pixmapFromVariable|QPixmap(path)|1'
  'planted/forms.cpp|iconFromVariable|QIcon(path)|1'
  'planted/forms.cpp|imageSave|QImage::save|1'
  'planted/forms.cpp|imageWriter|QImageWriter(path)|1'
  'planted/forms.cpp|printerFile|QPrinter::setOutputFileName|1'
  'planted/forms.cpp|temporaryDir|QTemporaryDir(path)|1'
  'planted/forms.cpp|moveToTrash|QFile::moveToTrash|1'
  'planted/forms.cpp|makeTemp|mkstemp|1'
  'planted/forms.cpp|makeTempDir|mkdtemp|1'
  'planted/forms.cpp|listFolder|opendir|1'
  'planted/forms.cpp|dirIterator|QDirIterator|1'
  'planted/forms.cpp|watcher|QFileSystemWatcher|1'
  'planted/forms.cpp|localServer|QLocalServer::listen|1'
  'planted/forms.cpp|bindLocal|bind|1'
  'planted/forms.cpp|aclSetFile|acl_set_file|1'
  'planted/forms.cpp|setAttribute|setxattr|1'
  'planted/forms.cpp|touchFile|utimensat|1'
  'planted/forms.cpp|loadLibrary|dlopen|1'
  'planted/forms.cpp|qLibrary|QLibrary|1'
  'planted/forms.cpp|pluginLoader|QPluginLoader|1'
  'planted/forms.cpp|saveFile|QSaveFile(path)|1'
  'planted/forms.cpp|settingsOnPath|QSettings|1'
  'planted/forms.cpp|fileSetName|QFile::setFileName|1'
  'planted/forms.cpp|staticRemove|QFile::remove|1'
  'planted/forms.cpp|openInLambda|QFile(path)|1'
  'planted/forms.cpp|lambdaNotInlined|QFile(path)|1'
  'planted/Inline.h|inlineRemove|remove|1'
  'planted/forms.c|cOpen|open|1'
  'planted/forms.c|cFopen|fopen|1'
  'planted/forms.cpp|execveRun|execve|1'
  'planted/forms.cpp|execlRun|execl|1'
  'planted/forms.cpp|execvpRun|execvp|1'
  'planted/forms.cpp|spawnRun|posix_spawn|1'
  'planted/forms.cpp|spawnAddOpen|posix_spawn_file_actions_addopen|1'
  'planted/forms.cpp|shellRun|system|1'
  'planted/forms.cpp|pipeRun|popen|1'
  'planted/forms.cpp|processStart|QProcess::start|1'
  'planted/forms.cpp|processSetProgram|QProcess::setProgram|1'
  'planted/forms.cpp|processDetached|QProcess::startDetached|1'
  'planted/forms.cpp|desktopOpen|QDesktopServices::openUrl|1'
  'planted/forms.cpp|loaderSymbol|dlsym|1'
  'planted/forms.cpp|mountRun|mount|1'
  "planted/forms.cpp|inlineSyscall|$instruction|1"
  'planted/forms.cpp|pointerTaken|open|1'
  'planted/forms.cpp|addFont|QFontDatabase::addApplicationFont|1'
  'planted/forms.cpp|mimeOfFile|QMimeDatabase::mimeTypeForFile|1'
  'planted/forms.cpp|certFromPath|QSslCertificate::fromPath|1'
  'planted/forms.cpp|fileUrl|QNetworkAccessManager::get|1'
  'planted/forms.cpp|browserSource|QTextBrowser::setSource|1'
  'planted/forms.cpp|twoOnOneLine|open|2'
  'planted/forms.cpp|openMode|open|1'
  'planted/SharedFile.cpp|notTheDoor|open|1'
  'platform/SharedFile.h|doorHeaderOpen|open|1'
  'vendored/Vendored.cpp|vendoredOpen|open|1'
)
: >"$tmp/none.allow"
wanted=()
total=0
for f in "${forms[@]}"; do
  IFS='|' read -r file fn call n <<<"$f"
  wanted+=("^$(re "$file"):[0-9]+:[0-9]+: $(re "$call") in $(re "$fn"): outside the file door")
  total=$((total + n))
done
expect "every planted form, with no allowlist" "$tmp/none.allow" fail "${wanted[@]}" "^file door: $total problem\(s\)$"
# Two calls on one line: each named at its own column.
two=$(grep -n '^int twoOnOneLine' "$tmp/src/planted/forms.cpp" | cut -d: -f1)
if [ "$(grep -cE "^planted/forms\.cpp:$two:[0-9]+: open in twoOnOneLine:" "$tmp/out")" -ne 2 ]; then
  echo "FAIL: two calls on one line are not named twice"; cat "$tmp/out"; fail=1
fi

# Each named with its count: kept (so the door's own file, the test and the
# calls that take no path were no findings).
for f in "${forms[@]}"; do
  IFS='|' read -r file fn call n <<<"$f"
  echo "$file | $fn | $call | $n | planted"
done >"$tmp/all.allow"
expect "every planted form listed" "$tmp/all.allow" pass "^file door: kept \([0-9]+ object\(s\), $total listed call\(s\)\)$"

# A second call on a listed line, a count that differs, and a call that is
# no longer made.
sed -e 's/^planted\/forms.cpp | makeTemp | mkstemp | 1 |/planted\/forms.cpp | makeTemp | mkstemp | 2 |/' \
    -e 's/^planted\/forms.cpp | twoOnOneLine | open | 2 |/planted\/forms.cpp | twoOnOneLine | open | 1 |/' \
    "$tmp/all.allow" >"$tmp/count.allow"
echo "planted/forms.cpp | gone | fopen | 1 | a call since removed" >>"$tmp/count.allow"
expect "a second call on a listed line, a count that differs and a stale entry" "$tmp/count.allow" fail \
  "^planted/forms\.cpp:$two:[0-9]+: open in twoOnOneLine: 2 call\(s\), at planted/forms\.cpp:$two:[0-9]+, planted/forms\.cpp:$two:[0-9]+; the allowlist names 1" \
  "^planted/forms\.cpp:[0-9]+:[0-9]+: mkstemp in makeTemp: 1 call\(s\), at planted/forms\.cpp:[0-9]+:[0-9]+; the allowlist names 2" \
  "count\.allow:$(( ${#forms[@]} + 1 )): planted/forms\.cpp \| gone \| fopen: no such call any more" "^file door: 3 problem\(s\)$"

# A tool missing: one line that says which.
mkdir "$tmp/bin"
for t in nm readelf ld c++filt objdump; do ln -s "$(command -v "$t")" "$tmp/bin/$t"; done
PATH="$tmp/bin" "$(python3 -c "import sys; print(sys.executable)")" "$check" "$tmp/build" "$tmp/all.allow" >"$tmp/out" 2>&1
rc=$?
if [ $rc -ne 1 ] || [ "$(wc -l <"$tmp/out")" -ne 1 ] || ! grep -q "cannot check: llvm-symbolizer not found" "$tmp/out"; then
  echo "FAIL: a missing tool: status $rc"; cat "$tmp/out"; fail=1
fi

# An object the build lists but has not made: the check does not pass.
rm "$tmp/build/planted/CMakeFiles/planted.dir/forms.c.o"
expect "an object not built" "$tmp/all.allow" fail "cannot check: 1 object\(s\) not built"

exit "$fail"
