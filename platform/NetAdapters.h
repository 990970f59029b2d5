#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The machine's network interfaces with their hardware and IPv4 addresses.
namespace vesk::netif {

struct Address {
    quint32 addr = 0;   // network order
    quint32 mask = 0;   // network order
};

struct Adapter {
    int index = 0;
    QString name;
    QByteArray hwAddr;   // empty for the loopback and for links without one
    bool loopback = false;
    bool up = false;
    QList<Address> ipv4; // in the kernel's order, the primary address first
};

// The interfaces in index order; 0 or an errno value.
int list(QList<Adapter> &out);

// "a.b.c.d" of an address in network order.
QString dotted(quint32 addr);
}
