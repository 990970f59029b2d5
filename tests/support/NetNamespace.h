#pragma once
#include <QString>
#include <QStringList>

// Network tests run in network namespaces of their own, never on the host's
// links. A test program that needs one calls enterPrivateNetns() first thing
// in main(): as root it re-executes itself under `unshare -n` with the loopback
// up; without the right it runs on as it is and its namespace tests skip.
namespace vesk::test {

void enterPrivateNetns(int argc, char **argv);

// True inside the namespace made by enterPrivateNetns().
bool inPrivateNetns();

// Runs a program (argument list, no shell) at most timeoutMs; its exit code,
// or -1 when it could not run or did not end. out receives stdout + stderr.
int run(const QStringList &cmd, QString *out = nullptr, int timeoutMs = 10000);

// Runs a program like run(), but fails the calling test when it does not
// exit with 0.
bool must(const QStringList &cmd);

// The MAC text (lower case, ":") of an interface of the current namespace.
QString linkAddress(const QString &ifName);

// Interface index in the current namespace; 0 when there is none.
int linkIndex(const QString &ifName);

// Runs one test function of this program again in a child process that lacks
// the capability (such as "net_raw"; none when empty), in the same namespace;
// its exit code.
int runSelfWithout(const QString &capability, const QString &testFunction);

// True in such a child.
bool isChildRun();

// A second namespace, held by a child process for the object's lifetime; the
// namespace and every link in it disappear with it.
class PeerNamespace {
public:
    PeerNamespace() = default;
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace &) = delete;
    PeerNamespace &operator=(const PeerNamespace &) = delete;

    bool start();

    // A veth pair between this namespace and the peer.
    struct Veth {
        QString local = QStringLiteral("vx0"); // here
        QString peer = QStringLiteral("vx1");  // in the peer namespace
        QStringList localAddresses;            // "a.b.c.d/n"
        QString localMac;                      // the kernel's choice when empty
        QString peerMac;                       // the kernel's choice when empty
        QString peerAddress;                   // none when empty
        bool peerUp = true;                    // false: the test brings it up itself
        bool peerLoopbackUp = false;
    };
    // start(), then the pair with its addresses; the local end is up. False
    // at the first step that fails.
    bool startVeth(const Veth &v);
    // The same with the default names vx0 and vx1.
    bool startVeth(const QStringList &localAddresses, const QString &peerMac, const QString &peerAddress = {},
                   const QString &localMac = {});
    qint64 pid() const { return m_pid; }
    // Runs a program inside the peer namespace.
    int run(const QStringList &cmd, QString *out = nullptr);
    bool must(const QStringList &cmd);

private:
    qint64 m_pid = 0;
};

// Host names from a hosts file of the test's own: writes content to path and
// moves the calling process into a mount namespace of its own in which that
// file stands over /etc/hosts, so the system's resolver answers from it.
// False when that is not possible (not root).
bool useOwnHostsFile(const QString &path, const QByteArray &content);

// The resolver's configuration from a file of the test's own, the same way,
// until dropOwnResolverConf(); name servers it lists must be the test's own.
bool useOwnResolverConf(const QString &path, const QByteArray &content);
void dropOwnResolverConf();

// Sets the kernel's ping group range of the current namespace for the
// object's lifetime.
class PingGroupRange {
public:
    explicit PingGroupRange(const QString &range);
    ~PingGroupRange();
private:
    QString m_old;
};
}

// main() of a QtTest class that wants its own network namespace.
#define VESK_NETNS_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        vesk::test::enterPrivateNetns(argc, argv); \
        QCoreApplication app(argc, argv); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
