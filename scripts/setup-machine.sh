#!/usr/bin/env bash
# Prepares this machine for the programs: the group vesk and the folders they
# share (machine key, data), owned by root and the group, writable by the
# group, set-group-ID so that new files keep the group; files an earlier
# start left there get the group and their mode back. The machine's settings
# file is the administrator's: root's, 0644, in a folder only root writes
# (the programs refuse it otherwise); its values are kept. Needs root (or
# sudo); without the rights it says what it could not do and goes on.
#
#   scripts/setup-machine.sh [ACCOUNT]
#
# ACCOUNT joins the group (default: the account that called sudo, else the
# current one; root is never added, it needs no group).
set -uo pipefail
user=${1:-${SUDO_USER:-${USER:-$(id -un)}}}
# Without the rights: say what is missing, if anything, and who can make it.
without_rights() { # why
  local missing=() d
  getent group vesk >/dev/null || missing+=("the group vesk")
  for d in /etc/xdg/Orva /etc/vesk /var/lib/vesk; do [ -d "$d" ] || missing+=("$d"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup-machine: $1: not made: ${missing[*]}; ask an administrator to run: sudo scripts/setup-machine.sh $user" >&2
  elif ! id -nG "$user" 2>/dev/null | tr ' ' '\n' | grep -qx vesk; then
    echo "setup-machine: the group vesk and the shared folders are there, but $user is not in the group; ask an administrator to run: sudo scripts/setup-machine.sh $user (then log in again)" >&2
  fi
  exit 0
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || without_rights "not root and no sudo"
  SUDO=sudo
  # Never a password question from a script the console's start runs.
  sudo -n true 2>/dev/null || without_rights "no rights to prepare the machine"
fi
getent group vesk >/dev/null || $SUDO groupadd --system vesk
if ! id "$user" >/dev/null 2>&1; then
  echo "setup-machine: no account $user" >&2
elif [ "$(id -u "$user")" -eq 0 ]; then
  echo "setup-machine: root needs no group; add each operator with: sudo usermod -aG vesk NAME (then log in again)"
elif ! id -nG "$user" | tr ' ' '\n' | grep -qx vesk; then
  $SUDO usermod -a -G vesk "$user" && echo "setup-machine: $user joins the group vesk (log in again for it to count)"
fi
for d in /etc/vesk /var/lib/vesk; do
  $SUDO install -d -o root -g vesk -m 2775 "$d"
done
# The settings' folder: root's alone, whatever an earlier set-up made it.
$SUDO install -d -o root -g root -m 0755 /etc/xdg/Orva
$SUDO chown root:root /etc/xdg/Orva && $SUDO chmod u=rwx,go=rx,g-s /etc/xdg/Orva
# What an earlier start left, perhaps under another umask or before the
# group existed: the group and the mode each kind of file is made with. Any
# member of the group may make entries in these folders, so nothing is
# changed by path: each file and folder is opened without following a link
# (a link there is left alone, root would change its target) and changed on
# that descriptor, and a file with a second name (a hard link to another
# file) is left as it is, with a line saying so.
fix_at() { # mode|folders path...
  $SUDO perl -e '
use strict; use warnings;
use Fcntl qw(O_RDONLY O_NOFOLLOW O_NONBLOCK O_DIRECTORY S_ISREG S_ISDIR);
my $what = shift @ARGV;
my $gid = getgrnam("vesk");
exit 0 unless defined $gid;
sub walk { # a folder open as a handle: its folders, at any depth
  my ($dir, $where) = @_;
  chdir($dir) or return;
  opendir(my $list, ".") or return;
  my @names = grep { $_ ne "." && $_ ne ".." } readdir($list);
  closedir($list);
  for my $n (@names) {
    my @seen = lstat($n) or next;
    next unless S_ISDIR($seen[2]);
    sysopen(my $sub, $n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK) or next;
    my @st = stat($sub);
    next unless @st && $st[0] == $seen[0] && $st[1] == $seen[1];
    chown(-1, $gid, $sub) and chmod(02775, $sub);
    walk($sub, "$where/$n");
    chdir($dir) or die "setup-machine: lost $where\n";
  }
}
if ($what eq "folders") {
  for my $d (@ARGV) {
    sysopen(my $top, $d, O_RDONLY | O_DIRECTORY | O_NOFOLLOW) or next;
    walk($top, $d);
  }
  exit 0;
}
my $mode = oct($what);
for my $f (@ARGV) {
  sysopen(my $fh, $f, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) or next;
  my @st = stat($fh);
  next unless @st && S_ISREG($st[2]);
  if ($st[3] != 1) {
    print "setup-machine: $f has $st[3] names (hard links): its group and mode are left as they are\n";
    next;
  }
  chown(-1, $gid, $fh) and chmod($mode, $fh);
}
' "$@"
}
mend() { # mode file...
  fix_at "$@"
}
conf="/etc/xdg/Orva/Vesk V2.conf"
# The machine's settings: root's, read by every account, changed by root
# alone; the content stays as it is. Its lock only root can hold.
settings() { # mode file
  if [ -L "$2" ]; then
    echo "setup-machine: $2 is a link: left alone; the programs refuse it until root replaces it with a file" >&2
  elif [ -f "$2" ]; then
    $SUDO chown root:root "$2" && $SUDO chmod "$1" "$2"
  fi
}
settings 0644 "$conf"
settings 0600 "$conf.lck"
if [ -f "$conf" ] && [ ! -L "$conf" ]; then
  echo "setup-machine: $conf is root's (0644), every value in it kept: the operators read it and save their own changes in their own settings file"
  # A database outside the shared folders: a new file there would be root's
  # own after root's next save, and the operators could no longer save it.
  db=$($SUDO sed -n 's/^[[:space:]]*[Dd][Bb][Ff][Ii][Ll][Ee][[:space:]]*=[[:space:]]*//p' "$conf" | head -n 1 | sed 's/^"\(.*\)"$/\1/;s/[[:space:]]*$//')
  if [ -n "$db" ]; then
    dbdir=$(dirname -- "$db")
    if [ -d "$dbdir" ] && ! { [ "$(stat -c %G -- "$dbdir")" = vesk ] && [ -g "$dbdir" ]; }; then
      echo "setup-machine: DBFile $db lies in $dbdir, which hands down no group: root's next save would leave the database root's own and the operators could no longer save it; keep it under /var/lib/vesk, or give the folder the group: sudo chgrp vesk '$dbdir' && sudo chmod 2775 '$dbdir'" >&2
    fi
  fi
fi
mend 0660 /var/lib/vesk/*.ovd /var/lib/vesk/*.ovd.lock
mend 0640 /etc/vesk/machine.key
# Folders the programs made under the shared ones (the archive of set-ups):
# the group's, set-group-ID and group-writable like their parent.
fix_at folders /etc/vesk /var/lib/vesk
exit 0
