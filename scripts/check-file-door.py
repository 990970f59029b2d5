#!/usr/bin/env python3
"""The file door, kept by the build.

Product code (every C++ source but tests/, fuzz/ and bench/) opens, makes,
changes, removes and renames files only through platform/SharedFile (and
platform/SettingsFile for the settings files, which go through it): there
every open follows the folder walk, judges the file before opening it and
never opens it by its name again. This check fails on any other site that
opens or changes a file by its path (or hands a path to what opens it: a
child's standard channel, a translation, a resource file, a lock file),
unless the allowlist names it with the reason it is safe.

  check-file-door.py SOURCE-TREE [ALLOWLIST]

The allowlist (scripts/file-door.allow by default) holds one line per site
kind in a function:  file | function | call | count | why
keyed by the function, not the line, so that moving code does not break it.
A site not listed, a count that differs and a listed site that is no longer
there each fail, named by file and line.
"""
import os
import re
import sys

HOME = ("platform/SharedFile.", "platform/SettingsFile.")
SKIPPED_TOP = {"tests", "fuzz", "bench"}
SOURCE = re.compile(r"\.(cpp|cc|cxx|h|hpp)$")


def product_files(root):
    for here, dirs, files in os.walk(root):
        rel_dir = os.path.relpath(here, root)
        keep = []
        for d in sorted(dirs):
            sub = os.path.join(here, d)
            if d.startswith(".") or (rel_dir == "." and d in SKIPPED_TOP):
                continue
            if os.path.exists(os.path.join(sub, "CMakeCache.txt")):
                continue  # a build folder: generated sources are not the product's
            keep.append(d)
        dirs[:] = keep
        for f in sorted(files):
            if not SOURCE.search(f):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, f))
            if rel.startswith(HOME):
                continue
            yield rel


TOKENS = re.compile(
    r"(?P<pre>^[ \t]*\#(?:\\\n|[^\n])*)"
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*.*?(?:\*/|\Z))"
    r"|(?P<raw>(?<![\w])(?:u8|u|U|L)?R\"(?P<delim>[^()\\ ]{0,16})\(.*?(?:\)(?P=delim)\"|\Z))"
    r"|(?P<str>\"(?:\\.|[^\"\\\n])*\"?)"
    r"|(?P<chr>(?<![0-9])'(?:\\.|[^'\\\n])*'?)",  # 1'000 is a number
    re.MULTILINE | re.DOTALL)


def clean(text):
    """Comments and preprocessor lines blanked, string and character literals
    kept with the characters that shape the code ({}();) neutralised; every
    newline stays where it was, so offsets give the same lines."""
    def one(m):
        t = m.group(0)
        if m.lastgroup in ("str", "chr") or m.group("raw"):
            return re.sub(r"[{}();]", "_", t)
        return re.sub(r"[^\n]", " ", t)
    return TOKENS.sub(one, text)


LABEL = re.compile(r"^\s*(?:(?:public|private|protected)\s*(?:slots|Q_SLOTS)?\s*:|Q_OBJECT|Q_GADGET)\s*")
TEMPLATE = re.compile(r"^\s*template\s*<")


def strip_header(h):
    h = h.strip()
    while True:
        m = LABEL.match(h)
        if not m or not m.group(0):
            break
        h = h[m.end():].strip()
    if TEMPLATE.match(h):
        depth = 0
        for k, ch in enumerate(h):
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth -= 1
                if depth == 0:
                    h = h[k + 1:].strip()
                    break
    return h


def name_of(header):
    h = strip_header(header)
    m = re.search(r"((?:[A-Za-z_~][\w]*\s*::\s*)*(?:operator\s*[^\s(]+|~?[A-Za-z_]\w*))\s*\(", h)
    eq = re.search(r"([A-Za-z_]\w*)\s*=(?!=)", h)
    if eq and (not m or eq.start() < m.start()):
        return eq.group(1)
    if m:
        return re.sub(r"\s+", "", m.group(1))
    ids = re.findall(r"[A-Za-z_]\w*", h)
    return ids[-1] if ids else "?"


BRACE = re.compile(r"[{}]")


def functions(code):
    """For each offset of the code, the function it lies in: a list of
    (start, end, name) spans, the outermost function body each (a lambda or
    local class inside one belongs to it)."""
    spans = []
    stack = []  # ("ns" | "class" | "enum" | "init" | "fn" | "inner", name, start)
    header_start = 0
    depth_paren = 0
    i, n = 0, len(code)

    while i < n:
        c = code[i]
        if stack and stack[-1][0] in ("fn", "inner"):
            # Inside a function body only its end matters.
            depth = 0
            for m in BRACE.finditer(code, i):
                if m.group(0) == "{":
                    depth += 1
                    continue
                if depth:
                    depth -= 1
                    continue
                i = m.start()
                break
            else:
                i = n
                break
            kind, name, start = stack.pop()
            if kind == "fn":
                spans.append((start, i + 1, name))
                header_start = i + 1
            i += 1
            continue
        if c == "(":
            depth_paren += 1
        elif c == ")":
            depth_paren = max(0, depth_paren - 1)
        elif c == ";" and depth_paren == 0:
            header_start = i + 1
        elif c == "{":
            header = code[header_start:i]
            flat = " ".join(header.split())
            classes = [nm for k, nm, _ in stack if k == "class" and nm]
            if depth_paren > 0:
                stack.append(("inner", "", i))  # a lambda in a default argument, say
            elif re.search(r"\)\s*:[^;]*[\w>]\s*$", flat) and not re.search(r"\)\s*(const\s*)?$", flat):
                stack.append(("init", "", i))  # a member's braces in a constructor's initializer list
            elif re.search(r"(^|\s)namespace\b[^=]*$", flat) or re.match(r'^extern\s*"', flat):
                stack.append(("ns", "", i))
                header_start = i + 1
            elif re.search(r"\benum\b", flat) and "(" not in flat:
                stack.append(("enum", "", i))
            elif re.search(r"\b(class|struct|union)\b", flat) and not re.search(r"\)\s*(const|noexcept|override|final|\s)*$", flat) and "=" not in flat:
                m = re.search(r"\b(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(?:\w+_EXPORT\s+)?([A-Za-z_]\w*)", flat)
                stack.append(("class", m.group(1) if m else "", i))
                header_start = i + 1
            else:
                name = name_of(flat)
                if classes and "::" not in name:
                    name = "::".join(classes + [name])
                stack.append(("fn", name, i))
        elif c == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind in ("ns", "class", "enum"):
                    header_start = i + 1
                if kind == "class":
                    pass
        i += 1
    return spans


def function_at(spans, offset, code_classes):
    for start, end, name in spans:
        if start <= offset < end:
            return name
    return code_classes(offset)


def class_at_factory(code):
    # A member initializer outside any function: named by its class.
    opens = [(m.start(), m.group(1)) for m in re.finditer(r"\b(?:class|struct)\s+([A-Za-z_]\w*)[^;{()]*\{", code)]

    def at(offset):
        best = "(file scope)"
        for start, name in opens:
            if start < offset:
                depth = code.count("{", start, offset) - code.count("}", start, offset)
                if depth > 0:
                    best = name
        return best
    return at


PATHLIKE = r'(?:"(?!:)|QStringLiteral\s*\(\s*"(?!:)|QLatin1String\s*\(|QString\b|[\w.\->]*(?i:path|file|name)\w*\s*[,)+])'


# What every site below names: a file without any is not looked through.
PREFILTER = re.compile(r"QFile|QSaveFile|QTemporaryFile|fstream|fopen|freopen|::\s*(?:open|creat|unlink|rename)|QSettings"
                       r"|QDir|setDatabaseName|setSource|setPortName|QImage|QPixmap|QIcon|QMovie|setFileName"
                       r"|setStandard|QTranslator|registerResource|QLockFile"
                       r"|::\s*(?:f?chmod|l?chown|fchownat|truncate|mkfifo|mknod|link|symlink|rmdir|remove|mkdir)"
                       r"|std\s*::\s*(?:remove|rename)")

# What the system calls below do to a file by its path (or by a name in a
# folder's descriptor): open, make, change or remove it.
PATH_CALLS = ("open|open64|openat|openat2|creat|unlink|unlinkat|rename|renameat|renameat2"
              "|chmod|fchmodat|chown|lchown|fchownat|truncate|truncate64|mkfifo|mkfifoat|mknod|mknodat"
              "|link|linkat|symlink|symlinkat|rmdir|remove|mkdir|mkdirat")
# A literal of the program's own resources (":/..."): built into it, no file.
RESOURCE = r'(?:QStringLiteral\s*\(\s*|QLatin1String\s*\(\s*|QString\s*\(\s*)?"\:'
# The null device a child's channel is sent to: no file anyone chose.
NULL_DEVICE = r"QProcess\s*::\s*nullDevice\s*\(\s*\)\s*\)"


def span_of(spans, offset, n):
    for start, end, _ in spans:
        if start <= offset < end:
            return start, end
    return 0, n


def findings(rel, text):
    if not PREFILTER.search(text):
        return []
    code = clean(text)
    out = []
    found = []

    def add(offset, call):
        found.append((offset, call))

    # QFile objects given a path, and what is done with them.
    files = {}
    for m in re.finditer(r"\bQFile\s+([A-Za-z_]\w*)\s*[({]\s*(?=[^)}\s])", code):
        files.setdefault(m.group(1), []).append(m.start())
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*(?:\.|->)\s*setFileName\s*\(", code):
        files.setdefault(m.group(1), []).append(m.start())
    for var, at in files.items():
        if re.search(r"\b" + re.escape(var) + r"\s*(?:\.|->)\s*open\s*\(", code):
            for a in at:
                add(a, "QFile(path).open")
        for m in re.finditer(r"\b" + re.escape(var) + r"\s*(?:\.|->)\s*(exists|remove|rename|copy|link|setPermissions|resize)\s*\(", code):
            add(m.start(), "QFile::" + m.group(1))
    for m in re.finditer(r"\bQFile\s*[({]\s*[^)}\s][^;]*?[)}]\s*\.\s*open\s*\(", code):
        add(m.start(), "QFile(path).open")
    for m in re.finditer(r"\bnew\s+QFile\s*\(\s*[^)\s]|\bmake_(?:unique|shared)\s*<\s*QFile\s*>\s*\(\s*[^)\s]", code):
        add(m.start(), "QFile(path).open")
    # A QFile given a path, opened under another name in the same function
    # (a QFileDevice or QIODevice reference or pointer to it).
    built = [(m.group(1), m.start()) for m in re.finditer(
        r"\bQFile\s+([A-Za-z_]\w*)\s*(?:[({]|=\s*QFile\s*[({])\s*(?=[^)}\s])", code)]
    built += [(m.group(1), m.start()) for m in re.finditer(r"\b([A-Za-z_]\w*)\s*(?:\.|->)\s*setFileName\s*\(", code)]
    if built:
        fn_spans = functions(code)
        for var, at in built:
            start, end = span_of(fn_spans, at, len(code))
            body = code[start:end]
            names = {var}
            for m in re.finditer(r"\b(?:QFileDevice|QIODevice|QFile|auto)\s*(?:const\s*)?[*&]\s*([A-Za-z_]\w*)\s*(?:=|\{|\()\s*&?\s*"
                                 + re.escape(var) + r"\b(?!\s*(?:\.|->|\[|\())", body):
                names.add(m.group(1))
            if any(re.search(r"\b" + re.escape(n) + r"\s*(?:\.|->)\s*open\s*\(", body) for n in names):
                add(at, "QFile(path).open")
    for m in re.finditer(r"\bQFile\s*::\s*(exists|remove|rename|copy|link|setPermissions|resize)\s*\(", code):
        add(m.start(), "QFile::" + m.group(1))
    for m in re.finditer(r"\bQSaveFile\b", code):
        add(m.start(), "QSaveFile")
    for m in re.finditer(r"\bQTemporaryFile\s*(?:[A-Za-z_]\w*\s*)?[({]\s*(?=[^)}\s])|\bsetFileTemplate\s*\(", code):
        add(m.start(), "QTemporaryFile(path)")
    for m in re.finditer(r"\bstd\s*::\s*(?:i|o)?fstream\b", code):
        add(m.start(), "std::fstream")
    for m in re.finditer(r"(?<![\w.>])(?:std\s*::\s*|::\s*)?(fopen|freopen|fopen64)\s*\(", code):
        add(m.start(), m.group(1))
    for m in re.finditer(r"(?<![\w.>:])::\s*(" + PATH_CALLS + r")\s*\(", code):
        add(m.start(), "::" + m.group(1))
    # The C library's by path (the algorithm std::remove takes a range).
    for m in re.finditer(r"\bstd\s*::\s*(rename)\s*\(|\bstd\s*::\s*(remove)\s*\(\s*[^,()]*(?:\([^()]*\)[^,()]*)*\)", code):
        add(m.start(), "::" + (m.group(1) or m.group(2)))
    # A child's standard channel: the child opens the path.
    for m in re.finditer(r"\bsetStandard(Input|Output|Error)File\s*\(\s*(?!" + NULL_DEVICE + ")", code):
        add(m.start(), "QProcess::setStandard" + m.group(1) + "File")
    # Translations and resources loaded from a file.
    translators = {m.group(1) for m in re.finditer(r"\bQTranslator\s*\*?\s*([A-Za-z_]\w*)\s*[({;=]", code)}
    translators |= {m.group(1) for m in re.finditer(r"\b([A-Za-z_]\w*)\s*=\s*new\s+QTranslator\b", code)}
    translators |= {m.group(1) for m in re.finditer(r"\binstallTranslator\s*\(\s*&?\s*([A-Za-z_]\w*)\s*\)", code)}
    for var in translators:
        for m in re.finditer(r"\b" + re.escape(var) + r"\s*(?:\.|->)\s*load\s*\(\s*(?!" + RESOURCE + ")", code):
            add(m.start(), "QTranslator::load")
    for m in re.finditer(r"\bQResource\s*::\s*registerResource\s*\(\s*(?!" + RESOURCE + r"|reinterpret_cast|\(\s*const\s+uchar|\(\s*const\s+unsigned\s+char)", code):
        add(m.start(), "QResource::registerResource")
    for m in re.finditer(r"\bQLockFile\s*(?:[A-Za-z_]\w*\s*)?[({]|\bnew\s+QLockFile\b|\bmake_(?:unique|shared)\s*<\s*QLockFile\s*>", code):
        add(m.start(), "QLockFile")
    for m in re.finditer(r"\bQSettings\s*(?:[A-Za-z_]\w*\s*)?[({;]|\bnew\s+QSettings\b", code):
        add(m.start(), "QSettings")
    dir_calls = r"(remove|rename|removeRecursively|mkdir|mkpath|rmdir|rmpath)"
    dirs = {m.group(1) for m in re.finditer(r"\bQDir\s+([A-Za-z_]\w*)\s*[({;=]", code)}
    for m in re.finditer(r"\bQDir\s*(?:\([^;]*?\)|::\s*(?:root|home|temp|current)\s*\(\s*\))\s*\.\s*" + dir_calls + r"\s*\(", code):
        add(m.start(), "QDir::" + m.group(1))
    for var in dirs:
        for m in re.finditer(r"\b" + re.escape(var) + r"\s*\.\s*" + dir_calls + r"\s*\(", code):
            add(m.start(), "QDir::" + m.group(1))
    for m in re.finditer(r"\bsetDatabaseName\s*\(", code):
        add(m.start(), "QSqlDatabase::setDatabaseName")
    sound = re.search(r"\b(QSoundEffect|QMediaPlayer)\b", code)
    for m in re.finditer(r"\bsetSource\s*\(", code):
        if sound or re.match(r"setSource\s*\(\s*QUrl", code[m.start():]):
            add(m.start(), "QSoundEffect::setSource")
    for m in re.finditer(r"\bsetPortName\s*\(", code):
        add(m.start(), "QSerialPort::setPortName")
    images = {m.group(1) for m in re.finditer(r"\b(?:QImage|QPixmap|QMovie)\s+([A-Za-z_]\w*)\s*[({;]", code)}
    for m in re.finditer(r"\b(QImage|QPixmap|QIcon|QMovie|QImageReader)\s*(?:[A-Za-z_]\w*\s*)?[({]\s*" + PATHLIKE, code):
        add(m.start(), m.group(1) + "(path)")
    for m in re.finditer(r"\b(?:QImage|QPixmap)\s*::\s*load\b|\bQImageReader\b(?!\s*::\s*(?:supported|imageFormat))", code):
        add(m.start(), "QImage::load")
    for var in images:
        for m in re.finditer(r"\b" + re.escape(var) + r"\s*(?:\.|->)\s*load\s*\(", code):
            add(m.start(), "QImage::load")
    if found:
        spans = functions(code)
        class_at = class_at_factory(code)
        for offset, call in found:
            line = code.count("\n", 0, offset) + 1
            out.append((rel, line, function_at(spans, offset, class_at), call))
    # One finding per site, whichever patterns met there.
    seen, unique = set(), []
    for f in sorted(out, key=lambda f: (f[1], f[3])):
        key = (f[1], f[3])
        if key not in seen:
            seen.add(key)
            unique.append(f)
    return unique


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
    root = argv[1]
    allow_path = argv[2] if len(argv) > 2 else os.path.join(root, "scripts", "file-door.allow")
    entries, errors = read_allowlist(allow_path)
    sites = {}
    for rel in product_files(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for found in findings(rel, f.read()):
                sites.setdefault((found[0], found[2], found[3]), []).append(found[1])
    for key in sorted(sites):
        lines = sites[key]
        rel, fn, call = key
        if key not in entries:
            for line in lines:
                errors.append(f"{rel}:{line}: {call} in {fn}: a file opened or changed by its path outside the "
                              f"file door (platform/SharedFile); go through it, or list the site with its reason "
                              f"in {os.path.relpath(allow_path, root)}")
        elif entries[key][0] != len(lines):
            errors.append(f"{rel}:{lines[0]}: {call} in {fn}: {len(lines)} site(s) at line(s) "
                          f"{', '.join(map(str, lines))}, the allowlist names {entries[key][0]} "
                          f"({os.path.relpath(allow_path, root)}:{entries[key][1]})")
    for key, (count, number) in sorted(entries.items(), key=lambda e: e[1][1]):
        if key not in sites:
            errors.append(f"{os.path.relpath(allow_path, root)}:{number}: {' | '.join(key)}: no such site any more; "
                          f"drop the entry")
    for e in errors:
        print(e)
    if errors:
        print(f"file door: {len(errors)} problem(s)")
        return 1
    print(f"file door: kept ({sum(len(v) for v in sites.values())} listed site(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
