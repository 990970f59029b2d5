#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class QUdpSocket;

// The BOOTP answer of the repair window: one request from one device,
// answered by one 300-byte reply that names its address, the TFTP server and
// the boot file.
namespace BootpServerProtocol {

constexpr int ReplySize = 300;
// The fixed part of a BOOTP message (without its vendor area); anything
// shorter is not a request.
constexpr int MinRequestSize = 236;
constexpr int SnameSize = 64;
constexpr int FileSize = 128;

struct Request {
    bool valid = false;  // op 1, Ethernet, 6-byte address, long enough, MAC not zero
    QString relay;       // giaddr, dotted
    QString mac;         // chaddr, upper-case colon text
};
Request ParseRequest(const QByteArray &datagram);

// A device address typed by the user: four decimal numbers 0-255, leading
// zeros allowed and read as decimal (as the inventory writes them).
std::optional<quint32> ParseAddress(const QString &text); // host order

struct ReplyFields {
    quint32 yiaddr = 0;      // host order
    quint32 siaddr = 0;
    QString serverName;      // sname: the console's address text
    QByteArray bootFile;     // file
    std::optional<quint32> router;
};
// The reply to a valid request (at least MinRequestSize bytes).
QByteArray BuildReply(const QByteArray &request, const ReplyFields &f);

// The run-button rule of the window.
struct Inputs {
    int choice = -1;       // -1 none, 0 serial number, 1 MAC address
    QString serial, mac, ip, bootFile, tftpIP, routerIP;
    bool nativeTftp = true;
};
bool CanStart(const Inputs &in);

// The window's server socket: UDP on all addresses (a socket bound to one
// address does not see broadcasts on Linux); port 67 but for tests.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(QObject *parent = nullptr);
    ~Listener() override;
    // errorCode: errno-like code of a failed bind.
    bool open(quint16 port, int &errorCode);
    void close();
    bool isOpen() const;
    // Sends from hostIP (which picks the interface of a broadcast) to
    // address:port.
    bool send(const QByteArray &reply, const QString &hostIP, const QString &address, quint16 port);
signals:
    // One datagram: its bytes and the UDP port it came from.
    void datagram(const QByteArray &bytes, quint16 fromPort);
private:
    QUdpSocket *m_socket = nullptr;
};
}
