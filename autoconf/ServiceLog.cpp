#include "ServiceLog.h"

#include "TextCodec.h"
#include "mTransaction.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ServiceLog {

QString FormatTimestamp(const QDateTime &local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::asprintf("%.2d/%.2d/%.4d-%.2d:%.2d:%.2d", d.day(), d.month(), d.year(), t.hour(), t.minute(),
                             t.second());
}

Log::Log() : m_clock([] { return QDateTime::currentDateTime(); }) {}
Log::~Log() { close(); }

bool Log::open(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
    return m_file != nullptr;
}

void Log::close()
{
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool Log::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

void Log::setClock(Clock clock) { m_clock = std::move(clock); }
QDateTime Log::now() const { return m_clock(); }

void Log::line(const QString &text, bool cut)
{
    const QString l = FormatTimestamp(now()) + QStringLiteral(" - ") + text;
    write(cut ? l.left(399) : l);
}
void Log::raw(const QString &text) { write(text); }

void Log::write(const QString &text)
{
    QByteArray bytes = vesk::codec::toAnsi(text);
    bytes.replace("\r\n", "\n").replace("\n", "\r\n");
    std::lock_guard lock(m_mutex);
    if (!m_file)
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_file);
    std::fflush(m_file);
}

QString RecordLine(const Record &r)
{
    auto clean = [](QString s, bool commas) {
        s.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        if (!commas)
            s.remove(QLatin1Char(','));
        return s;
    };
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(clean(r.Mac, false), clean(r.Address, false), QString::number(r.Dhcp), clean(r.Name, false),
             clean(r.Version, false), clean(r.Comment, true));
}

void RecordTransaction(Log &log, const QString &path, const Record &r)
{
    if (path.isEmpty())
        return;
    mTransaction::FileLock lock(path);
    QFile f(path);
    bool create = !f.exists() || f.size() == 0; // an empty file counts as new
    bool lineOpen = false;
    if (!create) {
        if (!f.open(QIODevice::ReadOnly)) {
            log.line(QStringLiteral("Can't open Transaction File (err: %1)\n").arg(errno, 0, 16));
            return;
        }
        const QByteArray start = f.read(200);
        // A file whose last line has no line end (edited by hand) would glue
        // the record onto that line.
        char last = '\n';
        if (f.seek(f.size() - 1))
            f.getChar(&last);
        lineOpen = last != '\r' && last != '\n';
        f.close();
        if (!mTransaction::StartsWithHeader(start)) {
            log.line(QStringLiteral("%1 is not a Transaction file \n").arg(path));
            return;
        }
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (create)
            log.line(QStringLiteral("Can't create the Transaction file (%1)\n").arg(path));
        else
            log.line(QStringLiteral("Can't open Transaction File (err: %1)\n").arg(errno, 0, 16));
        return;
    }
    QByteArray out;
    if (create) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            log.line(QStringLiteral("Can't create the Transaction file (%1)\n").arg(path));
            return;
        }
        out = vesk::codec::toAnsi(mTransaction::Header) + "\r\n";
    }
    if (lineOpen)
        out += "\r\n";
    out += vesk::codec::toAnsi(RecordLine(r)) + "\r\n";
    // One write: a record never reaches the file in pieces.
    const bool ok = ::write(fd, out.constData(), size_t(out.size())) == out.size();
    ::close(fd);
    if (!ok) {
        log.line(QStringLiteral("Can't open Transaction File (err: %1)\n").arg(errno, 0, 16));
        return;
    }
    log.line(QStringLiteral("%1 - recorded in the transaction file\n").arg(r.Mac));
}

QString ArchiveSetupPath(const QString &folder, const QString &mac)
{
    QString m = mac.left(19);
    m.replace(QLatin1Char(':'), QLatin1Char('-'));
    QString dir = folder;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + m + QStringLiteral(".txt");
}

} // namespace ServiceLog
