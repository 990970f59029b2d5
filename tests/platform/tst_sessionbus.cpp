// The start's own question to the session bus: how an address is read (as
// the bus library reads it), how the bus's answers are judged, and what the
// question makes of a bus that answers, one that never does, one that
// answers late, and a socket no one listens on.
#include "FakeSessionBus.h"
#include "HangGuard.h"
#include "ProgramStart.h"

#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>

using namespace vesk::sessionbus;
using vesk::test::FakeSessionBus;
using vesk::test::SessionBusDaemon;

namespace {
// Each endpoint as "path <name>" or "abstract <name>".
QStringList described(const QList<Endpoint> &endpoints)
{
    QStringList out;
    // Comparing text lets a failed QCOMPARE print the names that differ, in list order. Latin-1
    // turns each byte of the path into one character, so no byte is lost on the way.
    for (const Endpoint &e : endpoints)
        out << QString::fromLatin1(e.abstract ? "abstract " : "path ") + QString::fromLatin1(e.path);
    return out;
}

// A socket path of a listener that has gone: the name is there, no one takes it.
class GoneListener {
public:
    // Binding makes the socket file; closing the descriptor ends the socket but does not unlink
    // the file. A later connect therefore finds the name and is refused, unlike a name that was
    // never there.
    GoneListener()
    {
        m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("bus")));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zero fill supplies the NUL that ends the path, since the copy below takes only the
        // name's own bytes. The name has to be shorter than sun_path, which is 108 bytes on Linux.
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, m_path.constData(), size_t(m_path.size()));
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::close(fd);
    }
    QByteArray address() const { return "unix:path=" + m_path; }

private:
    // Has to live as long as the address is used: its destructor removes the folder with the
    // socket file in it, and the refusal would become a missing file.
    QTemporaryDir m_dir;
    QByteArray m_path;
};
}

// Qt Test runs each slot once per row of the table that its "_data" partner fills; slots without a
// partner run once. Address reading and judging are checked on plain bytes, then ask() is run
// against real sockets.
class tst_SessionBus : public QObject {
    Q_OBJECT
private slots:
    void readsAddresses_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QStringList>("endpoints");
        // 200 bytes is well over the 108 that sun_path holds on Linux, so the two rows using it
        // must yield no endpoint rather than a shortened name.
        const QByteArray longName(200, 'a');
        QTest::newRow("a path") << QByteArray("unix:path=/run/user/1000/bus") << QStringList{"path /run/user/1000/bus"};
        QTest::newRow("an abstract name with its guid")
            << QByteArray("unix:abstract=/tmp/dbus-Xq1,guid=0123abcd") << QStringList{"abstract /tmp/dbus-Xq1"};
        // The list has to be split at ";" before escapes are undone: %3b becomes a ";" inside the
        // name, and splitting afterwards would cut "/tmp/a b;c" in two.
        QTest::newRow("escapes undone, other transports passed over")
            << QByteArray("tcp:host=localhost,port=4000;unix:path=/tmp/a%20b%3bc") << QStringList{"path /tmp/a b;c"};
        QTest::newRow("several, empty entries passed over")
            << QByteArray(";unix:path=/a;;unix:abstract=b;") << QStringList{"path /a", "abstract b"};
        QTest::newRow("keys unknown to the transport are passed over")
            << QByteArray("unix:path=/a,color=blue") << QStringList{"path /a"};
        // The two keys exclude each other, so the entry yields nothing instead of one of them
        // being picked.
        QTest::newRow("a path and an abstract name") << QByteArray("unix:path=/a,abstract=b") << QStringList{};
        QTest::newRow("where a bus listens, not a socket") << QByteArray("unix:tmpdir=/tmp") << QStringList{};
        QTest::newRow("a listening folder beside a path") << QByteArray("unix:path=/a,runtime=yes") << QStringList{};
        QTest::newRow("an empty path") << QByteArray("unix:path=") << QStringList{};
        QTest::newRow("a path too long for a socket") << "unix:path=/" + longName << QStringList{};
        QTest::newRow("an abstract name too long for a socket") << "unix:abstract=" + longName << QStringList{};
        // Decoded, the NUL would end the name early in a socket address, and "/a" would be
        // connected to instead.
        QTest::newRow("an escaped NUL in a path") << QByteArray("unix:path=/a%00b") << QStringList{};
        // Not an address at all: the library refuses the whole list.
        QTest::newRow("no transport") << QByteArray("unix:path=/a;/run/bus") << QStringList{};
        QTest::newRow("a key without a value") << QByteArray("unix:path=/a;unix:path") << QStringList{};
        QTest::newRow("a byte that should be escaped") << QByteArray("unix:path=/a b") << QStringList{};
        QTest::newRow("an escape cut short") << QByteArray("unix:path=/a%2") << QStringList{};
        QTest::newRow("an escape that is not hex") << QByteArray("unix:path=/a%zz") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void readsAddresses()
    {
        QFETCH(QByteArray, address);
        QFETCH(QStringList, endpoints);
        QCOMPARE(described(localEndpoints(address)), endpoints);
    }

    void escapesPaths()
    {
        // The last byte, 0xe9 on its own, is not valid UTF-8: a path is handled as bytes, not as
        // text.
        const QByteArray path = "/tmp/a b;c,d=%\xe9";
        const QByteArray address = unixPathAddress(path);
        // Blank, ";", ",", "=", "%" and the high byte become lower-case hex, while "/" stays. The
        // "%" needs its own escape (%25), or reading would take it for the start of one.
        QCOMPARE(address, QByteArray("unix:path=/tmp/a%20b%3bc%2cd%3d%25%e9"));
        const QList<Endpoint> read = localEndpoints(address);
        // Stops the test here on any other count, as first() must not be called on an empty list.
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().path, path);
        // The entry keeps its escapes, unlike the path, so it can be used as an address again.
        QCOMPARE(read.first().entry, address);
    }

    void judgesAnswers_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("reply");
        // The answers travel as int because a test column needs a type known to Qt's meta-type
        // system.
        const int more = int(Reply::More), yes = int(Reply::Yes), no = int(Reply::No);
        QTest::newRow("sign-in: nothing yet") << true << QByteArray() << more;
        // "OK " has already come, but without the line's end the judgement has to wait.
        QTest::newRow("sign-in: half a line") << true << QByteArray("OK 01234") << more;
        QTest::newRow("sign-in: accepted") << true << QByteArray("OK 0123456789abcdef\r\n") << yes;
        QTest::newRow("sign-in: rejected") << true << QByteArray("REJECTED EXTERNAL DBUS_COOKIE_SHA1\r\n") << no;
        QTest::newRow("sign-in: OK as part of a word") << true << QByteArray("OKAY\r\n") << no;
        // Without a limit this would stay More for as long as the peer kept sending; 5000 bytes
        // with no line end are already a refusal.
        QTest::newRow("sign-in: a line without end") << true << QByteArray(5000, 'O') << no;
        QTest::newRow("Hello: a part of the header") << false << QByteArray("l\x02\x01\x01", 4) << more;
        // The first byte gives the byte order ("l" little, "B" big) and the second the message
        // type, 2 for a return and 3 for an error. With 4 + 12 = 16 bytes there is enough to
        // judge, where the 4 bytes of the row above were not.
        QTest::newRow("Hello: returned") << false << QByteArray("l\x02\x01\x01", 4) + QByteArray(12, '\0') << yes;
        QTest::newRow("Hello: returned, big-endian") << false << QByteArray("B\x02\x01\x01", 4) + QByteArray(12, '\0') << yes;
        QTest::newRow("Hello: an error") << false << QByteArray("l\x03\x01\x01", 4) + QByteArray(12, '\0') << no;
        // 16 + 8 = 24 bytes, so length is not what is lacking: "H" is no byte-order mark, and the
        // answer is No rather than More.
        QTest::newRow("Hello: no message") << false << QByteArray("HTTP/1.1 400 Bad") + QByteArray(8, ' ') << no;
    }
    void judgesAnswers()
    {
        QFETCH(bool, signIn);
        QFETCH(QByteArray, received);
        QFETCH(int, reply);
        QCOMPARE(int(signIn ? judgeSignIn(received) : judgeHello(received)), reply);
    }

    // A real bus takes the sign-in and the Hello as written; the address
    // given back is the entry that answered, not the list.
    void realBusAnswers()
    {
        SessionBusDaemon daemon;
        if (daemon.address().isEmpty())
            QSKIP("no dbus-daemon here");
        // The first entry has no socket behind it, so an answer also proves that the question goes
        // on to the next entry after a failure.
        const QByteArray list = "unix:path=/nonexistent/vesk-bus;" + daemon.address();
        const Asked a = ask(list, 30000);
        QVERIFY2(a.answered, qPrintable(a.why));
        QCOMPARE(a.entry, daemon.address());
    }

    // What a bus that answers late or never, or a name no one takes, makes
    // of the question: it ends within its bound (or at once), and says why.
    void asksWithinItsBound_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("why");
        // The reason quotes the bound in seconds: 300 ms reads as 0.3.
        QTest::newRow("silent") << "silent" << 300 << false << "did not answer within 0.3 seconds";
        QTest::newRow("answers after the bound") << "late" << 300 << false << "did not answer within 0.3 seconds";
        // The 200 ms delay set below is far inside the 30000 ms bound. The empty reason is
        // contained in any text, so for answered rows the reason goes unchecked.
        QTest::newRow("answers late, within the bound") << "late-short" << 30000 << true << "";
        QTest::newRow("answers late on an abstract name") << "late-abstract" << 30000 << true << "";
        // This and the next row expect the system's own texts for ECONNREFUSED and ENOENT; the
        // long bound shows that the failure does not come from waiting.
        QTest::newRow("no one listens") << "gone" << 30000 << false << "Connection refused";
        QTest::newRow("no socket at the name") << "missing" << 30000 << false << "No such file or directory";
        QTest::newRow("no local socket") << "tcp" << 30000 << false << "names no local socket";
    }
    void asksWithinItsBound()
    {
        QFETCH(QString, bus);
        QFETCH(int, boundMs);
        QFETCH(bool, answered);
        QFETCH(QString, why);
        // Declared outside the guarded block so that the fake bus outlives the question and its
        // connections can still be counted. It stays null in the rows that need only an address.
        std::unique_ptr<FakeSessionBus> fake;
        GoneListener gone;
        QByteArray address;
        if (bus == QLatin1String("silent"))
            fake = std::make_unique<FakeSessionBus>(FakeSessionBus::Mode::Silent);
        else if (bus == QLatin1String("late"))
            fake = std::make_unique<FakeSessionBus>(FakeSessionBus::Mode::Late, 4000);
        else if (bus == QLatin1String("late-short"))
            fake = std::make_unique<FakeSessionBus>(FakeSessionBus::Mode::Late, 200);
        else if (bus == QLatin1String("late-abstract"))
            fake = std::make_unique<FakeSessionBus>(FakeSessionBus::Mode::Late, 200, true);
        else if (bus == QLatin1String("gone"))
            address = gone.address();
        else if (bus == QLatin1String("missing"))
            address = "unix:path=/nonexistent/vesk-bus";
        else
            address = "tcp:host=127.0.0.1,port=1";
        if (fake) {
            address = fake->address();
            QVERIFY(!address.isEmpty());
        }
        Asked a;
        {
            // A question that outlived its bound would wait here for good.
            const vesk::test::HangGuard guard("a question to a session bus", 120000);
            // The guard covers this call alone; its 120000 ms are four times the longest bound in
            // the table, so it cannot cut short a question that keeps its bound.
            a = ask(address, boundMs);
        }
        QCOMPARE(a.answered, answered);
        QVERIFY2(a.why.contains(why), qPrintable(a.why));
        if (answered)
            QCOMPARE(a.entry, address);
        // Exactly one connection, also for the silent and late buses: the question reached the
        // fake and was not asked again.
        if (fake)
            QCOMPARE(fake->connections(), 1);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_SessionBus)
#include "tst_sessionbus.moc"
