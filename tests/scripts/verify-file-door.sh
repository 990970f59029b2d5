#!/usr/bin/env bash
# The file door's check on a scratch copy of the product code: the tree as
# it is passes with its allowlist; a direct open, or a change by path,
# planted in a product file fails, named by file and line; a site moved within its function, and one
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
  'QProcess::setStandardInputFile|void planted() { p.setStandardInputFile(name); }'
  'QProcess::setStandardOutputFile|void planted() { p.setStandardOutputFile(name, QIODevice::Append); }'
  'QProcess::setStandardErrorFile|void planted() { proc->setStandardErrorFile(name); }'
  'QTranslator::load|bool planted() { QTranslator t; return t.load(name, dir); }'
  'QTranslator::load|bool planted() { app.installTranslator(&tr); return tr.load(QLocale(), "vesk", "_", dir); }'
  'QResource::registerResource|bool planted() { return QResource::registerResource(name); }'
  'QFile::setPermissions|bool planted() { return QFile::setPermissions(name, QFile::ReadOwner); }'
  'QFile::resize|bool planted() { return QFile::resize(name, 0); }'
  'QFile::resize|bool planted() { QFile g(name); return g.resize(0); }'
  'QFile::setPermissions|bool planted() { QFile h; h.setFileName(name); return h.setPermissions(QFile::ReadOwner); }'
  '::chmod|int planted() { return ::chmod(name, 0600); }'
  '::chown|int planted() { return ::chown(name, 0, 0); }'
  '::lchown|int planted() { return ::lchown(name, 0, 0); }'
  '::fchownat|int planted() { return ::fchownat(dir, name, 0, 0, 0); }'
  '::truncate|int planted() { return ::truncate(name, 0); }'
  '::mkfifo|int planted() { return ::mkfifo(name, 0600); }'
  '::mknod|int planted() { return ::mknod(name, S_IFCHR, 0); }'
  '::link|int planted() { return ::link(a, b); }'
  '::symlink|int planted() { return ::symlink(a, b); }'
  '::rmdir|int planted() { return ::rmdir(name); }'
  '::remove|int planted() { return ::remove(name); }'
  '::remove|int planted() { return std::remove(name.constData()); }'
  '::mkdir|int planted() { return ::mkdir(name, 0700); }'
  'QDir::mkdir|bool planted() { return QDir(dir).mkdir(name); }'
  'QDir::mkpath|bool planted() { return QDir().mkpath(name); }'
  'QDir::mkpath|bool planted() { return QDir::home().mkpath(name); }'
  'QDir::rmdir|bool planted() { QDir d = QDir::root(); return d.rmdir(name); }'
  'QDir::removeRecursively|bool planted() { return QDir(name).removeRecursively(); }'
  'QLockFile|bool planted() { QLockFile l(name); return l.tryLock(); }'
  'QLockFile|void planted() { lock = std::make_unique<QLockFile>(name); }'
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
# A QFile given a path and opened under another name in its function.
fresh
f=viewer/frmTelnet.cpp
wanted=()
for open in 'QFileDevice &d = file; return d.open(QIODevice::ReadOnly);' \
            'QIODevice *d = &file; return d->open(QIODevice::ReadOnly);' \
            'auto file2 = std::make_unique<QFile>(name); return file2->open(QIODevice::ReadOnly);'; do
  i=${#wanted[@]}
  at=$(next_line "$tmp/tree/$f")
  printf 'bool alias%s(const QString &name)\n{\n    QFile file(name);\n    %s\n}\n' "$i" "$open" >>"$tmp/tree/$f"
  case $open in
    *make_unique*) wanted+=("$f:$(( at + 3 )): QFile(path).open in alias$i:") ;;
    *) wanted+=("$f:$(( at + 2 )): QFile(path).open in alias$i:") ;;
  esac
done
expect "a QFile opened under another name" fail "${wanted[@]}" "file door: ${#wanted[@]} problem(s)"

# Images drawn, files opened through a descriptor, resources, the null
# device, and containers' own remove, resize and truncate: none is a site.
fresh
f=console/commands/frmStatus.cpp
printf '%s\n' 'QPixmap drawn() { QPixmap p(16, 16); QIcon i(":/icons/x.png"); QFile f; f.open(fd, QIODevice::ReadOnly); f.resize(0); return p; }' \
  'void kept(QProcess &p, QList<int> &v, QByteArray &b, QString &s) { p.setStandardOutputFile(QProcess::nullDevice()); v.resize(3); v.remove(0, 1); b.truncate(2); s.remove(u'"'"'&'"'"'); v.erase(std::remove(v.begin(), v.end(), 1), v.end()); }' \
  'bool builtIn() { QTranslator t; QResource::registerResource(reinterpret_cast<const uchar *>(data)); return t.load(QStringLiteral(":/i18n/vesk_de")); }' \
  'void unopened(const QString &name) { QFile g(name); QIODevice *d = &g; (void)d; }' >>"$tmp/tree/$f"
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
