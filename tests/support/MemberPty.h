#pragma once
// A member's pseudo-terminal, as a member of the group would open one to name
// its slave where root's programs read, and the controlling terminal a
// process has (what such a slave must never become).
#include "TestFiles.h"

#include <QString>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

// The controlling terminal of this process (tty_nr of its /proc stat; this one's by default): 0 for none.
inline int controllingTerminal(pid_t pid = 0)
{
    const QByteArray stat = readFile(pid ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
    const qsizetype end = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    return fields.size() > 4 ? fields.at(4).toInt() : -1;
}

// A pseudo-terminal a member opened, as it would to plant its slave: the
// member's process keeps the master until this goes.
struct MemberPty {
    pid_t pid = -1;
    int hold = -1; // closed: the member's process ends
    QString slave;
    MemberPty(uid_t member, gid_t group)
    {
        int name[2], wait[2];
        // Kept from the programs the test starts: only this end's close ends the member.
        if (::pipe2(name, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(name[0]);
            ::close(wait[1]);
            char path[128] = {};
            int master = -1;
            if (::setgroups(1, &group) == 0 && ::setresgid(group, group, group) == 0
                && ::setresuid(member, member, member) == 0
                && (master = ::posix_openpt(O_RDWR | O_NOCTTY)) >= 0 && ::grantpt(master) == 0
                && ::unlockpt(master) == 0 && ::ptsname_r(master, path, sizeof path) == 0)
                (void)!::write(name[1], path, std::strlen(path));
            ::close(name[1]);
            char c;
            (void)!::read(wait[0], &c, 1);
            ::_exit(0);
        }
        ::close(name[1]);
        ::close(wait[0]);
        hold = wait[1];
        char path[128] = {};
        const ssize_t n = ::read(name[0], path, sizeof path - 1);
        ::close(name[0]);
        if (n > 0)
            slave = QString::fromLatin1(path, int(n));
    }
    ~MemberPty()
    {
        if (hold >= 0)
            ::close(hold);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

} // namespace vesk::test
