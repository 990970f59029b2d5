/*
 * Lets network tests change links, addresses and name lookups without touching the host's.
 * enterPrivateNetns() replaces the program by exec and leaves its state in an environment
 * variable, which the new image and later child runs inherit, so it has to run before anything
 * that exec would lose. Commands go through run(), with must() on top to log failures.
 * PeerNamespace forks a process that merely keeps a second namespace alive and enters it by that
 * process's pid. The hosts and resolver files are replaced by bind mounts in a private mount
 * namespace.
 */
#include "NetNamespace.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstdlib>
#include <net/if.h>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vesk::test {

namespace {
// Unset before the first entry, "1" in the program re-executed inside the namespace, "0" when it
// runs on without one. The value has to survive the exec, which a variable in memory would not.
const char *const kMarker = "VESK_TEST_NETNS";
}

void enterPrivateNetns(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kMarker)) {
        if (qgetenv(kMarker) == "1")
            std::system("ip link set lo up");
        return;
    }
    ::setenv(kMarker, "0", 1);
    // Tries unshare on a throwaway program first: once the exec below has succeeded this image is
    // gone and could not handle a refusal.
    if (::geteuid() != 0 || std::system("unshare -n true >/dev/null 2>&1") != 0)
        return;  // no namespaces here: the tests that need one skip
    ::setenv(kMarker, "1", 1);
    // The link names this binary whatever argv[0] says. readlink() writes no terminator, so the
    // zeroed buffer and its spared last byte supply one.
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ::setenv(kMarker, "0", 1);
        return;
    }
    std::vector<char *> args;
    args.push_back(const_cast<char *>("unshare"));
    args.push_back(const_cast<char *>("-n"));
    args.push_back(const_cast<char *>("--"));
    args.push_back(self);
    // Starts at 1 because self already stands in for argv[0].
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    ::setenv(kMarker, "0", 1);  // exec failed: run here, without namespace
}

bool inPrivateNetns()
{
    return qgetenv(kMarker) == "1";
}

int run(const QStringList &cmd, QString *out, int timeoutMs)
{
    if (cmd.isEmpty())
        return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(cmd.first(), cmd.mid(1));
    if (!p.waitForStarted(timeoutMs))
        return -1;
    // A program that reads its standard input sees end of file instead of waiting for the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    // A crash also gives -1, but out is filled by then; the earlier returns leave it untouched.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A failure is logged and returned as false; the test goes on, so the caller has to check the
// result.
bool must(const QStringList &cmd)
{
    QString out;
    const int rc = run(cmd, &out);
    if (rc != 0)
        qWarning("command failed (%d): %s\n%s", rc, qPrintable(cmd.join(u' ')), qPrintable(out));
    return rc == 0;
}

QString linkAddress(const QString &ifName)
{
    // /sys shows the namespace it was mounted in, so ask the kernel.
    QString out;
    if (run({QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"),
             QStringLiteral("dev"), ifName}, &out) != 0)
        return {};
    // -o joins the record into one line, so the address is the word after link/ether. Loopback has
    // link/loopback there and gives an empty string.
    const QStringList words = out.split(u' ', Qt::SkipEmptyParts);
    const qsizetype at = words.indexOf(QStringLiteral("link/ether"));
    return at >= 0 && at + 1 < words.size() ? words[at + 1] : QString();
}

int linkIndex(const QString &ifName)
{
    return int(::if_nametoindex(ifName.toLocal8Bit().constData()));
}

int runSelfWithout(const QString &capability, const QString &testFunction)
{
    qputenv("VESK_TEST_CHILD", "1");
    QString out;
    QStringList cmd;
    // For root, exec grants again what the inheritable and bounding sets allow, so the capability
    // has to leave both: "net_raw" becomes "-net_raw" for the bounding set.
    if (!capability.isEmpty())
        cmd << QStringLiteral("setpriv") << QStringLiteral("--inh-caps") << QStringLiteral("-all")
            << QStringLiteral("--bounding-set") << QStringLiteral("-") + capability << QStringLiteral("--");
    cmd << QCoreApplication::applicationFilePath() << testFunction;
    const int rc = run(cmd, &out, 60000);
    qunsetenv("VESK_TEST_CHILD");
    if (rc != 0)
        qWarning("child run of %s: %d\n%s", qPrintable(testFunction), rc, qPrintable(out));
    return rc;
}

bool isChildRun()
{
    return qgetenv("VESK_TEST_CHILD") == "1";
}

PeerNamespace::~PeerNamespace()
{
    // A pid of 0 must not reach kill(), which would signal the test's own process group.
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGKILL);
        ::waitpid(pid_t(m_pid), nullptr, 0);
    }
}

bool PeerNamespace::start()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child only holds the namespace: it never returns into the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::unshare(0x40000000 /* CLONE_NEWNET */) != 0)
            ::_exit(1);
        ::alarm(300);  // never outlives a test that lost track of it
        for (;;)
            ::pause();
    }
    m_pid = child;
    // Wait until the child is in its own namespace.
    auto nsOf = [](const QByteArray &path) {
        char buf[256] = {};
        const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    };
    // The link text identifies the namespace, so a text that differs from ours shows that the
    // child's unshare() is done.
    const QByteArray mine = nsOf("/proc/self/ns/net");
    for (int i = 0; i < 3000; ++i) { // 30 s at most: a busy machine starts programs slowly
        const QByteArray its = nsOf("/proc/" + QByteArray::number(child) + "/ns/net");
        if (!its.isEmpty() && its != mine)
            return must({QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(child),
                         QStringLiteral("-n"), QStringLiteral("ip"), QStringLiteral("link"),
                         QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
        int status = 0;
        // The child has ended, as it does when unshare() is refused. It is reaped here, so m_pid
        // returns to 0 to keep the destructor off a pid that may be reused. After a timeout m_pid
        // stays set and the destructor ends the child.
        if (::waitpid(child, &status, WNOHANG) == child) {
            m_pid = 0;
            return false;
        }
        QThread::msleep(10);
    }
    return false;
}

// Enters only the peer's network namespace (-n); files and mounts stay the caller's. Needs a
// successful start().
int PeerNamespace::run(const QStringList &cmd, QString *out)
{
    QStringList full{QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(m_pid),
                     QStringLiteral("-n")};
    full << cmd;
    return vesk::test::run(full, out);
}

// vesk::test::must() acts on this side, while the plain must() is the member and acts in the peer.
// The peer end is created directly in the child's namespace, so start() has to come first. An
// empty optional field counts as done.
bool PeerNamespace::startVeth(const Veth &v)
{
    if (!start()
        || !vesk::test::must({"ip", "link", "add", v.local, "type", "veth", "peer", "name", v.peer, "netns",
                              QString::number(m_pid)}))
        return false;
    if (!v.localMac.isEmpty() && !vesk::test::must({"ip", "link", "set", v.local, "address", v.localMac}))
        return false;
    for (const QString &a : v.localAddresses)
        if (!vesk::test::must({"ip", "addr", "add", a, "dev", v.local}))
            return false;
    return vesk::test::must({"ip", "link", "set", v.local, "up"})
        && (v.peerMac.isEmpty() || must({"ip", "link", "set", v.peer, "address", v.peerMac}))
        && (v.peerAddress.isEmpty() || must({"ip", "addr", "add", v.peerAddress, "dev", v.peer}))
        && (!v.peerUp || must({"ip", "link", "set", v.peer, "up"}))
        && (!v.peerLoopbackUp || must({"ip", "link", "set", "lo", "up"}));
}

bool PeerNamespace::startVeth(const QStringList &localAddresses, const QString &peerMac, const QString &peerAddress,
                              const QString &localMac)
{
    Veth v;
    v.localAddresses = localAddresses;
    v.localMac = localMac;
    v.peerMac = peerMac;
    v.peerAddress = peerAddress;
    return startVeth(v);
}

bool PeerNamespace::must(const QStringList &cmd)
{
    QStringList full{QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(m_pid),
                     QStringLiteral("-n")};
    full << cmd;
    return vesk::test::must(full);
}

PingGroupRange::PingGroupRange(const QString &range)
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    // The kernel separates the two numbers by a tab; simplified() turns "1\t0\n" into "1 0", which
    // the destructor can pass back. If the read fails, m_old stays empty and nothing is restored.
    if (f.open(QIODevice::ReadOnly))
        m_old = QString::fromLatin1(f.readAll()).simplified();
    must({QStringLiteral("sysctl"), QStringLiteral("-q"), QStringLiteral("-w"),
          QStringLiteral("net.ipv4.ping_group_range=") + range});
}

PingGroupRange::~PingGroupRange()
{
    if (!m_old.isEmpty())
        run({QStringLiteral("sysctl"), QStringLiteral("-q"), QStringLiteral("-w"),
             QStringLiteral("net.ipv4.ping_group_range=") + m_old});
}

namespace {
bool bindOwnFile(const QString &path, const QByteArray &content, const char *over)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    // The order matters: a new mount namespace can still share mount events with the old one, so
    // all mounts turn private before the bind, or it could appear on the host as well.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount(QFile::encodeName(path).constData(), over, nullptr, MS_BIND, nullptr) == 0;
}
}

bool useOwnHostsFile(const QString &path, const QByteArray &content)
{
    return bindOwnFile(path, content, "/etc/hosts");
}

bool useOwnResolverConf(const QString &path, const QByteArray &content)
{
    return bindOwnFile(path, content, "/etc/resolv.conf");
}

// Detaching works even while the file is open, and the name shows the file underneath again at
// once.
void dropOwnResolverConf()
{
    ::umount2("/etc/resolv.conf", MNT_DETACH);
}
}
