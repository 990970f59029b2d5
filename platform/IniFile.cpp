/*
 * Reads, looks up and edits INI text on top of one line parser, parseLines, which records what a
 * line holds and its byte offsets. Lookups by file name go through load, which shares parsed files
 * between threads in a small cache guarded by a mutex and checks the file's stamp at each call.
 * Document instead keeps its own hash tables and does not notice later changes of the file.
 * setString uses the byte offsets to splice a change into existing text, and writeString wraps it
 * with reading, replacing the file and dropping the cache entry. Writer builds new text from
 * sections held in memory.
 */
#include "IniFile.h"
#include "SharedFile.h"
#include "TextCodec.h"
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace vesk::ini {
namespace {

// Only space and tab count as blanks; other white space, such as a no-break space, stays part of a
// name or value.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QString trimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b).toString();
}

QString trimTrailingBlanks(const QString &s)
{
    qsizetype e = s.size();
    while (e > 0 && isBlank(s[e - 1]))
        --e;
    return s.left(e);
}

// Takes off one matching pair only. It runs after the outer blanks are trimmed, so blanks inside
// the quotes survive. The size check keeps a value that is a single quote character from being
// treated as a pair.
QString unquote(const QString &v)
{
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// One physical line of the file, by byte offsets, and what it holds.
struct Line {
    // Other covers blank lines, comments and lines that are neither a section nor a key.
    enum Kind { Other, Section, Key } kind = Other;
    // These count bytes of the raw file, not characters of the decoded text, so setString can cut
    // the file at them.
    qsizetype start = 0, contentEnd = 0, end = 0; // end includes the line break
    QString name;  // section or key name, blanks trimmed
    QString value; // a key's value, trimmed and unquoted
    bool blank = true;
};

// The lines adjoin without gaps, each starting where the one before ended. For "[a]", CR LF, "k=1"
// the first line has start 0, contentEnd 3 and end 5, and the second has 5, 8 and 8, as no line
// break follows it.
std::vector<Line> parseLines(const QByteArray &bytes)
{
    std::vector<Line> lines;
    const qsizetype n = bytes.size();
    qsizetype pos = 0;
    while (pos < n) {
        Line l;
        l.start = pos;
        qsizetype e = pos;
        while (e < n && bytes[e] != '\r' && bytes[e] != '\n')
            ++e;
        l.contentEnd = e;
        // A CR and an LF directly after it are taken as one line break. Without the second test
        // each CR LF would add an empty line.
        if (e < n && bytes[e] == '\r')
            ++e;
        if (e < n && bytes[e] == '\n')
            ++e;
        l.end = e;
        pos = e;

        const QString text = codec::fromAnsi(bytes.mid(l.start, l.contentEnd - l.start));
        qsizetype b = 0;
        while (b < text.size() && isBlank(text[b]))
            ++b;
        const QStringView body = QStringView(text).mid(b);
        l.blank = body.isEmpty();
        if (body.isEmpty() || body.front() == u';') {
            // blank line or comment
        } else if (body.front() == u'[') {
            // Text after the first "]" is ignored. A "[" without a "]" leaves the line as Other,
            // so it does not end the section before it.
            const qsizetype close = body.indexOf(u']');
            if (close > 0) {
                l.kind = Line::Section;
                l.name = trimBlanks(body.mid(1, close - 1));
            }
        } else {
            const qsizetype eq = body.indexOf(u'=');
            // A line that begins with "=" has no key and stays Other. Only the first "=" splits:
            // "a = b = c" gives the key "a" and the value "b = c".
            if (eq > 0) {
                QString key = trimBlanks(body.left(eq));
                if (!key.isEmpty()) {
                    l.kind = Line::Key;
                    l.name = key;
                    l.value = unquote(trimBlanks(body.mid(eq + 1)));
                }
            }
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

// Handed out only as a pointer to const, so several threads can read one parse without a lock.
struct Parsed {
    std::vector<Line> lines;
};

// Stamp of a file's version, so that a file read at every message lookup is
// parsed only when it changed. A rename over the file changes the inode.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    // No real file has size -1, so a stamp never filled in matches none.
    off_t size = -1;
    // The change time also catches an edit that keeps the size and sets the modification time
    // back.
    qint64 mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Stamp &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
    }
};

bool stampOf(const QString &file, Stamp &s)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

struct CacheEntry {
    Stamp stamp;
    std::shared_ptr<const Parsed> parsed;
};

// The services read the environment file from several threads.
QMutex cacheMutex;
// Keyed by absolute path and touched only while cacheMutex is held.
QHash<QString, CacheEntry> cache;
constexpr int maxCached = 16;

// Gives null when the file is missing, not a regular file or cannot be opened; the callers then go
// on as if it were empty. The lock is not held while reading and parsing, so two threads may parse
// the same file at once, and the later insert replaces the earlier.
std::shared_ptr<const Parsed> load(const QString &file)
{
    if (file.isEmpty())
        return {};
    const QString path = QFileInfo(file).absoluteFilePath();
    Stamp st;
    if (!stampOf(path, st)) {
        QMutexLocker lock(&cacheMutex);
        cache.remove(path);
        return {};
    }
    {
        QMutexLocker lock(&cacheMutex);
        auto it = cache.constFind(path);
        // The returned pointer shares ownership, so the lines stay alive even if another thread
        // clears the cache meanwhile.
        if (it != cache.constEnd() && it->stamp == st)
            return it->parsed;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    f.close();
    auto parsed = std::make_shared<Parsed>();
    parsed->lines = parseLines(bytes);
    // The file may have changed while it was read; keep it only if not.
    Stamp after;
    if (stampOf(path, after) && after == st && bytes.size() == st.size) {
        QMutexLocker lock(&cacheMutex);
        // A full cache is emptied as a whole, also when the new entry would only replace an old
        // one; the files are parsed again when next asked for.
        if (cache.size() >= maxCached)
            cache.clear();
        cache.insert(path, CacheEntry{st, parsed});
    }
    return parsed;
}

void forget(const QString &file)
{
    QMutexLocker lock(&cacheMutex);
    cache.remove(QFileInfo(file).absoluteFilePath());
}

bool hasLineBreak(const QString &s) { return s.contains(u'\r') || s.contains(u'\n'); }
}

QString readString(const QString &file, const QString &section, const QString &key, const QString &def,
                   int bufferChars)
{
    // One place is set aside as for a terminating null: 255 gives at most 254 characters, while 0,
    // 1 or a negative size gives an empty string.
    const int limit = bufferChars > 0 ? bufferChars - 1 : 0;
    QString result = trimTrailingBlanks(def);
    if (auto p = load(file)) {
        bool inSection = false, seen = false;
        for (const Line &l : p->lines) {
            if (l.kind == Line::Section) {
                if (seen)
                    break;  // a later section of the same name is not read
                inSection = sameName(l.name, section);
                seen = inSection;
            } else if (inSection && l.kind == Line::Key && sameName(l.name, key)) {
                // A key that is present with an empty value gives the empty string, not the
                // default.
                result = l.value;
                break;
            }
        }
    }
    return result.left(limit);
}

bool Document::load(const QString &file)
{
    m_sections.clear();
    if (file.isEmpty())
        return false;
    QFile f(file);
    if (QFileInfo(file).isDir() || !f.open(QIODevice::ReadOnly))
        return false;
    return loadBytes(f.readAll());
}

bool Document::loadBytes(const QByteArray &bytes)
{
    m_sections.clear();
    // Stays null until the first section, so keys above it are dropped. It is set anew at each
    // section line, because inserting into m_sections may move the tables it points to.
    QHash<QString, QString> *current = nullptr;
    for (const Line &l : parseLines(bytes)) {
        if (l.kind == Line::Section)
            current = &m_sections[l.name.toLower()];
        else if (current && l.kind == Line::Key && !current->contains(l.name.toLower()))
            current->insert(l.name.toLower(), l.value);
    }
    return true;
}

QString Document::value(const QString &section, const QString &key, const QString &def, int bufferChars) const
{
    const int limit = bufferChars > 0 ? bufferChars - 1 : 0;
    QString result = trimTrailingBlanks(def);
    auto s = m_sections.constFind(section.toLower());
    if (s != m_sections.constEnd()) {
        auto k = s->constFind(key.toLower());
        if (k != s->constEnd())
            result = *k;
    }
    return result.left(limit);
}

bool Document::hasSection(const QString &section) const { return m_sections.contains(section.toLower()); }

// Gives an empty list both for a file without sections and for one that cannot be read.
QStringList sectionNames(const QString &file)
{
    QStringList out;
    if (auto p = load(file)) {
        for (const Line &l : p->lines)
            if (l.kind == Line::Section && !out.contains(l.name, Qt::CaseInsensitive))
                out << l.name;
    }
    return out;
}

QStringList keyNames(const QString &file, const QString &section)
{
    QStringList out;
    if (auto p = load(file)) {
        bool inSection = false, seen = false;
        for (const Line &l : p->lines) {
            if (l.kind == Line::Section) {
                if (seen)
                    break;
                inSection = sameName(l.name, section);
                seen = inSection;
            } else if (inSection && l.kind == Line::Key && !out.contains(l.name, Qt::CaseInsensitive))
                out << l.name;
        }
    }
    return out;
}

namespace {
// What setString and the Writer refuse: a name that reads back as another
// line or as no name.
bool refused(const QString &section, const QString &key, const QString &value)
{
    if (trimBlanks(section).isEmpty() || trimBlanks(key).isEmpty())
        return true;
    // An "=" in the key would move the split: the key "a=b" with the value "c" would read back as
    // "a" with "b=c". A leading ";" would turn the line into a comment.
    return hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || key.contains(u'=')
        || section.contains(u']') || trimBlanks(key).startsWith(u';') || trimBlanks(key).startsWith(u'[');
}
}

bool Writer::set(const QString &section, const QString &key, const QString &value)
{
    if (refused(section, key, value))
        return false;
    const QString wantSection = trimBlanks(section), wantKey = trimBlanks(key);
    // Names match as sameName matches them.
    const QString sectionFold = wantSection.toCaseFolded(), keyFold = wantKey.toCaseFolded();
    // The hash holds places in the vector, not pointers, since push_back may move the sections.
    // The place is taken before push_back, when the size equals the new section's index.
    auto s = m_find.constFind(sectionFold);
    if (s == m_find.cend()) {
        s = m_find.insert(sectionFold, m_sections.size());
        m_sections.push_back({wantSection, {}, {}});
    }
    Section &in = m_sections[*s];
    if (const auto k = in.find.constFind(keyFold); k != in.find.cend()) {
        // Only the value changes; the key keeps its first spelling and place. After set("A", "x",
        // "1") and set("a", "X", "2") the output is "[A]" and "x=2".
        in.keys[*k].second = value;
    } else {
        in.find.insert(keyFold, in.keys.size());
        in.keys.emplace_back(wantKey, value);
    }
    return true;
}

QByteArray Writer::bytes() const
{
    static const QByteArray crlf("\r\n");
    QByteArray out = m_start;
    // Without this break the first section header would be glued to the last line of the start
    // text.
    if (!m_sections.empty() && !out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
        out += crlf;
    QString text;
    for (const Section &s : m_sections) {
        text += u'[' + s.name + u']' + QLatin1StringView(crlf);
        for (const auto &[key, value] : s.keys)
            text += key + u'=' + value + QLatin1StringView(crlf);
    }
    return out + codec::toAnsi(text);
}

bool setString(QByteArray &bytes, const QString &section, const QString &key, const QString &value)
{
    if (refused(section, key, value))
        return false;

    const std::vector<Line> lines = parseLines(bytes);
    static const QByteArray crlf("\r\n");
    const QString wantSection = trimBlanks(section);
    const QString wantKey = trimBlanks(key);

    // Only the first section of that name is read back: its first line of the
    // key is replaced, or a missing key goes after its last non-blank line.
    qsizetype replaceFrom = -1, replaceTo = -1, insertAt = -1;
    QString keyText = wantKey;
    bool inFirstSection = false, sectionSeen = false;
    for (const Line &l : lines) {
        if (l.kind == Line::Section) {
            if (inFirstSection)
                break;
            // A later section of the same name is never edited, because readString would not find
            // the key there.
            inFirstSection = !sectionSeen && sameName(l.name, wantSection);
            if (inFirstSection) {
                sectionSeen = true;
                // A section without lines of its own gets the key directly below its header.
                insertAt = l.end;
            }
            continue;
        }
        if (!inFirstSection)
            continue;
        if (l.kind == Line::Key && sameName(l.name, wantKey)) {
            replaceFrom = l.start;
            // Stops before the line break, so the replaced line keeps the one it had.
            replaceTo = l.contentEnd;
            keyText = l.name;
            break;
        }
        // Blank lines that end the section stay behind the new key. With "[a]", "x=1", an empty
        // line and "[b]", all ending in CR LF, the new key goes in at byte 10, before the empty
        // line.
        if (!l.blank)
            insertAt = l.end;
    }

    QByteArray out;
    if (replaceFrom >= 0) {
        out = bytes.left(replaceFrom) + codec::toAnsi(keyText + u'=' + value) + bytes.mid(replaceTo);
    } else if (sectionSeen) {
        QByteArray add = codec::toAnsi(wantKey + u'=' + value) + crlf;
        // True when the section's last line is also the end of the file and has no line break; the
        // new key would otherwise run on from it.
        const bool needBreak = insertAt > 0 && bytes[insertAt - 1] != '\n' && bytes[insertAt - 1] != '\r';
        out = bytes.left(insertAt) + (needBreak ? crlf : QByteArray()) + add + bytes.mid(insertAt);
    } else {
        out = bytes;
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += crlf;
        out += codec::toAnsi(u'[' + wantSection + u']') + crlf + codec::toAnsi(wantKey + u'=' + value) + crlf;
    }

    bytes = out;
    return true;
}

bool writeString(const QString &file, const QString &section, const QString &key, const QString &value)
{
    if (file.isEmpty())
        return false;
    QByteArray bytes;
    QFile in(file);
    if (in.exists()) {
        // Going on with empty bytes here would replace an existing file by one that holds just
        // this key.
        if (!in.open(QIODevice::ReadOnly))
            return false;
        bytes = in.readAll();
        in.close();
    }
    if (!setString(bytes, section, key, value))
        return false;
    const bool ok = sharedfile::replaceFile(file, bytes, sharedfile::Kind::UserFile);
    // Done even after a failed replacement; the next lookup then reads the file again instead of
    // relying on the stamp.
    forget(file);
    return ok;
}
}
