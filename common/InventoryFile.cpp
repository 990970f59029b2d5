// The text database file and the device list export of the inventory.
#include "Inventory.h"
#include "Paths.h"
#include "Prompt.h"
#include "SharedFile.h"
#include "TextBlocks.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
const QByteArray kCrLf("\r\n");

QString msg(const char *key)
{
    return mTranslate::GetMessage(QString::fromLatin1(key));
}

// Lines end at CR or CR LF; a lone LF belongs to its line.
template <typename View, typename Char>
QList<View> splitLinesOf(const Char *p, qsizetype size)
{
    QList<View> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (p[i] != Char(u'\r'))
            continue;
        lines.append(View(p + start, i - start));
        if (i + 1 < size && p[i + 1] == Char(u'\n'))
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(View(p + start, size - start));
    return lines;
}

QList<QByteArrayView> splitLines(const QByteArray &data)
{
    return splitLinesOf<QByteArrayView>(data.constData(), data.size());
}

// The same lines of a file one at a time from its start, read a block at a
// time: a large database is never held whole in memory. A line stays valid
// until the next call.
class LineReader {
public:
    explicit LineReader(QFile &file) : m_file(file), m_buf(64 * 1024, Qt::Uninitialized)
    {
        m_failed = !file.seek(0);
        m_eof = m_failed;
    }
    bool next(QByteArrayView &line)
    {
        for (;;) {
            const char *p = m_buf.constData();
            const auto *cr = static_cast<const char *>(std::memchr(p + m_at, '\r', size_t(m_end - m_at)));
            // A CR that ends the block may have its LF in the next one.
            if (cr && (cr + 1 < p + m_end || m_eof)) {
                line = QByteArrayView(p + m_at, cr);
                m_at = cr - p + 1;
                if (m_at < m_end && p[m_at] == '\n')
                    ++m_at;
                return true;
            }
            if (m_eof) {
                if (m_at >= m_end)
                    return false;
                line = QByteArrayView(p + m_at, p + m_end);
                m_at = m_end;
                return true;
            }
            fill();
        }
    }
    // A read error ended the lines early.
    bool failed() const { return m_failed; }

private:
    void fill()
    {
        // The unread rest moves to the front; a line longer than the block grows it.
        const qsizetype rest = m_end - m_at;
        if (m_at > 0)
            std::memmove(m_buf.data(), m_buf.constData() + m_at, size_t(rest));
        else if (rest == m_buf.size())
            m_buf.resize(m_buf.size() * 2);
        m_at = 0;
        m_end = rest;
        const qint64 got = m_file.read(m_buf.data() + m_end, m_buf.size() - m_end);
        if (got > 0) {
            m_end += got;
            return;
        }
        m_eof = true;
        m_failed = got < 0;
    }

    QFile &m_file;
    QByteArray m_buf;
    qsizetype m_at = 0, m_end = 0;
    bool m_eof = false, m_failed = false;
};

// Eleven fields; false at the eleventh ";". An empty field is left empty.
template <typename View, typename Field, typename Make>
bool splitFieldsOf(View line, Field *fields, Make make)
{
    int index = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != u';')
            continue;
        if (i > start)
            fields[index] = make(line.sliced(start, i - start));
        start = i + 1;
        if (i < line.size() && ++index > 10)
            return false;
    }
    return true;
}

bool splitView(QStringView line, QStringList &fields)
{
    fields = QStringList(11);
    return splitFieldsOf(line, fields.data(), [](QStringView v) { return v.toString(); });
}

// The database file is Windows-1252, one byte a character, so ";" and the
// line ends are found in the bytes and only the fields are decoded.
// The ";" of a line are found sixteen bytes at a time.
bool splitBytes(QByteArrayView line, std::array<QByteArrayView, 11> &fields)
{
    fields.fill({});
    const char *p = line.data();
    const qsizetype n = line.size();
    size_t index = 0;
    qsizetype start = 0;
    // A ";" at at ends a field; false at the eleventh.
    const auto cut = [&](qsizetype at) {
        if (at > start)
            fields[index] = QByteArrayView(p + start, at - start);
        start = at + 1;
        return ++index <= 10;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i semi = _mm_set1_epi8(';');
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        for (unsigned found = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, semi))); found; found &= found - 1)
            if (!cut(i + std::countr_zero(found)))
                return false;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == ';' && !cut(i))
            return false;
    if (n > start)
        fields[index] = QByteArrayView(p + start, n - start);
    return true;
}

QString decodeField(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return vesk::codec::fromAnsi(bytes.toByteArray());
    return QString::fromLatin1(bytes);
}

// A field as the loader reads it back: ";" would split the line and CR end
// it, so they become "," and a blank; a lone LF stays inside its line and is
// kept, as a blank could make two keys equal and stop the next load there.
// A field with none of these and only ASCII (nearly every one) goes in as
// it stands, a byte a character.
void appendField(QByteArray &out, const QString &text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *d = out.data() + at;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u';' || u == u'\r' || u > 0x7e) {
            out.truncate(at);
            out += vesk::codec::toAnsi(Inventory::CleanText(text, true));
            return;
        }
        *d++ = char(u);
    }
}

bool samePath(const QString &a, const QString &b)
{
    const QFileInfo fa(a), fb(b);
    const QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}
} // namespace

bool Inventory::SplitFields(const QString &line, QStringList &fields)
{
    return splitView(line, fields);
}

int Inventory::ProbeDatabaseFile(const QString &path)
{
    QFile f;
    const int fd = vesk::sharedfile::openSharedRead(path);
    if (fd < 0)
        return 0;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 0;
    }
    const QByteArray head = f.read(DatabaseHeader.size() + 2);
    if (head.isEmpty())
        return 1;
    const QList<QByteArrayView> lines = splitLines(head);
    return !lines.isEmpty() && lines.first() == DatabaseHeader.toLatin1() ? 2 : 1;
}

bool Inventory::SaveDatabase(const QString &path)
{
    if (!m_incompletePath.isEmpty() && samePath(path, m_incompletePath)) {
        // The file still holds lines that never reached memory.
        const auto answer = vesk::prompt::msgBox(msg("DB_PARTIAL_SAVE1") + QLatin1Char(' ') + path + QStringLiteral("\r\n")
                                                     + msg("DB_PARTIAL_SAVE2"),
                                                 vesk::prompt::Buttons::YesNoDefaultNo, vesk::prompt::Icon::Warning);
        if (answer != vesk::prompt::Answer::Yes)
            return false;
    }
    QByteArray out;
    out.reserve(qsizetype(nodeCount()) * 80 + 64);
    out += DatabaseHeader.toLatin1() + kCrLf;
    if (m_root) {
        std::vector<Node *> stack{m_root};
        while (!stack.empty()) {
            Node *n = stack.back();
            stack.pop_back();
            // The editing operations store clean texts; what a loader brought in
            // (the SQL tables, this file) is written so that it reads back the same.
            if (n->parent)
                appendField(out, n->parent->key);
            out += ';';
            appendField(out, n->key);
            out += ';';
            appendField(out, n->text);
            out += ';';
            if (n->slot >= 0) {
                const DeviceRecord &rec = m_table[size_t(n->slot)];
                appendField(out, rec.MACAddress);
                out += ';';
                appendField(out, rec.IPAddress);
                out += ';';
                appendField(out, rec.Version);
                out += ';';
                appendField(out, rec.Comment);
            } else {
                out += ";;;";
            }
            out += kCrLf;
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    // A new file renamed over the old one: a failure never leaves half a database.
    // Every operator of the group saves it next: the new file gets the
    // database's mode, not the umask's or the old file's.
    errno = 0;
    QString why;
    const bool ok = vesk::sharedfile::replaceFile(path, out, vesk::sharedfile::Kind::Database, &why);
    int code = errno;
    if (!ok) {
        if (code == 0)
            code = EIO;
        // Where this account lacks the right, say what to do about it.
        const auto denied = [](int e) { return e == EACCES || e == EPERM || e == EROFS; };
        QString text = QStringLiteral("ERROR %1: can't open %2").arg(code).arg(path);
        if (code == ELOOP) // a link another account planted: named
            text += QStringLiteral("\r\n") + why;
        if (denied(code) || (QFileInfo::exists(path) && !QFileInfo(path).isWritable())
            || (!vesk::sharedfile::canSaveBeside(path) && denied(errno)))
            text += QStringLiteral("\r\n")
                    + msg("DB_SAVE_UNWRITABLE").replace(QStringLiteral("%1"), vesk::paths::accountName());
        vesk::prompt::msgBox(text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return false;
    }
    if (!m_incompletePath.isEmpty() && samePath(path, m_incompletePath))
        m_incompletePath.clear();
    SetModified(false);
    return true;
}

void Inventory::LoadDatabase(const QString &path, bool firstRun)
{
    if (sqlMode()) {
        m_sqlMenus = true;
        if (m_modified) {
            m_modified = false; // every change is in the tables already
            emit modifiedChanged(false);
        }
        if (!m_store->LoadDatabase(*this) && !m_root) {
            m_bulkLoad = false;
            addFreshRoot();
        }
        SetModified(false);
        return;
    }
    m_sqlMenus = false;

    // The file is read twice from its start, from the system's cache the
    // second time: to check it and to load it.
    // Opened by the shared folders' rules: a FIFO or device at the name is
    // refused at once, never waited on.
    QFile f;
    QString notRead;
    const int fd = vesk::sharedfile::openSharedRead(path, &notRead);
    const int openErr = fd < 0 ? errno : 0;
    bool opened = fd >= 0 && f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    if (fd >= 0 && !opened)
        ::close(fd);
    bool empty = true, whole = false;
    if (opened) {
        LineReader lines(f);
        QByteArrayView line;
        empty = !lines.next(line);
        // The writer always writes the root line (the only one whose parent is
        // empty); a file without it was damaged after it was written.
        if (!empty && line == DatabaseHeader.toLatin1())
            while (!whole && lines.next(line))
                whole = line.startsWith(';');
        opened = !lines.failed();
    }
    if (opened && !empty && !whole) {
        // Not a whole database of this version: keep what is in memory and
        // never overwrite the file without asking.
        vesk::prompt::msgBox(QStringLiteral("Read error on ") + path, vesk::prompt::Buttons::Ok,
                             vesk::prompt::Icon::Critical);
        m_incompletePath = path;
        if (!m_root) {
            clearForLoad();
            addFreshRoot();
            loaderFinish();
            SetModified(false);
        }
        return;
    }

    clearForLoad();
    m_incompletePath.clear();
    if (!opened || empty) {
        if (!firstRun) {
            QString text = msg("ALL_ERR_FILE1") + QLatin1Char(' ') + path + QStringLiteral("\r\n") + msg("MAIN_DATABASE1");
            // A file this account may not read is there all the same: say
            // why, and that nothing happened to it.
            if (fd < 0 && openErr != ENOENT && QFileInfo::exists(path)) {
                text += QStringLiteral("\r\n") + msg("DB_NOT_READ").replace(QStringLiteral("%1"), notRead);
                if (!QFileInfo(path).isReadable())
                    text += QStringLiteral("\r\n")
                        + msg("DB_NOT_READ_GROUP").replace(QStringLiteral("%1"), vesk::paths::accountName());
            }
            vesk::prompt::msgBox(text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information);
        }
        if (QFileInfo(path).size() > 0)
            m_incompletePath = path; // there is a file, and it was not read
        addFreshRoot();
        loaderFinish();
        SetModified(false);
        return;
    }

    // Room for the devices of a file of usual lines (some 70 bytes each);
    // the indexes grow past it where they must, and keep it for the next load.
    const qsizetype devices = std::min<qsizetype>(f.size() / 64, DeviceTableSize);
    m_macIndex.reserve(devices);
    m_ipSlots.reserve(devices);
    // The records and nodes are written one after the other from the start
    // of their tables, about as many as the file has lines.
    vesk::largetable::expectFilled(m_table.data(), size_t(devices) * sizeof(DeviceRecord));
    vesk::largetable::expectFilled(m_nodeRoom.data(), size_t(devices) * sizeof(Node));
    int highest = -1;
    bool failed = false;
    std::array<QByteArrayView, 11> fld;
    // The texts of the load side by side, a line at a time, not a heap
    // block each (a line that is not all ASCII decodes its fields one by one).
    TextBlocks blocks;
    bool ascii = false;
    auto decode = [&blocks, &ascii](QByteArrayView bytes) { return ascii ? blocks.text(bytes) : decodeField(bytes); };
    // Lines follow their parent's: the parent's key is decoded and looked up
    // once for all of them.
    QByteArray parentBytes;
    bool parentRead = false;
    QString parent;
    Node *parentNode = nullptr;
    LineReader lines(f);
    QByteArrayView raw;
    lines.next(raw); // the header
    while (lines.next(raw)) {
        if (raw.isEmpty() || raw.front() == '#' || raw.front() == ' ')
            continue;
        if (!splitBytes(raw, fld)) {
            failed = true;
            break;
        }
        ascii = blocks.takeLine(raw);
        if (!parentRead || fld[0] != parentBytes) {
            parentRead = true;
            parentBytes = fld[0].toByteArray();
            parent = decodeField(fld[0]);
            parentNode = parent.isEmpty() ? nullptr : node(parent);
        }
        QString key = decode(fld[1]);
        QString text = decode(fld[2]);
        const int number = KeyNumber(key);
        if (number > MaxNodeId) {
            failed = true;
            break;
        }
        const bool device = !parent.isEmpty() && IsDeviceKey(key);
        QString image = QStringLiteral("Closed");
        if (device) {
            if (number >= DeviceTableSize || slotNode(number)) {
                failed = true;
                break;
            }
            makeSlot(number);
            // The slot first, so that the node is indexed under its own MAC at
            // once. It was emptied of its address and its node by the clear:
            // its texts are written in place and its address indexed, as
            // writeSlot would.
            DeviceRecord &rec = m_table[size_t(number)];
            rec.NodeKey = decode(fld[1]);
            rec.MACAddress = decode(fld[3]);
            m_baseIcon[size_t(number)].clear();
            QString ip = decode(fld[4]);
            const bool noAddress = ip.isEmpty();
            // Already in the stored form, the normalising would give it back unchanged.
            rec.IPAddress = paddedAddressNumber(ip) ? std::move(ip) : mOrvaDevice::NormalizeIP(ip, false);
            rec.Version = decode(fld[5]);
            rec.Comment = decode(fld[6]);
            image = noAddress ? QStringLiteral("OV7_NO_IP") : baseIcon(number);
            rec.IconKey = image;
            indexSlot(number, true);
        }
        const int slot = device ? number : -1;
        if ((!parent.isEmpty() && !parentNode) || !canAdd(parentNode, key, slot)) {
            if (device)
                writeSlot(number, DeviceRecord{}); // free again: no node owns it
            failed = true;
            break;
        }
        createNode(parentNode, std::move(key), slot, std::move(text), image, true);
        highest = std::max(highest, number);
    }
    failed = failed || lines.failed();
    if (failed) {
        vesk::prompt::msgBox(QStringLiteral("Read error on ") + path, vesk::prompt::Buttons::Ok,
                             vesk::prompt::Icon::Critical);
        m_incompletePath = path;
    }
    if (!m_root) {
        // A file without a root line: the console needs its root.
        addFreshRoot();
        m_nextNodeId = 0;
    } else {
        m_nextNodeId = highest + 1;
    }
    loaderFinish();
    SetModified(false);
}

// ---- device list export ------------------------------------------------------

QStringList Inventory::ExportNodeLines(const QString &key, const QString &mask, QChar separator) const
{
    QStringList lines;
    Node *start = node(key);
    if (!start)
        return lines;
    bool chosen[6];
    for (int i = 0; i < 6; ++i) {
        const QChar c = i < mask.size() ? mask.at(i) : QLatin1Char('0');
        chosen[i] = c >= QLatin1Char('1') && c <= QLatin1Char('9');
    }
    // The file has no quoting: a separator inside a value would shift the columns.
    auto value = [separator](QString v) { return v.replace(separator, QLatin1Char(' ')); };

    struct Item {
        Node *node;
        QString prefix;
    };
    std::vector<Item> stack{{start, QString()}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        Node *n = item.node;
        if (n->slot >= 0) {
            QString line = item.prefix + QLatin1Char('\\') + n->text;
            if (line.startsWith(QLatin1Char('\\')))
                line.remove(0, 1);
            line = value(line);
            const DeviceRecord &rec = m_table[size_t(n->slot)];
            QString serial, prefix, product;
            if (chosen[2] && !mOrvaDevice::MacToSerial(rec.MACAddress, serial, true))
                serial.clear();
            if (chosen[4] && mOrvaDevice::GetModelInfo(rec.MACAddress, prefix, product) == -1)
                product.clear();
            const QString columns[6] = {rec.IPAddress, rec.MACAddress, serial, rec.Version, product, rec.Comment};
            for (int i = 0; i < 6; ++i)
                if (chosen[i])
                    line += separator + value(columns[i]);
            lines << line;
        }
        if (!n->children.empty()) {
            const QString childPrefix = n->parent ? item.prefix + QLatin1Char('\\') + n->text : QString();
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                stack.push_back({*it, childPrefix});
        }
    }
    return lines;
}

bool Inventory::ExportDeviceList(const QString &path, const QString &mask, QChar separator, const QString &startKey)
{
    // In SQL mode the table holds only the part of the tree read last.
    if (m_store && hasNode(startKey))
        m_store->ReadSubtree(*this, startKey);
    QByteArray out;
    for (const QString &line : ExportNodeLines(startKey, mask, separator))
        out += vesk::codec::toAnsi(line) + kCrLf;
    const bool ok = !path.isEmpty() && vesk::sharedfile::replaceFile(path, out, vesk::sharedfile::Kind::UserFile);
    if (!ok) {
        vesk::prompt::msgBox(msg("EXPORT_MSG2"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return false;
    }
    vesk::prompt::msgBox(msg("EXPORT_MSG1"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information);
    return true;
}
