#pragma once
// A device's text-mode remote-control service for tests, on a loopback
// address in the test's own thread: it greets, sends whatever commands the
// test scripts (plain or under the session cipher once the console has
// chosen a key), and records what the console sends: the greeting answer,
// encryption answers, passwords, keys, mouse events and session choices.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

class FakeRemoteControl : public QObject {
    Q_OBJECT
public:
    struct Message {
        char letter = 0;    // 'E', 'P', 'K', 'M', 'A'; 0 for the greeting answer
        QByteArray payload; // the bytes after the letter (for 'P' without its NUL)
    };

    explicit FakeRemoteControl(quint8 chainStart, QObject *parent = nullptr);
    ~FakeRemoteControl() override;

    bool start();
    quint16 port() const;

    // Sent as soon as a console connects; empty: nothing (a silent device).
    QByteArray greeting = QByteArrayLiteral("SrvOrva");

    // Sends bytes to the console, under the cipher when it is on.
    void send(const QByteArray &bytes);
    // The same in pieces of `piece` bytes, `gapMs` apart, so that the console
    // reads them separately.
    void sendSplit(const QByteArray &bytes, int piece, int gapMs = 30);
    // Closes the connection.
    void hangUp();
    bool connected() const;

    // A device command: ESC, the letter, the payload.
    static QByteArray cmd(char letter, const QByteArray &payload = {});
    static QByteArray bytes(std::initializer_list<int> v);

    QList<Message> messages; // in order
    QByteArray received;     // every byte the console sent, decrypted
    int connections = 0;
    bool cipherOn() const { return m_cipherOn; }
    // The set-2 codes of every keys message, joined.
    QByteArray keyCodes() const;
    QList<Message> messagesOf(char letter) const;

private:
    void onConnection();
    void onData();
    void parse();
    QTcpServer *m_server;
    QPointer<QTcpSocket> m_socket;
    quint8 m_chainStart;
    bool m_cipherOn = false;
    quint8 m_key = 0, m_send = 0, m_receive = 0;
    QByteArray m_pending;
    bool m_greeted = false;
};
