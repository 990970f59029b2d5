#pragma once
// A device booting in auto-configuration mode, for tests of the service: it
// connects from a 127.0.0.x address of its own, sends its request, then
// answers each command the service posts on the same connection (setup_get,
// setup_send, ov_download pieces, ov_object, ov_version) as a test scripts it.
// Blocking sockets on the caller's thread: run many on threads of their own.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class FakeAutoConfDevice {
public:
    struct Reply {
        QString result = QStringLiteral("OK");
        QString output;        // Output text, already in transport form
        int delayMs = 0;       // pause before answering
        bool silent = false;   // never answer (the connection stays open until the service ends it)
        bool drop = false;     // close the connection instead of answering
    };
    struct Command {
        QString name;          // CmdName
        QByteArray document;   // the XML document as received
        QByteArray head;       // the HTTP header block
        QByteArray raw;        // everything of the command as it came, framing included
        QString param(const QString &name) const; // text of the first element of that name
        bool has(const QString &name) const;
    };

    QString mac = QStringLiteral("02:5E:71:0B:00:2A");
    QString version = QStringLiteral("QJ42-1.2/3.06.12");
    QString name = QStringLiteral("T1");
    QString fqdn;
    QString comment;
    bool dhcp = true;
    int request = -1;          // -1: no Request element
    QString factory;           // empty: no FactorySettings element
    QString answerMac;         // not empty: the answers carry this MAC instead of mac
    QString sourceAddress = QStringLiteral("127.0.0.1");
    // The whole request, instead of the one built from the fields above.
    QByteArray rawRequest;
    bool sendNothing = false;  // connect and stay silent
    int requestPieceMs = 0;    // not 0: the request goes in pieces, this far apart
    int requestPieceBytes = 1; // the size of those pieces

    // The answer to each command by name; a name without one gets "OK".
    QMap<QString, QList<Reply>> replies;
    // setup_get's Output by default: a short set-up in transport form.
    QString setupGetOutput = QStringLiteral("BEGIN_OV_SETUP V1.1<BR>ethernet_ipaddr=10.0.0.9<BR>END_OV_SETUP<BR>");

    // Runs the whole exchange against host:port until the service closes the
    // connection (or timeoutMs passes). False when it could not connect.
    bool run(const QString &host, quint16 port, int timeoutMs = 60000);

    QList<Command> commands;      // what the service sent, in order
    // The names of those commands, each once, in the order first sent.
    QStringList commandNames() const;
    std::atomic<int> commandCount{0}; // the same count, readable from another thread
    qint64 connectedAtMs = 0;     // steady-clock times, for the benchmark
    qint64 firstCommandAtMs = -1;
    qint64 endedAtMs = 0;
    bool closedByService = false;

    // The request document built from the fields.
    QByteArray buildRequest() const;
    static qint64 nowMs();
};
