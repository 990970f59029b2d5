#include "DhcpListener.h"

#include "DhcpPacket.h"
#include "Prompt.h"
#include "Pump.h"
#include "Settings.h"
#include "mTranslate.h"
#include "frmMain.h"

#include <QHostAddress>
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
// The failed bind is told once for each value the setting takes: every
// dialog's close binds again, and the same box each time told nothing new.
int s_valueSeen = -1;
bool s_told = false;
}

void Bind(QUdpSocket &socket, const QString &address, int port)
{
    if (Settings.DHCPServer != s_valueSeen) {
        s_valueSeen = Settings.DHCPServer;
        s_told = false;
    }
    if (Settings.DHCPServer == 0)
        return;
    // A listener that is still bound (a dialog that left it alone) keeps
    // working; binding it again is no failure.
    if (socket.state() == QAbstractSocket::BoundState)
        return;
    const QHostAddress where = address.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(address);
    if (socket.bind(where, quint16(port), QAbstractSocket::DontShareAddress))
        return;
    const bool privilege = socket.error() == QAbstractSocket::SocketAccessError;
    socket.close();
    if (s_told)
        return;
    s_told = true;
    {
        // Outside any window: the process's own wait.
        vesk::WaitScope process{vesk::WaitScope::Process{}};
        vesk::pauseFor(1000);
    }
    const auto msg = [](const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); };
    // A port below 1024 refused to this account is no port in use.
    const QString why = privilege ? msg("DHCP_PRIVILEGE1").replace(QStringLiteral("%1"), QString::number(port))
                                        + QLatin1Char('\n') + msg("DHCP_PRIVILEGE2")
                                  : msg("DHCP_WARNING1") + QLatin1Char('\n') + msg("DHCP_WARNING2");
    vesk::prompt::msgBox(why + QLatin1Char('\n') + msg("DHCP_WARNING3"), vesk::prompt::Buttons::Ok,
                         vesk::prompt::Icon::Critical);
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
