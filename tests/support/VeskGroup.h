#pragma once
// Group vesk for a test, on a machine that has none: the test process moves
// into a mount namespace of its own (unshare -m; its further mounts, a small
// tmpfs for one, stay there too) and sees there an
// /etc/group with the group added, bind-mounted over the real one. Forked
// children share it; the machine's own file is left alone. Needs root.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vesk::test {

// The group's id (or the machine's own, when it has the group), or -1 with
// why set. folder holds the substitute file and must outlive the test.
inline gid_t privateVeskGroup(const QString &folder, gid_t wanted, QString *why)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = QStringLiteral("no mount namespace of the test's own");
        return gid_t(-1);
    }
    if (const group *g = ::getgrnam("vesk"))
        return g->gr_gid;
    QFile real(QStringLiteral("/etc/group"));
    QByteArray text = real.open(QIODevice::ReadOnly) ? real.readAll() : QByteArray();
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    text += "vesk:x:" + QByteArray::number(wanted) + ":\n";
    const QString path = folder + QStringLiteral("/group");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.flush()) {
        *why = path + QStringLiteral(": ") + f.errorString();
        return gid_t(-1);
    }
    f.close();
    (void)::chmod(QFile::encodeName(path).constData(), 0644);
    if (::mount(QFile::encodeName(path).constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
        *why = QStringLiteral("cannot bind a group file over /etc/group");
        return gid_t(-1);
    }
    const group *g = ::getgrnam("vesk");
    if (!g) {
        *why = QStringLiteral("group vesk not seen after the bind");
        return gid_t(-1);
    }
    return g->gr_gid;
}

}
