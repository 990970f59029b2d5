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
# back into the settings file, --drop-set-aside drops them. Names are
# compared as the programs compare them: ASCII letters without regard to
# case, no other character folded. The status is not 0 when the move, or
# the keep, could not be done; the reason is named.
set -uo pipefail
# The settings file's reader and the move, in perl (perl-base is on every
# Debian machine): what a settings file holds is decided as the programs'
# reader decides it, never by a split of this script's own.
settings_pl=$(cat <<'PERL'
use strict; use warnings;
use Fcntl qw(O_RDONLY O_WRONLY O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK O_NOCTTY O_DIRECTORY S_ISREG S_ISLNK S_ISDIR);
my $action = shift @ARGV;

# ---- The programs' reader, byte for byte ----
# A file splits into lines as the programs' reader splits it: a byte-order
# mark at the start is passed over; blanks (space, tab, CR, LF) before a
# line are passed over; a "#" or ";" opening a line makes it a note up to
# the next CR or LF; any other line runs to a CR, LF or ";" outside double
# quotes, a "\" taking the byte after it (CR LF or LF CR as one), so a
# value ending in "\" goes on over the next line. A line opening with "["
# is a heading; any other holds a value when it has an "=" outside quotes.
# Each line: {from: where the blanks and notes before it begin, ls, le, eq,
# ks: where its name begins, bom}. The programs find headings past the
# mark, but read the values above the first heading from the file's first
# byte: a first line that the mark and nothing but spaces and tabs stand
# before has a name that begins right after the mark, those blanks
# included (bom).
sub reader_lines {
  my $bytes = shift;
  my $n = length $bytes;
  my $bom = substr($bytes, 0, 3) eq "\xEF\xBB\xBF";
  my $pos = $bom ? 3 : 0;
  my ($from, @lines) = (0);
  for (;;) {
    pos($bytes) = $pos;
    for (;;) {
      $bytes =~ /\G[ \t\r\n]*/gc;
      my $c = substr($bytes, pos($bytes), 1);
      last unless $c eq ";" || $c eq "#";
      $bytes =~ /\G[^\r\n]*/gc;
    }
    $pos = pos($bytes);
    last if $pos >= $n;
    my ($ls, $q, $eq, $i) = ($pos, 0, -1, $pos);
    for (;;) {
      pos($bytes) = $i;
      $bytes =~ /\G[^=\r\n\\";]*/gc;
      $i = pos($bytes);
      last if $i >= $n;
      my $c = substr($bytes, $i++, 1);
      if ($c eq "=") { $eq = $i - 1 if !$q && $eq < 0; }
      elsif ($c eq "\\") {
        if ($i < $n) {
          my $x = substr($bytes, $i++, 1);
          $i++ if $i < $n && ($x . substr($bytes, $i, 1) eq "\n\r" || $x . substr($bytes, $i, 1) eq "\r\n");
        }
      }
      elsif ($c eq "\"") { $q = !$q; }
      elsif (!$q) { $i--; last; }
    }
    my $after = $bom && !@lines && substr($bytes, 3, $ls - 3) =~ /\A[ \t]*\z/;
    push @lines, { from => $from, ls => $ls, le => $i, eq => $eq, ks => $after ? 3 : $ls, bom => $after };
    ($from, $pos) = ($i, $i);
  }
  return (\@lines, $from);
}
# Bytes of well-formed UTF-8 as text, else undef (perl-base has no Encode).
# Checked a character at a time: one pattern over the whole of a long value
# would reach perl's limit on repeats.
sub utf8_text {
  my $t = shift;
  pos($t) = 0;
  1 while $t =~ /\G(?:[\x00-\x7f]+|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})/gc;
  return undef unless (pos($t) // 0) == length $t;
  utf8::decode($t) or return undef;
  return $t;
}
# The blanks the programs trim from a name or a heading: space, tab, CR, LF,
# vertical tab and form feed.
my $blanks = qr/[ \t\r\n\x0b\f]/;
# Names compared as the programs compare them: two names are one when they
# differ at most in the case of ASCII letters; no other character is
# folded (perl's lc would fold the Kelvin sign to "k", and Unicode folds the
# long s to "s").
sub fold { my $k = shift; $k =~ tr/A-Z/a-z/; return $k; }
# A name as the programs decode it ("\" is "/", "%XX", "%UXXXX"), or undef
# where this script could not be sure of what they make of it.
sub key_text {
  my $k = shift;
  return undef if $k eq "" || $k =~ /[^\x20-\x7e]/;
  my ($out, $i, $n) = ("", 0, length $k);
  while ($i < $n) {
    my $c = substr($k, $i, 1);
    if ($c eq "\\") { $out .= "/"; $i++; next; }
    if ($c ne "%" || $i == $n - 1) { $out .= $c; $i++; next; }
    my ($first, $digits) = substr($k, $i + 1, 1) eq "U" ? ($i + 2, 4) : ($i + 1, 2);
    if ($first + $digits > $n) { $out .= "%"; $i++; next; }
    my $h = substr($k, $first, $digits);
    if ($h =~ /^[0-9A-Fa-f]+\z/) {
      my $v = hex $h;
      return undef if $v < 0x20 || $v == 0x7f || ($v >= 0xd800 && $v <= 0xdfff);
      $out .= chr $v; $i = $first + $digits; next;
    }
    return undef if $h =~ /[^0-9A-Za-z]/ || $h =~ /x/i;
    $out .= "%"; $i++;
  }
  return $out;
}
# A value as the programs read it, where it is plain: unquoted, or quoted
# whole; undef for any other form (the programs read it, this script does
# not decode it). Their UTF-8 decoding drops a byte-order mark that opens
# the text.
sub value_text {
  my $v = shift;
  my $t;
  if ($v =~ /^[ \t]*"([^"\\\r\n]*)"\z/) { $t = $1; }
  elsif ($v =~ /^[ \t]*([^"\\,\r\n]*?)[ \t]*\z/) { $t = $1; }
  else { return undef; }
  $t =~ s/^\xEF\xBB\xBF//;
  return undef if $t =~ /^@/ || $t =~ /[\x00-\x08\x0b-\x1f\x7f]/;
  return utf8_text($t);
}
# What a file holds as the programs read it. Each line gets its kind
# ("heading", "key", "none": no value), the section it is in ("" at the top,
# "Name/" else; undef under a heading this script cannot name), and for a
# key its full name (undef when this script cannot name it) and raw value.
# The map: every name this script can name with its raw value, the last
# one of a name winning, sections taken in the order of their names, as the
# programs take them; unread: lines holding a value this script cannot name.
sub read_ini {
  my $bytes = shift;
  my ($lines, $tail) = reader_lines($bytes);
  my ($sec, $secraw) = ("", "General");
  my $unread = 0;
  for my $l (@$lines) {
    my $text = substr($bytes, $l->{ls}, $l->{le} - $l->{ls});
    $l->{text} = $text;
    if (substr($text, 0, 1) eq "[") {
      my $r = index($text, "]");
      my $raw = $r < 0 ? substr($text, 1) : substr($text, 1, $r - 1);
      my $name;
      $raw =~ s/^$blanks+//; $raw =~ s/$blanks+\z//;
      if (fold($raw) eq "general") { $name = ""; }
      elsif ($raw !~ /^%/) { my $t = key_text($raw); $name = "$t/" if defined $t && $t !~ m{/}; }
      ($sec, $secraw) = ($name, $raw);
      $l->{kind} = "heading"; $l->{sec} = $name; $l->{secraw} = $raw;
      next;
    }
    $l->{sec} = $sec; $l->{secraw} = $secraw;
    if ($l->{eq} < 0) { $l->{kind} = "none"; next; }
    $l->{kind} = "key";
    # Trimmed as the programs trim a name; after the mark, at its end only.
    (my $k = substr($bytes, $l->{ks}, $l->{eq} - $l->{ks})) =~ s/$blanks+\z//;
    $k =~ s/^$blanks+// unless $l->{bom};
    $l->{literal} = $k;
    my $t = key_text($k);
    my $full = defined $sec && defined $t ? "$sec$t" : undef;
    $full = undef if defined $full && $full =~ m{^/|/\z|//};
    $l->{name} = $full;
    $l->{value} = substr($bytes, $l->{eq} + 1, $l->{le} - $l->{eq} - 1);
    $unread++ unless defined $full;
  }
  my (%map, @order, %last);
  my $i = 0;
  $_->{i} = $i++ for @$lines;
  my @keys = grep { $_->{kind} eq "key" && defined $_->{name} } @$lines;
  for my $l (sort { $a->{sec} cmp $b->{sec} || $a->{i} <=> $b->{i} } @keys) {
    push @order, $l->{name} unless exists $map{$l->{name}};
    $map{$l->{name}} = $l->{value};
    $last{$l->{name}} = $l->{i};
  }
  # A line whose name this script cannot tell may be a later one of a name
  # it can: the value of a top-level name above such a line, and of every
  # name in a section (the programs merge sections of one name), is not
  # sure.
  my $unnamed = -1;
  for (@$lines) { $unnamed = $_->{i} if $_->{kind} eq "key" && !defined $_->{name}; }
  my %unsure = map { $_ => 1 } grep { m{/} ? $unnamed >= 0 : $last{$_} < $unnamed } keys %map;
  return { lines => $lines, tail => $tail, map => \%map, unsure => \%unsure, unread => $unread, bytes => $bytes };
}
# The text value of a top-level name as the programs take it: the name as
# written, else the first spelled in another case (fold); a typed value is
# none. None either where a line's name cannot be told: it may be the name.
sub text_value {
  my ($r, $want) = @_;
  return undef if $r->{unread};
  my ($key) = exists $r->{map}{$want} ? ($want) : grep { !m{/} && fold($_) eq fold($want) } sort keys %{$r->{map}};
  return undef unless defined $key && !$r->{unsure}{$key};
  my $t = value_text($r->{map}{$key});
  return undef unless defined $t;
  return undef if $t =~ /^dword:[0-9a-f]{1,8}\z/i;
  return $1 if $t =~ /^sz:(.*)\z/si;
  return undef if $t =~ /^(dword|qword|hex(\([0-9a-f]+\))?|expand_sz|multi_sz|none):/i;
  return $t;
}
# Why an open was refused: a lease another program holds on the file
# refuses an open that does not wait at once.
sub refused { return $!{EWOULDBLOCK} || $!{EAGAIN} ? "another program holds a lease on it: not opened" : "$!: not opened"; }
sub hex_of { my $t = shift; return "-" unless defined $t; utf8::encode($t); return unpack("H*", $t); }
sub whole { my $fh = shift; local $/; my $t = <$fh>; return defined $t ? $t : ""; }

if ($action eq "read") {
  # Each file as the programs read it: "K name value" (hexadecimal UTF-8,
  # "-" for a value this script does not decode), "U" when some value's name
  # could not be told.
  for my $f (@ARGV) {
    # Named by the caller, so a link is followed; a FIFO or a device would
    # hold the read, and is refused unread.
    sysopen(my $in, $f, O_RDONLY | O_NONBLOCK | O_NOCTTY) or die "setup-machine: $f: $!\n";
    my @st = stat($in);
    die "setup-machine: $f: not a regular file: not read\n" unless @st && S_ISREG($st[2]);
    my $r = read_ini(whole($in));
    print "F\n";
    print "K " . hex_of($_) . " " . hex_of($r->{unsure}{$_} ? undef : value_text($r->{map}{$_})) . "\n" for sort keys %{$r->{map}};
    print "U\n" if $r->{unread};
  }
  exit 0;
}
if ($action eq "value") {
  # A top-level text value of the settings file as the programs read it,
  # in UTF-8 as they hold it, opened without following a link and only
  # when it is a file; nothing when there is none (a link was named by the
  # move), or when this script cannot read it as they do (said why).
  my ($want, $conf) = @ARGV;
  my @l = lstat($conf) or exit 0;
  exit 0 if S_ISLNK($l[2]);
  if (!S_ISREG($l[2])) { print STDERR "setup-machine: $conf is not a file: its $want is not read here\n"; exit 0; }
  sysopen(my $fh, $conf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY) or do {
    print STDERR "setup-machine: $conf: " . refused() . ": its $want is not read here\n";
    exit 0;
  };
  my @st = stat($fh);
  exit 0 unless @st && S_ISREG($st[2]);
  my $r = read_ini(whole($fh));
  my $t = text_value($r, $want);
  if ($r->{unread}) {
    print STDERR "setup-machine: $conf holds a line whose name this script cannot read as the programs do: its $want is not read here\n";
  } elsif (!defined $t && (grep { !m{/} && fold($_) eq fold($want) } keys %{$r->{map}})) {
    print STDERR "setup-machine: $want in $conf is in a form this script does not read: left out here\n";
  }
  if (defined $t) { utf8::encode($t); print $t; }
  exit 0;
}

my $conf = shift @ARGV;
my ($dir, $name) = $conf =~ m{^(.*)/([^/]+)$} or die "setup-machine: $conf: no folder\n";
my ($aside, $lock) = ("$name.set-aside", "$name.lck");
# What another account could plant: where root would write, or what a
# program run as root would open, run or trust. A name with any character
# but ASCII is none the programs ask for: it goes aside all the same, so
# that nothing that only looks like one of these names stays behind.
sub set_aside_key {
  my $k = shift;
  return 1 if $k =~ /[^\x00-\x7f]/;
  return fold($k) =~ /^(hostip|dbtransactionfile|archivesetupfolder|autoconf.*|dbfile|firmwarefolder|setupfolder|infostatfolder|telnetcommand|telnetoption|sqlserver|languagefile|shippingfirmware|com[0-9]+)\z/s;
}
sysopen(my $dh, $dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY) or do {
  if (-l $dir) { print STDERR "setup-machine: $dir is a link: left alone; the programs refuse it until root replaces it with a folder, then run this again\n"; }
  else { print STDERR "setup-machine: $dir: $!: nothing in it is changed\n"; }
  exit 1;
};
my @ds = stat($dh);
my $shared = ($ds[2] & 022) || $ds[4] != 0;
chown(0, 0, $dh) and chmod(0755, $dh);
chdir($dh) or die "setup-machine: $dir: $!\n";
# Bytes of the file as printed; a name (text) as printed, in UTF-8.
sub show { my $l = shift; $l =~ s/\r/\\r/g; $l =~ s/\n/\\n/g; $l =~ s/([\x00-\x08\x0b-\x1f\x7f])/sprintf("\\x%02x", ord $1)/ge; return $l; }
sub show_name { my $n = shift; utf8::encode($n); return show($n); }
my $urandom;
sub random_name {
  $urandom or open($urandom, "<:raw", "/dev/urandom") or die "setup-machine: /dev/urandom: $!\n";
  sysread($urandom, my $bytes, 12) == 12 or die "setup-machine: /dev/urandom: short read\n";
  return unpack("H*", $bytes);
}
# An entry of this folder that is no file of its own (a folder, a FIFO, a
# socket, a device, a link, a second name of another file) goes: moved
# aside to a name no one could have planted (the folder is root's alone
# now), then removed; said so.
sub remove_entry {
  my ($n, $why) = @_;
  my $gone = "$n.removed-" . random_name();
  rename($n, $gone) or die "setup-machine: $dir/$n: $!\n";
  my @l = lstat($gone);
  if (@l && S_ISDIR($l[2])) { system("rm", "-rf", "--one-file-system", "--", $gone); }
  else { unlink($gone); }
  print "setup-machine: $dir/$n was $why: removed\n";
}
sub kind_of {
  my @l = @_;
  return S_ISLNK($l[2]) ? "a link" : S_ISDIR($l[2]) ? "a folder" : !S_ISREG($l[2]) ? "not a file" :
    $l[3] != 1 ? "a file with $l[3] names (hard links; its other names are not in this folder and are left as they are)" : "a file";
}
# A new file, root only, at the name: written in a fresh folder of root's
# alone, under a name no one could have planted, and renamed into place; a
# folder at the name is removed first (a rename cannot replace it).
sub put {
  my ($to, $mode, $content) = @_;
  my $work;
  for (1 .. 100) {
    my $w = "$name.setup~" . random_name();
    if (mkdir($w, 0700)) { $work = $w; last; }
    die "setup-machine: $dir/$w: $!\n" unless $!{EEXIST};
  }
  die "setup-machine: $dir: no folder could be made for a new file\n" unless defined $work;
  chown(0, 0, $work); chmod(0700, $work);
  sysopen(my $out, "$work/new", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) or die "setup-machine: $dir/$work/new: $!\n";
  print $out $content or die "setup-machine: $dir/$work/new: $!\n";
  close($out) or die "setup-machine: $dir/$work/new: $!\n";
  chmod($mode, "$work/new");
  my @l = lstat($to);
  remove_entry($to, "a folder") if @l && S_ISDIR($l[2]);
  rename("$work/new", $to) or die "setup-machine: $dir/$to: $!\n";
  rmdir($work);
}
# The settings file, opened without following a link: its handle and
# stat, or nothing. Anything else at its name that is no file is removed,
# said so. A file this script cannot take as it stands (another account's
# link, a second name, an open refused) is left as it is and named, and
# $undone says why the move is not done.
my $undone;
sub open_one {
  my $n = shift;
  my @l = lstat($n) or return;
  if (S_ISLNK($l[2])) {
    if ($l[4] == 0) { print STDERR "setup-machine: $dir/$n is a link of root\x27s: left alone; the programs judge where it leads\n"; return; }
    my $who = getpwuid($l[4]) // $l[4];
    $undone = "$dir/$n is a link of $who\x27s: left alone; the programs refuse it until root removes it: sudo rm \x27$dir/$n\x27 (the link, not what it leads to), then run this again";
    return;
  }
  if (!S_ISREG($l[2])) { remove_entry($n, kind_of(@l)); return; }
  sysopen(my $fh, $n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY) or do {
    $undone = "$dir/$n: " . refused() . "; none of its values is taken over, and the programs refuse it while others could change it: run this again once that program has let it go";
    return;
  };
  my @st = stat($fh);
  if (!(@st && S_ISREG($st[2]) && $st[0] == $l[0] && $st[1] == $l[1])) {
    $undone = "$dir/$n changed while it was opened: left as it is; run this again";
    return;
  }
  if ($st[3] != 1) {
    $undone = "$dir/$n has $st[3] names (hard links): left as it is; its other names are outside this folder (find them with: sudo find / -xdev -inum $st[1]); remove them or this one, then run this again";
    return;
  }
  return ($fh, \@st);
}
# The mark of every set-aside file this script writes: only such a file (or
# one root alone reads and writes, 0600, of one name, from before the mark) is ever put
# back; anything else at that name was put there by someone else.
my $mark = "# setup-machine.sh: values set aside from a settings file other accounts could change";
# The file at the set-aside name: "ours" (marked, root 0600, one name) or
# "unmarked" (root 0600, one name, no mark) with its content, or nothing.
# Anything else there is first moved aside to a name no one could have
# planted, then judged: a file of one name is made root's, 0600, and kept
# there for the administrator, named; anything else is removed, said so.
# Neither is ever merged or put back.
sub judge_aside {
  my @l = lstat($aside) or return ("none", "");
  if (!S_ISLNK($l[2]) && S_ISREG($l[2]) && sysopen(my $af, $aside, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
    my @st = stat($af);
    if (@st && $st[0] == $l[0] && $st[1] == $l[1] && S_ISREG($st[2]) && $st[4] == 0 && ($st[2] & 07777) == 0600 && $st[3] == 1) {
      my $text = whole($af);
      my $ours = grep { $_ eq $mark } split /\n/, $text;
      $text = join("", grep { $_ ne "$mark\n" && $_ ne $mark } split /(?<=\n)/, $text);
      return ($ours ? "ours" : "unmarked", $text);
    }
  }
  my $found = "$aside.found-" . random_name();
  rename($aside, $found) or die "setup-machine: $dir/$aside: $!\n";
  my @f = lstat($found);
  my $who = getpwuid($f[4]) // $f[4];
  my $why = !S_ISREG($f[2]) || $f[3] != 1 ? kind_of(@f) : $f[4] != 0 ? "$who\x27s" : sprintf("mode %04o", $f[2] & 07777);
  if (S_ISREG($f[2]) && $f[3] == 1 && sysopen(my $ff, $found, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
    my @st = stat($ff);
    if (@st && $st[0] == $f[0] && $st[1] == $f[1] && $st[3] == 1) {
      chown(0, 0, $ff); chmod(0600, $ff);
      print "setup-machine: $conf.set-aside was not written by this script ($why): renamed to $dir/$found (root\x27s, 0600, for you to look at and remove), never put back\n";
      return ("none", "");
    }
  }
  print "setup-machine: $conf.set-aside was not written by this script ($why):\n";
  remove_entry($found, $why);
  return ("none", "");
}
# Names of a line as the programs read them, for what is printed.
sub names_of { return map { defined $_->{name} ? show_name($_->{name}) : "(a name this script cannot read)" } grep { $_->{kind} eq "key" } @_; }
sub as_read {
  my $l = shift;
  return "" if $l->{kind} ne "key" || (defined $l->{name} && $l->{name} eq $l->{literal});
  return " (read as " . (defined $l->{name} ? show_name($l->{name}) : "a name this script cannot read") . ")";
}
# The set-aside file's values in the units the administrator's word is
# given on: its lines (split at LF) as the programs read them, lines one of
# their values runs over taken together. Each: {bytes, units, sec, secraw}.
sub aside_groups {
  my $r = shift;
  my $text = $r->{bytes};
  my @lf;
  while ($text =~ /\n/g) { push @lf, pos($text) - 1; }
  my $line_no = sub { my $off = shift; my ($lo, $hi) = (0, scalar @lf); while ($lo < $hi) { my $m = ($lo + $hi) >> 1; if ($lf[$m] < $off) { $lo = $m + 1; } else { $hi = $m; } } return $lo; };
  my @groups;
  for my $l (@{$r->{lines}}) {
    my ($a1, $z1) = ($line_no->($l->{ls}), $line_no->($l->{le} - 1));
    if (@groups && $a1 <= $groups[-1]{z}) { push @{$groups[-1]{units}}, $l; $groups[-1]{z} = $z1 if $z1 > $groups[-1]{z}; }
    else { push @groups, { a => $a1, z => $z1, units => [$l] }; }
  }
  for my $g (@groups) {
    my $start = $g->{a} == 0 ? 0 : $lf[$g->{a} - 1] + 1;
    my $end = $g->{z} < @lf ? $lf[$g->{z}] : length $text;
    $g->{bytes} = substr($text, $start, $end - $start);
    $g->{keys} = [grep { $_->{kind} eq "key" } @{$g->{units}}];
    $g->{heads} = [grep { $_->{kind} eq "heading" } @{$g->{units}}];
    ($g->{sec}, $g->{secraw}) = ($g->{units}[0]{sec}, $g->{units}[0]{secraw});
  }
  return @groups;
}
sub group_names {
  my $g = shift;
  my @k = @{$g->{keys}};
  return @k == 1 ? as_read($k[0]) : @k ? " (read as " . join(", ", names_of(@k)) . ")" : "";
}
# Groups written back under the headings of their sections, after text
# that ends in section ctx (undef: one this script cannot name).
sub with_headings {
  my ($ctx, @groups) = @_;
  my $text = "";
  for my $g (@groups) {
    if (defined $g->{sec} && !@{$g->{heads}} && (!defined $ctx || $g->{sec} ne $ctx)) { $text .= "[" . $g->{secraw} . "]\n"; }
    $ctx = $g->{sec};
    $text .= $g->{bytes} . "\n";
  }
  return $text;
}
sub same_map {
  my ($x, $y) = @_;
  return 0 unless keys %$x == keys %$y;
  for (keys %$x) { return 0 unless exists $y->{$_} && $y->{$_} eq $x->{$_}; }
  return 1;
}

my ($fh, $st) = open_one($name);
my $exists = lstat($name);
if ($action eq "take") {
  my ($kind, $before) = judge_aside();
  if ($kind eq "unmarked" && $before =~ /\S/) {
    print "setup-machine: $conf.set-aside is root\x27s but holds no mark of this script; each of its lines waits as set aside:\n";
    print map { "  " . show($_) . "\n" } grep { /\S/ } split /\n/, $before;
  }
  my (@out, $oldbytes);
  my $unnamed = -1;
  if ($fh && ($shared || ($st->[2] & 022) || $st->[4] != 0)) {
    # Taken over from others: a new file, root only, with what the programs
    # read there but the values set aside; the set-aside lines go, as the
    # programs read them, to the set-aside file, under their headings; so
    # do a heading this script cannot name and every line under it, and a
    # value whose name it cannot read as the programs do. Such a line may
    # be a later one of a name above it, which the programs would read once
    # it is gone: every value above the last of them goes too.
    my $old = read_ini(whole($fh));
    my $bytes = $old->{bytes};
    $oldbytes = $bytes;
    my $kept = "";
    for (@{$old->{lines}}) { $unnamed = $_->{i} if $_->{kind} eq "key" && !defined $_->{name}; }
    my $pick = sub {
      my $all = shift;
      my ($k, $gone, @o) = ("", 0);
      # A line set aside takes its line end with it.
      my $gap = sub { my $g = substr($bytes, $_[0], $_[1] - $_[0]); $g =~ s/^(\r\n|\n|\r)// if $gone; return $g; };
      for my $l (@{$old->{lines}}) {
        my $go = $all || !defined $l->{sec} ||
          ($l->{kind} eq "key" && (!defined $l->{name} || $l->{i} < $unnamed || ($l->{sec} eq "" && set_aside_key($l->{name}))));
        $k .= $gap->($l->{from}, $l->{ls});
        if ($go) { push @o, $l; } else { $k .= $l->{text}; }
        $gone = $go;
      }
      return ($k . $gap->($old->{tail}, length $bytes), @o);
    };
    ($kept, @out) = $pick->(0);
    # Checked as the programs will read it: every value of the old file but
    # those set aside (a name with no line left), each as it read, and
    # nothing more; else all of it waits.
    my $new = read_ini($kept);
    my %want = %{$old->{map}};
    my %left = map { $_->{name} => 1 } grep { $_->{kind} eq "key" && defined $_->{name} } @{$new->{lines}};
    delete $want{$_->{name}} for grep { $_->{kind} eq "key" && defined $_->{name} && !$left{$_->{name}} } @out;
    if ($new->{unread} || !same_map($new->{map}, \%want)) {
      print "setup-machine: $conf would not read as before with the values set aside taken out: every line of it is set aside\n";
      ($kept, @out) = $pick->(1);
    }
    put($name, 0644, $kept);
    if (!@out) {
      print "setup-machine: $conf is root\x27s (0644), every value in it kept: the operators read it and save their own changes in their own settings file\n";
    }
  } elsif ($fh) {
    chown(0, 0, $fh) and chmod(0644, $fh);
    print "setup-machine: $conf is root\x27s (0644), every value in it kept: the operators read it and save their own changes in their own settings file\n";
  }
  if (@out) {
    my $text = $before;
    $text .= "\n" if $text ne "" && $text !~ /\n\z/;
    my $ctx = "";
    for (@{read_ini($text)->{lines}}) { $ctx = $_->{sec} if $_->{kind} eq "heading"; }
    # Values of one line of the old file (behind a lone CR, say) stay on
    # one line: the administrator's word is given on the line.
    my $prev;
    for my $l (@out) {
      my $same = $prev && $prev->{i} + 1 == $l->{i} && index(substr($oldbytes, $prev->{le}, $l->{ls} - $prev->{le}), "\n") < 0;
      if ($same) { chop $text; $text .= substr($oldbytes, $prev->{le}, $l->{ls} - $prev->{le}); }
      elsif ($l->{kind} eq "heading") { $ctx = $l->{sec}; }
      elsif (defined $l->{sec} && (!defined $ctx || $ctx ne $l->{sec})) { $text .= "[" . $l->{secraw} . "]\n"; $ctx = $l->{sec}; }
      $ctx = $l->{sec} if $same && $l->{kind} eq "heading";
      $text .= $l->{text} . "\n";
      $prev = $l;
    }
    put($aside, 0600, "$mark\n$text");
    print "setup-machine: $conf could be changed by other accounts; set aside, for root alone, in $conf.set-aside:\n";
    print map { "  " . show($_->{text}) . as_read($_) . "\n" } @out;
    print "setup-machine: the values above a line whose name this script cannot read as the programs do are set aside with it: it may be a later line of the same name\n" if $unnamed >= 0 && grep { $_->{kind} eq "key" && defined $_->{name} && $_->{i} < $unnamed && !($_->{sec} eq "" && set_aside_key($_->{name})) } @out;
    print "setup-machine: each value set aside stops what needs it until it is kept (a set-aside HostIP or AutoConfFile stops both services: \"No LocalHostIP in registry\"; a set-aside DBFile means the default database)\n";
  } elsif ($kind eq "unmarked") {
    put($aside, 0600, "$mark\n$before");
  }
} else {
  my ($kind, $text) = judge_aside();
  if ($kind eq "none") { print "setup-machine: no values wait in $conf.set-aside\n"; exit 0; }
  my $r = read_ini($text);
  my @groups = aside_groups($r);
  if ($action eq "keep") {
    if ($exists && !$fh) {
      print STDERR "setup-machine: $undone\n" if defined $undone;
      print STDERR "setup-machine: $conf is not a file of one name this script can read: nothing is kept; mend it, then run this again\n";
      exit 1;
    }
    my (%listed, @twice);
    for my $l (grep { $_->{kind} eq "key" && defined $_->{name} } @{$r->{lines}}) {
      push @twice, fold($l->{name}) if $listed{fold($l->{name})}++ == 1;
    }
    if (@twice) {
      print "setup-machine: $conf.set-aside lists " . join(" ", map { show_name($_) } @twice) . " more than once: nothing is kept; remove the line not meant, then run this again, or drop them all with --drop-set-aside\n";
      print map { "  " . show($_->{bytes}) . group_names($_) . "\n" } @groups;
      exit 1;
    }
    my $cur_text = $fh ? whole($fh) : "";
    my $cur = read_ini($cur_text);
    my %have = map { fold($_) => 1 } keys %{$cur->{map}};
    my (@back, @refused, @said);
    for my $g (@groups) {
      my @k = @{$g->{keys}};
      my $why;
      my $alone = read_ini($g->{bytes} . "\nZ=1\n");
      if (!exists $alone->{map}{Z} && !exists $alone->{map}{(defined $g->{sec} ? $g->{sec} : "") . "Z"}) {
        $why = "it runs on over the line after it (a quote left open, or a \"\\\" at its end)";
      } elsif (@{$g->{heads}} == 1 && @{$g->{units}} == 1) {
        next if defined $g->{sec};
        $why = "a heading this script cannot read as the programs do";
      } elsif (@{$g->{heads}}) {
        $why = "a heading among values: the programs would read what follows it under that heading";
      } elsif (grep { !defined $_->{name} } @k) {
        $why = "a name this script cannot read as the programs do";
      } elsif (!@k) {
        print "setup-machine: dropped, it holds no value the programs read: " . show($g->{bytes}) . "\n";
        next;
      } elsif (my @since = grep { $have{fold($_->{name})} } @k) {
        if (@k == 1) {
          print "setup-machine: " . show($g->{bytes}) . group_names($g) . ": set in $conf since: the set-aside value is dropped\n";
          next;
        }
        $why = "set in $conf since: " . join(", ", map { show_name($_->{name}) } @since);
      }
      if (defined $why) { push @refused, $g; push @said, $why; next; }
      push @back, $g;
    }
    if (@back) {
      # At the top of the file, where no line of it can run on over them;
      # what the file held above its first heading stays at the top level.
      # A value the byte-order mark stands right before keeps its name (its
      # blanks) only there: the kept values go below its line.
      my $at = $cur_text =~ /^\xEF\xBB\xBF/ ? 3 : 0;
      my ($first) = @{$cur->{lines}};
      my $head;
      if ($first && $first->{bom} && $first->{kind} eq "key") {
        $at = $first->{le};
        $at += length $1 if substr($cur_text, $at) =~ /\A(\r\n|\n\r|\n|\r)/;
        $head = substr($cur_text, 0, $at);
        $head .= "\n" if $at == $first->{le};
      } else {
        $head = substr($cur_text, 0, $at);
      }
      my $rest = substr($cur_text, $at);
      my $add = with_headings("", @back);
      $add .= "[General]\n" if $back[-1]{sec} ne "" && $rest ne "";
      my $new_text = $head . $add . $rest;
      my %want = %{$cur->{map}};
      for my $g (@back) { $want{$_->{name}} = $_->{value} for @{$g->{keys}}; }
      my $new = read_ini($new_text);
      if ($new->{unread} != $cur->{unread} || !same_map($new->{map}, \%want)) {
        print "setup-machine: with the set-aside values added, $conf would not read each of them, and each of its own values, as it reads now (one of them runs on over what follows): nothing is kept\n";
        exit 1;
      }
      put($name, 0644, $new_text);
      print "setup-machine: kept in $conf: " . show($_->{bytes}) . group_names($_) . "\n" for @back;
    }
    if (@refused) {
      for my $i (0 .. $#refused) {
        print "setup-machine: not kept, still waiting in $conf.set-aside: " . show($refused[$i]{bytes}) . group_names($refused[$i]) . ": $said[$i]; mend or remove that line there, then run this again, or drop it with --drop-set-aside\n";
      }
      put($aside, 0600, "$mark\n" . with_headings("", @refused));
      exit 1;
    }
  } else {
    for my $g (@groups) {
      next if @{$g->{heads}} == 1 && @{$g->{units}} == 1 && defined $g->{sec};
      print "setup-machine: dropped: " . show($g->{bytes}) . group_names($g) . "\n";
    }
  }
  unlink $aside or die "setup-machine: $dir/$aside: $!\n";
  exit 0;
}
# The lock: a new one at its name, unless it is one already. What another
# account left there (a link, a FIFO, a folder would stop every save of
# root's) is moved aside and removed first, said so.
my @l = lstat($lock);
if (@l) {
  my $ours = S_ISREG($l[2]) && $l[4] == 0 && ($l[2] & 07777) == 0600 && $l[7] > 0 && $l[3] == 1;
  unless ($ours) {
    if (!S_ISREG($l[2])) { remove_entry($lock, kind_of(@l)); }
    elsif ($l[3] != 1) { print "setup-machine: $dir/$lock has $l[3] names (hard links): its owner and mode are left as they are, and a new lock takes its name\n"; }
    elsif ($l[4] != 0) { print "setup-machine: $dir/$lock was " . (getpwuid($l[4]) // $l[4]) . "\x27s: a new lock of root\x27s takes its name\n"; }
    put($lock, 0600, "settings lock\n");
  }
}
# The other names the programs and this script use beside the settings
# file (their new locks and files, their working folders, what was set
# aside and found): whatever another account made there while the folder
# was shared goes, moved aside and removed, and is counted. Root's own
# files and folders stay: a program of root's may be using them.
{
  opendir(my $list, ".") or die "setup-machine: $dir: $!\n";
  my @names = grep { index($_, "$name.") == 0 && $_ ne $aside && $_ ne $lock } readdir($list);
  closedir($list);
  my @gone;
  for my $n (@names) {
    my @e = lstat($n) or next;
    next if $e[4] == 0 && (S_ISDIR($e[2]) || (S_ISREG($e[2]) && $e[3] == 1));
    my $away = "$name.removed-" . random_name();
    rename($n, $away) or die "setup-machine: $dir/$n: $!\n";
    if (S_ISDIR($e[2])) { rmdir($away) or system("rm", "-rf", "--one-file-system", "--", $away); }
    else { unlink($away); }
    push @gone, $n;
  }
  if (@gone) {
    my @shown = map { show($_) } @gone[0 .. ($#gone < 2 ? $#gone : 2)];
    print "setup-machine: " . @gone . " entr" . (@gone == 1 ? "y" : "ies") . " another account made beside $conf removed (" . join(", ", @shown) . (@gone > 3 ? ", ..." : "") . ")\n";
  }
}
# What waits for the administrator: named at every run, as the programs
# read the names.
if (my @a = lstat($aside)) {
  if (sysopen(my $af, $aside, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
    my $r = read_ini(whole($af));
    my (%seen, @names);
    for my $l (grep { $_->{kind} eq "key" } @{$r->{lines}}) {
      my $n = defined $l->{name} ? show_name($l->{name}) : "(" . show($l->{text}) . ")";
      push @names, $n unless $seen{$n}++;
    }
    print "setup-machine: values wait in $conf.set-aside (" . join(" ", @names) . "): the programs run without them (a set-aside DBFile means the default database); keep them with: sudo scripts/setup-machine.sh --keep-set-aside, or drop them with: sudo scripts/setup-machine.sh --drop-set-aside\n" if @names;
  }
}
# A move left undone is said last, and ends with a status that is not 0.
if (defined $undone) {
  print STDERR "setup-machine: $undone\n";
  print STDERR "setup-machine: the move of $conf from the shared layout is not done\n";
  exit 1;
}
exit 0;
PERL
)
# The names, sections and values the programs read in each FILE (a check of
# this reader against theirs); needs no rights.
if [ "${1:-}" = --read-as-programs ]; then
  shift
  exec perl -e "$settings_pl" read "$@"
fi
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
use Fcntl qw(O_RDONLY O_NOFOLLOW O_NONBLOCK O_NOCTTY O_DIRECTORY S_ISREG S_ISDIR S_ISLNK);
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
  # Judged before it is opened: a link, or a pattern that named nothing,
  # is passed over; anything else that is no file is never opened.
  my @l = lstat($f) or next;
  next if S_ISLNK($l[2]);
  if (!S_ISREG($l[2])) { print "setup-machine: $f is not a file: left as it is\n"; next; }
  sysopen(my $fh, $f, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY) or do {
    print "setup-machine: $f: " . ($!{EWOULDBLOCK} || $!{EAGAIN} ? "another program holds a lease on it" : "$!") . ": not opened; its group and mode are left as they are\n";
    next;
  };
  my @st = stat($fh);
  next unless @st && S_ISREG($st[2]) && $st[0] == $l[0] && $st[1] == $l[1];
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
  $SUDO perl -e "$settings_pl" "$@"
}
if [ -n "$set_aside" ]; then
  settings_file "$set_aside" "$conf"
  exit $?
fi
# Not 0 when the move could not be done (said why); what follows is done
# all the same.
status=0
settings_file take "$conf" || status=$?
if [ -f "$conf" ] && [ ! -L "$conf" ]; then
  # A database outside the shared folders: a new file there would be root's
  # own after root's next save, and the operators could no longer save it.
  db=$($SUDO perl -e "$settings_pl" value DBFile "$conf")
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
  archive=$($SUDO perl -e "$settings_pl" value ArchiveSetupFolder "$conf")
fi
for a in /var/lib/vesk/OrvaSetup "$archive"; do
  if [ -n "$a" ] && [ -d "$a" ] && [ ! -L "$a" ] && [ "$(stat -c %G -- "$a")" = vesk ]; then
    mend 0640 "$a"/[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f].txt
  fi
done
exit "$status"
