// A whole settings file as the programs read and write it: what they read is
// what QSettings' own reader reads of it, a "#" note being one up to its
// line's end as a ";" note is for QSettings; every value read,
// values written in one batch, everything read again. The value written
// reads back and every other value is as it was; a write that fails leaves
// the file byte for byte as it was and says why. The file is parsed once
// for the reads and once for what the write laid out, whatever its size.
//
// Run as root, the length of an input picks whose file it is: root's (the
// machine's) for an even one, or an operator's own for an odd one, read over the machine's, where a
// change of the administrator's values is refused alone and the per-user
// sections are written through the same writer. Run as another account,
// every input is that account's own file.
#include "FuzzSupport.h"
#include "SettingsFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk::settings;

namespace {
// The operator, when this program runs as root: an account no one has.
constexpr uid_t kOperator = 65534;
bool g_root = false;

const QByteArray kMachine("[General]\nHostIP=127.0.0.1\nXMLPort=dword:00000050\n");
const QString kWritten = QStringLiteral("written by the fuzzer, \"quoted\"; and ,commas");

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    QFile f(path);
    VESK_FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}

// Acts as the operator for its lifetime (root can come back: its saved id).
struct AsOperator {
    bool on;
    explicit AsOperator(bool on) : on(on) { VESK_FUZZ_CHECK(!on || ::seteuid(kOperator) == 0); }
    ~AsOperator()
    {
        if (on)
            (void)::seteuid(0);
    }
};

// The keys the programs ask for by name: top-level, not empty.
bool named(const QString &key) { return !key.isEmpty() && !key.contains(QLatin1Char('/')); }

// One name to the programs: the same but for the case of ASCII letters (no
// other character is folded).
bool oneName(const QString &a, const QString &b)
{
    const auto lower = [](QChar c) { return c.unicode() >= 'A' && c.unicode() <= 'Z' ? QChar(c.unicode() + 32) : c; };
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// What QSettings itself reads of the bytes, from a file of a name not used
// before (it takes a file it has read as unchanged while its size and time
// are).
Contents plainParse(const QByteArray &bytes)
{
    static int round = 0;
    const QString path = vesk::fuzz::scratchPath(QStringLiteral("plain-%1.ini").arg(++round));
    put(path, bytes);
    Contents out;
    {
        QSettings s(path, QSettings::IniFormat);
        for (const QString &k : s.allKeys())
            out.insert(k, s.value(k));
    }
    QFile::remove(path);
    return out;
}

// Equal, or stored alike (a value that equals nothing, not even itself).
bool sameValue(const QVariant &a, const QVariant &b)
{
    const auto stored = [](const QVariant &v) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << v;
        return bytes;
    };
    return a == b || stored(a) == stored(b);
}

// The bytes with each "#" note turned into a ";" one, which QSettings
// itself reads as a note up to its line's end, where the lines are plain to
// find: a line (up to a CR or a LF) that opens with "#" after blanks may
// hold anything, any other holds no "#", quote or "\", so that nothing
// carries a line on over its end. Nothing for any other file.
std::optional<QByteArray> withSemicolonNotes(const QByteArray &bytes)
{
    QByteArray out = bytes;
    qsizetype start = 0;
    while (start <= out.size()) {
        qsizetype end = start;
        while (end < out.size() && out[end] != '\n' && out[end] != '\r')
            ++end;
        qsizetype first = start;
        while (first < end && (out[first] == ' ' || out[first] == '\t'))
            ++first;
        if (first < end && out[first] == '#') {
            out[first] = ';';
        } else {
            for (qsizetype i = start; i < end; ++i)
                if (out[i] == '#' || out[i] == '"' || out[i] == '\\')
                    return std::nullopt;
        }
        start = end + 1;
    }
    return out;
}

// Both read the same values, each alike.
void sameContents(const Contents &a, const Contents &b)
{
    VESK_FUZZ_CHECK(a.size() == b.size());
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        VESK_FUZZ_CHECK(b.contains(it.key()) && sameValue(b.value(it.key()), it.value()));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vesk::fuzz::init(argc, argv);
    g_root = ::geteuid() == 0;
    if (g_root) {
        // The operator's own folder, and a way to it and to the machine's file.
        const QString own = vesk::fuzz::scratchPath(QStringLiteral("operator"));
        QDir().mkpath(own);
        (void)::chmod(QFile::encodeName(QFileInfo(own).absolutePath()).constData(), 0755);
        (void)::chown(QFile::encodeName(own).constData(), kOperator, 0);
        (void)::chmod(QFile::encodeName(own).constData(), 0700);
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(own + QStringLiteral("/user.conf")));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vesk::fuzz::bytes(data, size);
    const bool operatorsFile = !g_root || size % 2 == 1;
    // The machine's file under an operator's own; none under root's.
    if (operatorsFile && g_root)
        put(machineSettingsPath(), kMachine);
    else if (operatorsFile)
        QFile::remove(machineSettingsPath());
    const QByteArray machineBefore = contentOf(machineSettingsPath());
    // What QSettings reads of the bytes, their "#" notes made ";" ones
    // where that is plain to do (any other file's notes are left to the
    // write checks below).
    const std::optional<QByteArray> semicolons = input.contains('#') ? withSemicolonNotes(input) : input;
    const Contents plain = semicolons ? plainParse(*semicolons) : Contents();
    const AsOperator as(operatorsFile && g_root);
    const QString path = writtenSettingsPath();
    put(path, input);
    const Contents before = parseContents(input);
    // The programs read what QSettings reads, a "#" note being one up to
    // its line's end, whatever quote or "\" it holds.
    if (semicolons)
        sameContents(before, plain);
    const quint64 parses = fileParses();
    // Each top-level value reads as the file holds it; the administrator's
    // values come from the machine's file alone under an operator's.
    const Contents machine = parseContents(machineBefore);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!named(it.key()))
            continue;
        StoredValue v;
        const ReadStatus read = readValue(it.key(), v);
        if (operatorsFile && machineOnly(it.key())) {
            QString held;
            for (auto m = machine.cbegin(); m != machine.cend(); ++m)
                if (oneName(m.key(), it.key()))
                    held = m.value().toString();
            VESK_FUZZ_CHECK(held.isEmpty() ? read == ReadStatus::NoValue
                                           : read == ReadStatus::Ok && encodeText(v.text) == held);
            continue;
        }
        VESK_FUZZ_CHECK(read == ReadStatus::Ok);
        if (it.value().typeId() == QMetaType::QString && v.type == ValueType::Text)
            VESK_FUZZ_CHECK(decode(it.value().toString()).text == v.text);
    }
    // The first top-level key written again with another value, or a new
    // one; under an operator's, beside a refused change of the machine's
    // address, in one batch.
    QString name = QStringLiteral("FuzzWritten");
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (named(it.key()) && (!operatorsFile || !machineOnly(it.key()))) {
            name = it.key();
            break;
        }
    int written = 0;
    {
        WriteBatch together;
        writeText(name, kWritten);
        if (operatorsFile)
            writeText(QStringLiteral("HostIP"), QStringLiteral("10.9.8.7"));
        written = together.commit();
    }
    const QByteArray afterBytes = contentOf(path);
    VESK_FUZZ_CHECK(contentOf(machineSettingsPath()) == machineBefore || !operatorsFile);
    if (written != 0 && (!operatorsFile || written != EPERM)) {
        // Refused only where QSettings' own rewrite would lose a value: the
        // file stays as it was, and the failure is named.
        VESK_FUZZ_CHECK(afterBytes == input);
        VESK_FUZZ_CHECK(!lastWriteFailure().isEmpty());
        VESK_FUZZ_CHECK(lastUnwritten().contains(name));
        return 0;
    }
    if (operatorsFile) {
        // The machine's address alone refused, and named.
        VESK_FUZZ_CHECK(written == EPERM && lastUnwritten() == QStringList{QStringLiteral("HostIP")});
        VESK_FUZZ_CHECK(lastWriteFailure().contains(QLatin1String("HostIP")));
    }
    // One parse of the file read, one of what the write laid out (and one
    // of the machine's file under an operator's), however many values.
    VESK_FUZZ_CHECK(fileParses() - parses <= (operatorsFile ? 3u : 2u));
    Contents after = parseContents(afterBytes);
    StoredValue v;
    VESK_FUZZ_CHECK(readValue(name, v) == ReadStatus::Ok && v.type == ValueType::Text && v.text == kWritten);
    VESK_FUZZ_CHECK(fileParses() - parses <= (operatorsFile ? 3u : 2u));
    Contents expected = before;
    for (auto it = expected.begin(); it != expected.end();)
        it = oneName(it.key(), name) && named(it.key()) ? expected.erase(it) : std::next(it);
    for (auto it = after.begin(); it != after.end();)
        it = oneName(it.key(), name) && named(it.key()) ? after.erase(it) : std::next(it);
    VESK_FUZZ_CHECK(after == expected);
    if (operatorsFile) {
        // The per-user sections go through the same writer.
        VESK_FUZZ_CHECK(writeOwnFile({{QStringLiteral("UserGUI/FuzzLayout"), QStringLiteral("1")}}) == 0);
        const Contents own = ownFile();
        VESK_FUZZ_CHECK(own.value(QStringLiteral("UserGUI/FuzzLayout")).toString() == QStringLiteral("1"));
        VESK_FUZZ_CHECK(readValue(name, v) == ReadStatus::Ok && v.text == kWritten);
    }
    return 0;
}
