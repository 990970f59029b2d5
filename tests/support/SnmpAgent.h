#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

namespace vesk::test {

// An SNMP agent is ready when it answers, not when its port is taken: sends a
// GetRequest of sysDescr.0 in community to address:port every 250 ms until
// an answer comes (true), timeoutMs pass, or alive says the agent is gone.
bool snmpAgentAnswers(const QHostAddress &address, quint16 port, const QByteArray &community,
                      int timeoutMs = 30000, const std::function<bool()> &alive = {});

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
    // Starts the agent with config (lines of snmpd.conf, which let
    // probeCommunity read from the loopback) and waits until it answers.
    // False when the agent is not installed, did not start or never answered.
    bool start(const QByteArray &config, const QByteArray &probeCommunity = "public");
    bool running() const { return m_agent.state() == QProcess::Running; }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_agent;
    quint16 m_port = 0;
};
}
