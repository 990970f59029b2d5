#include "SettingsFile.h"
#include "SharedFile.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::settings {
namespace {

const QString kOrganisation = QStringLiteral("Orva");
const QString kApplication = QStringLiteral("Vesk V2");

// Type tags of values written the way registry exports write them; a value
// starting with one of them is not a plain text.
bool startsWithTypeTag(const QString &raw)
{
    static const QRegularExpression tag(
        QStringLiteral("^(sz|dword|qword|hex(\\([0-9a-f]+\\))?|expand_sz|multi_sz|none):"),
        QRegularExpression::CaseInsensitiveOption);
    return tag.match(raw).hasMatch();
}

// The stored key for name: the key itself, or one spelled in another case.
QString findKey(const QSettings &s, const QString &name)
{
    if (s.contains(name))
        return name;
    const QStringList keys = s.childKeys();
    for (const QString &k : keys)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return k;
    return {};
}

// QSettings' folder for the scope, with the file name "Vesk V2.conf" (its INI
// format would name it ".ini").
QString inScopeFolder(QSettings::Scope scope)
{
    const QString ini = QSettings(QSettings::IniFormat, scope, kOrganisation, kApplication).fileName();
    return QFileInfo(ini).absolutePath() + QLatin1Char('/') + kApplication + QStringLiteral(".conf");
}

// Holds an exclusive flock on the file's lock file for its lifetime.
class WriteLock {
public:
    explicit WriteLock(const QString &file)
    {
        const QFileInfo fi(file);
        QDir().mkpath(fi.absolutePath());
        sharedfile::LockOpening how;
        fd_ = sharedfile::openLockFile(fi.absoluteFilePath() + QStringLiteral(".lck"), sharedfile::Kind::Settings, how);
        if (fd_ < 0) {
            error_ = errno;
            why_ = how.why;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                break;
            }
        }
    }
    ~WriteLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    int error() const { return error_; }
    QString why() const { return why_; }

private:
    int fd_ = -1;
    int error_ = 0;
    QString why_;
};

qint64 millis(const struct timespec &t)
{
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

using Values = QList<QPair<QString, QString>>;

// The writes of the open batches of this thread, in the order made.
struct Batching {
    int depth = 0;
    Values values;
};
thread_local Batching t_batch;

thread_local QString t_lastWhy;

int failed(int error, const QString &why)
{
    t_lastWhy = why;
    return error;
}

// Puts the values into the file in one replacement. QSettings lays the
// file out, as it always has, but on a private copy: the shared file itself
// is read and replaced only through the rules of shared files (no link
// another account planted, the mode set on the new file's descriptor).
int writeValues(const Values &values)
{
    t_lastWhy.clear();
    const QString path = machineSettingsPath();
    WriteLock lock(path);
    if (lock.error())
        return failed(lock.error(), lock.why());
    QByteArray current;
    QString why;
    const bool existed = sharedfile::readShared(path, current, &why);
    if (!existed && errno != ENOENT)
        return failed(errno, why);
    QTemporaryDir scratch; // 0700: nobody else sees the copy
    if (!scratch.isValid())
        return failed(EIO, scratch.errorString());
    const QString copy = scratch.filePath(QStringLiteral("settings.conf"));
    if (existed) {
        QFile f(copy);
        if (!f.open(QIODevice::WriteOnly) || f.write(current) != current.size() || !f.flush())
            return failed(EIO, f.errorString());
    }
    {
        QSettings s(copy, QSettings::IniFormat);
        if (s.status() == QSettings::FormatError)
            return failed(EINVAL, path); // never replace a file we could not read
        for (const auto &[name, raw] : values) {
            QString key = findKey(s, name);
            if (key.isEmpty())
                key = name;
            s.setValue(key, raw);
        }
        s.sync();
        if (s.status() != QSettings::NoError)
            return failed(EIO, path);
    }
    QByteArray next;
    {
        QFile f(copy);
        if (!f.open(QIODevice::ReadOnly))
            return failed(EIO, f.errorString());
        next = f.readAll();
    }
    // QSettings takes a file as unchanged while its size and its time (to the
    // millisecond) are: two writes within one millisecond could leave another
    // program reading, or writing back, what it had read before. Every write
    // therefore moves the time forward.
    struct stat before {};
    const bool timed = existed && ::stat(QFile::encodeName(path).constData(), &before) == 0;
    const bool ok = sharedfile::replaceFile(path, sharedfile::Kind::Settings, [&](sharedfile::Replacement &r) {
        return r.write(next) && (!timed || r.moveTimePast(millis(before.st_mtim)));
    }, &why);
    if (!ok)
        return failed(errno ? errno : EIO, why);
    return 0;
}

int writeStored(const QString &name, const QString &raw)
{
    if (t_batch.depth > 0) {
        for (auto &[n, r] : t_batch.values)
            if (n.compare(name, Qt::CaseInsensitive) == 0) {
                r = raw;
                return 0;
            }
        t_batch.values.append({name, raw});
        return 0;
    }
    return writeValues({{name, raw}});
}
}

WriteBatch::WriteBatch() { ++t_batch.depth; }

WriteBatch::~WriteBatch() { (void)commit(); }

int WriteBatch::commit()
{
    if (m_done)
        return m_error;
    m_done = true;
    if (--t_batch.depth > 0 || t_batch.values.isEmpty())
        return m_error = 0;
    const Values values = std::exchange(t_batch.values, {});
    return m_error = writeValues(values);
}

QStringList WriteBatch::names()
{
    QStringList out;
    for (const auto &[name, raw] : t_batch.values)
        out << name;
    return out;
}

QString lastWriteFailure() { return t_lastWhy; }

QString machineSettingsPath()
{
    const QString env = qEnvironmentVariable("VESK_SETTINGS");
    if (!env.isEmpty())
        return env;
    return inScopeFolder(QSettings::SystemScope);
}

QString encodeText(const QString &text)
{
    return startsWithTypeTag(text) ? QStringLiteral("sz:") + text : text;
}

QString encodeNumber(qint32 number)
{
    return QStringLiteral("dword:%1").arg(static_cast<quint32>(number), 8, 16, QLatin1Char('0'));
}

StoredValue decode(const QString &raw)
{
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-f]{1,8})$"),
                                          QRegularExpression::CaseInsensitiveOption);
    StoredValue v;
    const auto m = dword.match(raw);
    if (m.hasMatch()) {
        v.type = ValueType::Number;
        v.number = static_cast<qint32>(m.captured(1).toUInt(nullptr, 16));
    } else if (raw.startsWith(QLatin1String("sz:"), Qt::CaseInsensitive)) {
        v.text = raw.mid(3);
    } else if (startsWithTypeTag(raw)) {
        v.type = ValueType::Other;
    } else {
        v.text = raw;
    }
    return v;
}

ReadStatus readValue(const QString &name, StoredValue &out, int *error)
{
    for (const auto &[n, raw] : t_batch.values)
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            out = decode(raw);
            if (error)
                *error = 0;
            return ReadStatus::Ok;
        }
    const QString path = machineSettingsPath();
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), R_OK) != 0) {
        if (error)
            *error = errno;
        return ReadStatus::NoFile;
    }
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) {
        if (error)
            *error = s.status() == QSettings::AccessError ? EACCES : EINVAL;
        return ReadStatus::NoFile;
    }
    const QString key = findKey(s, name);
    if (key.isEmpty()) {
        if (error)
            *error = ENOENT;
        return ReadStatus::NoValue;
    }
    const QVariant v = s.value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        out = decode(v.toString());
        break;
    case QMetaType::QStringList:
        // An unquoted hand-written value with commas comes back split.
        out = decode(v.toStringList().join(QStringLiteral(", ")));
        break;
    default:
        out = StoredValue{};
        out.type = ValueType::Other;
        break;
    }
    if (error)
        *error = 0;
    return ReadStatus::Ok;
}

int writeText(const QString &name, const QString &text)
{
    return writeStored(name, encodeText(text));
}

int writeNumber(const QString &name, qint32 number)
{
    return writeStored(name, encodeNumber(number));
}

int writeRaw(const QString &name, const QString &raw)
{
    return writeStored(name, raw);
}

QString userSettingsPath()
{
    const QString env = qEnvironmentVariable("VESK_USER_SETTINGS");
    if (!env.isEmpty())
        return env;
    return inScopeFolder(QSettings::UserScope);
}

std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(userSettingsPath(), QSettings::IniFormat);
}
}
