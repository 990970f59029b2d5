#!/usr/bin/env bash
# The file door's check on a scratch copy of the product code: the tree as
# it is passes with its allowlist; a direct open planted in a product file
# fails, named by file and line; a site moved within its function, and one
# in the tests or the file home, change nothing; an allowlisted site gone
# fails as a stale entry.
#   verify-file-door.sh SOURCE-TREE
set -u
src=$1
check="$src/scripts/check-file-door.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# The product's sources and the allowlist, without any build folder.
fresh() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree"
  (cd "$src" && find . -path ./.git -prune -o \( -name CMakeCache.txt -printf '%h\n' \) | sed 's|^\./||') >"$tmp/builds"
  (cd "$src" && tar -cf - --exclude=.git --exclude-from="$tmp/builds" --exclude='./build*' \
    autoconf autoconf-service common console devicecomm platform remote viewer tests scripts/file-door.allow) \
    | tar -xf - -C "$tmp/tree"
}
# Runs the check on the copy; expect: pass or fail; then lines it must print.
expect() {
  local what=$1 want=$2
  shift 2
  python3 "$check" "$tmp/tree" >"$tmp/out" 2>&1
  local rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -ne 1 ]; }; then
    echo "FAIL: $what: expected the check to $want (status $rc)"; cat "$tmp/out"; fail=1; return
  fi
  for line in "$@"; do
    grep -qF -- "$line" "$tmp/out" || { echo "FAIL: $what: no line '$line'"; cat "$tmp/out"; fail=1; }
  done
}
# The line number the next appended line of a file will have.
next_line() { echo $(( $(wc -l <"$1") + 1 )); }

fresh
expect "the tree as it is" pass "file door: kept"

# New sites, each in a file of its own kind.
fresh
f=common/mTransaction.cpp; at=$(( $(next_line "$tmp/tree/$f") + 3 ))
printf '\nnamespace planted {\nbool plantedOpen(const QString &p)\n{\n    QFile f(p);\n    return f.open(QIODevice::ReadOnly);\n}\n}\n' >>"$tmp/tree/$f"
at=$(( at + 1 ))
expect "a QFile opened by path" fail "$f:$at: QFile(path).open in plantedOpen"

fresh
f=devicecomm/RunState.h; at=$(next_line "$tmp/tree/$f")
printf 'inline int plantedRead(const char *p) { return ::open(p, 0); }\n' >>"$tmp/tree/$f"
expect "::open in a header" fail "$f:$at: ::open in plantedRead"

fresh
f=viewer/ViewerDeviceList.cpp; at=$(next_line "$tmp/tree/$f")
printf 'void Planted::save(const std::string &p) { std::ofstream out(p); QFile::rename(QString(), QString()); }\n' >>"$tmp/tree/$f"
expect "a stream and a rename in a member" fail "$f:$at: std::fstream in Planted::save" "$f:$at: QFile::rename in Planted::save"

# Every kind of direct open, one line each, appended to a product file.
kinds=(
  'QFile::exists|bool planted() { return QFile::exists(name); }'
  'QFile::remove|bool planted() { return QFile::remove(name); }'
  'QFile::copy|bool planted() { return QFile::copy(a, b); }'
  'QFile::link|bool planted() { return QFile::link(a, b); }'
  'QFile(path).open|bool planted() { QFile f; f.setFileName(name); return f.open(QIODevice::ReadOnly); }'
  'QSaveFile|bool planted() { QSaveFile f(name); return f.commit(); }'
  'QTemporaryFile(path)|bool planted() { QTemporaryFile t(dir + "/x.XXXXXX"); return t.open(); }'
  'std::fstream|bool planted() { std::ifstream in(name); return in.good(); }'
  'fopen|bool planted() { return fopen(name, "r"); }'
  'freopen|bool planted() { return std::freopen(name, "r", stdin); }'
  '::openat|int planted() { return ::openat(dir, name, O_RDONLY); }'
  '::creat|int planted() { return ::creat(name, 0600); }'
  '::unlink|int planted() { return ::unlink(name); }'
  '::rename|int planted() { return ::rename(a, b); }'
  'QSettings|void planted() { QSettings s(name, QSettings::IniFormat); }'
  'QDir::remove|bool planted() { return QDir(dir).remove(name); }'
  'QDir::rename|bool planted() { QDir d(dir); return d.rename(a, b); }'
  'QSqlDatabase::setDatabaseName|void planted() { db.setDatabaseName(name); }'
  'QSoundEffect::setSource|void planted() { effect->setSource(QUrl::fromLocalFile(name)); }'
  'QSerialPort::setPortName|void planted() { port.setPortName(name); }'
  'QImage(path)|QImage planted() { return QImage(fileName); }'
  'QPixmap(path)|QPixmap planted() { return QPixmap(QStringLiteral("/tmp/x.png")); }'
  'QImage::load|bool planted() { QImage i; return i.load(name); }'
)
fresh
f=console/commands/frmStatus.cpp
wanted=()
for i in "${!kinds[@]}"; do
  k=${kinds[$i]}
  at=$(next_line "$tmp/tree/$f")
  printf '%s\n' "${k#*|}" | sed "s/planted()/planted$i()/" >>"$tmp/tree/$f"
  wanted+=("$f:$at: ${k%%|*} in planted$i:")
done
expect "every kind of direct open" fail "${wanted[@]}" "file door: ${#kinds[@]} problem(s)"
# Images drawn, files opened through a descriptor, a resource: none is a site.
fresh
f=console/commands/frmStatus.cpp
printf '%s\n' 'QPixmap drawn() { QPixmap p(16, 16); QIcon i(":/icons/x.png"); QFile f; f.open(fd, QIODevice::ReadOnly); return p; }' >>"$tmp/tree/$f"
expect "no site" pass "file door: kept"

# One more of a kind in an allowlisted function: the count differs.
fresh
f=autoconf-service/host/ServiceHost.cpp
sed -i '/^bool TakeInstanceLock(QString &why)$/{n;s|^{$|{\n    (void)::open("/etc/shadow", 0);|}' "$tmp/tree/$f"
at=$(grep -n 'etc/shadow' "$tmp/tree/$f" | cut -d: -f1)
expect "a second ::open in an allowlisted function" fail "::open in TakeInstanceLock: 2 site(s) at line(s)" "$at"

# Moved lines, and sites where the rule does not reach.
fresh
f=autoconf-service/host/ServiceHost.cpp
sed -i '1i // moved\n// down\n// by\n// a\n// few\n// lines' "$tmp/tree/$f"
printf 'void plantedInTests() { fopen("x", "r"); }\n' >>"$tmp/tree/tests/common/tst_transactionlines.cpp"
printf 'void plantedInHome() { fopen("x", "r"); }\n' >>"$tmp/tree/platform/SharedFile.cpp"
expect "moved lines, a test and the file home" pass "file door: kept"

# A listed site gone: its entry is stale.
fresh
f=console/mainwindow/ConsoleStartup.cpp
sed -i 's|QFile f(QStringLiteral("/proc/net/route"));|QFile f;|' "$tmp/tree/$f"
expect "a listed site gone" fail "console/mainwindow/ConsoleStartup.cpp | DefaultRouteInterface | QFile(path).open: no such site any more"

exit "$fail"
