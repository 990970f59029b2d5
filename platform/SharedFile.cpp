#include "SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::sharedfile {

mode_t modeOf(Kind kind)
{
    switch (kind) {
    case Kind::Settings:
        return 0664;
    case Kind::Database:
    case Kind::Transaction:
        return 0660;
    case Kind::Environment:
    case Kind::SetupArchive:
    case Kind::MachineKey:
        return 0640;
    case Kind::Folder:
        return S_ISGID | 0775;
    }
    return 0640;
}

bool applyMode(int fd, Kind kind)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return ::fchmod(fd, modeOf(kind)) == 0;
}

bool applyMode(QFileDevice &file, Kind kind)
{
    return applyMode(file.handle(), kind);
}

bool applyMode(const QString &path, Kind kind)
{
    return ::chmod(QFile::encodeName(path).constData(), modeOf(kind)) == 0;
}

bool makeFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    for (QString p = clean; !p.isEmpty() && !QFileInfo::exists(p); p = QFileInfo(p).path()) {
        missing.prepend(p);
        if (p == QFileInfo(p).path())
            break;
    }
    for (const QString &p : missing) {
        const QByteArray name = QFile::encodeName(p);
        if (::mkdir(name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue; // made meanwhile by someone else: theirs
            return false;
        }
        // A folder made where no set-group-ID parent hands down the group
        // (the data folder below /var/lib) still belongs to the group;
        // inside a shared folder this changes nothing.
        if (const group *g = ::getgrnam("vesk"))
            (void)::chown(name.constData(), uid_t(-1), g->gr_gid);
        // The mode is set apart: mkdir's is cut by the umask, and the
        // set-group-ID bit is not the caller's to ask there.
        if (::chmod(name.constData(), modeOf(Kind::Folder)) != 0)
            return false;
    }
    if (!QFileInfo(clean).isDir()) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int openLockFile(const QString &path, Kind kind)
{
    const QByteArray p = QFile::encodeName(path);
    int fd = ::open(p.constData(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT) {
        fd = ::open(p.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, modeOf(kind));
        if (fd >= 0) {
            (void)applyMode(fd, kind); // the umask took bits away
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Another program created it meanwhile.
        fd = ::open(p.constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS)
        return -1;
    return ::open(p.constData(), O_RDONLY | O_CLOEXEC);
}

bool canSaveBeside(const QString &path, QString *why)
{
    QString folder = QFileInfo(path).absolutePath();
    const QByteArray f = QFile::encodeName(folder);
    if (::access(f.constData(), W_OK | X_OK) == 0)
        return true;
    const int err = errno;
    if (why)
        *why = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(err)));
    errno = err;
    return false;
}
}
