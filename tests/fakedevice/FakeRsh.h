#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <thread>

// The device side of RSH: accepts the command connection, reads the port of
// the console's listener, connects back to it (the standard-error channel),
// reads the user names and the command line, then plays its script. It runs
// on a thread of its own, so the console's client can wait on the test's
// thread as it does in the program.
class FakeRsh {
public:
    struct Script {
        bool connectBack = true;
        // Connect back first from this other address (which the console must refuse).
        QByteArray strangerFrom;
        // Lines (raw bytes, with their own line ends) on the back-connection;
        // the first is sent before an upload is read, the rest after it.
        QList<QByteArray> backLines;
        // Output on the command connection, in pieces of outputChunk bytes
        // (0 = all at once), sent before the back-connection lines.
        QByteArray output;
        int outputChunk = 0;
        int pauseBetweenChunksMs = 0;
        // Read the command connection until the console closes it (set-up upload).
        bool readUpload = false;
        // Close the back-connection at the end (the command connection always closes).
        bool closeBack = true;
        // Keep the connections open this long after the script (silence),
        // unless the console closes the command connection first.
        int holdMs = 0;
    };

    // Listens on address:port (port 0 = any free port).
    explicit FakeRsh(const QByteArray &address = "127.0.0.1", quint16 port = 0);
    ~FakeRsh();

    quint16 port() const { return m_port; }
    bool listening() const { return m_listen >= 0; }

    // Serves one exchange with the script on the device's thread.
    void start(const Script &script);
    // Waits for the exchange to end (bounded).
    void wait();

    // What the console sent.
    QByteArray portText;     // digits before the first zero byte
    QByteArray userNames;    // "root\0root\0"
    QByteArray commandLine;  // up to its zero byte
    QByteArray upload;       // bytes of the set-up upload
    QList<int> uploadPieces; // sizes of the pieces as they arrived
    QList<qint64> uploadTimes; // ms since the command arrived
    bool strangerRefused = false;
    bool holdCutShort = false; // the console closed the command connection during the hold

private:
    void run(Script s);
    QByteArray m_address;
    quint16 m_port = 0;
    int m_listen = -1;
    std::thread m_thread;
};
