#include "DhcpListener.h"

#include "DhcpPacket.h"
#include "frmMain.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>

namespace DhcpListener {

namespace {
const char *kAttached = "veskDhcpListenerAttached";
// Datagrams handled per arrival event, so that a flood cannot hold the window.
constexpr int kMaxPerEvent = 64;
}

QString HandleDatagram(frmMain &main, const QByteArray &datagram)
{
    const auto a = DhcpPacket::Parse(datagram);
    if (!a)
        return {};
    if (!main.inventory().FindDeviceByMAC(a->Mac).isEmpty())
        return {};
    // A full table refuses the device with a box; announcements are outside
    // input and must not raise one box per datagram.
    if (main.inventory().NextNodeId() >= Inventory::DeviceTableSize)
        return {};
    return main.AddDevice(Inventory::RootKey, a->Name, QString(), a->Mac, QString(), QString());
}

void Attach(frmMain *main)
{
    if (!main || !main->sckDHCP())
        return;
    QUdpSocket *sock = main->sckDHCP();
    if (sock->property(kAttached).toBool())
        return;
    sock->setProperty(kAttached, true);
    auto drain = std::make_shared<std::function<void()>>();
    *drain = [main, sock, weak = std::weak_ptr<std::function<void()>>(drain)] {
        // A listener that is off holds no socket to ask.
        if (sock->state() != QAbstractSocket::BoundState)
            return;
        for (int i = 0; i < kMaxPerEvent && sock->hasPendingDatagrams(); ++i) {
            const QNetworkDatagram d = sock->receiveDatagram(65536);
            HandleDatagram(*main, d.data());
        }
        // The rest in a later turn of the event loop.
        if (sock->hasPendingDatagrams())
            if (auto again = weak.lock())
                QTimer::singleShot(0, sock, [again] { (*again)(); });
    };
    QObject::connect(sock, &QUdpSocket::readyRead, main, [drain] { (*drain)(); });
    // Datagrams that came while nobody listened had their arrival event
    // already, and the socket tells of no more until they are read.
    if (sock->state() == QAbstractSocket::BoundState && sock->hasPendingDatagrams())
        QTimer::singleShot(0, sock, [drain] { (*drain)(); });
}

} // namespace DhcpListener
