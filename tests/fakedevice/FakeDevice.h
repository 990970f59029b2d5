#pragma once
// A small device for tests: it speaks the device side of the XML
// administration protocol (HTTP POST /scripts/ovadmin.cgi) on a loopback
// address, in a thread of its own, so that a client that blocks in its waits
// still gets answered. Every test scripts the answers per command name.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FakeDevice {
public:
    // One answer of the device.
    struct Reply {
        QString result = QStringLiteral("OK"); // Result text; empty: no Result element
        QString output;        // Output element's text, sent as given (already escaped); empty: none
        QString errorId;       // not empty: an ErrorId element instead of the Response
        QByteArray raw;        // not empty: these bytes are the whole answer, nothing else is sent
        bool noResponse = false; // no Response element at all
        bool chunked = false;  // chunked transfer encoding
        int chunkSize = 100;   // bytes per chunk when chunked
        int splitBytes = 0;    // not 0: sent in pieces of this many bytes, 20 ms apart
        int delayMs = 0;       // pause before answering
        bool held = false;     // answer only once release() is called
        bool drop = false;     // close the connection without an answer
        bool silent = false;   // read the request, then never answer (the connection stays open)
        int rebootMs = 0;      // after the answer: refuse connections and pings for this long
    };

    // One request the device received.
    struct Request {
        QString command;               // CmdName
        QList<QPair<QString, QString>> params; // element name (with attributes) and text, in order
        QString document;              // the XML document
        QByteArray head;               // request line and headers
        bool chunked = false;          // sent with chunked transfer coding
        QString param(const QString &name) const; // first parameter whose name starts with name
    };

    explicit FakeDevice(const QString &mac = QStringLiteral("02:5E:71:0B:12:34"),
                        const QString &address = QStringLiteral("127.0.0.1"), quint16 port = 0);
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    bool start();
    void stop();
    // Starts the devices that do not listen yet on the one port all of them
    // share (the XML port is one setting for all devices). When another
    // program holds that port on one of their addresses, every device moves
    // to a port that is free on all of them: call it before any request.
    // False when no such port was found.
    static bool startOnOnePort(const std::vector<FakeDevice *> &devices);
    QString address() const { return m_address; }
    quint16 port() const { return m_port; }

    // Sender fields of every answer.
    void setSender(const QString &mac, const QString &version, const QString &name = {},
                   const QString &comment = {}, const QString &fqdn = {});

    // The answer to every request of this command (until replaced).
    void setReply(const QString &command, const Reply &reply);
    // One-time answers, used in order before the command's standing answer.
    void queueReply(const QString &command, const Reply &reply);
    // The default answers: "OK"; ov_version gives the version; setup_get the set-up.
    void setSetup(const QString &setupText);

    QList<Request> requests() const;
    QStringList commands() const;
    int connections() const { return m_connections.load(); }
    void clearRequests();

    // Lets the answers held back (Reply::held) go, now and from now on.
    void release() { m_released = true; }

    // Not answering (connections refused, no pings) for ms.
    void rebootFor(int ms);
    // Stops answering pings and connections until setAlive(true).
    void setAlive(bool on);
    bool alive() const;

    // Escapes a text the way the device does in its Output element.
    static QString escape(const QString &text);

private:
    void loop();
    bool openListener();
    void closeListener();
    void serve(int fd);
    Reply replyFor(const Request &req);
    QByteArray answerBytes(const Reply &r, const Request &req);

    QString m_address;
    quint16 m_port;
    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_downUntil{0}; // monotonic ms
    std::atomic<bool> m_forcedDown{false};
    std::atomic<bool> m_released{false};

    mutable std::mutex m_mutex;
    QString m_mac, m_version = QStringLiteral("QJ42-1.2.3"), m_name, m_comment, m_fqdn;
    QString m_setup;
    QMap<QString, Reply> m_replies;
    QMap<QString, QList<Reply>> m_queued;
    QList<Request> m_requests;
};
