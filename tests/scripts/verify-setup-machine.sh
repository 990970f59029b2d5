#!/usr/bin/env bash
# scripts/setup-machine.sh on a machine of the test's own: a private mount
# namespace with a copy of /etc and an empty /var/lib, where an earlier start
# left the shared files with the wrong group and modes. READER, when given,
# is a program of the product that prints a settings value as root's
# programs read it ("READER --read NAME": type:value, or status 3).
#   verify-setup-machine.sh SCRIPT [READER]
set -u
script=$1
if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root for a mount namespace of its own"; exit 77; fi
  if ! unshare -m true 2>/dev/null; then echo "SKIP: no mount namespace can be made here"; exit 77; fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  unshare -m --propagation private bash "$0" "$script" --inside "$tmp" "${2:-}"
  exit $?
fi
tmp=$3
reader=${4:-}
fail=0
check() { # what expected actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected '$2', got '$3'"; fail=1; else echo "ok: $1"; fi
}
cp -a /etc "$tmp/etc" 2>/dev/null
mount --bind "$tmp/etc" /etc || { echo "SKIP: cannot mount"; exit 77; }
mkdir -p "$tmp/varlib"
mount --bind "$tmp/varlib" /var/lib || { echo "SKIP: cannot mount"; exit 77; }
groupdel vesk 2>/dev/null
rm -rf /etc/xdg/Orva /etc/vesk
for a in vop1 vop2; do userdel "$a" 2>/dev/null; useradd -M -N "$a" || exit 1; done

# What root's earlier start left, under umask 022 and before the group; the
# settings as an earlier set-up shared them: an operator's save left the file
# its own, group-writable, in a folder the group writes.
mkdir -p /etc/xdg/Orva /etc/vesk /var/lib/vesk
chmod 2777 /etc/xdg/Orva
conf="/etc/xdg/Orva/Vesk V2.conf"
for f in "$conf.lck" /var/lib/vesk/Vesk2.ovd /var/lib/vesk/Vesk2.ovd.lock; do
  : >"$f"; chmod 0644 "$f"
done
mkdir -p "$tmp/dbdir"
# A hostile member planted values that would steer root's programs.
printf '# a note\n[General]\nDBFile=%s/dbdir/net.ovd\nHostIP=10.0.0.1\nAutoConfLogFile=/etc/shadow\nTelnetCommand=/var/lib/vesk/run-me\nXMLTimer=dword:0000001e\nPasswd=kept\n[UserGUI]\nVerticalBar=2600\n' "$tmp" >"$conf"
chown vop1 "$conf" "$conf.lck"; chmod 0664 "$conf" "$conf.lck"
lock_before=$(stat -c %i "$conf.lck")
: >/etc/vesk/machine.key; chmod 0600 /etc/vesk/machine.key
mkdir -p /var/lib/vesk/OrvaSetup/old; chmod 0755 /var/lib/vesk/OrvaSetup /var/lib/vesk/OrvaSetup/old
# Archived set-ups the service wrote before the group: root's own, 0600; a
# member's link among them, at a private file of root's; a second name of
# another private file of root's.
: >/var/lib/vesk/OrvaSetup/02-5E-71-0B-00-2A.txt; chmod 0600 /var/lib/vesk/OrvaSetup/02-5E-71-0B-00-2A.txt
: >"$tmp/private-setup"; chmod 0600 "$tmp/private-setup"
ln -s "$tmp/private-setup" /var/lib/vesk/OrvaSetup/02-5E-71-0B-00-2B.txt
: >/var/lib/private-second; chmod 0600 /var/lib/private-second
ln /var/lib/private-second /var/lib/vesk/OrvaSetup/02-5E-71-0B-00-2C.txt
# A link an operator planted among the databases, at a private file of root's.
: >"$tmp/private"; chmod 0600 "$tmp/private"
ln -s "$tmp/private" /var/lib/vesk/planted.ovd; chown -h vop1 /var/lib/vesk/planted.ovd

# No terminal, as from run-console.sh through sudo -n and in CI.
env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out1" 2>&1
status1=$?
check "named account joins the group" yes "$(id -nG vop1 | tr ' ' '\n' | grep -qx vesk && echo yes || echo no)"
check "root is not added" no "$(id -nG root | tr ' ' '\n' | grep -qx vesk && echo yes || echo no)"
for d in /etc/vesk /var/lib/vesk; do
  check "$d" "2775 root vesk" "$(stat -c '%a %U %G' "$d")"
done
check "settings folder" "755 root root" "$(stat -c '%a %U %G' /etc/xdg/Orva)"
check "settings file" "644 root root" "$(stat -c '%a %U %G' "$conf")"
check "settings lock" "600 root root" "$(stat -c '%a %U %G' "$conf.lck")"
check "the old lock is not changed in place: a new one takes its name" yes \
  "$([ "$(stat -c %i "$conf.lck")" != "$lock_before" ] && [ -s "$conf.lck" ] && echo yes || echo no)"
check "a status run-console.sh lets through, without a terminal" 0 "$status1"
check "no planted path, program or machine value left in root's file" "" \
  "$(grep -iE '^(DBFile|HostIP|AutoConfLogFile|TelnetCommand)=' "$conf")"
check "ordinary values kept" "[General] XMLTimer=dword:0000001e Passwd=kept [UserGUI] VerticalBar=2600" \
  "$(grep -v '^#' "$conf" | tr '\n' ' ' | sed 's/ $//')"
check "set aside for root alone" "600 root" "$(stat -c '%a %U' "$conf.set-aside")"
check "the set-aside values" "DBFile=$tmp/dbdir/net.ovd HostIP=10.0.0.1 AutoConfLogFile=/etc/shadow TelnetCommand=/var/lib/vesk/run-me" \
  "$(grep -v '^#' "$conf.set-aside" | tr '\n' ' ' | sed 's/ $//')"
check "the set-aside file carries the script's mark" 1 "$(grep -c '^# setup-machine.sh: values set aside' "$conf.set-aside")"
check "prints every value set aside" yes \
  "$(grep -qx "  AutoConfLogFile=/etc/shadow" "$tmp/out1" && grep -qx "  TelnetCommand=/var/lib/vesk/run-me" "$tmp/out1" && echo yes || echo no)"
check "says what waits and the two commands" yes \
  "$(grep -q "values wait in $conf.set-aside (DBFile HostIP AutoConfLogFile TelnetCommand).*--keep-set-aside.*--drop-set-aside" "$tmp/out1" && echo yes || echo no)"
check "database" "660 vesk" "$(stat -c '%a %G' /var/lib/vesk/Vesk2.ovd)"
check "database lock" "660 vesk" "$(stat -c '%a %G' /var/lib/vesk/Vesk2.ovd.lock)"
check "machine key" "640 vesk" "$(stat -c '%a %G' /etc/vesk/machine.key)"
check "archive folder" "2775 vesk" "$(stat -c '%a %G' /var/lib/vesk/OrvaSetup)"
check "folder in the archive folder" "2775 vesk" "$(stat -c '%a %G' /var/lib/vesk/OrvaSetup/old)"
check "a planted link's target left alone" "600 root" "$(stat -c '%a %G' "$tmp/private")"
check "archived set-up" "640 root vesk" "$(stat -c '%a %U %G' /var/lib/vesk/OrvaSetup/02-5E-71-0B-00-2A.txt)"
check "a link among the archived set-ups left alone" "600 root" "$(stat -c '%a %G' "$tmp/private-setup")"
check "a second name among the archived set-ups left alone" "600 root" "$(stat -c '%a %G' /var/lib/private-second)"
check "the archived set-up's second name is named" yes \
  "$(grep -q '/var/lib/vesk/OrvaSetup/02-5E-71-0B-00-2C.txt has 2 names' "$tmp/out1" && echo yes || echo no)"

# A second name an operator had root make for a file of root's (where the
# kernel does not protect hard links) is left as it is, and the script says so.
: >/var/lib/rootfile; chmod 0600 /var/lib/rootfile
ln /var/lib/rootfile /var/lib/vesk/second.ovd
# A folder under the shared ones that a member swaps for a link to a private
# folder of root's, again and again, while the script runs: the private
# folder keeps its mode and group, whenever the swap falls.
mkdir "$tmp/rootdir"; chmod 0700 "$tmp/rootdir"
runuser -u vop1 -- mkdir /var/lib/vesk/made
runuser -u vop1 -- bash -c 'while [ ! -e /var/lib/vesk/stop ]; do
  mv /var/lib/vesk/made /var/lib/vesk/made.x && ln -s "$1" /var/lib/vesk/made && rm /var/lib/vesk/made && mv /var/lib/vesk/made.x /var/lib/vesk/made
done' swapper "$tmp/rootdir" &
swapper=$!
for run in $(seq 30); do env -u SUDO_USER USER=root bash "$script" vop1 >>"$tmp/out6" 2>&1; done
touch /var/lib/vesk/stop; wait "$swapper"; rm -f /var/lib/vesk/stop
check "a private folder swapped in is left alone" "700 root" "$(stat -c '%a %G' "$tmp/rootdir")"
check "the swapped folder itself is the group's" "2775 vesk" "$(stat -c '%a %G' /var/lib/vesk/made)"
check "a second name of root's file is left alone" "600 root" "$(stat -c '%a %G' /var/lib/rootfile)"
check "the second name is named" yes "$(grep -q '/var/lib/vesk/second.ovd has 2 names' "$tmp/out6" && echo yes || echo no)"

# The administrator's word: kept, the values come back; a later run keeps
# every value of root's file and names the database folder.
env -u SUDO_USER USER=root bash "$script" --keep-set-aside </dev/null >"$tmp/out7" 2>&1
check "kept: the values are back" "DBFile=$tmp/dbdir/net.ovd HostIP=10.0.0.1 AutoConfLogFile=/etc/shadow TelnetCommand=/var/lib/vesk/run-me" \
  "$(grep -iE '^(DBFile|HostIP|AutoConfLogFile|TelnetCommand)=' "$conf" | tr '\n' ' ' | sed 's/ $//')"
check "kept: nothing waits" no "$([ -e "$conf.set-aside" ] && echo yes || echo no)"
check "kept: each value printed" yes "$(grep -qx "setup-machine: kept in $conf: AutoConfLogFile=/etc/shadow" "$tmp/out7" && echo yes || echo no)"
cp "$conf" "$tmp/conf.before"
env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out8" 2>&1
check "root's own file: every setting kept" yes "$(cmp -s "$conf" "$tmp/conf.before" && echo yes || echo no)"
check "says the settings are root's" yes "$(grep -q "$conf is root's (0644), every value in it kept" "$tmp/out8" && echo yes || echo no)"
check "names a database folder that hands down no group" yes \
  "$(grep -q "DBFile $tmp/dbdir/net.ovd lies in $tmp/dbdir, which hands down no group" "$tmp/out8" && echo yes || echo no)"
# Shared again, then dropped: gone from both files.
chown vop1 "$conf"; chmod 0664 "$conf"
env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out9" 2>&1
env -u SUDO_USER USER=root bash "$script" --drop-set-aside </dev/null >>"$tmp/out9" 2>&1
check "dropped: not in root's file" "" "$(grep -iE '^(DBFile|HostIP|AutoConfLogFile|TelnetCommand)=' "$conf")"
check "dropped: nothing waits" no "$([ -e "$conf.set-aside" ] && echo yes || echo no)"

# Second names a member planted under the shared layout: the settings file
# and its lock are other files' names (root's private file, another
# operator's), as fs.protected_hardlinks=0 lets a member make them. Neither
# file changes owner or mode, and both are named; the lock's name gets a new
# lock.
: >"$tmp/secret"; chmod 0600 "$tmp/secret"
printf 'x\n' >"$tmp/theirs"; chown vop2 "$tmp/theirs"; chmod 0640 "$tmp/theirs"
chmod 2777 /etc/xdg/Orva
rm -f "$conf" "$conf.lck"
# (made as root, through the bind's source: a link cannot cross mounts)
ln "$tmp/secret" "$tmp$conf"; ln "$tmp/theirs" "$tmp$conf.lck"
env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out10" 2>&1
check "a second name at the settings file: its file left alone" "600 root" "$(stat -c '%a %U' "$tmp/secret")"
check "a second name at the lock: its file left alone" "640 vop2" "$(stat -c '%a %U' "$tmp/theirs")"
check "the settings file's second name is named" yes "$(grep -q "$conf has 2 names" "$tmp/out10" && echo yes || echo no)"
check "the lock's second name is named" yes "$(grep -q "$conf.lck has 2 names" "$tmp/out10" && echo yes || echo no)"
check "a new lock at the lock's name" "600 root 1" "$(stat -c '%a %U %h' "$conf.lck")"

# Spellings the programs' reader takes and a line reader would not: the
# move takes over only lines in the plain form, and sets every other aside.
# Each plants a root-only file as the service log and a program root's
# console runs; after the move root's programs read neither.
: >"$tmp/root-only"; chmod 0600 "$tmp/root-only"; echo secret >"$tmp/root-only"
run="/var/lib/vesk/run-me"
# shared CONTENT: the earlier shared layout, a member's file holding CONTENT.
shared() {
  rm -f "$conf" "$conf.set-aside" "$conf".set-aside.found-* "$tmp$conf"
  chmod 2777 /etc/xdg/Orva
  printf '%s' "$1" >"$conf"; chown vop1 "$conf"; chmod 0664 "$conf"
}
# read NAME: the value as root's programs read it, or "-" when they read none.
read_value() {
  [ -n "$reader" ] || { grep -ai "^$1=" "$conf" | head -n 1 | sed 's/^[^=]*=/text:/'; return; }
  local v
  v=$(env -u VESK_SETTINGS "$reader" --read "$1" 2>/dev/null) || v=-
  echo "$v"
}
declare -A spelled=(
  ["%XX in a key"]=$'[General]\nAutoConf%4CogFile='"$tmp"$'/root-only\nTelnet%43ommand='"$run"$'\nXMLTimer=dword:0000001e\n'
  ["%UXXXX in a key"]=$'%U0041utoConfLogFile='"$tmp"$'/root-only\n%U0054elnetCommand='"$run"$'\n'
  ["byte-order mark"]=$'\xEF\xBB\xBFAutoConfLogFile='"$tmp"$'/root-only\n[General]\nTelnetCommand='"$run"$'\n'
  ["lone CR"]=$'XMLTimer=dword:0000001e\rAutoConfLogFile='"$tmp"$'/root-only\rTelnetCommand='"$run"$'\r'
  ["[ General ]"]=$'[UserGUI]\nVerticalBar=2600\n[ General ]\nAutoConfLogFile='"$tmp"$'/root-only\nTelnetCommand='"$run"$'\n'
  ["[General without ]"]=$'[UserGUI]\nVerticalBar=2600\n[General\nAutoConfLogFile='"$tmp"$'/root-only\nTelnetCommand='"$run"$'\n'
  ["a quote left open over lines"]=$'[General]\nComment="\n[UserGUI]\n"\nAutoConfLogFile='"$tmp"$'/root-only\nTelnetCommand='"$run"$'\n'
)
for row in "${!spelled[@]}"; do
  shared "${spelled[$row]}"
  env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-row" 2>&1
  check "$row: the service log is not read by root's programs" - "$(read_value AutoConfLogFile)"
  check "$row: the program to run is not read by root's programs" - "$(read_value TelnetCommand)"
  check "$row: set aside and printed" yes "$(grep -q 'set aside, for root alone' "$tmp/out-row" && echo yes || echo no)"
  check "$row: the root-only file unchanged" "600 secret" "$(stat -c %a "$tmp/root-only") $(cat "$tmp/root-only")"
done

# A file the programs wrote themselves (a first start, a quoted password, a
# value with "\" in it) is in the plain form: only the values set aside by
# name go, the others are taken over as they read.
if [ -n "$reader" ]; then
  shared ""
  for kv in "DBFile=/var/lib/vesk/Vesk2.ovd" "Passwd=pbkdf2,sha256,\"salt\"" "DiscoverIPRange=10.0.0.1, 10.0.0.9" \
            'OvViewerList=C:\Vesk\ x;y' "XMLPort=80"; do
    VESK_SETTINGS="$conf" "$reader" --write-text "${kv%%=*}" "${kv#*=}" || echo "FAIL: could not write $kv"
  done
  chown vop1 "$conf"; chmod 0664 "$conf"
  before=$(for k in Passwd DiscoverIPRange OvViewerList XMLPort; do read_value "$k"; done)
  env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-own" 2>&1
  check "a file the programs wrote: its values read as before" "$before" \
    "$(for k in Passwd DiscoverIPRange OvViewerList XMLPort; do read_value "$k"; done)"
  check "a file the programs wrote: only the value set aside by name goes" "DBFile=/var/lib/vesk/Vesk2.ovd" \
    "$(grep -v '^#' "$conf.set-aside")"
fi

# A set-aside file planted before the move (a member's 0666; a second name
# of a file of root's alone): renamed aside, named, never put back.
for planted in member second; do
  shared $'[General]\nXMLTimer=dword:0000001e\n'
  rm -f "$tmp/planted"
  printf 'AutoConfLogFile=%s\nTelnetCommand=%s\n' "$tmp/root-only" "$run" >"$tmp/planted"
  if [ "$planted" = member ]; then
    cp "$tmp/planted" "$conf.set-aside"; chown vop1 "$conf.set-aside"; chmod 0666 "$conf.set-aside"
  else
    chmod 0600 "$tmp/planted"; ln "$tmp/planted" "$tmp$conf.set-aside"
  fi
  env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-planted" 2>&1
  env -u SUDO_USER USER=root bash "$script" --keep-set-aside </dev/null >>"$tmp/out-planted" 2>&1
  if [ "$planted" = member ]; then
    check "planted set-aside file ($planted): renamed aside, made root's and named" "600 root yes" \
      "$(stat -c '%a %U' "$conf".set-aside.found-* 2>&1) $(grep -q "set-aside was not written by this script (vop1's): renamed to /etc/xdg/Orva/Vesk V2.conf.set-aside.found-" "$tmp/out-planted" && echo yes || echo no)"
  else
    check "planted set-aside file ($planted): its name in root's folder removed, its file left alone, named" "600 root 1 yes" \
      "$(stat -c '%a %U %h' "$tmp/planted") $(grep -q 'set-aside.found-[0-9a-f]* was a file with 2 names.*: removed' "$tmp/out-planted" && echo yes || echo no)"
  fi
  check "planted set-aside file ($planted): nothing put back" "- -" "$(read_value AutoConfLogFile) $(read_value TelnetCommand)"
  check "planted set-aside file ($planted): the root-only file unchanged" "600 secret" "$(stat -c %a "$tmp/root-only") $(cat "$tmp/root-only")"
done

# Anything else planted at the set-aside name (a FIFO, a socket, a link, a
# folder open to all): moved aside, then removed, and said so; nothing of
# it stays in root's settings folder.
for kind in fifo socket link folder; do
  shared $'[General]\nAutoConfLogFile='"$tmp"$'/root-only\n'
  case $kind in
    fifo) runuser -u vop1 -- mkfifo "$conf.set-aside" ;;
    socket) runuser -u vop1 -- python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$conf.set-aside" ;;
    link) runuser -u vop1 -- ln -s "$tmp/root-only" "$conf.set-aside" ;;
    folder) runuser -u vop1 -- mkdir -m 2777 "$conf.set-aside"; runuser -u vop1 -- touch "$conf.set-aside/x" ;;
  esac
  env -u SUDO_USER USER=root timeout 120 bash "$script" vop1 </dev/null >"$tmp/out-kind" 2>&1
  check "planted $kind at the set-aside name: gone from root's folder, said so" "0 yes" \
    "$(ls -a /etc/xdg/Orva | grep -c -e '\.found-' -e '\.removed-') $(grep -q 'set-aside was not written by this script' "$tmp/out-kind" && grep -q ': removed$' "$tmp/out-kind" && echo yes || echo no)"
  check "planted $kind: the member's value waits in a set-aside file of root's" "600 root" "$(stat -c '%a %U' "$conf.set-aside")"
  check "planted $kind: the root-only file unchanged" "600 secret" "$(stat -c %a "$tmp/root-only") $(cat "$tmp/root-only")"
done

# Names planted in advance stop nothing: every name a pid could give the
# new file's temporary name, and set-aside names of the old pattern, taken
# as folders; the move completes and the settings file ends root's.
shared $'[General]\nXMLTimer=dword:0000001e\nAutoConfLogFile='"$tmp"$'/root-only\n'
runuser -u vop1 -- perl -e 'my $n = shift; my $t = time; for my $i (1 .. 32768) { mkdir("$n.new~$i") or die "$i: $!" } for my $d (0 .. 200) { for my $p (1 .. 40) { mkdir("$n.set-aside.found-" . ($t + $d) . "-$p") } }' "$conf" \
  || echo "FAIL: could not plant the names"
env -u SUDO_USER USER=root timeout 300 bash "$script" vop1 </dev/null >"$tmp/out-names" 2>&1
check "planted names: the move completes" 0 "$?"
check "planted names: the settings file is root's" "644 root root" "$(stat -c '%a %U %G' "$conf")"
check "planted names: the value set aside" "600 root" "$(stat -c '%a %U' "$conf.set-aside")"
check "planted names: the member's value is not read by root's programs" - "$(read_value AutoConfLogFile)"
env -u SUDO_USER USER=root timeout 300 bash "$script" --keep-set-aside </dev/null >>"$tmp/out-names" 2>&1
check "planted names: kept at the administrator's word" "text:$tmp/root-only" "$(read_value AutoConfLogFile)"
rm -rf /etc/xdg/Orva/*.new~* /etc/xdg/Orva/*.found-*

# A member's file before the move, the administrator's values after it: a
# value in any spelling the programs read is judged by the name they read,
# so keep never puts a member's value over one root set since, nor in a
# line that also holds one; a line of root's file never swallows what keep
# installs, and a line that is no heading is not taken for one.
#   member_row NAME CONTENT "NAME=VALUE..." (set by root after the move) "NAME=EXPECTED..."
member_row() {
  local row=$1 content=$2 sets=$3 want=$4 kv got=""
  shared "$content"
  env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-member" 2>&1
  for kv in $sets; do env -u VESK_SETTINGS "$reader" --write-text "${kv%%=*}" "${kv#*=}" || echo "FAIL: $row: could not write $kv"; done
  env -u SUDO_USER USER=root bash "$script" --keep-set-aside </dev/null >>"$tmp/out-member" 2>&1
  for kv in $want; do got+="${kv%%=*}=$(read_value "${kv%%=*}") "; done
  check "$row: after move and keep, root's programs read" "$want " "$got"
  check "$row: the root-only file unchanged" "600 secret" "$(stat -c %a "$tmp/root-only") $(cat "$tmp/root-only")"
}
if [ -n "$reader" ]; then
  log=/var/log/vesk/admin.log
  member_row ";x\\rAutoConfLogFile=" $'[General]\nXMLTimer=dword:0000001e\n;x\rAutoConfLogFile='"$tmp"$'/root-only\n' \
    "AutoConfLogFile=$log" "AutoConfLogFile=text:$log XMLTimer=number:30"
  member_row "Notes=...\\rAutoConfLogFile=" $'Notes=site-notes\rAutoConfLogFile='"$tmp"$'/root-only\n' \
    "AutoConfLogFile=$log" "AutoConfLogFile=text:$log Notes=text:site-notes"
  member_row ";x\\rHostIP=\\rTelnetCommand=" $';x\rHostIP=10.6.6.6\rTelnetCommand='"$run"$'\n' \
    "HostIP=10.1.1.1" "HostIP=text:10.1.1.1 TelnetCommand=-"
  member_row "a CR-only file" $'XMLTimer=dword:0000001e\rHostIP=10.6.6.6\rAutoConfLogFile='"$tmp"$'/root-only\r' \
    "HostIP=10.1.1.1 AutoConfLogFile=$log" "HostIP=text:10.1.1.1 AutoConfLogFile=text:$log XMLTimer=number:30"
  member_row "\\r[General]\\r at the end of a long value" \
    "$(printf '[UserGUI]\nNotes=%*s' 1048576 '' | tr ' ' x)"$'\r[General]\rAutoConfLogFile='"$tmp"$'/root-only\n' \
    "AutoConfLogFile=$log" "AutoConfLogFile=text:$log"
  member_row "\\x0b[General] behind the administrator's value" \
    $'AutoConfLogFile='"$log"$'\n[UserGUI]\nV=1\n\x0b[General]\nAutoConfLogFile='"$tmp"$'/root-only\n' \
    "" "AutoConfLogFile=text:$log"
  member_row "Notes=a\\ below the administrator's HostIP" $'HostIP=10.1.1.1\nNotes=a\\' \
    "" "HostIP=text:10.1.1.1"
  member_row "a quote left open at the end of a set-aside value" $'XMLTimer=dword:0000001e\nTelnetCommand="'"$run" \
    "" "TelnetCommand=- XMLTimer=number:30"
fi

# Hand-edited files of the administrator's in the shared layout, no member:
# through move and keep, root's programs read every value as they read it
# before, under its own section, and none that they did not read.
if [ -n "$reader" ]; then
  hand=(
    $'# note\rHostIP=10.1.1.1\rDBFile=/var/lib/vesk/a.ovd\rXMLTimer=dword:0000001e\r'
    $'HostIP=10.1.1.1\n# note\r[Sec]\rK=1\n'
    $'Notes="a\n# b"\nHostIP=10.1.1.1\n'
    $'[Sec]\nE1\\sub=x\n[General]\nHostIP=10.1.1.1\n'
    $'SetupFolder=C:\\Vesk\\\n# a note\nHostIP=10.1.1.1\nA=1\n'
    $'[General]\r\nHostIP=10.1.1.1\r\nDBFile=/x\r\n[UserGUI]\r\nV=1\r\n'
    $'\xEF\xBB\xBFHostIP=10.1.1.1\nA=1\n'
    $'  HostIP \t= 10.1.1.1 \nDBFile = /x\n'
    $'DBFile="/var/lib/vesk/a b.ovd"\nPasswd="x,y"\n'
    $'[UserGUI]\nV=1\n[General]\nHostIP=10.1.1.1\n[UserGUI]\nW=2\n[General]\nDBFile=/x\n'
    $'[ general ]\nHostIP=10.1.1.1\n[AutoConf]\nX=1\n'
    $'A=1\nHostIP=10.1.1.1'
    $'; n\nHostIP=10.1.1.1 ; trailing\nA=1;x\n'
    $'Host%49P=10.1.1.1\nA=1\n'
    $'DiscoverIPRange=10.0.0.1, 10.0.0.9\nHostIP=10.1.1.1\n'
    $'XMLTimer=dword:0000001e\nAutoConfPort=dword:00000050\n'
    $'HostIP=10.1.1.1\n\rA=1\n\r'
    $'# the 24" screen\nHostIP=10.1.1.1\nA=1\n'
    $'# C:\\\nHostIP=10.1.1.1\nA=1\n'
    $'\n\n\tHostIP=10.1.1.1\n\n'
    $'[AutoConf]\nAutoConfLogFile=x\n[General]\nTelnetOption="-l root; x"\n'
    $'SetupFolder=C:\\Vesk\\Setup\nFirmwareFolder=C:\\fw\n'
    $'Notes=caf\xe9\nDBFile=/var/lib/vesk/caf\xe9.ovd\n'
    $'HostIP=10.1.1.1\r\r\nA=1\r\r\n'
    $'[UserGUI]\nV=1\n[General]\nHostIP=10.1.1.1\n[UserGUI]\nW="2\n[General]\nDBFile=/x"\n'
    $'A=1\n[Sec]\nHostIP=10.9.9.9\n[General]\nHostIP=10.1.1.1\n[Sec]\nB=2\n'
    $'HostIP=10.1.1.1\nSetupFolder=C:\\Vesk\\\nTelnetCommand=/usr/bin/telnet\n'
    $'[General]\nHostIP=10.1.1.1\n[ UserGUI ]\nV=1\n'
    $'Passwd=pbkdf2,sha256,"salt"\nHostIP=10.1.1.1\n'
  )
  for i in "${!hand[@]}"; do
    shared "${hand[$i]}"
    printf '%s' "${hand[$i]}" >"$tmp/hand"
    before=$("$reader" --dump "$tmp/hand")
    env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-hand" 2>&1
    env -u SUDO_USER USER=root bash "$script" --keep-set-aside </dev/null >>"$tmp/out-hand" 2>&1
    check "hand-edited file $i through move and keep: every value as before" "$before" "$("$reader" --dump "$conf")"
    check "hand-edited file $i: nothing waits" no "$([ -e "$conf.set-aside" ] && echo yes || echo no)"
  done
fi

# What a member planted at the lock's name while the folder was shared (a
# link, a FIFO, a folder, a file of its own), and at the other names the
# programs use beside the settings file, is gone after the move, said so,
# and root's saves work.
if [ -n "$reader" ]; then
  for kind in link fifo folder file; do
    shared $'[General]\nXMLTimer=dword:0000001e\n'
    rm -rf "$conf.lck"
    case $kind in
      link) runuser -u vop1 -- ln -s "$tmp/root-only" "$conf.lck" ;;
      fifo) runuser -u vop1 -- mkfifo "$conf.lck" ;;
      folder) runuser -u vop1 -- mkdir -m 0777 "$conf.lck"; runuser -u vop1 -- touch "$conf.lck/x" ;;
      file) runuser -u vop1 -- sh -c 'echo x >"$1"; chmod 0666 "$1"' sh "$conf.lck" ;;
    esac
    runuser -u vop1 -- mkdir "$conf.lck.new~1" "$conf.new~2" "$conf.settings~AAAAAA" "$conf.work~BBBBBB"
    env -u SUDO_USER USER=root timeout 120 bash "$script" vop1 </dev/null >"$tmp/out-lock" 2>&1
    check "planted $kind at the lock: the move ends 0" 0 "$?"
    check "planted $kind at the lock: root's save works" "0 text:/var/lib/vesk/saved.ovd" \
      "$(env -u VESK_SETTINGS "$reader" --write-text DBFile /var/lib/vesk/saved.ovd; echo "$?") $(read_value DBFile)"
    check "planted $kind at the lock: a lock of root's takes its name" "regular file 600 root 1" "$(stat -c '%F %a %U %h' "$conf.lck")"
    check "planted $kind at the lock: said so" yes "$(grep -q "$conf.lck was " "$tmp/out-lock" && echo yes || echo no)"
    check "planted $kind at the lock: the member's names beside the file are gone, counted" "0 yes" \
      "$(ls -a /etc/xdg/Orva | grep -c -e '~' -e '\.removed-') $(grep -q '4 entries another account made beside' "$tmp/out-lock" && echo yes || echo no)"
    check "planted $kind at the lock: the root-only file unchanged" "600 secret" "$(stat -c %a "$tmp/root-only") $(cat "$tmp/root-only")"
  done
fi

# A member's lease on the earlier layout's file: the script cannot open it
# without waiting, says so, ends with a status that is not 0 and never says
# the move is done; once the lease is let go, the move is made.
shared $'[General]\nHostIP=10.6.6.6\nXMLTimer=dword:0000001e\n'
coproc LEASE { runuser -u vop1 -- python3 -c '
import fcntl, os, signal, sys
signal.signal(signal.SIGIO, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("held", flush=True)
sys.stdin.read()
' "$conf" 2>&1; }
lease_pid=$LEASE_PID
held=""; read -r -u "${LEASE[0]}" held
if [ "$held" = held ]; then
  env -u SUDO_USER USER=root timeout 120 bash "$script" vop1 </dev/null >"$tmp/out-lease" 2>&1
  check "a member's lease on the settings file: the script ends with status 1" 1 "$?"
  check "a member's lease: the refused open is named, and the move said undone" "yes yes no" \
    "$(grep -q "$conf: another program holds a lease on it: not opened" "$tmp/out-lease" && echo yes || echo no) $(grep -q "the move of $conf from the shared layout is not done" "$tmp/out-lease" && echo yes || echo no) $(grep -q "$conf is root's\|set aside, for root alone" "$tmp/out-lease" && echo yes || echo no)"
  check "a member's lease: the file is left as it was" "664 vop1" "$(stat -c '%a %U' "$conf")"
  exec {LEASE[1]}>&-
  wait "$lease_pid"
  env -u SUDO_USER USER=root timeout 120 bash "$script" vop1 </dev/null >>"$tmp/out-lease" 2>&1
  check "the lease let go: the move is made" "0 644 root" "$? $(stat -c '%a %U' "$conf")"
else
  echo "FAIL: the member's lease could not be taken: $held"; fail=1
  exec {LEASE[1]}>&-
  wait "$lease_pid"
fi

# A link at the settings file's name: another account's is left alone and
# named, and the move ends with status 1; root's own is the administrator's
# choice, left alone with status 0.
for owner in vop1 root; do
  shared $'[General]\nXMLTimer=dword:0000001e\n'
  mv "$conf" "$tmp/linked.conf"
  ln -s "$tmp/linked.conf" "$conf"; chown -h "$owner" "$conf"
  env -u SUDO_USER USER=root timeout 120 bash "$script" vop1 </dev/null >"$tmp/out-link" 2>&1
  status=$?
  if [ "$owner" = vop1 ]; then
    check "another account's link at the settings file: status 1, named with its mend" "1 yes" \
      "$status $(grep -q "$conf is a link of vop1's: left alone.*sudo rm '$conf'" "$tmp/out-link" && echo yes || echo no)"
  else
    check "root's link at the settings file: left alone, status 0" "0 yes" \
      "$status $(grep -q "$conf is a link of root's: left alone" "$tmp/out-link" && echo yes || echo no)"
  fi
  check "a link at the settings file ($owner's): its target unchanged" "664 vop1" "$(stat -c '%a %U' "$tmp/linked.conf")"
  rm -f "$conf" "$tmp/linked.conf"
done

# Names and values that only the programs' exact reader reads alike: a
# byte-order mark with blanks before the first name, names ending in a form
# feed or behind a vertical tab, a byte-order mark opening a value, and
# folders with names beyond ASCII. Through the move, root's programs read
# every value the move did not set aside as they read it before; the
# script's own reads of DBFile and ArchiveSetupFolder are the programs': the
# archive's set-ups get the group and mode, and the database folder is
# named as it is.
if [ -n "$reader" ]; then
  arch="/var/lib/vesk/Archiv-$(printf '\xc3\x9c')bersicht"
  dbdir="$tmp/db-$(printf '\xc3\x9c')"
  mkdir -p "$dbdir"
  install -d -o root -g vesk -m 2775 "$arch"
  : >"$arch/02-5E-71-0B-00-2D.txt"; chmod 0600 "$arch/02-5E-71-0B-00-2D.txt"
  odd=$'\xEF\xBB\xBF  Notes=bom\nXMLPort=dword:00000050\nXMLPort\f=dword:00000051\nDBType=dword:0000000a\n\vDBType=dword:00000000\nArchiveSetupFolder=\xEF\xBB\xBF'"$arch"$'\nDBFile='"$dbdir"$'/net.ovd\n'
  shared "$odd"
  printf '%s' "$odd" >"$tmp/odd"
  env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-odd" 2>&1
  check "odd names: the move ends 0" 0 "$?"
  check "odd names: after the move root's programs read every value not set aside as before" \
    "$("$reader" --dump "$tmp/odd" | grep -v -e '^ArchiveSetupFolder=' -e '^DBFile=')" "$("$reader" --dump "$conf")"
  check "odd names: only the two set aside" "ArchiveSetupFolder DBFile" \
    "$(grep -o 'values wait in [^(]*(\([^)]*\))' "$tmp/out-odd" | sed 's/.*(\(.*\))/\1/')"
  env -u SUDO_USER USER=root bash "$script" --keep-set-aside </dev/null >>"$tmp/out-odd" 2>&1
  check "odd names: keep ends 0" 0 "$?"
  check "odd names: after keep root's programs read every value as before" "$("$reader" --dump "$tmp/odd")" "$("$reader" --dump "$conf")"
  env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >>"$tmp/out-odd" 2>&1
  check "a non-ASCII ArchiveSetupFolder: its set-ups get the group and the archive's mode" "640 root vesk" \
    "$(stat -c '%a %U %G' "$arch/02-5E-71-0B-00-2D.txt")"
  check "a non-ASCII database folder: named as it is" yes \
    "$(grep -q "DBFile $dbdir/net.ovd lies in $dbdir, which hands down no group" "$tmp/out-odd" && echo yes || echo no)"
  check "odd names: perl says nothing of its own" no "$(grep -q -e 'Wide character' -e ' at -e line ' "$tmp/out-odd" && echo yes || echo no)"
fi

# A set-aside file of root's from before the mark is shown line by line and
# waits; a value listed twice in it is refused at keep, not chosen.
shared $'[General]\nHostIP=10.6.6.6\n'
printf 'HostIP=10.0.0.1\n' >"$conf.set-aside"; chmod 0600 "$conf.set-aside"
env -u SUDO_USER USER=root bash "$script" vop1 </dev/null >"$tmp/out-twice" 2>&1
check "an unmarked set-aside file of root's is shown line by line" yes \
  "$(grep -qx '  HostIP=10.0.0.1' "$tmp/out-twice" && echo yes || echo no)"
env -u SUDO_USER USER=root bash "$script" --keep-set-aside </dev/null >>"$tmp/out-twice" 2>&1
check "a value listed twice: refused, not chosen" "- yes" \
  "$(read_value HostIP) $(grep -q 'lists hostip more than once: nothing is kept' "$tmp/out-twice" && echo yes || echo no)"
rm -f "$conf.set-aside"

# From a root shell with no account named: nobody joins, and it says how.
env -u SUDO_USER USER=root bash "$script" >"$tmp/out2" 2>&1
check "root shell names the way to add operators" yes \
  "$(grep -q 'usermod -aG vesk NAME' "$tmp/out2" && echo yes || echo no)"
check "root still not added" no "$(id -nG root | tr ' ' '\n' | grep -qx vesk && echo yes || echo no)"

# Through sudo: the calling account.
SUDO_USER=vop2 bash "$script" >"$tmp/out3" 2>&1
check "sudo caller joins the group" yes "$(id -nG vop2 | tr ' ' '\n' | grep -qx vesk && echo yes || echo no)"

# An operator of the group, without rights, on the machine as it is now: it
# is told nothing is missing, and gets no password question.
chmod 755 "$tmp"
cp "$script" "$tmp/setup-machine.sh" && chmod 755 "$tmp/setup-machine.sh"
runuser -u vop1 -- env -u SUDO_USER USER=vop1 bash "$tmp/setup-machine.sh" </dev/null >"$tmp/out4" 2>&1
check "operator is told of nothing missing" no "$(grep -q 'not made' "$tmp/out4" && echo yes || echo no)"
# An account outside the group is told the command that adds it.
userdel vop3 2>/dev/null; useradd -M -N vop3 || exit 1
runuser -u vop3 -- env -u SUDO_USER USER=vop3 bash "$tmp/setup-machine.sh" </dev/null >"$tmp/out5" 2>&1
check "outsider is told how to join" yes "$(grep -q 'sudo scripts/setup-machine.sh vop3' "$tmp/out5" && echo yes || echo no)"
[ "$fail" -eq 0 ] || { echo "--- output"; cat "$tmp"/out*; }
exit "$fail"
