#include "SnmpAgent.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QUdpSocket>

namespace vesk::test {

namespace {
QString program() { return QStandardPaths::findExecutable("snmpd", {"/usr/sbin", "/usr/bin"}); }

// A BER element with a short length (every part of the probe is short).
QByteArray ber(char tag, const QByteArray &value) { return char(tag) + QByteArray(1, char(value.size())) + value; }

QByteArray sysDescrRequest(const QByteArray &community)
{
    const QByteArray varBind = ber(0x30, ber(0x06, QByteArray::fromHex("2B06010201010100")) + ber(0x05, {}));
    const QByteArray pdu = ber(char(0xA0), ber(0x02, "\x2A") + ber(0x02, QByteArray(1, '\0'))
                                               + ber(0x02, QByteArray(1, '\0')) + ber(0x30, varBind));
    return ber(0x30, ber(0x02, QByteArray(1, '\0')) + ber(0x04, community) + pdu);
}
}

bool snmpAgentAnswers(const QHostAddress &address, quint16 port, const QByteArray &community, int timeoutMs,
                      const std::function<bool()> &alive)
{
    QUdpSocket s;
    if (!s.bind(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        return false;
    const QByteArray request = sysDescrRequest(community);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && (!alive || alive())) {
        s.writeDatagram(request, address, port);
        if (s.waitForReadyRead(250) || s.hasPendingDatagrams()) {
            QByteArray d(int(qMax<qint64>(s.pendingDatagramSize(), 0)), '\0');
            QHostAddress from;
            s.readDatagram(d.data(), d.size(), &from);
            if (from.isEqual(address, QHostAddress::TolerantConversion) && d.startsWith('\x30'))
                return true;
        }
    }
    return false;
}

bool SnmpAgent::installed() { return !program().isEmpty(); }

SnmpAgent::~SnmpAgent()
{
    if (m_agent.state() == QProcess::NotRunning)
        return;
    m_agent.terminate();
    if (!m_agent.waitForFinished(3000)) {
        m_agent.kill();
        m_agent.waitForFinished(3000);
    }
}

bool SnmpAgent::start(const QByteArray &config, const QByteArray &probeCommunity)
{
    const QString snmpd = program();
    if (snmpd.isEmpty() || !m_dir.isValid())
        return false;
    {
        QUdpSocket probe; // a free port on the loopback
        if (!probe.bind(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.localPort();
    }
    QFile conf(m_dir.filePath("snmpd.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(config) != config.size())
        return false;
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SNMP_PERSISTENT_DIR", m_dir.path());
    env.insert("SNMPCONFPATH", m_dir.path());
    m_agent.setProcessEnvironment(env);
    // Its start-up alone writes some 40 KB of notes: into a pipe nobody
    // reads during a test, a little more would stop the agent.
    m_agent.setProcessChannelMode(QProcess::MergedChannels);
    m_agent.setStandardOutputFile(m_dir.filePath(QStringLiteral("snmpd.log")));
    m_agent.start(snmpd, {"-f", "-Lo", "-C", "-c", conf.fileName(), "-p", m_dir.filePath("snmpd.pid"),
                          QStringLiteral("udp:127.0.0.1:%1").arg(m_port)});
    if (!m_agent.waitForStarted(30000))
        return false;
    // A request sent before the agent reads its port is lost: ready is when
    // it answers one. (Binding the port to see whether it is taken could
    // take it from the agent.)
    return snmpAgentAnswers(QHostAddress::LocalHost, m_port, probeCommunity, 30000, [this] { return running(); });
}
}
