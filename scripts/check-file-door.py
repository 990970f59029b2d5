#!/usr/bin/env python3
"""The file door, kept by the build.

Product code opens, makes, changes, removes, renames and lists files only
through platform/SharedFile (and platform/SettingsFile for the settings
files, which go through it): there every open follows the folder walk,
judges the file before opening it and never opens it by its name again.

This check reads what the built objects of the product call, not how the
text spells it: every object the build lists for the product's targets
(<build>/file-door-objects.txt, written by cmake/FileDoor.cmake) is read for
the symbols it takes from elsewhere: the C library's calls that open, make,
remove, rename or change a file by its path, run a program or add an open to
one, load a library or look up its symbols, change the mounts, or reach any
system call (syscall); Qt's constructors, setters and calls that take a path
or start a program; std::filesystem and the file streams. Its code is also
read for a system call instruction of its own (inline assembly). Each
reference is placed by the object's debug lines in the source file, line,
column and function that make the call (the innermost frame in the source
tree, so a call inlined from a header is the header's). It fails on any such
call outside the door's own files (the ones the build names, by their full
path), unless the allowlist names it.

  check-file-door.py BUILD-DIR [ALLOWLIST]

The allowlist (scripts/file-door.allow of the source root by default) holds
one line per call in a function:  file | function | call | count | why
keyed by the function, not the line, so that moving code does not break it;
count is the number of calls of it made there: places in the source told
apart by line and column, so that one call the compiler copies (inlined,
unrolled, a constructor's two bodies) is one, and a second call on the same
line is two. A call not listed, a count that differs and a listed call that
is no longer made each fail, named by file, line, column and function.
"""
import concurrent.futures
import functools
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TOOLS = ("nm", "readelf", "ld", "c++filt", "llvm-symbolizer", "objdump")

# The C library's calls that open, make, remove, rename, list or change a
# file by its path (or a name in a folder's descriptor), run a program or add
# an open to the one it starts, load a library by its name or find code in
# one (a pointer to any call), change what is mounted where, or reach any
# call at all (syscall). Each spelling maps to the call it is; bind is here
# for a local socket's path (a network address needs an entry saying so).
C_CALLS = {}
for call, names in {
    "open": "open open64 __open __open64 __open_2 __open64_2 __open_alias __open_nocancel __open64_nocancel",
    "openat": "openat openat64 __openat_2 __openat64_2",
    "creat": "creat creat64",
    "fopen": "fopen fopen64",
    "freopen": "freopen freopen64",
    "unlink": "unlink", "unlinkat": "unlinkat",
    "rename": "rename", "renameat": "renameat renameat2",
    "remove": "remove", "rmdir": "rmdir",
    "mkdir": "mkdir", "mkdirat": "mkdirat",
    "mkfifo": "mkfifo mkfifoat",
    "mknod": "mknod mknodat __xmknod __xmknodat",
    "symlink": "symlink symlinkat", "link": "link linkat",
    "truncate": "truncate truncate64",
    "chmod": "chmod fchmodat lchmod", "chown": "chown lchown fchownat",
    "utimensat": "utimensat utime utimes lutimes futimesat",
    "mkstemp": "mkstemp mkstemp64 mkstemps mkstemps64 mkostemp mkostemp64 mkostemps mkostemps64",
    "mkdtemp": "mkdtemp", "tmpnam": "tmpnam tmpnam_r tempnam",
    "opendir": "opendir scandir scandir64 scandirat scandirat64 glob glob64 nftw nftw64 ftw ftw64 fts_open fts64_open",
    "syscall": "syscall",
    # A program run: by its path, a name looked up in PATH or a descriptor,
    # or through the shell, which reads and runs what the text says.
    "execve": "execve execveat fexecve", "execv": "execv", "execvp": "execvp execvpe",
    "execl": "execl execle", "execlp": "execlp",
    "posix_spawn": "posix_spawn posix_spawnp",
    "posix_spawn_file_actions_addopen": "posix_spawn_file_actions_addopen",
    "posix_spawn_file_actions_addchdir_np": "posix_spawn_file_actions_addchdir_np",
    "system": "system __libc_system", "popen": "popen",
    # The dynamic loader: a library opened by its name, and a pointer found
    # to a call of a library (by its name, or by walking the libraries'
    # tables), which is then made unseen.
    "dlopen": "dlopen dlmopen", "dlsym": "dlsym dlvsym", "dl_iterate_phdr": "dl_iterate_phdr dlinfo",
    "mount": "mount umount umount2 fsopen fsconfig fsmount move_mount open_tree mount_setattr",
    "bind": "bind",
    "inotify_add_watch": "inotify_add_watch",
    "shm_open": "shm_open shm_unlink sem_open sem_unlink",
    "acl_set_file": "acl_set_file acl_delete_def_file",
    "setxattr": "setxattr lsetxattr removexattr lremovexattr",
    "setmntent": "setmntent __setmntent",
}.items():
    for name in names.split():
        C_CALLS[name] = call

# Qt's and the standard library's, by their demangled names: (pattern, call).
PATH = r"QString const&"
QT_CALLS = [(re.compile(p), c) for p, c in [
    (r"^QFile::QFile\(" + PATH, "QFile(path)"),
    (r"^QFile::setFileName\(", "QFile::setFileName"),
    (r"^QFile::(remove|rename|copy|link|moveToTrash|resize|setPermissions)\(" + PATH, r"QFile::\1"),
    (r"^QSaveFile::QSaveFile\(" + PATH, "QSaveFile(path)"),
    (r"^QSaveFile::setFileName\(", "QSaveFile::setFileName"),
    (r"^QTemporaryFile::QTemporaryFile\(" + PATH, "QTemporaryFile(path)"),
    (r"^QTemporaryFile::(setFileTemplate|rename)\(", r"QTemporaryFile::\1"),
    (r"^QTemporaryFile::createNativeFile\(" + PATH, "QTemporaryFile::createNativeFile"),
    (r"^QTemporaryDir::QTemporaryDir\(" + PATH, "QTemporaryDir(path)"),
    (r"^QSettings::QSettings\(", "QSettings"),
    (r"^QLockFile::QLockFile\(", "QLockFile"),
    (r"^(QImage|QPixmap)::\1\((?:" + PATH + r"|char const\*)[,)]", r"\1(path)"),
    (r"^(QImage|QPixmap)::(load|save)\(" + PATH, r"\1::\2"),
    (r"^QIcon::QIcon\(" + PATH, "QIcon(path)"),
    (r"^QIcon::addFile\(", "QIcon::addFile"),
    (r"^(QImageReader|QImageWriter|QMovie)::\1\(" + PATH, r"\1(path)"),
    (r"^(QImageReader|QImageWriter|QMovie|QTextDocumentWriter)::setFileName\(", r"\1::setFileName"),
    (r"^QTextDocumentWriter::QTextDocumentWriter\(" + PATH, "QTextDocumentWriter(path)"),
    (r"^QPrinter::setOutputFileName\(", "QPrinter::setOutputFileName"),
    (r"^QPdfWriter::QPdfWriter\(" + PATH, "QPdfWriter(path)"),
    (r"^QDir::(remove|rename|mkdir|mkpath|rmdir|rmpath|removeRecursively|entryList|entryInfoList)\(", r"QDir::\1"),
    (r"^QDirIterator::QDirIterator\(", "QDirIterator"),
    (r"^QFileSystemWatcher::(?:QFileSystemWatcher\(QList|addPaths?\()", "QFileSystemWatcher"),
    (r"^QLocalServer::(listen|removeServer)\(" + PATH, r"QLocalServer::\1"),
    (r"^QLocalSocket::(connectToServer|setServerName)\(" + PATH, r"QLocalSocket::\1"),
    (r"^QLibrary::(?:QLibrary\(" + PATH + r"|setFileName|setFileNameAndVersion|resolve\(" + PATH + ")", "QLibrary"),
    (r"^QPluginLoader::(?:QPluginLoader\(" + PATH + r"|setFileName)", "QPluginLoader"),
    (r"^QTranslator::load\(", "QTranslator::load"),
    (r"^QResource::registerResource\(" + PATH, "QResource::registerResource"),
    (r"^QSqlDatabase::setDatabaseName\(", "QSqlDatabase::setDatabaseName"),
    (r"^(QSoundEffect|QMediaPlayer)::setSource\(", r"\1::setSource"),
    (r"^QSerialPort::(?:setPortName\(|QSerialPort\(" + PATH + ")", "QSerialPort::setPortName"),
    (r"^QProcess::setStandard(Input|Output|Error)File\(", r"QProcess::setStandard\1File"),
    # A program started by its path or name (startDetached and start with
    # no program run what setProgram named).
    (r"^QProcess::(setProgram|start|startCommand|startDetached|execute)\(" + PATH, r"QProcess::\1"),
    (r"^QDesktopServices::openUrl\(", "QDesktopServices::openUrl"),
    # Qt's calls that open a file by its path inside the library.
    (r"^QFontDatabase::addApplicationFont\(" + PATH, "QFontDatabase::addApplicationFont"),
    (r"^QMimeDatabase::mimeTypeForFile\(", "QMimeDatabase::mimeTypeForFile"),
    (r"^QSslCertificate::fromPath\(", "QSslCertificate::fromPath"),
    (r"^QSslConfiguration::addCaCertificates\(" + PATH, "QSslConfiguration::addCaCertificates"),
    (r"^QTextBrowser::setSource\(", "QTextBrowser::setSource"),
    # A request's address may be a file's (file:, qrc:): each names why not.
    (r"^QNetworkAccessManager::(get|head|post|put|deleteResource|sendCustomRequest|createRequest)\(",
     r"QNetworkAccessManager::\1"),
    (r"^std::filesystem::(?:__cxx11::)?(remove|remove_all|rename|copy|copy_file|copy_symlink|create_directory"
     r"|create_directories|create_hard_link|create_symlink|create_directory_symlink|permissions|resize_file)\(",
     r"std::filesystem::\1"),
    (r"^std::filesystem::(?:__cxx11::)?last_write_time\([^,]*,", "std::filesystem::last_write_time"),
    (r"^std::filesystem::(?:__cxx11::)?(recursive_directory_iterator|directory_iterator)::\1\(",
     r"std::filesystem::\1"),
]]
STREAM = re.compile(r"^std::(?:__cxx11::)?basic_(ifstream|ofstream|fstream|filebuf)<(char|wchar_t)[,>].*::"
                    r"(?:basic_(?:ifstream|ofstream|fstream)\((?!\)|std::basic_(?:i|o|)fstream)(?!.*&&)|open\()")


def call_of(symbol, demangled):
    if symbol in C_CALLS:
        return C_CALLS[symbol]
    for pattern, call in QT_CALLS:
        m = pattern.match(demangled)
        if m:
            return m.expand(call)
    m = STREAM.match(demangled)
    if m:
        # One name for every open of a file stream, however the compiler
        # reached it (the stream's constructor, its open, its buffer's).
        return "std::wfstream" if m.group(2) == "wchar_t" else "std::fstream"
    return None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", **kw)


def read_objects(build):
    """The source root, the door's own files (full paths) and the objects the build lists."""
    listing = os.path.join(build, "file-door-objects.txt")
    source = None
    door = set()
    objects = []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# source "):
                source = line[len("# source "):]
            elif line.startswith("# door "):
                door.add(os.path.realpath(line[len("# door "):]))
            elif line and not line.startswith("#"):
                objects.append(os.path.normpath(line))
    return source, door, objects


def undefined(objects):
    """Each object's undefined symbols that are calls of the list: {object: {symbol: call}}."""
    names = {}

    def nm(obj):
        r = run(["nm", "-u", "--format=posix", obj])
        if r.returncode != 0:
            raise RuntimeError(f"{obj}: nm failed: {r.stderr.strip()}")
        return obj, [ln.split()[0] for ln in r.stdout.splitlines() if ln.strip()]

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for obj, syms in pool.map(nm, objects):
            names[obj] = syms
    every = sorted({s for syms in names.values() for s in syms})
    r = run(["c++filt"], input="\n".join(every) + "\n")
    demangled = dict(zip(every, r.stdout.splitlines()))
    out = {}
    for obj, syms in names.items():
        hits = {}
        for s in syms:
            call = call_of(s, demangled.get(s, s))
            if call:
                hits[s] = call
        if hits:
            out[obj] = hits
    return out


# A lambda's name, as c++filt writes it ({lambda(...)#1}), as the symbolizer
# writes it ('lambda'(...), 'lambda0'(...)) and as clang names its own ($_0).
LAMBDA = r"(?:\{lambda|'lambda\d*'|\$_\d)"
RELOC_HEAD = re.compile(r"^Relocation section '\.rela?(\S*)'")


def function_name(frames, at):
    """The function that holds the call at frames[at], as the allowlist names
    it: its own name without class, namespace, parameters or template
    arguments (an inlined frame carries no more than that); a lambda's is the
    function it is written in."""
    name = frames[at].get("FunctionName", "") or "??"
    if name.split("(")[0].endswith("operator") and not re.search(LAMBDA, name):
        # An inlined lambda's body names only its operator(): the function it
        # is written in is named by a frame outside it.
        for fr in frames[at + 1:]:
            outer = fr.get("FunctionName", "")
            m = re.search(r"([\w:~]+)(\([^{}]*?\))?(?:\s*const)?::" + LAMBDA, outer)
            if m:
                name = m.group(1) + "()"
                break
            if outer and not outer.split("(")[0].endswith("operator") and not outer.startswith("std::"):
                name = outer
                break
    name = re.sub(r"\s*\(\.[\w.]+\)$|\.(?:constprop|isra|part|cold)\.\d+", "", name.strip())
    name = name.replace("(anonymous namespace)::", "")
    cut = re.search(r"::" + LAMBDA, name)
    if cut:
        name = name[:cut.start()]
    # Trailing qualifiers, then the parameter list.
    name = re.sub(r"(\s*(const|volatile|&&|&|noexcept))+$", "", name)
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            if name[i] == ")":
                depth += 1
            elif name[i] == "(":
                depth -= 1
                if depth == 0:
                    name = name[:i]
                    break
    # Template arguments, then a return type, then the scopes before the name.
    out, depth = [], 0
    for ch in name:
        if ch == "<" and not "".join(out).endswith("operator"):
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(ch)
    name = "".join(out).strip()
    if " " in name and "operator" not in name:
        name = name.rsplit(" ", 1)[-1]
    return name.rsplit("::", 1)[-1] or "??"


# A system call made by the code itself (inline assembly), as the
# disassembler names it: x86-64's three ways and arm64's.
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(syscall|sysenter|int\s+\$0x80|svc)\b")
X86_64_BYTES = (b"\x0f\x05", b"\x0f\x34", b"\xcd\x80")


def may_hold_instruction(path):
    """Whether the code of a linked object could hold a system call
    instruction: on x86-64 its bytes are looked for in the code first, so
    that only the few objects that may hold one are disassembled."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return True
    end = "<" if data[5] == 1 else ">"
    if struct.unpack_from(end + "H", data, 0x12)[0] != 62:  # not x86-64: disassemble it
        return True
    shoff, = struct.unpack_from(end + "Q", data, 0x28)
    shentsize, shnum = struct.unpack_from(end + "HH", data, 0x3A)
    for i in range(shnum):
        at = shoff + i * shentsize
        kind, flags = struct.unpack_from(end + "IQ", data, at + 4)
        offset, size = struct.unpack_from(end + "QQ", data, at + 0x18)
        if kind == 1 and flags & 0x4:  # PROGBITS, EXECINSTR
            code = data[offset:offset + size]
            if any(b in code for b in X86_64_BYTES):
                return True
    return False


@functools.lru_cache(maxsize=None)
def real(path):
    return os.path.realpath(path)


def locate(obj, hits, build, source, door, scratch):
    """Where in the source each call of hits is made, and each system call
    instruction: [(file, line, column, function, call, in the door)]."""
    linked = os.path.join(scratch, re.sub(r"[^\w.]", "_", obj) + ".out")
    r = run(["ld", "-q", "--unresolved-symbols=ignore-all", "--defsym=__dso_handle=0", "-e", "0",
             "--no-warn-mismatch", "-o", linked, obj])
    if r.returncode != 0:
        raise RuntimeError(f"{obj}: ld could not place its code: {r.stderr.strip()}")
    try:
        wanted = []  # (address, call)
        if hits:
            r = run(["readelf", "-rW", linked])
            if r.returncode != 0:
                raise RuntimeError(f"{obj}: readelf failed: {r.stderr.strip()}")
            section = None
            for line in r.stdout.splitlines():
                m = RELOC_HEAD.match(line)
                if m:
                    section = m.group(1)
                    continue
                if section is None or section.startswith((".debug", ".eh_frame", ".note", ".gnu")):
                    continue
                parts = line.split()
                if len(parts) >= 5 and re.fullmatch(r"[0-9a-f]+", parts[0]):
                    sym = parts[4]
                    if sym in hits:
                        wanted.append((int(parts[0], 16), hits[sym]))
        if may_hold_instruction(linked):
            r = run(["objdump", "-d", "-w", "--no-show-raw-insn", linked])
            if r.returncode != 0:
                raise RuntimeError(f"{obj}: objdump failed: {r.stderr.strip()}")
            for line in r.stdout.splitlines():
                m = INSTRUCTION.match(line)
                if m:
                    wanted.append((int(m.group(1), 16), m.group(2).split()[0] + " instruction"))
        if not wanted:
            return []
        r = run(["llvm-symbolizer", "--obj=" + linked, "--inlining", "--relativenames", "--output-style=JSON"],
                input="".join(f"0x{a:x}\n" for a, _ in wanted))
        if r.returncode != 0:
            raise RuntimeError(f"{obj}: llvm-symbolizer failed: {r.stderr.strip()}")
    finally:
        os.unlink(linked)
    out = []
    for (address, call), line in zip(wanted, r.stdout.splitlines()):
        frames = json.loads(line).get("Symbol", [])
        place = None
        for at, fr in enumerate(frames):  # innermost first: the first frame in the source tree made the call
            name = fr.get("FileName", "")
            if not name:
                continue
            path = os.path.normpath(os.path.join(build, name))
            rel = os.path.relpath(path, source)
            if rel.startswith("..") or os.path.relpath(path, build)[:2] != "..":
                continue  # a system header, or a file the build generated
            place = (rel, fr.get("Line", 0), fr.get("Column", 0), function_name(frames, at), real(path) in door)
            break
        if place is None:
            # Data (a table of function pointers), or code the build made.
            fr = frames[0] if frames else {}
            name = fr.get("FileName") or os.path.basename(obj)
            rel = os.path.relpath(os.path.normpath(os.path.join(build, name)), source)
            fn = fr.get("FunctionName", "??")
            place = (rel, fr.get("Line", 0), fr.get("Column", 0),
                     "(data)" if fn in ("??", "") else function_name(frames, 0), False)
        out.append(place[:4] + (call, place[4]))
    return out


def read_allowlist(path):
    entries, errors = {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            parts = [p.strip() for p in text.split("|")]
            if len(parts) != 5 or not parts[3].isdigit() or not parts[4]:
                errors.append(f"{path}:{number}: expected 'file | function | call | count | why' with a reason")
                continue
            key = (parts[0], parts[1], parts[2])
            if key in entries:
                errors.append(f"{path}:{number}: {' | '.join(key)} is listed twice")
            entries[key] = (int(parts[3]), number)
    return entries, errors


def where(rel, line, column):
    return f"{rel}:{line}:{column}" if column else f"{rel}:{line}"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print(f"file door: cannot check: {', '.join(missing)} not found (packages binutils and llvm)")
        return 1
    build = os.path.abspath(argv[1])
    try:
        source, door, objects = read_objects(build)
    except OSError as e:
        print(f"file door: cannot check: {e.filename}: {e.strerror} (configure the build first)")
        return 1
    if not source or not door or not objects:
        print(f"file door: cannot check: {build}/file-door-objects.txt names no source root, no door or no object")
        return 1
    allow_path = argv[2] if len(argv) > 2 else os.path.join(source, "scripts", "file-door.allow")
    shown_allow = os.path.relpath(allow_path, source)
    absent = [o for o in objects if not os.path.exists(o)]
    if absent:
        print(f"file door: cannot check: {len(absent)} object(s) not built, {absent[0]} first (build first)")
        return 1
    entries, errors = read_allowlist(allow_path)
    try:
        calls = undefined(objects)
        with tempfile.TemporaryDirectory(prefix="file-door.") as scratch, \
                concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            found = list(pool.map(lambda o: locate(o, calls.get(o, {}), build, source, door, scratch),
                                  sorted(set(objects))))
    except RuntimeError as e:
        print(f"file door: cannot check: {e}")
        return 1
    # Each call once, however often the compiler copied it: by its place.
    sites = {}
    for places in found:
        for rel, line, column, fn, call, in_door in places:
            if not in_door:
                sites.setdefault((rel, fn, call), set()).add((line, column))
    for key in sorted(sites):
        places = sorted(sites[key])
        rel, fn, call = key
        if key not in entries:
            for line, column in places:
                errors.append(f"{where(rel, line, column)}: {call} in {fn}: outside the file door "
                              f"(platform/SharedFile), a call that opens or changes a file by its path, runs a "
                              f"program or reaches the system unjudged; go through the door, or list the call "
                              f"with its reason in {shown_allow}")
        elif entries[key][0] != len(places):
            errors.append(f"{where(rel, *places[0])}: {call} in {fn}: {len(places)} call(s), at "
                          f"{', '.join(where(rel, *p) for p in places)}; the allowlist names {entries[key][0]} "
                          f"({shown_allow}:{entries[key][1]})")
    for key, (count, number) in sorted(entries.items(), key=lambda e: e[1][1]):
        if key not in sites:
            errors.append(f"{shown_allow}:{number}: {' | '.join(key)}: no such call any more; drop the entry")
    for e in errors:
        print(e)
    if errors:
        print(f"file door: {len(errors)} problem(s)")
        return 1
    print(f"file door: kept ({len(objects)} object(s), {sum(len(v) for v in sites.values())} listed call(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
