#!/usr/bin/env bash
# scripts/setup-machine.sh on a machine of the test's own: a private mount
# namespace with a copy of /etc and an empty /var/lib, where an earlier start
# left the shared files with the wrong group and modes.
#   verify-setup-machine.sh SCRIPT
set -u
script=$1
if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root for a mount namespace of its own"; exit 77; fi
  if ! unshare -m true 2>/dev/null; then echo "SKIP: no mount namespace can be made here"; exit 77; fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  unshare -m --propagation private bash "$0" "$script" --inside "$tmp"
  exit $?
fi
tmp=$3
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
  "$(tr '\n' ' ' <"$conf.set-aside" | sed 's/ $//')"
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
