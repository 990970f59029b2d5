#include "HostLookup.h"
#include "IPv4Text.h"

#include <QtEndian>

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vesk::hostlookup {

Answer resolveIPv4(const QString &name, quint32 &addr)
{
    const QByteArray n = name.toLocal8Bit();
    if (n.isEmpty() || n.contains('\0'))
        return Answer::NoAnswer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(n.constData(), nullptr, &hints, &res) != 0 || !res)
        return Answer::NoAnswer;
    Answer a = Answer::NotIPv4;
    for (addrinfo *i = res; i; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addr && i->ai_addrlen >= sizeof(sockaddr_in)) {
            addr = reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr.s_addr;
            a = Answer::Found;
            break;
        }
    }
    ::freeaddrinfo(res);
    return a;
}

Answer resolveTarget(const QString &target, quint32 &addr)
{
    if (!ipv4::looksDotted(target))
        return resolveIPv4(target, addr);
    const auto value = ipv4::dottedValue(target);
    if (!value)
        return Answer::NotIPv4;
    addr = qToBigEndian(*value);
    return Answer::Found;
}

QString reverse(quint32 addr)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&sa), sizeof sa, host, sizeof host,
                      nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    host[sizeof host - 1] = '\0';
    return QString::fromLocal8Bit(host, qsizetype(::strnlen(host, 255)));
}
}
