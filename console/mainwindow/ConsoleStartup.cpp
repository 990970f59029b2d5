/*
 * Settles which IPv4 address the console gives as its own and holds tables that other windows
 * read. Settle keeps a resolved address unless it is empty or loopback; otherwise it lists the
 * adapters, finds the default route's interface and lets FromInterfaces choose. The RSH listener
 * is one object for the whole process, made at the first call.
 */
#include "ConsoleStartup.h"
#include "mCmdRSH.h"

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <net/if.h>

// Filled by the start-up, read by the command windows.
namespace mVariable {
std::array<QString, 12> CommandTitles;
}
std::array<int, 3> TelnetFontSizes{8, 10, 12};
int ExtendedObjectTypes = 0;

namespace ConsoleAddress {
bool IsLoopback(const QString &dotted)
{
    QHostAddress a;
    if (!a.setAddress(dotted.trimmed()))
        return false;
    bool ok = false;
    const quint32 v = a.toIPv4Address(&ok);
    return ok && ((v >> 24) == 127 || v == 0);
}

QString FromInterfaces(const QList<vesk::netif::Adapter> &adapters, int defaultRouteIndex)
{
    auto usable = [](const vesk::netif::Adapter &a) { return a.up && !a.loopback && !a.ipv4.isEmpty(); };
    for (const auto &a : adapters)
        if (a.index == defaultRouteIndex && usable(a))
            return vesk::netif::dotted(a.ipv4.first().addr);
    for (const auto &a : adapters)
        if (usable(a))
            return vesk::netif::dotted(a.ipv4.first().addr);
    return {};
}

int DefaultRouteInterface()
{
    // Columns: Iface Destination Gateway Flags ... Mask; the default route
    // has destination and mask 0.
    QFile f(QStringLiteral("/proc/net/route"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Row 0 holds the column headings.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> c = lines.at(i).simplified().split(' ');
        // The size test comes first: the empty piece after the last newline has no column 7 to
        // read.
        if (c.size() < 8 || c.at(1) != "00000000" || c.at(7) != "00000000")
            continue;
        const unsigned idx = if_nametoindex(c.at(0).constData());
        if (idx)
            return int(idx);
    }
    return -1;
}

QString Settle(const QString &resolved)
{
    if (!resolved.isEmpty() && !IsLoopback(resolved))
        return resolved;
    QList<vesk::netif::Adapter> adapters;
    if (vesk::netif::list(adapters) != 0)
        return resolved;
    const QString own = FromInterfaces(adapters, DefaultRouteInterface());
    return own.isEmpty() ? resolved : own;
}
}

mCmdRSH::RshListener &ConsoleRshListener()
{
    static mCmdRSH::RshListener listener;
    return listener;
}
