#include "mTransaction.h"
#include <QHash>

#include "TextCodec.h"
#include "mOrvaDevice.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mTransaction {

namespace {
// Lines end at CR LF, at a lone LF or CR.
QList<QByteArray> splitLines(const QByteArray &data)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '\r' || c == '\n') {
            lines << data.mid(start, i - start);
            if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < data.size())
        lines << data.mid(start);
    return lines;
}
}

bool StartsWithHeader(const QByteArray &text)
{
    const QByteArray header = vesk::codec::toAnsi(Header);
    if (!text.startsWith(header))
        return false;
    return text.size() == header.size() || text.at(header.size()) == '\r' || text.at(header.size()) == '\n';
}

bool ParseRecord(const QString &line, bool useAlwaysIP, Row &row)
{
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return false;
    QStringList f = line.split(QLatin1Char(','));
    // The comment is everything after the fifth comma, its own commas kept.
    QString comment;
    if (f.size() > 5)
        comment = f.mid(5).join(QLatin1Char(','));
    while (f.size() < 5)
        f << QString();
    const QString mac = f.at(0);
    const QString ip = f.at(1);
    bool ok = false;
    const int dhcp = f.at(2).trimmed().toInt(&ok);
    const QString name = f.at(3);
    row.Mac = mac;
    row.Version = f.at(4);
    row.Comment = comment;
    if (useAlwaysIP || !ok || dhcp == 0 || name.isEmpty())
        row.Address = mOrvaDevice::NormalizeIP(ip, false);
    else
        row.Address = name; // a device that took its address by DHCP is reached by name
    row.Name = name.isEmpty() ? mOrvaDevice::DefaultDeviceName(mac) : name;
    return true;
}

bool HasHeader(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray line = f.readLine(4096);
    f.close();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return !line.isEmpty() && QString::fromLatin1(line) == Header;
}

ReadResult ReadFile(const QString &path, bool useAlwaysIP, QList<Row> &rows, QList<QByteArray> *records)
{
    rows.clear();
    if (records)
        records->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ReadResult::ReadError;
    const QByteArray data = f.readAll();
    f.close();
    const QList<QByteArray> lines = splitLines(data);
    if (!StartsWithHeader(data))
        return ReadResult::BadHeader;
    QHash<QString, qsizetype> rowOfMac; // a file of many devices must not cost a search per record
    for (qsizetype i = 1; i < lines.size(); ++i) {
        Row row;
        if (!ParseRecord(vesk::codec::fromAnsi(lines.at(i)), useAlwaysIP, row))
            continue;
        if (records)
            records->append(lines.at(i));
        const auto found = rowOfMac.constFind(row.Mac);
        if (found == rowOfMac.cend()) {
            rowOfMac.insert(row.Mac, rows.size());
            rows << row;
        } else {
            rows[*found] = row;
        }
    }
    return ReadResult::Ok;
}

bool RemoveImported(const QString &path, const QList<QByteArray> &records, QString *why, QString *note)
{
    auto failed = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (path.isEmpty())
        return true;
    FileLock lock(path);
    if (!lock.locked())
        return failed(lock.failure());
    QFile f(path);
    if (!f.exists())
        return true;
    QByteArray data;
    if (!f.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("%1: %2").arg(path, f.errorString()));
    data = f.readAll();
    f.close();
    QList<QByteArray> left = records;
    QList<QByteArray> kept;
    const QList<QByteArray> lines = splitLines(data);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        Row unused;
        if (!ParseRecord(vesk::codec::fromAnsi(line), false, unused))
            continue; // blank and comment lines go with the imported records
        const qsizetype at = left.indexOf(line);
        if (at >= 0)
            left.removeAt(at); // imported: one occurrence per record read
        else
            kept << line;
    }
    if (kept.isEmpty()) {
        if (!QFile::remove(path))
            return failed(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return true;
    }
    const QByteArray out =
        (lines.isEmpty() ? vesk::codec::toAnsi(Header) : lines.first()) + "\r\n" + kept.join("\r\n") + "\r\n";
    return vesk::sharedfile::replaceFile(path, out, vesk::sharedfile::Kind::Transaction, why, note);
}

FileLock::FileLock(const QString &path) : FileLock(path, std::function<bool()>()) {}

FileLock::FileLock(const QString &path, const std::function<bool()> &keepWaiting, const std::function<void()> &onWait)
{
    open(path);
    if (m_fd < 0)
        return;
    bool told = false;
    // Without a bound the wait is the lock's own.
    while (!attempt(!keepWaiting)) {
        if (!told && onWait) {
            told = true;
            onWait();
        }
        if (!keepWaiting()) {
            m_timedOut = true;
            m_error = ETIMEDOUT;
            return;
        }
        ::usleep(50000);
    }
}

FileLock::FileLock(const QString &path, NoWait)
{
    open(path);
    if (m_fd >= 0)
        attempt(false);
}

void FileLock::open(const QString &path)
{
    if (path.isEmpty())
        return;
    m_path = path + QStringLiteral(".lock");
    m_fd = vesk::sharedfile::openLockFile(m_path, vesk::sharedfile::Kind::Transaction);
    if (m_fd < 0)
        m_error = errno;
}

bool FileLock::attempt(bool block)
{
    int r = ::flock(m_fd, block ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR)
        r = ::flock(m_fd, block ? LOCK_EX : LOCK_EX | LOCK_NB);
    m_locked = r == 0;
    m_error = r == 0 ? 0 : errno;
    return m_error != EWOULDBLOCK;
}

bool FileLock::tryAgain()
{
    if (heldElsewhere())
        attempt(false);
    return locked();
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

QString FileLock::failure() const
{
    return QStringLiteral("Can't lock %1 (err %2)").arg(m_path).arg(m_error);
}

QString DeviceInfoFromSysDescr(const QByteArray &value)
{
    const QString text = vesk::codec::fromAnsi(value);
    if (text.left(SnmpPrefix.size()).toUpper() != SnmpPrefix)
        return {};
    return text;
}

} // namespace mTransaction
