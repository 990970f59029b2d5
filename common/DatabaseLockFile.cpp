#include "DatabaseLockFile.h"
#include "Paths.h"

#include "Inventory.h"
#include "Prompt.h"
#include "Pump.h"
#include "SharedFile.h"
#include "TextCodec.h"
#include "mTranslate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString LockFilePath;

namespace DatabaseLockFile {

namespace {

bool s_taken = false;
QString s_holder; // the holder line this console wrote

// The failure the lock file's text gives when its second line is missing.
constexpr int kEndOfFile = 62;
const char *const kEndOfFileText = "Input past end of file";

// How long a console waits for another one to finish its check and rewrite.
constexpr int kLockWaitMs = 5000;

struct Failure {
    int number = 0;
    QString description;
};

Failure fromErrno(int err) { return {err, QString::fromLocal8Bit(std::strerror(err))}; }

class LockedFile {
public:
    ~LockedFile()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }

    // Opens the lock file (creating it when absent and create is set), never
    // through a link another account planted, and takes the operating-system
    // lock on it, waiting in short rounds.
    bool open(const QString &path, bool create, Failure &failure, bool &absent)
    {
        absent = false;
        m_path = path;
        vesk::sharedfile::LockOpening how;
        how.create = create;
        m_fd = vesk::sharedfile::openLockFile(path, vesk::sharedfile::Kind::Database, how);
        if (m_fd < 0) {
            const int err = errno;
            absent = err == ENOENT && !create;
            failure = fromErrno(err);
            // A refused link (named, with what became of the save) or a
            // lease another program holds on the lock: the reason, as given.
            if ((err == ELOOP || err == EWOULDBLOCK || err == EAGAIN) && !how.why.isEmpty())
                failure.description = how.why;
            return false;
        }
        // A share we may only read: the lock can still be respected, and
        // taking a free one fails for the reason kept here.
        m_writeErr = how.writeError;
        m_throughLink = how.throughLink;
        QElapsedTimer waited;
        waited.start();
        // The wait is the caller's: its window's (a close ends it), or the
        // process's at start-up and exit.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > kLockWaitMs) {
                failure = fromErrno(errno == EINTR ? EWOULDBLOCK : errno);
                return false;
            }
            if (!vesk::pauseFor(20)) {
                failure = fromErrno(ECANCELED);
                return false;
            }
        }
        return true;
    }

    bool readAll(QByteArray &data, Failure &failure)
    {
        data.clear();
        char buf[4096];
        off_t at = 0;
        while (data.size() < (1 << 20)) {
            const ssize_t n = ::pread(m_fd, buf, sizeof buf, at);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = fromErrno(errno);
                return false;
            }
            if (n == 0)
                break;
            data.append(buf, n);
            at += n;
        }
        return true;
    }

    // Replaces the whole content in place: the file keeps its identity, on
    // which the other consoles' operating-system locks are taken.
    bool rewrite(const QByteArray &data, Failure &failure)
    {
        if (m_writeErr) {
            failure = fromErrno(m_writeErr);
            return false;
        }
        // Every console of the group rewrites it, whoever made it and under
        // whatever umask; only its owner (or root) may set the mode, and a
        // refusal leaves the mode it has. One reached through the
        // administrator's link keeps its own.
        // A file of more than one name is another file too (a hard link a
        // member made to one of root's): not emptied, not given our mode.
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || st.st_nlink != 1) {
            failure = st.st_nlink > 1 ? Failure{EMLINK, QStringLiteral("%1: the file has %2 names (hard links): it is not written in place")
                                                            .arg(m_path)
                                                            .arg(qulonglong(st.st_nlink))}
                                      : fromErrno(errno);
            return false;
        }
        if (!m_throughLink)
            (void)vesk::sharedfile::applyMode(m_fd, vesk::sharedfile::Kind::Database, m_path);
        if (::ftruncate(m_fd, 0) != 0) {
            failure = fromErrno(errno);
            return false;
        }
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pwrite(m_fd, data.constData() + done, size_t(data.size() - done), off_t(done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = fromErrno(errno);
                return false;
            }
            done += n;
        }
        if (::fsync(m_fd) != 0 && errno != EINVAL) {
            failure = fromErrno(errno);
            return false;
        }
        return true;
    }

private:
    QString m_path;
    int m_fd = -1;
    int m_writeErr = 0;
    bool m_throughLink = false;
};

// Lines end at CR LF, CR or LF. False when the text has fewer than two lines.
bool splitLines(const QByteArray &data, QByteArray &line1, QByteArray &line2)
{
    auto readLine = [&data](qsizetype &pos, QByteArray &line) {
        if (pos >= data.size())
            return false;
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        line = data.mid(pos, end - pos);
        if (end < data.size() && data[end] == '\r') {
            ++end;
            if (end < data.size() && data[end] == '\n')
                ++end;
        } else if (end < data.size()) {
            ++end; // LF
        }
        pos = end;
        return true;
    };
    qsizetype pos = 0;
    return readLine(pos, line1) && readLine(pos, line2);
}

QByteArray lockText(const QString &holder)
{
    return vesk::codec::toAnsi(Header + QStringLiteral("\r\n") + holder + QStringLiteral("\r\n"));
}

// The failure as the lock step words it, then the file and, when the account
// lacks the right, what to do.
void showFailure(const Failure &f)
{
    if (f.number == ECANCELED)
        return; // the window or the program is going: nothing to tell
    QString text = QStringLiteral("Lock File error ") + QString::number(f.number) + QStringLiteral(": ") + f.description
        + u'\n' + LockFilePath;
    if (f.number == EACCES || f.number == EPERM || f.number == EROFS)
        text += u'\n' + mTranslate::GetMessage(QStringLiteral("DB_LOCK_UNWRITABLE")).replace(QStringLiteral("%1"), vesk::paths::accountName());
    vesk::prompt::msgBox(text);
}

Outcome readOnly(Outcome o)
{
    Inventory::instance().setDatabaseReadOnly(true);
    return o;
}

} // namespace

QString HolderLine(const QString &hostName, const QString &hostAddress)
{
    const QString host = hostName.trimmed().isEmpty() ? QSysInfo::machineHostName() : hostName.trimmed();
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return host + QStringLiteral(" (") + hostAddress + QStringLiteral(") - ") +
           locale.toString(now.date(), QLocale::ShortFormat) + u' ' + locale.toString(now.time(), QLocale::LongFormat);
}

Outcome TakeLock(const QString &dbFile, int dbUseLock, const QString &hostName, const QString &hostAddress)
{
    LockFilePath = dbFile + QStringLiteral(".lock");
    Inventory::instance().setDatabaseReadOnly(false);
    s_taken = false;
    s_holder.clear();
    if (dbUseLock == 0)
        return Outcome::NotUsed;

    Failure failure;
    bool absent = false;
    QByteArray data, line1, line2;
    {
        LockedFile file;
        if (!file.open(LockFilePath, true, failure, absent) || !file.readAll(data, failure)) {
            // A wait ended by the window's close or the program's quit takes
            // nothing: as the lock box's Cancel.
            if (failure.number == ECANCELED)
                return readOnly(Outcome::Exit);
            showFailure(failure);
            return readOnly(Outcome::ReadOnlyError);
        }
        // An empty file is one just created, by this console or by another
        // that has not written it yet: nobody holds it.
        if (!data.isEmpty()) {
            if (!splitLines(data, line1, line2)) {
                showFailure({kEndOfFile, QString::fromLatin1(kEndOfFileText)});
                return readOnly(Outcome::ReadOnlyError);
            }
        }
        if (line2.isEmpty()) {
            const QString holder = HolderLine(hostName, hostAddress);
            if (!file.rewrite(lockText(holder), failure)) {
                showFailure(failure);
                return readOnly(Outcome::ReadOnlyError);
            }
            s_taken = true;
            // Keep the line as the file holds it: characters outside the code
            // page come back as "?", and the release compares what it reads.
            s_holder = vesk::codec::fromAnsi(vesk::codec::toAnsi(holder));
            return Outcome::Taken;
        }
    } // the operating-system lock is let go before the user is asked

    Inventory::instance().setDatabaseReadOnly(true);
    const QString text = mTranslate::GetMessage(QStringLiteral("MAIN_LOCK2")) + u'\n' + vesk::codec::fromAnsi(line2) +
                         QStringLiteral("\n\n") + mTranslate::GetMessage(QStringLiteral("MAIN_LOCK3")) + u'\n' +
                         mTranslate::GetMessage(QStringLiteral("MAIN_LOCK4"));
    const auto answer = vesk::prompt::msgBox(text, vesk::prompt::Buttons::OkCancel, vesk::prompt::Icon::Critical,
                                             mTranslate::GetMessage(QStringLiteral("MAIN_LOCK1")));
    return answer == vesk::prompt::Answer::Ok ? Outcome::ReadOnlyHeld : Outcome::Exit;
}

bool LockTaken() { return s_taken; }

bool ReleaseLock()
{
    if (!s_taken || LockFilePath.isEmpty())
        return false;
    s_taken = false;
    Failure failure;
    bool absent = false;
    LockedFile file;
    QByteArray data, line1, line2;
    if (!file.open(LockFilePath, false, failure, absent) || !file.readAll(data, failure)) {
        if (!absent) // removed by hand: there is nothing left to free
            showFailure(failure);
        return false;
    }
    // Someone broke the lock by hand and another console holds it now.
    if (!splitLines(data, line1, line2) || vesk::codec::fromAnsi(line2) != s_holder)
        return false;
    if (!file.rewrite(lockText(QString()), failure)) {
        showFailure(failure);
        return false;
    }
    return true;
}

} // namespace DatabaseLockFile
