// Every form of opening, making, changing or removing a file by its path the
// door's check must see, one function each (named after what it plants), and
// beside them what opens nothing by a path.
#include "Inline.h"
#include "../platform/SharedFile.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QLibrary>
#include <QLocalServer>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QPluginLoader>
#include <QPrinter>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/mount.h>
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
// A lambda the compiler keeps as a function of its own.
bool lambdaNotInlined(const QString &p)
{
    const auto opened = [&p]() __attribute__((noinline)) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly);
    };
    return opened();
}
int headerInline(const char *p) { return inlineRemove(p); }
int viaDoorHeader(const char *p) { return doorHeaderOpen(p); }

// A program run, or an open added to the one started: the program opens
// what it is told, by its path, unjudged.
int execveRun(const char *p, char *const argv[], char *const envp[]) { return execve(p, argv, envp); }
int execlRun(const char *p) { return execl(p, p, static_cast<char *>(nullptr)); }
int execvpRun(const char *p, char *const argv[]) { return execvp(p, argv); }
int spawnRun(pid_t *pid, const char *p, char *const argv[]) { return posix_spawn(pid, p, nullptr, nullptr, argv, environ); }
int spawnAddOpen(posix_spawn_file_actions_t *fa, const char *p)
{
    return posix_spawn_file_actions_addopen(fa, 1, p, O_WRONLY, 0);
}
int shellRun(const char *p) { return system(p); }
FILE *pipeRun(const char *p) { return popen(p, "r"); }
bool processStart(QProcess &proc, const QString &p)
{
    proc.start(p, {});
    return proc.waitForStarted();
}
bool processSetProgram(QProcess &proc, const QString &p)
{
    proc.setProgram(p);
    return proc.startDetached();
}
bool processDetached(const QString &p) { return QProcess::startDetached(p, {}); }
bool desktopOpen(const QString &p) { return QDesktopServices::openUrl(QUrl::fromLocalFile(p)); }

// The loader, the mounts, and a system call the code makes itself.
void *loaderSymbol(const char *name) { return dlsym(RTLD_DEFAULT, name); }
int mountRun(const char *what, const char *where) { return mount(what, where, "tmpfs", 0, nullptr); }
long inlineSyscall(long n)
{
    long r;
#if defined(__x86_64__)
    asm volatile("syscall" : "=a"(r) : "a"(n) : "rcx", "r11", "memory");
#elif defined(__aarch64__)
    register long x8 asm("x8") = n, x0 asm("x0");
    asm volatile("svc #0" : "=r"(x0) : "r"(x8) : "memory");
    r = x0;
#else
#error "a system call instruction for this machine"
#endif
    return r;
}
// A pointer taken to a call is a reference to it like a call.
int pointerTaken(const char *p)
{
    int (*volatile f)(const char *, int, ...) = &::open;
    return f(p, O_RDONLY);
}

// Qt's calls that open a file by its path inside the library.
int addFont(const QString &p) { return QFontDatabase::addApplicationFont(p); }
QString mimeOfFile(const QString &p) { return QMimeDatabase().mimeTypeForFile(p).name(); }
qsizetype certFromPath(const QString &p) { return QSslCertificate::fromPath(p).size(); }
QNetworkReply *fileUrl(QNetworkAccessManager &nam, const QString &p)
{
    return nam.get(QNetworkRequest(QUrl::fromLocalFile(p)));
}
void browserSource(QTextBrowser &b, const QString &p) { b.setSource(QUrl::fromLocalFile(p)); }

// A second call on one line is a second call; one call the compiler copies
// (a template made twice) is one.
int twoOnOneLine(const char *p) { return open(p, O_RDONLY) + open(p, O_WRONLY); }
template <int Mode> int openMode(const char *p) { return open(p, Mode); }
int copiesCountOnce(const char *p) { return openMode<O_RDONLY>(p) + openMode<O_WRONLY>(p); }

// None of these opens anything by a path.
bool noneByPath(int fd, const QPixmap &pm, const QString &p)
{
    QImage drawn(16, 16, QImage::Format_ARGB32);
    QIcon icon(pm);
    QFile f;
    const bool open = f.open(fd, QIODevice::ReadOnly);
    return !drawn.isNull() && !icon.isNull() && open && QFile::exists(p);
}
