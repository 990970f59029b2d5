// The text database read record by record, as the console's load takes it.
#include "TextDatabaseReader.h"

#include "Inventory.h"
#include "TextBlocks.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"

#include <QIODevice>
#include <QSet>

#include <bit>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// The lines of a file one at a time from its start, read a block at a time:
// a large database is never held whole in memory. Lines end at CR or CR LF;
// a lone LF belongs to its line. A line stays valid until the next call.
class LineReader {
public:
    // Reads nothing before rewind().
    explicit LineReader(QIODevice &file) : m_file(file), m_buf(64 * 1024, Qt::Uninitialized) {}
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
    // From the file's start again.
    void rewind()
    {
        m_at = m_end = 0;
        m_failed = !m_file.seek(0);
        m_eof = m_failed;
    }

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

    QIODevice &m_file;
    QByteArray m_buf;
    qsizetype m_at = 0, m_end = 0;
    bool m_eof = false, m_failed = false;
};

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

} // namespace

struct TextDatabaseReader::Private {
    explicit Private(QIODevice &f, TextBlocks *b) : file(f), blocks(b), lines(f) {}
    QIODevice &file;
    TextBlocks *blocks;
    LineReader lines;
    bool ascii = false; // the last record's line went into the blocks
    QByteArray parentBytes;
    QString parent;
    bool parentRead = false;
    // What the load has taken so far, as its tree would hold it.
    QSet<QString> folders; // the root's key and every folder's
    std::vector<bool> takenSlots = std::vector<bool>(size_t(Inventory::DeviceTableSize), false);
    qsizetype nodes = 0;
    bool root = false;

    // Whether the tree takes the node, as the inventory's own rule decides.
    bool takes(const Record &r)
    {
        // Only a folder holds children, and only one read before.
        if (!r.parent.isEmpty() && (Inventory::IsDeviceKey(r.parent) || !folders.contains(r.parent)))
            return false;
        if (r.key.isEmpty() || nodes > Inventory::MaxNodeId)
            return false;
        if (r.parent.isEmpty() && (root || r.key != Inventory::RootKey))
            return false;
        if (r.slot < 0)
            return !folders.contains(r.key);
        return r.slot < Inventory::DeviceTableSize && !takenSlots[size_t(r.slot)];
    }
};

TextDatabaseReader::TextDatabaseReader(QIODevice &file, TextBlocks *blocks) : d(std::make_unique<Private>(file, blocks)) {}

TextDatabaseReader::~TextDatabaseReader() = default;

TextDatabaseReader::Start TextDatabaseReader::start()
{
    d->lines.rewind();
    QByteArrayView line;
    if (!d->lines.next(line))
        return d->lines.failed() ? Start::ReadFailed : Start::Empty;
    if (line != Inventory::DatabaseHeader.toLatin1())
        return Start::BadHeader;
    bool whole = false;
    while (!whole && d->lines.next(line))
        whole = line.startsWith(';');
    if (d->lines.failed())
        return Start::ReadFailed;
    if (!whole)
        return Start::NoRoot;
    // From the start again, past the header: the file's cache makes the
    // second read cheap.
    d->lines.rewind();
    if (!d->lines.next(line))
        return Start::ReadFailed;
    return Start::Ready;
}

TextDatabaseReader::Start TextDatabaseReader::startOnce()
{
    d->lines.rewind();
    QByteArrayView line;
    if (!d->lines.next(line))
        return d->lines.failed() ? Start::ReadFailed : Start::Empty;
    return line == Inventory::DatabaseHeader.toLatin1() ? Start::Ready : Start::BadHeader;
}

TextDatabaseReader::Next TextDatabaseReader::next(Record &r)
{
    QByteArrayView raw;
    while (d->lines.next(raw)) {
        if (raw.isEmpty() || raw.front() == '#' || raw.front() == ' ')
            continue;
        if (!splitBytes(raw, r.fields))
            return Next::Refused;
        d->ascii = d->blocks && d->blocks->takeLine(raw);
        r.parentChanged = !d->parentRead || r.fields[0] != d->parentBytes;
        if (r.parentChanged) {
            d->parentRead = true;
            d->parentBytes = r.fields[0].toByteArray();
            d->parent = decodeField(r.fields[0]);
        }
        r.parent = d->parent;
        r.key = text(r.fields[1]);
        r.number = Inventory::KeyNumber(r.key);
        if (r.number > Inventory::MaxNodeId)
            return Next::Refused;
        r.slot = !r.parent.isEmpty() && Inventory::IsDeviceKey(r.key) ? r.number : -1;
        if (!d->takes(r))
            return Next::Refused;
        if (r.slot < 0)
            d->folders.insert(r.key);
        else
            d->takenSlots[size_t(r.slot)] = true;
        d->root = d->root || r.parent.isEmpty();
        ++d->nodes;
        return Next::Record;
    }
    // Only a file read in one pass gets here without its root: start() has
    // seen a root line, which the lines above reach or refuse.
    return d->root ? Next::End : Next::Refused;
}

QString TextDatabaseReader::text(QByteArrayView field) const
{
    return d->ascii ? d->blocks->text(field) : decodeField(field);
}

QString TextDatabaseReader::storedAddress(QString ip)
{
    // Already in the stored form, the normalising would give it back unchanged.
    return paddedAddressNumber(ip) ? std::move(ip) : mOrvaDevice::NormalizeIP(ip, false);
}

bool TextDatabaseReader::readFailed() const { return d->lines.failed(); }
