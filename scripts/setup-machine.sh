#!/usr/bin/env bash
# Prepares this machine for the programs: the group vesk and the folders they
# share (machine key, data), owned by root and the group, writable by the
# group, set-group-ID so that new files keep the group; files an earlier
# start left there get the group and their mode back. The machine's settings
# file is the administrator's: root's, 0644, in a folder only root writes
# (the programs refuse it otherwise); its values are kept, but for those set
# aside from a file others could change (below). Needs root (or sudo);
# without the rights it says what it could not do and goes on.
#
#   scripts/setup-machine.sh [ACCOUNT]
#   scripts/setup-machine.sh --keep-set-aside | --drop-set-aside
#
# ACCOUNT joins the group (default: the account that called sudo, else the
# current one; root is never added, it needs no group).
#
# Settings taken over from a file another account could change (the earlier
# shared layout): the values that steer root's programs to a file, a folder,
# a program or a server, and the machine's own values but the console
# password, are set aside into "<settings>.set-aside" (root's alone), one per
# line, and listed; nothing is asked, and the status is 0 all the same, so
# the console still starts (and says what waits). --keep-set-aside puts them
# back into the settings file, --drop-set-aside drops them.
set -uo pipefail
set_aside=""
case "${1:-}" in
  --keep-set-aside) set_aside=keep; shift ;;
  --drop-set-aside) set_aside=drop; shift ;;
esac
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
# The settings' folder: made root's alone when missing; an earlier one is
# made so below, on its descriptor, once it is known whether others could
# change what is in it.
[ -e /etc/xdg/Orva ] || [ -L /etc/xdg/Orva ] || $SUDO install -d -o root -g root -m 0755 /etc/xdg/Orva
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
# alone, in a folder root alone changes; their lock only root can hold.
# Everything is done on descriptors opened without following a link, in the
# folder found once: a link is left alone, a file with a second name (a hard
# link to another file) is left as it is, and either is named. A file another
# account could change (the earlier shared layout) is not taken as it is: its
# values that name a file, a folder, a program or a server, and the
# machine's own values but the console password, go to "<file>.set-aside",
# which only root reads, and wait for the administrator's word; the rest is
# written to a new file of root's. The lock is never changed in place: a new
# one takes its name, so a descriptor opened under an older mode holds
# nothing a writer takes.
settings_file() { # take|keep|drop conf
  $SUDO perl -e '
use strict; use warnings;
use Fcntl qw(O_RDONLY O_WRONLY O_APPEND O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK O_DIRECTORY S_ISREG S_ISLNK);
my ($action, $conf) = @ARGV;
my ($dir, $name) = $conf =~ m{^(.*)/([^/]+)$} or die "setup-machine: $conf: no folder\n";
my ($aside, $lock) = ("$name.set-aside", "$name.lck");
# What another account could plant: where root would write, or what a
# program run as root would open, run or trust.
sub set_aside_key {
  my $k = lc shift;
  return $k =~ /^(hostip|dbtransactionfile|archivesetupfolder|autoconf.*|dbfile|firmwarefolder|setupfolder|infostatfolder|telnetcommand|telnetoption|sqlserver|languagefile|shippingfirmware|com[0-9]+)$/;
}
sysopen(my $dh, $dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW) or do {
  print STDERR "setup-machine: $dir is a link: left alone; the programs refuse it until root replaces it with a folder\n" if -l $dir;
  exit 0;
};
my @ds = stat($dh);
my $shared = ($ds[2] & 022) || $ds[4] != 0;
chown(0, 0, $dh) and chmod(0755, $dh);
chdir($dh) or die "setup-machine: $dir: $!\n";
sub whole { my $fh = shift; local $/; my $t = <$fh>; return defined $t ? $t : ""; }
# A new file, root only, at the name, with the content given.
sub put {
  my ($to, $mode, $content) = @_;
  my $tmp = "$to.new~$$";
  unlink $tmp;
  sysopen(my $out, $tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) or die "setup-machine: $dir/$tmp: $!\n";
  print $out $content or die "setup-machine: $dir/$tmp: $!\n";
  close($out) or die "setup-machine: $dir/$tmp: $!\n";
  chown(0, 0, $tmp); chmod($mode, $tmp);
  rename($tmp, $to) or die "setup-machine: $dir/$to: $!\n";
}
# A file of this folder opened without following a link: its handle and
# content, or nothing (said why).
sub open_one {
  my ($n, $say) = @_;
  my @l = lstat($n) or return;
  if (S_ISLNK($l[2])) { print STDERR "setup-machine: $dir/$n is a link: left alone\n" if $say; return; }
  sysopen(my $fh, $n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) or return;
  my @st = stat($fh);
  return unless @st && S_ISREG($st[2]) && $st[0] == $l[0] && $st[1] == $l[1];
  if ($st[3] != 1) {
    print "setup-machine: $dir/$n has $st[3] names (hard links): left as it is; remove its other name, then run this again\n" if $say;
    return;
  }
  return ($fh, \@st);
}
# The mark of every set-aside file this script writes: only such a file (or
# one root alone reads and writes, 0600, of one name, from before the mark) is ever put
# back; anything else at that name was put there by someone else.
my $mark = "# setup-machine.sh: values set aside from a settings file other accounts could change";
sub show { my $l = shift; $l =~ s/\r/\\r/g; $l =~ s/([\x00-\x08\x0b-\x1f\x7f])/sprintf("\\x%02x", ord $1)/ge; return $l; }
# The file at the set-aside name, judged on a handle opened without
# following a link: "ours" (marked, root 0600, one name) or "unmarked" (root
# 0600, one name, no mark) with its lines, or nothing. Anything else there
# (owned by another account, open to others, a second name, a link, not a file) is
# renamed aside, named, and never merged or put back.
sub judge_aside {
  my @l = lstat($aside) or return ("none");
  my ($af, @st);
  if (!S_ISLNK($l[2]) && sysopen($af, $aside, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {
    @st = stat($af);
    @st = () unless @st && $st[0] == $l[0] && $st[1] == $l[1];
  }
  if (@st && S_ISREG($st[2]) && $st[4] == 0 && ($st[2] & 07777) == 0600 && $st[3] == 1) {
    my @lines = split /\n/, whole($af);
    my $ours = grep { $_ eq $mark } @lines;
    return ($ours ? "ours" : "unmarked", grep { $_ ne $mark } @lines);
  }
  my $found = "$aside.found-" . time() . "-$$";
  # Made root-only before it moves, unless it has a second name (whose other
  # file is left as it is).
  if (@st && S_ISREG($st[2]) && $st[3] == 1) { chown(0, 0, $af); chmod(0600, $af); }
  rename($aside, $found) or die "setup-machine: $dir/$aside: $!\n";
  my $who = getpwuid($l[4]) // $l[4];
  print "setup-machine: $conf.set-aside was not written by this script (" .
    (S_ISLNK($l[2]) ? "a link" : !S_ISREG($l[2]) ? "not a file" : $l[3] != 1 ? "$l[3] names" :
     $l[4] != 0 ? "$who\x27s" : sprintf("mode %04o", $l[2] & 07777)) .
    "): renamed to $dir/$found, never put back\n";
  return ("none");
}
# The plain form of a line, which this script reads exactly as the
# programs do: LF or CR LF ends, no byte-order mark, a heading
# exactly [Name], a key of plain characters (no "%"), a value unquoted or in
# double quotes closed on the line, no single "\" at its end. Returns
# ("blank"|"note"|"heading"|"key"|"other", name) or () when not plain.
sub plain_line {
  my ($l, $first) = @_;
  return () if $l =~ /\r/ || ($first && $l =~ /^\xEF\xBB\xBF/);
  return ("blank") if $l =~ /^[ \t]*\z/;
  return ("note") if $l =~ /^[ \t]*;/;
  if ($l =~ /^[ \t]*\[/) { return $l =~ /^\[([A-Za-z0-9_.-]+)\]\z/ ? ("heading", $1) : (); }
  # Quotes and escapes as the reader takes them: a "\" takes the next byte.
  my $quoted = 0;
  for (my $i = 0; $i < length $l; $i++) {
    my $c = substr($l, $i, 1);
    if ($c eq "\\") { return () if ++$i >= length $l; }
    elsif ($c eq "\"") { $quoted = !$quoted; }
    elsif ($c eq ";" && !$quoted) { last; }
  }
  return () if $quoted;
  return ("note") if $l =~ /^[ \t]*#/;
  return ("key", $1) if $l =~ /^[ \t]*([A-Za-z0-9_.-]+)[ \t]*=/;
  return $l =~ /=/ ? () : ("other");
}
# The name in a set-aside line, decoded as the programs do it ("%XX",
# "%UXXXX"), for the lines that have one.
sub line_key {
  my $l = shift;
  $l =~ s/^\xEF\xBB\xBF//;
  return undef if $l =~ /^\s*[#;\[]/ || $l !~ /^\s*([^=]*?)\s*=/;
  my $k = $1;
  $k =~ s/%U([0-9A-Fa-f]{4})/chr(hex $1)/ge;
  $k =~ s/%([0-9A-Fa-f]{2})/chr(hex $1)/ge;
  return lc $k;
}
my ($fh, $st) = open_one($name, 1);
if ($action eq "take") {
  my ($kind, @before) = judge_aside();
  if ($kind eq "unmarked" && @before) {
    print "setup-machine: $conf.set-aside is root\x27s but holds no mark of this script; each of its lines waits as set aside:\n";
    print map { "  " . show($_) . "\n" } @before;
  }
  my @out;
  if ($fh && ($shared || ($st->[2] & 022) || $st->[4] != 0)) {
    # Taken over from others: a new file, root only, with the plain lines
    # alone; a line in any other form, or naming a value set aside, goes to
    # the set-aside file whole.
    my (@kept, $section);
    $section = "general";
    my $n = 0;
    for my $line (split /(?<=\n)/, whole($fh)) {
      (my $body = $line) =~ s/\r?\n\z//;
      my ($what, $key) = plain_line($body, $n++ == 0);
      if (!defined $what) {
        # A heading the script cannot read as the programs do: what lies under it goes too.
        $section = undef if $body =~ /^[ \t\xEF\xBB\xBF]*\[/ || $body =~ /\r[ \t]*\[/;
        push @out, $body;
        next;
      }
      if ($what eq "heading") { $section = lc $key; }
      elsif (!defined $section && $what ne "blank") { push @out, $body; next; }
      elsif ($what eq "key" && $section eq "general" && set_aside_key($key)) { push @out, $body; next; }
      push @kept, $line;
    }
    put($name, 0644, join("", @kept));
    if (!@out) {
      print "setup-machine: $conf is root\x27s (0644), every value in it kept: the operators read it and save their own changes in their own settings file\n";
    }
  } elsif ($fh) {
    chown(0, 0, $fh) and chmod(0644, $fh);
    print "setup-machine: $conf is root\x27s (0644), every value in it kept: the operators read it and save their own changes in their own settings file\n";
  }
  if (@out) {
    put($aside, 0600, join("", map { "$_\n" } $mark, @before, @out));
    print "setup-machine: $conf could be changed by other accounts; set aside, for root alone, in $conf.set-aside:\n";
    print map { "  " . show($_) . "\n" } @out;
    print "setup-machine: each value set aside stops what needs it until it is kept (a set-aside HostIP or AutoConfFile stops both services: \"No LocalHostIP in registry\"; a set-aside DBFile means the default database)\n";
  } elsif ($kind eq "unmarked") {
    put($aside, 0600, join("", map { "$_\n" } $mark, @before));
  }
} else {
  my ($kind, @lines) = judge_aside();
  if ($kind eq "none") { print "setup-machine: no values wait in $conf.set-aside\n"; exit 0; }
  my @waiting = grep { !/^\s*#/ && /\S/ } @lines;
  if ($action eq "keep") {
    my (%listed, @twice);
    for my $w (@waiting) {
      my $k = line_key($w);
      next unless defined $k && length $k;
      push @twice, $k if $listed{$k}++ == 1;
    }
    if (@twice) {
      print "setup-machine: $conf.set-aside lists @twice more than once: nothing is kept; remove the line not meant, then run this again, or drop them all with --drop-set-aside\n";
      print map { "  " . show($_) . "\n" } @waiting;
      exit 0;
    }
    my $text = $fh ? whole($fh) : "";
    my %have;
    my $section = "general";
    for my $line (split /\n/, $text) {
      if ($line =~ /^\s*\[([^\]]*)\]/) { $section = lc $1; }
      elsif (($section eq "general" || $section eq "") && $line =~ /^\s*([^=;#\s][^=]*?)\s*=/) { $have{lc $1} = 1; }
    }
    my @back;
    for my $w (@waiting) {
      my $k = line_key($w);
      if (defined $k && $have{$k}) { print "setup-machine: " . show($w) . ": set in $conf since: the set-aside value is dropped\n"; next; }
      push @back, $w;
    }
    # At the end, under a heading of their own, in the order they were set
    # aside: a heading among them keeps the lines that followed it.
    $text .= ($text =~ /\n\z/ || $text eq "" ? "" : "\n") . "[General]\n" . join("", map { "$_\n" } @back) if @back;
    put($name, 0644, $text);
    print "setup-machine: kept in $conf: " . show($_) . "\n" for @back;
  } else {
    print "setup-machine: dropped: " . show($_) . "\n" for @waiting;
  }
  unlink $aside or die "setup-machine: $dir/$aside: $!\n";
  exit 0;
}
# The lock: a new one at its name, unless it is one already.
my @l = lstat($lock);
if (@l && S_ISLNK($l[2])) {
  print STDERR "setup-machine: $dir/$lock is a link: left alone; the programs refuse it until root removes it\n";
} elsif (@l) {
  my $ours = S_ISREG($l[2]) && $l[4] == 0 && ($l[2] & 07777) == 0600 && $l[7] > 0 && $l[3] == 1;
  unless ($ours) {
    print "setup-machine: $dir/$lock has $l[3] names (hard links): its owner and mode are left as they are, and a new lock takes its name\n" if $l[3] != 1;
    put($lock, 0600, "settings lock\n");
  }
}
# What waits for the administrator: named at every run.
if (my @a = lstat($aside)) {
  if (sysopen(my $af, $aside, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {
    my @names = map { /^\s*([^=]*?)\s*=/ ? show($1) : () } grep { !/^\s*#/ } split /\n/, whole($af);
    print "setup-machine: values wait in $conf.set-aside (" . join(" ", @names) . "): the programs run without them (a set-aside DBFile means the default database); keep them with: sudo scripts/setup-machine.sh --keep-set-aside, or drop them with: sudo scripts/setup-machine.sh --drop-set-aside\n" if @names;
  }
}
' "$1" "$2"
}
if [ -n "$set_aside" ]; then
  settings_file "$set_aside" "$conf"
  exit 0
fi
settings_file take "$conf"
if [ -f "$conf" ] && [ ! -L "$conf" ]; then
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
# Archived set-ups the service wrote before the group existed are root's own,
# 0600, and the programs read an archived set-up only as the group could:
# each gets the group and the archive's mode, on a descriptor (a link is
# left alone, a file with a second name too). The archive folder is the
# settings' ArchiveSetupFolder, and the default one, where it is the group's.
archive=""
if [ -f "$conf" ] && [ ! -L "$conf" ]; then
  archive=$($SUDO sed -n 's/^[[:space:]]*[Aa][Rr][Cc][Hh][Ii][Vv][Ee][Ss][Ee][Tt][Uu][Pp][Ff][Oo][Ll][Dd][Ee][Rr][[:space:]]*=[[:space:]]*//p' "$conf" | head -n 1 | sed 's/^"\(.*\)"$/\1/;s/[[:space:]]*$//')
fi
for a in /var/lib/vesk/OrvaSetup "$archive"; do
  if [ -n "$a" ] && [ -d "$a" ] && [ ! -L "$a" ] && [ "$(stat -c %G -- "$a")" = vesk ]; then
    mend 0640 "$a"/[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f].txt
  fi
done
exit 0
