#include "SnmpAgent.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUdpSocket>

namespace vesk::test {

namespace {
QString program() { return QStandardPaths::findExecutable("snmpd", {"/usr/sbin", "/usr/bin"}); }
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

bool SnmpAgent::start(const QByteArray &config)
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
    if (!m_agent.waitForStarted(5000))
        return false;
    // The agent answers once it holds its port; a request sent before that
    // is lost, so wait until the port is taken (bounded).
    for (int i = 0; i < 600 && m_agent.state() == QProcess::Running; ++i) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHost, m_port, QAbstractSocket::DontShareAddress))
            break;
        probe.close();
        QThread::msleep(25);
    }
    return running();
}
}
