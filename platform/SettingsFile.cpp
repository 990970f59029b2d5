#include "SettingsFile.h"
#include "SharedFile.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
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
        fd_ = sharedfile::openLockFile(fi.absoluteFilePath() + QStringLiteral(".lck"), sharedfile::Kind::Settings);
        if (fd_ < 0) {
            error_ = errno;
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

private:
    int fd_ = -1;
    int error_ = 0;
};

qint64 millis(const struct timespec &t)
{
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int writeStored(const QString &name, const QString &raw)
{
    const QString path = machineSettingsPath();
    WriteLock lock(path);
    if (lock.error())
        return lock.error();
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    const bool existed = ::stat(native.constData(), &before) == 0;
    {
        QSettings s(path, QSettings::IniFormat);
        if (s.status() == QSettings::AccessError)
            return EACCES;
        if (s.status() == QSettings::FormatError)
            return EINVAL; // never replace a file we could not read
        QString key = findKey(s, name);
        if (key.isEmpty())
            key = name;
        s.setValue(key, raw);
        s.sync();
        if (s.status() != QSettings::NoError)
            return s.status() == QSettings::AccessError ? EACCES : EIO;
    }
    // Every program and every account reads this file and the operators of
    // the group save it; the secrets in it are stored hashed or protected. The
    // rewrite is a new file of this account, so its mode can always be set:
    // neither the umask nor the mode the old file had decides it.
    if (const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        sharedfile::applyMode(fd, sharedfile::Kind::Settings, path);
        ::close(fd);
    }
    // QSettings takes a file as unchanged while its size and its time (to the
    // millisecond) are: two writes within one millisecond could leave another
    // program reading, or writing back, what it had read before. Every write
    // therefore moves the time forward.
    struct stat after {};
    if (existed && ::stat(native.constData(), &after) == 0 && millis(after.st_mtim) <= millis(before.st_mtim)) {
        const qint64 next = millis(before.st_mtim) + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(next / 1000),
                                                           static_cast<long>(next % 1000) * 1000000L}};
        ::utimensat(AT_FDCWD, native.constData(), times, 0);
    }
    return 0;
}
}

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
