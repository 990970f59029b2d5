// The text database file and the device list export of the inventory.
#include "Inventory.h"
#include "Paths.h"
#include "Prompt.h"
#include "SharedFile.h"
#include "TextBlocks.h"
#include "TextDatabaseReader.h"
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

int Inventory::ProbeDatabaseFile(const QString &path, QString *why)
{
    QFile f;
    QString refused;
    const int fd = vesk::sharedfile::openSharedRead(path, &refused);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        if (why)
            *why = refused;
        return ProbeRefused;
    }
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
    // The one reader of the file: what it refuses, every reader refuses.
    TextBlocks blocks;
    TextDatabaseReader reader(f, &blocks);
    const TextDatabaseReader::Start start = opened ? reader.start() : TextDatabaseReader::Start::ReadFailed;
    opened = opened && start != TextDatabaseReader::Start::ReadFailed;
    const bool empty = start == TextDatabaseReader::Start::Empty;
    const bool whole = start == TextDatabaseReader::Start::Ready;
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
        // On a first start only a missing file goes unsaid: one that is
        // there but refused (a lease another program holds) is named.
        if (!firstRun || (fd < 0 && openErr != ENOENT && QFileInfo::exists(path))) {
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
    // Lines follow their parent's: the parent is looked up once for all of them.
    Node *parentNode = nullptr;
    TextDatabaseReader::Record r;
    TextDatabaseReader::Next got;
    while ((got = reader.next(r)) == TextDatabaseReader::Next::Record) {
        if (r.parentChanged)
            parentNode = r.parent.isEmpty() ? nullptr : node(r.parent);
        const auto &fld = r.fields;
        const int number = r.number;
        const bool device = r.slot >= 0;
        QString image = QStringLiteral("Closed");
        if (device) {
            makeSlot(number);
            // The slot first, so that the node is indexed under its own MAC at
            // once. It was emptied of its address and its node by the clear:
            // its texts are written in place and its address indexed, as
            // writeSlot would.
            DeviceRecord &rec = m_table[size_t(number)];
            rec.NodeKey = reader.text(fld[1]);
            rec.MACAddress = reader.text(fld[3]);
            m_baseIcon[size_t(number)].clear();
            QString ip = reader.text(fld[4]);
            const bool noAddress = ip.isEmpty();
            rec.IPAddress = TextDatabaseReader::storedAddress(std::move(ip));
            rec.Version = reader.text(fld[5]);
            rec.Comment = reader.text(fld[6]);
            image = noAddress ? QStringLiteral("OV7_NO_IP") : baseIcon(number);
            rec.IconKey = image;
            indexSlot(number, true);
        }
        const int slot = device ? number : -1;
        // The reader took the line by this same rule: a refusal here is a
        // fault of the two drifting apart, and stops the load as the reader's would.
        if ((!r.parent.isEmpty() && !parentNode) || !canAdd(parentNode, r.key, slot)) {
            if (device)
                writeSlot(number, DeviceRecord{}); // free again: no node owns it
            failed = true;
            break;
        }
        createNode(parentNode, std::move(r.key), slot, reader.text(fld[2]), image, true);
        highest = std::max(highest, number);
    }
    failed = failed || got == TextDatabaseReader::Next::Refused;
    failed = failed || reader.readFailed();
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
