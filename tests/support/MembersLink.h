#pragma once
// A name in a folder other accounts can write (mode 0777, no sticky bit, so
// the kernel's own link protection does not step in) that is a link to a
// file of this account's: planted by another account (a member of the
// group, uid Member) or made by this account itself. A writer that follows
// a member's link there truncates this account's file; the file door's
// rule follows only this account's (or root's) own.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::test {

struct LinkInSharedFolder {
    static constexpr uid_t Member = 4242;
    QString link;   // the name the window is given
    QString target; // the file it points to
    // Empty when made, else what failed (a member's link needs root).
    QString make(const QString &base, bool members, const QByteArray &content)
    {
        if (members && ::geteuid() != 0)
            return QStringLiteral("a member's link needs root");
        const QString shared = base + QStringLiteral("/shared");
        const QString own = base + QStringLiteral("/own");
        if (!QDir().mkpath(shared) || !QDir().mkpath(own) || ::chmod(QFile::encodeName(shared).constData(), 0777) != 0
            || ::chmod(QFile::encodeName(own).constData(), 0700) != 0)
            return QStringLiteral("no folders");
        target = own + QStringLiteral("/precious.txt");
        link = shared + QStringLiteral("/out.txt");
        QFile f(target);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return QStringLiteral("no target");
        f.close();
        QFile::remove(link);
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
            return QStringLiteral("no link");
        if (members && ::lchown(QFile::encodeName(link).constData(), Member, Member) != 0)
            return QStringLiteral("the link not given to the member");
        return {};
    }
    bool stillALink() const
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(link).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

} // namespace vesk::test
