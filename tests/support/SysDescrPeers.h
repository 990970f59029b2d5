#pragma once
// Peers of the identity query for tests: answers as an agent gives them,
// stand-in agents on loopback addresses, and the system's SNMP agent inside
// a network namespace.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class QUdpSocket;

namespace vesk::test {

// A GetResponse datagram whose sysDescr.0 is descr (short length form).
QByteArray SysDescrAnswer(const QByteArray &descr);

// Agents on 127.0.0.x, all on one port: each answers every request with its
// description (none: silent), from its own address or another agent's, and
// counts the requests it got.
class LoopbackAgents : public QObject {
public:
    struct Agent {
        QByteArray descr;     // empty: silent
        QString answerFrom;   // another agent's address to answer from
        QStringList alsoFrom; // these agents answer too, with their own description (a broadcast)
        int requests = 0;
        QUdpSocket *socket = nullptr;
    };
    quint16 port = 0;
    QMap<QString, Agent> agents;

    bool add(const QString &addr, const QByteArray &descr = {});

private:
    void take(const QString &addr);
};

// The system's agent in the foreground, in the namespace of pid (0: this
// one), listening on listen ("a.b.c.d:161"), with its own description and
// read community; stopped with the object.
class NamespaceAgent {
public:
    NamespaceAgent() = default;
    ~NamespaceAgent();
    NamespaceAgent(const NamespaceAgent &) = delete;
    NamespaceAgent &operator=(const NamespaceAgent &) = delete;
    bool start(qint64 pid, const QString &listen, const QByteArray &descr, const QByteArray &community = "public");

private:
    QTemporaryDir m_dir;
    QProcess m_p;
};
}
