#pragma once
#include <QString>

// The address of the client of the console's own remote session, so that
// remote access is not offered to the device through which the user works.
namespace tse {

// The dotted IPv4 address of the session's client: the SSH client of the
// session (SSH_CONNECTION, else SSH_CLIENT); "" when there is none or when
// the client is not an IPv4 client.
QString GetClientAddress();

// The same from the text of such a variable ("client port server port").
QString ClientAddressFrom(const QString &sshVariable);

} // namespace tse
