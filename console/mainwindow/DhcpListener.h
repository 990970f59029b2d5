#pragma once
#include <QByteArray>
#include <QString>

class frmMain;
class QUdpSocket;

// The arrival side of the main window's DHCP listener (sckDHCP, UDP 67): every
// DISCOVER of a device of the maker that the inventory does not hold yet adds
// that device, without address, under the root. It only reads; it never answers.
namespace DhcpListener {

// Connects the arrival event of the window's sckDHCP once (later calls do
// nothing); datagrams already waiting are handled too. The bind and close
// stay with the window.
void Attach(frmMain *main);

// Binds the listener on address:port (an empty address: every local one)
// when the settings turn it on; a failed bind is told with a warning box,
// once for each value of the setting (a refused privilege says so).
// A listener still bound keeps working.
void Bind(QUdpSocket &socket, const QString &address, int port);

// Handles one datagram; the key of the added device, "" when it was dropped.
QString HandleDatagram(frmMain &main, const QByteArray &datagram);

} // namespace DhcpListener
