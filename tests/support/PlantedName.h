#pragma once
// What a member of group vesk plants where root's programs read a name a
// group's content gives: at a name in a folder the group writes, or, for a
// device or root's own file, that path named directly (at an archive name,
// which the service alone chooses, only as the member's link to it).
#include "MemberLease.h"
#include "MemberPty.h"

#include <QFile>
#include <QString>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::test {

// What the member's leased file holds (a set-up any reader would take).
inline const QByteArray kLeasedContent = "BEGIN_OV_SETUP V1.1\r\nterm_comment_string=leased\r\nEND_OV_SETUP\r\n";

struct PlantedName {
    std::unique_ptr<MemberPty> pty;
    std::unique_ptr<MemberLease> lease;
    int sock = -1;
    PlantedName() = default;
    PlantedName(const PlantedName &) = delete;
    PlantedName &operator=(const PlantedName &) = delete;
    ~PlantedName()
    {
        if (sock >= 0)
            ::close(sock);
    }

    // Plants kind ("member's pseudo-terminal", "FIFO", "socket",
    // "/dev/null", "link to /dev/zero", "root-only file in a root-only
    // folder", "member's lease": the member's own file, which every account
    // may read, with a lease it holds on it; else the member's link to
    // secret) at at; named becomes what the group's content names. Empty
    // when planted, else what failed.
    QString plant(const QString &kind, const QString &at, bool archive, uid_t member, gid_t memberGroup, gid_t vesk,
                  const QString &secret, QString &named)
    {
        const QByteArray atName = QFile::encodeName(at);
        named = at;
        const auto memberLink = [&](const QString &target) {
            return ::symlink(QFile::encodeName(target).constData(), atName.constData()) == 0
                   && ::lchown(atName.constData(), member, vesk) == 0;
        };
        // A device or root's file: named directly, or the member's link at
        // an archive name.
        const auto nameOrLink = [&](const QString &target) {
            if (!archive) {
                named = target;
                return true;
            }
            return memberLink(target);
        };
        if (kind == QLatin1String("member's pseudo-terminal")) {
            pty = std::make_unique<MemberPty>(member, memberGroup);
            if (pty->slave.isEmpty())
                return QStringLiteral("no pseudo-terminal for the member");
            return nameOrLink(pty->slave) ? QString() : QStringLiteral("no link to the member's terminal");
        }
        if (kind == QLatin1String("member's lease")) {
            QFile f(at);
            if (!f.open(QIODevice::WriteOnly) || f.write(kLeasedContent) != kLeasedContent.size())
                return QStringLiteral("no file for the member");
            f.close();
            if (::chown(atName.constData(), member, vesk) != 0 || ::chmod(atName.constData(), 0664) != 0)
                return QStringLiteral("the file is not the member's");
            lease = std::make_unique<MemberLease>(at, member, memberGroup);
            return lease->why;
        }
        if (kind == QLatin1String("FIFO"))
            return ::mkfifo(atName.constData(), 0666) == 0 && ::lchown(atName.constData(), member, vesk) == 0
                       ? QString()
                       : QStringLiteral("no FIFO");
        if (kind == QLatin1String("socket")) {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (sock < 0 || size_t(atName.size()) >= sizeof addr.sun_path)
                return QStringLiteral("no socket");
            std::memcpy(addr.sun_path, atName.constData(), size_t(atName.size()));
            return ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? QString()
                                                                                        : QStringLiteral("no socket");
        }
        if (kind == QLatin1String("/dev/null"))
            return nameOrLink(QStringLiteral("/dev/null")) ? QString() : QStringLiteral("no link to /dev/null");
        if (kind == QLatin1String("link to /dev/zero")) {
            // Root's own link where a group names one: followed, the device refused.
            const bool made = archive ? memberLink(QStringLiteral("/dev/zero"))
                                      : ::symlink("/dev/zero", atName.constData()) == 0;
            return made ? QString() : QStringLiteral("no link to /dev/zero");
        }
        if (kind == QLatin1String("root-only file in a root-only folder"))
            return nameOrLink(secret) ? QString() : QStringLiteral("no link to root's file");
        return memberLink(secret) ? QString() : QStringLiteral("no member's link to root's file");
    }
};

} // namespace vesk::test
