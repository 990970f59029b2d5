#include "tse.h"

#include <QHostAddress>
#include <QStringList>

namespace tse {

QString ClientAddressFrom(const QString &sshVariable)
{
    const QStringList parts = sshVariable.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    QHostAddress address;
    if (!address.setAddress(parts.first()))
        return {};
    // Only an IPv4 client can be one of the devices; any other address would
    // give a text that matches an unrelated device.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok); // also an IPv4-mapped IPv6 address
    if (!ok)
        return {};
    return QHostAddress(v4).toString();
}

QString GetClientAddress()
{
    for (const char *name : {"SSH_CONNECTION", "SSH_CLIENT"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return ClientAddressFrom(value);
    }
    return {};
}

} // namespace tse
