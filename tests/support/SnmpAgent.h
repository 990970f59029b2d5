#pragma once
#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

namespace vesk::test {

// The system's SNMP agent on a free loopback port, with a configuration of
// the test's own; stopped with the object.
class SnmpAgent {
public:
    SnmpAgent() = default;
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent &) = delete;
    SnmpAgent &operator=(const SnmpAgent &) = delete;

    // True when the system has the agent.
    static bool installed();
    // Starts the agent with config (lines of snmpd.conf) and waits until it
    // holds its port. False when the agent is not installed or did not start.
    bool start(const QByteArray &config);
    bool running() const { return m_agent.state() == QProcess::Running; }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_agent;
    quint16 m_port = 0;
};
}
