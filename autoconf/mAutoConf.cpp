#include "mAutoConf.h"

#include "IPv4Text.h"
#include "IniFile.h"
#include "Prompt.h"
#include "Pump.h"
#include "SharedFile.h"
#include "mOrvaDevice.h"
#include "mRegistry.h"
#include "mString.h"
#include "mTranslate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mAutoConf {

std::vector<AutoConfGroup> AutoConfGroups;
AutoConfSettingsRecord AutoConfSettings;
QString AutoConfEnvFile;
bool AutoConfModified = false;
AutoConfGroup GroupEditBuffer;
std::array<QString, 15> QJCodes;

namespace {
const QString Global = QStringLiteral("Global");

QString groupSection(int i) { return QStringLiteral("Group") + QString::number(i); }

// A number of the file by the profile's rule.
int number(Profile profile, const QString &text)
{
    return profile == Profile::Current ? AtoI(text) : Number16(text);
}

// A count of the file within 0..max; a larger one is cut with a note.
int boundCount(int n, int max, const QString &what, QStringList &notes)
{
    if (n > max) {
        notes << QStringLiteral("%1 = %2 is above %3: the rest is ignored").arg(what).arg(n).arg(max);
        return max;
    }
    return qMax(0, n);
}

const std::array<QString, 15> &familyCodes()
{
    static const std::array<QString, 15> codes = {
        QStringLiteral("QJ42"), QStringLiteral("QJ46"), QStringLiteral("QJ41"), QStringLiteral("QJ73"),
        QStringLiteral("QJ93"), QStringLiteral("QJ98"), QStringLiteral("QJ03"), QStringLiteral("QJ08"),
        QStringLiteral("QJ88"), QStringLiteral("QJ04"), QStringLiteral("QJ84"), QStringLiteral("QJ82"),
        QStringLiteral("QJ85"), QStringLiteral("QJ87"), QStringLiteral("QJ23")};
    return codes;
}

// How many family codes and model classes a profile knows.
size_t familyCount(Profile profile) { return profile == Profile::Legacy ? 11 : 15; }
int lastModelClass(Profile profile) { return profile == Profile::Legacy ? 5 : 9; }

// Model class number -> the codes one of which the serial number contains.
const std::array<QStringList, 10> &modelClasses()
{
    static const std::array<QStringList, 10> table = {
        QStringList{"82R", "K82", "82H", "82J", "82L"},
        QStringList{"72J"}, QStringList{"77V"}, QStringList{"77P"}, QStringList{"87P"},
        QStringList{"K92"}, QStringList{"87K"}, QStringList{"87Q"}, QStringList{"92H"}, QStringList{"K97"},
    };
    return table;
}

const QString &item(const AutoConfGroup &g, int j)
{
    static const QString empty;
    return j >= 0 && j < g.Items.size() ? g.Items.at(j) : empty;
}

bool fitsModelClass(const AutoConfGroup &g, const QString &serial, Profile profile)
{
    double v = LeadingNumber(item(g, 0));
    if (profile == Profile::Current)
        v = AtoI(item(g, 0));
    if (v != std::floor(v) || v < 0 || v > lastModelClass(profile))
        return false;
    for (const QString &code : modelClasses()[size_t(v)])
        if (serial.contains(code))
            return true;
    return false;
}

bool fitsSerialList(const AutoConfGroup &g, const QString &serial, QString &values)
{
    const QString model = serial.mid(4, 8);
    for (int j = 0; j < g.NbItem; ++j) {
        const QString &entry = item(g, j);
        if (entry.size() < 12)
            continue; // a short entry names no device
        if (entry.mid(4, 8) == model) {
            values = entry.mid(13);
            return true;
        }
    }
    return false;
}

bool fitsSerialRange(const AutoConfGroup &g, const QString &serial)
{
    // Both bounds are needed; a hand-written group with one fits nothing.
    if (g.NbItem < 2)
        return false;
    const QString &first = item(g, 0);
    const QString &last = item(g, 1);
    if (first.size() < 12 || last.size() < 12)
        return false;
    if (first.mid(4, 3) != serial.mid(4, 3))
        return false;
    const double n = LeadingNumber(serial.right(5));
    return n >= LeadingNumber(first.right(5)) && n <= LeadingNumber(last.right(5));
}

bool fitsFirmwareFamily(const AutoConfGroup &g, const QString &version, Profile profile)
{
    const double k = profile != Profile::Current ? RoundHalfEven(LeadingNumber(item(g, 0))) : AtoI(item(g, 0));
    if (k < 0 || k >= double(familyCount(profile)))
        return false; // an index outside the table fits nothing
    return version.size() >= 4 && version.left(4) == familyCodes()[size_t(k)];
}

bool fitsSubnet(const AutoConfGroup &g, const QString &clientIP, Profile profile)
{
    const QString &value = item(g, 0);
    const qsizetype slash = value.indexOf(QLatin1Char('/'));
    if (slash < 7 || slash == value.size() - 1)
        return false;
    const QString address = value.left(slash);
    if (!mOrvaDevice::IsIPv4(address))
        return false;
    const double n = profile != Profile::Current ? RoundHalfEven(LeadingNumber(value.mid(slash + 1)))
                                                 : AtoI(value.mid(slash + 1));
    if (n < 1 || n > 32)
        return false;
    // The inventory's padded form (192.168.001.077) is read as well.
    const auto net = vesk::ipv4::parse(address);
    const auto client = vesk::ipv4::parse(clientIP);
    if (!net || !client)
        return false;
    const int bits = int(n);
    const quint32 mask = bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
    return (*net & mask) == (*client & mask);
}

bool fits(const AutoConfGroup &g, const QString &serial, const QString &version, const QString &clientIP,
          Profile profile, QString &values)
{
    if (serial.isEmpty() && (g.Type == ModelClass || g.Type == SerialList || g.Type == SerialRange))
        return false;
    switch (g.Type) {
    case ModelClass:
        return fitsModelClass(g, serial, profile);
    case SerialList:
        return fitsSerialList(g, serial, values);
    case SerialRange:
        return fitsSerialRange(g, serial);
    case FirmwareFamily:
        return fitsFirmwareFamily(g, version, profile);
    case DefaultGroup:
        return true;
    case Subnet:
        return profile != Profile::Legacy && fitsSubnet(g, clientIP, profile);
    default:
        return false;
    }
}
} // namespace

void InitQJCodes() { QJCodes = familyCodes(); }

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    // As it will be read: a regular file only, without waiting on a FIFO or
    // device planted there, through links only by the shared files' rule.
    const int fd = vesk::sharedfile::openSharedRead(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool IsWindowsNT() { return true; }

ReadStatus ReadEnvironment(const QString &path, Profile profile, AutoConfTable &out, QString *why)
{
    if (path.isEmpty())
        return ReadStatus::NoPath;
    // The file is parsed once; every key below is a hash look-up. It is read
    // by the shared folders' rules: no wait on a FIFO, no endless device.
    vesk::ini::Document doc;
    QByteArray bytes;
    if (!vesk::sharedfile::readShared(path, bytes, why, MaxEnvironmentBytes) || !doc.loadBytes(bytes))
        return ReadStatus::NoFile;
    auto text = [&doc](const QString &section, const QString &key, const QString &def) {
        return doc.value(section, key, def, MaxValueChars + 1);
    };
    auto num = [&](const QString &section, const QString &key) {
        return number(profile, text(section, key, QStringLiteral("0")));
    };

    AutoConfTable t;
    t.Settings.TcpPort = text(Global, QStringLiteral("TcpPort"), QString());
    if (t.Settings.TcpPort.isEmpty())
        return ReadStatus::NoPort;
    t.Settings.AcceptNotListed = num(Global, QStringLiteral("AcceptNotListed"));
    const int count = boundCount(num(Global, QStringLiteral("NbGroup")), MaxGroups, QStringLiteral("NbGroup"), t.Notes);
    t.Settings.AutoReRead = num(Global, QStringLiteral("AutoReRead"));
    const bool legacy = profile == Profile::Legacy;
    if (!legacy)
        t.Settings.AnalyseFW = num(Global, QStringLiteral("AnalyseFW"));

    const bool console = profile != Profile::Current;
    const QString unknown = console ? QStringLiteral("unknown") : QString();
    const QString missingItem = console ? QStringLiteral(" ") : QString();
    t.Groups.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString s = groupSection(i);
        AutoConfGroup g;
        g.Name = text(s, QStringLiteral("Name"), unknown);
        g.Password = text(s, QStringLiteral("Password"), QString());
        g.Type = num(s, QStringLiteral("Type"));
        g.Firmware = text(s, QStringLiteral("Firmware"), QString());
        g.Setup = text(s, QStringLiteral("Setup"), unknown);
        if (!legacy) {
            g.ResetAutoConf = num(s, QStringLiteral("ResetAutoConf"));
            g.LOGO = text(s, QStringLiteral("LOGO"), QString());
            g.TypeAutoConf = num(s, QStringLiteral("TypeAutoConf"));
        }
        g.NbItem = boundCount(num(s, QStringLiteral("NbItem")), MaxItems, s + QStringLiteral(" NbItem"), t.Notes);
        // Items past NbItem are never kept: a rule that reads items 0 and 1
        // of a shorter group finds them empty, not left from an earlier read.
        g.Items = QStringList();
        g.Items.reserve(g.NbItem + 1);
        for (int j = 0; j < g.NbItem; ++j)
            g.Items << text(s, QStringLiteral("Item") + QString::number(j), missingItem);
        if (console) {
            g.Items << QString(); // the spare slot
            if (g.NbItem == 0)
                g.Items[0] = QStringLiteral("0");
        }
        t.Groups.push_back(std::move(g));
    }
    // Judged on root's or another account's power over the file itself: a
    // file only root could change names files read with root's rights.
    t.Names = vesk::sharedfile::namingBy(path);
    out = std::move(t);
    return ReadStatus::Ok;
}

namespace {
// One read of an environment file beside the window: the table the work
// read is handed over only once it has returned (Ready).
struct EnvironmentRead {
    vesk::WaitResult wait = vesk::WaitResult::Failed;
    int waitErr = 0; // errno of a wait that did not end Ready
    ReadStatus status = ReadStatus::NoFile;
    int err = 0; // errno of the read
    QString why; // the read's reason, naming the file, when it failed
    AutoConfTable table;
};

EnvironmentRead readBeside(const QString &file)
{
    struct Got {
        ReadStatus status = ReadStatus::NoFile;
        int err = 0;
        QString why;
        AutoConfTable table;
    };
    // The file may sit on a volume that does not answer: its open and read
    // run beside the window, into what the work alone owns.
    auto got = vesk::runBesideFor(
        [file] {
            Got g;
            errno = 0;
            g.status = ReadEnvironment(file, Profile::Console, g.table, &g.why);
            g.err = errno;
            return g;
        },
        EnvironmentReadMs);
    EnvironmentRead out;
    out.wait = got.result;
    out.waitErr = errno;
    if (got.value) {
        out.status = got.value->status;
        out.err = got.value->err;
        out.why = got.value->why;
        out.table = std::move(got.value->table);
    }
    return out;
}

// Why a read that did not end Ready gave no table, for its box; empty
// when the window goes (cancelled), with errno set for the caller.
QString unread(const EnvironmentRead &r, int &err)
{
    err = r.waitErr;
    switch (r.wait) {
    case vesk::WaitResult::Refused:
        err = EAGAIN;
        return vesk::refusedText();
    case vesk::WaitResult::Failed:
        return QStringLiteral("not read, no thread could be started (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(r.waitErr)));
    case vesk::WaitResult::TimedOut:
        err = ETIMEDOUT;
        return QStringLiteral("not read within %1 seconds").arg(EnvironmentReadMs / 1000);
    default:
        err = ECANCELED;
        return {};
    }
}

void fileBox(const QString &file, const QString &why = {})
{
    QString text = mTranslate::GetMessage(QStringLiteral("ALL_ERR_FILE1")) + QLatin1Char(' ') + file;
    if (!why.isEmpty())
        text += QLatin1Char('\n') + file + QStringLiteral(": ") + why;
    vesk::prompt::msgBox(text);
}

// A file the read did not open: a missing one as it always was; one that is
// there but refused (a FIFO, a lease another program holds on it) with why,
// which names the file.
void noFileBox(const QString &file, const EnvironmentRead &read)
{
    if (read.err == ENOENT || read.why.isEmpty())
        return fileBox(file);
    vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("ALL_ERR_FILE1")) + QLatin1Char(' ') + file
                         + QLatin1Char('\n') + read.why);
}
}

bool ReadAutoConfFile(bool silent, QStringList *notes)
{
    // What a read that does not give the file leaves: the defaults, no
    // groups, the earlier AutoReRead and AnalyseFW.
    auto empty = [] {
        AutoConfSettings.TcpPort = QStringLiteral("80");
        AutoConfSettings.AcceptNotListed = 0;
        AutoConfGroups.clear();
    };
    const QString file = AutoConfEnvFile;
    if (file.isEmpty()) {
        empty();
        return false;
    }
    EnvironmentRead read = readBeside(file);
    if (read.wait != vesk::WaitResult::Ready) {
        // Nothing of the file is known: no table of it, and no name a save
        // would write another table to.
        int err = 0;
        const QString why = unread(read, err);
        empty();
        AutoConfEnvFile.clear();
        // Cancelled: the window goes, nothing to show.
        if (!silent && read.wait != vesk::WaitResult::Cancelled)
            fileBox(file, why);
        errno = err;
        return false;
    }
    switch (read.status) {
    case ReadStatus::NoPath:
        empty();
        errno = read.err;
        return false;
    case ReadStatus::NoFile:
        empty();
        // A file that is there but refused (a FIFO, a lease another
        // program holds on it) is named with why; a missing one as it was.
        if (!silent)
            noFileBox(file, read);
        AutoConfEnvFile.clear();
        errno = read.err;
        return false;
    case ReadStatus::NoPort:
        empty();
        if (!silent)
            vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("AUTOCONF_NOHEADER")));
        // The port the file lacks: the window shows an empty box.
        AutoConfSettings.TcpPort.clear();
        AutoConfEnvFile.clear();
        errno = read.err;
        return false;
    case ReadStatus::Ok:
        break;
    }
    errno = read.err;
    AutoConfSettings = read.table.Settings;
    AutoConfGroups = std::move(read.table.Groups);
    if (notes)
        *notes = read.table.Notes;
    AutoConfModified = false;
    return true;
}

bool LoadAutoConfFile(const QString &path, bool silent, QStringList *notes)
{
    if (path.isEmpty())
        return false;
    EnvironmentRead read = readBeside(path);
    if (read.wait != vesk::WaitResult::Ready) {
        int err = 0;
        const QString why = unread(read, err);
        if (!silent && read.wait != vesk::WaitResult::Cancelled)
            fileBox(path, why);
        errno = err;
        return false;
    }
    switch (read.status) {
    case ReadStatus::NoPath:
        errno = read.err;
        return false;
    case ReadStatus::NoFile:
        if (!silent)
            noFileBox(path, read);
        errno = read.err;
        return false;
    case ReadStatus::NoPort:
        if (!silent)
            vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("AUTOCONF_NOHEADER")));
        errno = read.err;
        return false;
    case ReadStatus::Ok:
        break;
    }
    // The name, the Global values and the groups change together, here.
    AutoConfEnvFile = path;
    AutoConfSettings = read.table.Settings;
    AutoConfGroups = std::move(read.table.Groups);
    if (notes)
        *notes = read.table.Notes;
    AutoConfModified = false;
    errno = read.err;
    return true;
}

bool WriteAutoConfFile(const QString &path, const AutoConfSettingsRecord &globals,
                       const std::vector<AutoConfGroup> &groups)
{
    auto fail = [&path] {
        vesk::prompt::msgBox(mTranslate::GetMessage(QStringLiteral("ALL_ERR_FILE1")) + QLatin1Char(' ') + path);
        return false;
    };
    if (path.isEmpty() || QFileInfo(path).isDir())
        return fail();
    // Every reader takes at most MaxValueChars characters of a value: a
    // longer one would come back cut, so it is refused here.
    auto tooLong = [](const QString &v) { return v.size() > MaxValueChars; };
    // Readers also drop blanks and one pair of quotes around a value.
    auto altered = [](const QString &v) {
        auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        if (!v.isEmpty() && (blank(v.front()) || blank(v.back())))
            return true;
        return v.size() >= 2 && v.front() == v.back() && (v.front() == u'"' || v.front() == u'\'');
    };
    for (size_t i = 0; i < groups.size(); ++i) {
        const AutoConfGroup &g = groups[i];
        QStringList values{g.Name, g.Password, g.Setup, g.Firmware, g.LOGO};
        values += g.Items.mid(0, g.NbItem);
        for (const QString &v : values)
            if (tooLong(v) || altered(v)) {
                vesk::prompt::msgBox(mTranslate::GetMessage(tooLong(v) ? QStringLiteral("AUTOCONF_TOOLONG")
                                                                       : QStringLiteral("AUTOCONF_ALTERED"))
                                     + QLatin1Char(' ') + groupSection(int(i)) + QStringLiteral(": ") + v.left(40)
                                     + QStringLiteral("..."));
                return false;
            }
    }
    if (tooLong(globals.TcpPort) || altered(globals.TcpPort))
        return fail();

    // One empty line first, as the file has always started.
    vesk::ini::Writer file(QByteArrayLiteral("\r\n"));
    bool ok = true;
    auto put = [&](const QString &section, const QString &key, const QString &value) {
        if (ok)
            ok = file.set(section, key, value);
    };
    auto num = [](int v) { return QString::number(v); };
    put(Global, QStringLiteral("TcpPort"), globals.TcpPort);
    put(Global, QStringLiteral("AcceptNotListed"), num(globals.AcceptNotListed));
    put(Global, QStringLiteral("NbGroup"), num(int(groups.size())));
    put(Global, QStringLiteral("AutoReRead"), num(globals.AutoReRead));
    put(Global, QStringLiteral("AnalyseFW"), num(globals.AnalyseFW));
    for (size_t i = 0; i < groups.size() && ok; ++i) {
        const AutoConfGroup &g = groups[i];
        const QString s = groupSection(int(i));
        put(s, QStringLiteral("Name"), g.Name);
        put(s, QStringLiteral("Password"), g.Password);
        put(s, QStringLiteral("ResetAutoConf"), num(g.ResetAutoConf));
        put(s, QStringLiteral("Type"), num(g.Type));
        put(s, QStringLiteral("Firmware"), g.Firmware);
        put(s, QStringLiteral("Setup"), g.Setup);
        put(s, QStringLiteral("LOGO"), g.LOGO);
        put(s, QStringLiteral("TypeAutoConf"), num(g.TypeAutoConf));
        put(s, QStringLiteral("NbItem"), num(g.NbItem));
        for (int j = 0; j < g.NbItem && ok; ++j)
            put(s, QStringLiteral("Item") + QString::number(j), item(g, j));
    }
    // Replaced whole, so that a service reading the old file meanwhile never
    // sees it empty or half written; the group passwords are in it: the
    // environment file's mode, also when the old file allowed more.
    QString note;
    if (!ok || !vesk::sharedfile::replaceFile(path, file.bytes(), vesk::sharedfile::Kind::Environment, nullptr, &note))
        return fail();
    if (!note.isEmpty())
        vesk::prompt::msgBox(note);

    AutoConfModified = false;
    AutoConfEnvFile = path;
    mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("AutoConfFile"), path);
    return true;
}

Match FindDevice(const QString &mac, const QString &version, const QString &clientIP, int factoryFlag)
{
    return FindDevice(AutoConfGroups, mac, version, clientIP, factoryFlag, Profile::Console);
}

Match FindDevice(const std::vector<AutoConfGroup> &groups, const QString &mac, const QString &version,
                 const QString &clientIP, int factoryFlag, Profile profile)
{
    Match m;
    QString serial;
    if (!mOrvaDevice::MacToSerial(mac, serial, true) || serial.size() != 12) {
        // A maker's device whose number has no five-digit serial number
        // still fits the rules that do not read the serial number.
        if (mOrvaDevice::GetIconKey(mac) == QLatin1String("unknown"))
            return m;
        serial.clear();
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        const AutoConfGroup &g = groups[i];
        if (profile != Profile::Legacy
            && ((factoryFlag == 2 && g.TypeAutoConf == 1) || (factoryFlag == 1 && g.TypeAutoConf == 2)))
            continue;
        QString values;
        if (fits(g, serial, version, clientIP, profile, values)) {
            m.Group = int(i);
            m.DeviceValues = values;
            return m;
        }
    }
    return m;
}

TerminalValueParts SplitTerminalValues(const QString &values)
{
    TerminalValueParts p;
    QString *fields[4] = {&p.Name, &p.IP, &p.Netmask, &p.Router};
    int part = 0;
    for (const QChar c : values) {
        if (c == QLatin1Char(',')) {
            ++part;
            continue;
        }
        if (part < 4)
            fields[part]->append(c);
    }
    return p;
}

int AtoI(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    qint64 v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        v = qMin<qint64>(v * 10 + (text[i].unicode() - '0'), qint64(1) << 32);
    if (negative)
        v = -v;
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

QString SubstituteFamilyCode(const QString &path, const QString &version)
{
    const qsizetype at = path.indexOf(QLatin1String("%QJ%"));
    if (at < 0 || !version.contains(u'-') || version.size() < 4)
        return path;
    // The code comes from the device: letters and digits only, so it can
    // never lead the path into another folder.
    const QString code = version.left(4);
    for (const QChar c : code)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return path;
    QString out = path;
    out.replace(at, 4, code);
    return out;
}

} // namespace mAutoConf
