#include "SysDescrPeers.h"
#include "SnmpAgent.h"

#include <QFile>
#include <QStandardPaths>
#include <QUdpSocket>

namespace vesk::test {

QByteArray SysDescrAnswer(const QByteArray &descr)
{
    return QByteArray::fromHex("3082003c02010004067075626c6963a220") + QByteArray(9, '\0')
           + QByteArray::fromHex("2B06010201010100") + char(0x04) + char(descr.size()) + descr;
}

bool LoopbackAgents::add(const QString &addr, const QByteArray &descr)
{
    auto *s = new QUdpSocket(this);
    if (!s->bind(QHostAddress(addr), port))
        return false;
    if (!port)
        port = s->localPort();
    Agent &a = agents[addr];
    a.descr = descr;
    a.socket = s;
    connect(s, &QUdpSocket::readyRead, this, [this, addr] { take(addr); });
    return true;
}

void LoopbackAgents::take(const QString &addr)
{
    Agent &a = agents[addr];
    while (a.socket->hasPendingDatagrams()) {
        QByteArray d(int(a.socket->pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        a.socket->readDatagram(d.data(), d.size(), &from, &fromPort);
        ++a.requests;
        QStringList senders = a.alsoFrom;
        if (!a.descr.isEmpty())
            senders.prepend(a.answerFrom.isEmpty() ? addr : a.answerFrom);
        for (const QString &name : senders) {
            const Agent &src = agents[name];
            src.socket->writeDatagram(SysDescrAnswer(src.descr.isEmpty() ? a.descr : src.descr), from, fromPort);
        }
    }
}

NamespaceAgent::~NamespaceAgent()
{
    if (m_p.state() == QProcess::NotRunning)
        return;
    m_p.terminate();
    if (!m_p.waitForFinished(3000)) {
        m_p.kill();
        m_p.waitForFinished(3000);
    }
}

bool NamespaceAgent::start(qint64 pid, const QString &listen, const QByteArray &descr, const QByteArray &community)
{
    const QString snmpd = QStandardPaths::findExecutable("snmpd", {"/usr/sbin", "/usr/bin"});
    if (snmpd.isEmpty() || !m_dir.isValid())
        return false;
    QFile conf(m_dir.filePath("snmpd.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write("rocommunity " + community + "\nsysDescr " + descr + "\n");
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SNMP_PERSISTENT_DIR", m_dir.path());
    env.insert("SNMPCONFPATH", m_dir.path());
    m_p.setProcessEnvironment(env);
    m_p.setProcessChannelMode(QProcess::MergedChannels);
    m_p.setStandardOutputFile(m_dir.filePath("snmpd.log")); // its notes would fill a pipe nobody reads
    QStringList args{"-f", "-Lo", "-C", "-c", conf.fileName(), "-p", m_dir.filePath("pid"), "udp:" + listen};
    if (pid) {
        m_p.start("nsenter", QStringList{"-t", QString::number(pid), "-n", snmpd} + args);
    } else {
        m_p.start(snmpd, args);
    }
    if (!m_p.waitForStarted(30000))
        return false;
    // Ready when it answers a request in its community (from this namespace,
    // which reaches the peer's addresses over the veth pair).
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    return snmpAgentAnswers(QHostAddress(listen.left(colon)), quint16(listen.mid(colon + 1).toUInt()), community,
                            30000, [this] { return m_p.state() == QProcess::Running; });
}
}
