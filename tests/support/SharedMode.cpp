#include "SharedMode.h"

#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::test {

int sharedModeAt(const QString &path, int kindMode)
{
    struct stat file {}, folder {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0
        || ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        return -1;
    const group *g = ::getgrnam("vesk");
    if (((folder.st_mode & S_ISGID) && folder.st_gid == file.st_gid)
        || (g && g->gr_gid == file.st_gid && g->gr_gid == folder.st_gid))
        return kindMode;
    if (!(kindMode & 020))
        kindMode &= ~040;
    return kindMode & ~020;
}

gid_t newFileGroupIn(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return gid_t(-1);
    if (st.st_mode & S_ISGID)
        return st.st_gid;
    const group *g = ::getgrnam("vesk");
    return g && st.st_gid == g->gr_gid ? g->gr_gid : ::getegid();
}

int lockModeAt(const QString &path)
{
    const int inGroup = sharedModeAt(path, 0660);
    return inGroup < 0 ? -1 : inGroup == 0660 ? 0660 : 0600;
}

}
