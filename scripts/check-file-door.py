#!/usr/bin/env python3
"""The file door, kept by the build.

Product code opens, makes, changes, removes, renames and lists files only
through platform/SharedFile (and platform/SettingsFile for the settings
files, which go through it): there every open follows the folder walk,
judges the file before opening it and never opens it by its name again.

This check reads what the built objects of the product call, not how the
text spells it: every object the build lists for the product's targets
(<build>/file-door-objects.txt, written by cmake/FileDoor.cmake) is read for
the symbols it takes from elsewhere (the C library's calls that open, make,
remove, rename or change a file by its path; Qt's constructors, setters and
calls that take a path; std::filesystem and the file streams). Each
reference is placed by the object's debug lines in the source file and the
function that makes the call (the innermost frame in the source tree, so a
call inlined from a header is the header's). It fails on any such call
outside the door's own files, unless the allowlist names it.

  check-file-door.py BUILD-DIR [ALLOWLIST]

The allowlist (scripts/file-door.allow of the source root by default) holds
one line per call in a function:  file | function | call | count | why
keyed by the function, not the line, so that moving code does not break it;
count is the number of source lines that make that call there. A call not
listed, a count that differs and a listed call that is no longer made each
fail, named by file, line and function.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HOME = ("platform/SharedFile.", "platform/SettingsFile.")
TOOLS = ("nm", "readelf", "ld", "c++filt", "llvm-symbolizer")

# The C library's calls that open, make, remove, rename, list or change a
# file by its path (or a name in a folder's descriptor), load a library by
# its name, or reach any call at all (syscall). Each spelling maps to the
# call it is; bind is here for a local socket's path (a network address
# needs an entry saying so).
C_CALLS = {}
for call, names in {
    "open": "open open64 __open_2 __open64_2 __open_alias",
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
    "opendir": "opendir scandir scandir64 glob glob64 nftw nftw64 ftw ftw64 fts_open",
    "syscall": "syscall",
    "dlopen": "dlopen dlmopen",
    "bind": "bind",
    "inotify_add_watch": "inotify_add_watch",
    "shm_open": "shm_open shm_unlink sem_open sem_unlink",
    "acl_set_file": "acl_set_file acl_delete_def_file",
    "setxattr": "setxattr lsetxattr removexattr lremovexattr",
    "setmntent": "setmntent",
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
    listing = os.path.join(build, "file-door-objects.txt")
    source = None
    objects = []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# source "):
                source = line[len("# source "):]
            elif line and not line.startswith("#"):
                objects.append(os.path.normpath(line))
    return source, objects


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


RELOC_HEAD = re.compile(r"^Relocation section '\.rela?(\S*)'")


def function_name(frames, at):
    """The function that holds the call at frames[at], as the allowlist names
    it: its own name without class, namespace, parameters or template
    arguments (an inlined frame carries no more than that); a lambda's is the
    function it is written in."""
    name = frames[at].get("FunctionName", "") or "??"
    if name.split("(")[0].endswith("operator") and not re.search(r"\{lambda|\$_\d", name):
        # An inlined lambda's body names only its operator(): the function it
        # is written in is named by a frame outside it.
        for fr in frames[at + 1:]:
            outer = fr.get("FunctionName", "")
            m = re.search(r"([\w:~]+)(\([^{}]*?\))?(?:\s*const)?::(?:\{lambda|\$_\d)", outer)
            if m:
                name = m.group(1) + "()"
                break
            if outer and not outer.split("(")[0].endswith("operator") and not outer.startswith("std::"):
                name = outer
                break
    name = re.sub(r"\s*\(\.[\w.]+\)$|\.(?:constprop|isra|part|cold)\.\d+", "", name.strip())
    name = name.replace("(anonymous namespace)::", "")
    cut = re.search(r"::(?:\{lambda|\$_\d)", name)  # gcc's lambda, clang's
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


def locate(obj, hits, build, source, scratch):
    """Where in the source each call of hits is made: [(file, line, function, call)]."""
    linked = os.path.join(scratch, re.sub(r"[^\w.]", "_", obj) + ".out")
    r = run(["ld", "-q", "--unresolved-symbols=ignore-all", "--defsym=__dso_handle=0", "-e", "0",
             "--no-warn-mismatch", "-o", linked, obj])
    if r.returncode != 0:
        raise RuntimeError(f"{obj}: ld could not place its code: {r.stderr.strip()}")
    r = run(["readelf", "-rW", linked])
    if r.returncode != 0:
        raise RuntimeError(f"{obj}: readelf failed: {r.stderr.strip()}")
    wanted = []  # (address, call)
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
    os.unlink(linked) if not wanted else None
    if not wanted:
        return []
    r = run(["llvm-symbolizer", "--obj=" + linked, "--inlining", "--relativenames", "--output-style=JSON"],
            input="".join(f"0x{a:x}\n" for a, _ in wanted))
    os.unlink(linked)
    if r.returncode != 0:
        raise RuntimeError(f"{obj}: llvm-symbolizer failed: {r.stderr.strip()}")
    import json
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
            place = (rel, fr.get("Line", 0), function_name(frames, at))
            break
        if place is None:
            # Data (a table of function pointers), or code the build made.
            fr = frames[0] if frames else {}
            name = fr.get("FileName") or os.path.basename(obj)
            rel = os.path.relpath(os.path.normpath(os.path.join(build, name)), source)
            fn = fr.get("FunctionName", "??")
            place = (rel, fr.get("Line", 0), "(data)" if fn in ("??", "") else function_name(frames, 0))
        out.append(place + (call,))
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
        source, objects = read_objects(build)
    except OSError as e:
        print(f"file door: cannot check: {e.filename}: {e.strerror} (configure the build first)")
        return 1
    if not source or not objects:
        print(f"file door: cannot check: {build}/file-door-objects.txt names no source root or no object")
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
            found = list(pool.map(lambda o: locate(o, calls[o], build, source, scratch), sorted(calls)))
    except RuntimeError as e:
        print(f"file door: cannot check: {e}")
        return 1
    sites = {}
    for places in found:
        for rel, line, fn, call in places:
            if rel.startswith(HOME):
                continue
            sites.setdefault((rel, fn, call), set()).add(line)
    for key in sorted(sites):
        lines = sorted(sites[key])
        rel, fn, call = key
        if key not in entries:
            for line in lines:
                errors.append(f"{rel}:{line}: {call} in {fn}: a file opened or changed by its path outside the "
                              f"file door (platform/SharedFile); go through it, or list the call with its reason "
                              f"in {shown_allow}")
        elif entries[key][0] != len(lines):
            errors.append(f"{rel}:{lines[0]}: {call} in {fn}: {len(lines)} site(s) at line(s) "
                          f"{', '.join(map(str, lines))}, the allowlist names {entries[key][0]} "
                          f"({shown_allow}:{entries[key][1]})")
    for key, (count, number) in sorted(entries.items(), key=lambda e: e[1][1]):
        if key not in sites:
            errors.append(f"{shown_allow}:{number}: {' | '.join(key)}: no such call any more; drop the entry")
    for e in errors:
        print(e)
    if errors:
        print(f"file door: {len(errors)} problem(s)")
        return 1
    print(f"file door: kept ({len(objects)} object(s), {sum(len(v) for v in sites.values())} listed site(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
