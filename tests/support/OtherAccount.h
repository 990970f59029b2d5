#pragma once
// Runs a piece of a test as another account: a forked child that drops to
// the given uid and group (no account needs to exist for them), with the
// common umask. Needs root; the caller skips otherwise.
#include <QByteArray>
#include <QString>

#include <cerrno>
#include <functional>
#include <grp.h>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

// What fn returned in a forked child. setUp runs in the child first: a text
// it returns is the answer instead of fn's.
inline QString inChild(const std::function<QString()> &fn, const std::function<QString()> &setUp = {})
{
    int p[2];
    if (::pipe(p) != 0)
        return QStringLiteral("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return QStringLiteral("fork failed");
    }
    if (pid == 0) {
        ::close(p[0]);
        const QString refused = setUp ? setUp() : QString();
        const QByteArray out = (refused.isEmpty() ? fn() : refused).toUtf8();
        for (qsizetype done = 0; done < out.size();) {
            const ssize_t n = ::write(p[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::_exit(0);
    }
    ::close(p[1]);
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return QString::fromUtf8(out);
}

// What fn returned, or a text saying why it could not run. extraGroups are
// the account's further groups (an operator's membership of the shared group).
inline QString asAccount(uid_t uid, gid_t gid, const std::function<QString()> &fn,
                         const std::vector<gid_t> &extraGroups = {})
{
    return inChild(fn, [&] {
               std::vector<gid_t> groups{gid};
               groups.insert(groups.end(), extraGroups.begin(), extraGroups.end());
               if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0
                   || ::setresuid(uid, uid, uid) != 0)
                   return QStringLiteral("cannot change account");
               ::umask(022);
               return QString();
           });
}

}
