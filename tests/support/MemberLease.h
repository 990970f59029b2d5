#pragma once
// A lease a member of the group holds on a file it owns, as any owner may
// (fcntl F_SETLEASE): an open by another program breaks it, and a blocking
// open waits the kernel's lease-break time (45 s by default) before it goes
// on. The member's process holds a write lease, which every open but an
// O_PATH handle breaks, and lets it be broken only by that time: it never
// gives it up itself. Needs root (to be the member).
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

struct MemberLease {
    pid_t pid = -1;
    int hold = -1; // closed: the member's process ends, and its lease with it
    QString why;   // empty once the lease is held

    // The member (uid, its group) takes the lease on path, which it owns.
    MemberLease(const QString &path, uid_t member, gid_t group)
    {
        int told[2], wait[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0) {
            why = QStringLiteral("no pipe");
            return;
        }
        const QByteArray name = QFile::encodeName(path);
        pid = ::fork();
        if (pid == 0) {
            ::close(told[0]);
            ::close(wait[1]);
            // The break's signal changes nothing here: the lease is held
            // until the kernel takes it away.
            ::signal(SIGIO, SIG_IGN);
            const char *failed = nullptr;
            int fd = -1;
            if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0
                || ::setresuid(member, member, member) != 0)
                failed = "cannot become the member";
            else if ((fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC)) < 0)
                failed = "the member cannot open its file";
            else if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
                failed = errno == EAGAIN ? "the file is open elsewhere: no lease" : "no lease on this file system";
            const char *answer = failed ? failed : "held";
            (void)!::write(told[1], answer, std::strlen(answer));
            ::close(told[1]);
            char c;
            (void)!::read(wait[0], &c, 1);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(wait[0]);
        hold = wait[1];
        char text[128] = {};
        const ssize_t n = ::read(told[0], text, sizeof text - 1);
        ::close(told[0]);
        const QString answer = QString::fromLatin1(text, n > 0 ? n : 0);
        if (answer != QLatin1String("held"))
            why = answer.isEmpty() ? QStringLiteral("the member's process ended") : answer;
    }
    MemberLease(const MemberLease &) = delete;
    MemberLease &operator=(const MemberLease &) = delete;
    ~MemberLease()
    {
        if (hold >= 0)
            ::close(hold);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    bool held() const { return why.isEmpty(); }
};

} // namespace vesk::test
