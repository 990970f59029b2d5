#pragma once
#include <QList>
#include <QString>
#include <array>

#include "NetAdapters.h"

namespace mCmdRSH {
class RshListener;
}

// What the console's start-up settles besides the settings: its own address
// and the tables it fills for the dialogs.

namespace mVariable {
// Window titles of the command dialog by command mode 0..11.
extern std::array<QString, 12> CommandTitles;
}

// The console's listener for the devices' RSH back-connections: opened at
// start-up, closed at exit, and the listener of every run the console makes.
mCmdRSH::RshListener &ConsoleRshListener();

// Font size in points of the terminal window for TelnetFont 0, 1 and 2.
extern std::array<int, 3> TelnetFontSizes;
// While 1, the add-object dialog offers its extended object types.
extern int ExtendedObjectTypes;

namespace ConsoleAddress {
// True for an address of 127.0.0.0/8 (a name mapped to the loopback, as
// Debian maps the host name to 127.0.1.1) and for 0.0.0.0.
bool IsLoopback(const QString &dotted);
// The console's own address from its interfaces: the first address of the
// interface of the default route when it is up, else of the first interface
// that is up, not the loopback and has an IPv4 address; "" when none.
QString FromInterfaces(const QList<vesk::netif::Adapter> &adapters, int defaultRouteIndex);
// The interface index of the IPv4 default route, -1 when there is none.
int DefaultRouteInterface();
// The address the host name stands for: resolved, unless that is empty or a
// loopback address, in which case the interfaces' address (or resolved when
// there is none either).
QString Settle(const QString &resolved);
}
