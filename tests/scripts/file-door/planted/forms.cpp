// Every form of opening, making, changing or removing a file by its path the
// door's check must see, one function each (named after what it plants), and
// beside them what opens nothing by a path.
#include "Inline.h"

#include <QDirIterator>
#include <QFile>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QLibrary>
#include <QLocalServer>
#include <QPixmap>
#include <QPluginLoader>
#include <QPrinter>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#define PLANTED_CREAT(p) ::creat((p), 0600)

int unqualifiedOpen(const char *p) { return open(p, O_RDONLY); }
int unqualifiedOpenat(int dir, const char *p) { return openat(dir, p, O_RDONLY); }
int unqualifiedUnlink(const char *p) { return unlink(p); }
int unqualifiedRename(const char *a, const char *b) { return rename(a, b); }
int largeOpen(const char *p) { return open64(p, O_RDONLY); }
long rawSyscall(const char *p) { return syscall(SYS_openat, AT_FDCWD, p, O_RDONLY); }
bool fsRemove(const std::filesystem::path &p) { return std::filesystem::remove(p); }
void fsRename(const std::filesystem::path &a, const std::filesystem::path &b) { std::filesystem::rename(a, b); }
bool fsCopyFile(const std::filesystem::path &a, const std::filesystem::path &b) { return std::filesystem::copy_file(a, b); }
void fsPermissions(const std::filesystem::path &p) { std::filesystem::permissions(p, std::filesystem::perms::all); }

namespace usingStd {
using namespace std;
bool streamAfterUsing(const string &p)
{
    ifstream in(p);
    return in.good();
}
}

bool wideStream(const char *p)
{
    std::wifstream in(p);
    return in.good();
}

int macroCreat(const char *p) { return PLANTED_CREAT(p); }

// A QFile given its path in one function and opened in another.
QFile *makeFile(const QString &p) { return new QFile(p); }
bool openMade(QFile *f) { return f->open(QIODevice::ReadOnly); }

// A QFile held as a member.
class Holder {
public:
    explicit Holder(const QString &p);
    bool start() { return m_file.open(QIODevice::ReadOnly); }

private:
    QFile m_file;
};
Holder::Holder(const QString &p) : m_file(p) { }

QImage imageFromVariable(const QString &s) { return QImage(s); }
QPixmap pixmapFromVariable(const QString &s) { return QPixmap(s); }
QIcon iconFromVariable(const QString &s) { return QIcon(s); }
bool imageSave(const QImage &i, const QString &p) { return i.save(p); }
bool imageWriter(const QImage &i, const QString &p)
{
    QImageWriter w(p);
    return w.write(i);
}
void printerFile(QPrinter &printer, const QString &p) { printer.setOutputFileName(p); }
bool temporaryDir(const QString &p)
{
    QTemporaryDir d(p);
    return d.isValid();
}
bool moveToTrash(const QString &p) { return QFile::moveToTrash(p); }
int makeTemp(char *p) { return mkstemp(p); }
char *makeTempDir(char *p) { return mkdtemp(p); }
bool listFolder(const char *p)
{
    DIR *d = opendir(p);
    return d && closedir(d) == 0;
}
int dirIterator(const QString &p)
{
    int n = 0;
    for (QDirIterator it(p); it.hasNext(); it.next())
        ++n;
    return n;
}
void watcher(QFileSystemWatcher &w, const QString &p) { w.addPath(p); }
bool localServer(QLocalServer &s, const QString &p) { return s.listen(p); }
int bindLocal(int fd, const char *p)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, p, sizeof sa.sun_path - 1);
    return bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}
int aclSetFile(const char *p, acl_t acl) { return acl_set_file(p, ACL_TYPE_ACCESS, acl); }
int setAttribute(const char *p) { return setxattr(p, "user.x", "1", 1, 0); }
int touchFile(const char *p) { return utimensat(AT_FDCWD, p, nullptr, 0); }
void *loadLibrary(const char *p) { return dlopen(p, RTLD_NOW); }
bool qLibrary(const QString &p)
{
    QLibrary l(p);
    return l.load();
}
bool pluginLoader(const QString &p)
{
    QPluginLoader l(p);
    return l.load();
}

// Older forms, kept seen.
bool saveFile(const QString &p)
{
    QSaveFile f(p);
    return f.open(QIODevice::WriteOnly) && f.commit();
}
QVariant settingsOnPath(const QString &p) { return QSettings(p, QSettings::IniFormat).value(QStringLiteral("x")); }
bool fileSetName(QFile &f, const QString &p)
{
    f.setFileName(p);
    return f.open(QIODevice::ReadOnly);
}
bool staticRemove(const QString &p) { return QFile::remove(p); }
bool openInLambda(const QString &p)
{
    const auto opened = [&p] {
        auto f = std::make_unique<QFile>(p);
        return f->open(QIODevice::ReadOnly);
    };
    return opened();
}
int headerInline(const char *p) { return inlineRemove(p); }

// None of these opens anything by a path.
bool noneByPath(int fd, const QPixmap &pm, const QString &p)
{
    QImage drawn(16, 16, QImage::Format_ARGB32);
    QIcon icon(pm);
    QFile f;
    const bool open = f.open(fd, QIODevice::ReadOnly);
    return !drawn.isNull() && !icon.isNull() && open && QFile::exists(p);
}
