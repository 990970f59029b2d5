/*
 * Checks how a discovery run gets its addresses and in which order it visits them. A
 * DiscoveryAddressSet is filled from a broadcast, a range or a list, then read with current() and
 * moved on with step() until that returns false. ParseIpList turns the bytes of a list file into
 * such a list or into an error with its message, and ReadIpListFile puts the reading from disk in
 * front of it. EncodeRange and DecodeRange carry the range boxes through one remembered string.
 * The tests build their own data and can run in any order.
 */
#include "Pump.h"
#include "DiscoveryAddressSet.h"
#include "HangGuard.h"
#include "ReadBeside.h"

#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace discovery;

namespace {
// Takes the set by value, so the caller's set stays at its first address and remaining() still
// gives the full count afterwards. current() is read before the first step(), so the set must hold
// at least one address.
QStringList walk(DiscoveryAddressSet s)
{
    QStringList out;
    do
        out << s.current();
    while (s.step());
    return out;
}
}

class TestDiscoveryAddressSet : public QObject {
    Q_OBJECT
    // The files are read beside the caller, as a window reads them: inside a scope.
    vesk::WaitScope m_scope{vesk::WaitScope::Process{}};
private slots:
    void walks()
    {
        DiscoveryAddressSet b;
        b.setBroadcast(255, 255, 255);
        QCOMPARE(walk(b), QStringList{"255.255.255.255"});
        // One address, plus the 2 passed in, plus 1 makes 4.
        QCOMPARE(b.progressMaximum(2), 4);

        DiscoveryAddressSet c;
        // Both ends belong to the range: 250 to 254 gives five addresses, and with 0 passed in the
        // progress maximum is 5 + 0 + 1 = 6.
        c.setRange(false, 192, 168, 1, 250, 254);
        QCOMPARE(walk(c), (QStringList{"192.168.1.250", "192.168.1.251", "192.168.1.252", "192.168.1.253",
                                       "192.168.1.254"}));
        QCOMPARE(c.remaining(), qint64(5));
        QCOMPARE(c.progressMaximum(0), 6);

        DiscoveryAddressSet cb;
        // With true, the third and the last number are the first and last network, and the fourth
        // (77) has no effect. The first network gives .0 to .254, which is 255 addresses, and the
        // next .1 to .254, which is 254, so 509 in all. Index 254 is therefore the end of the
        // first network and 255 the start of the second.
        cb.setRange(true, 10, 1, 2, 77, 3);
        const QStringList all = walk(cb);
        QCOMPARE(all.size(), 509);
        QCOMPARE(cb.remaining(), qint64(509));
        QCOMPARE(all.first(), QStringLiteral("10.1.2.0"));
        QCOMPARE(all.at(254), QStringLiteral("10.1.2.254"));
        QCOMPARE(all.at(255), QStringLiteral("10.1.3.1"));
        QCOMPARE(all.last(), QStringLiteral("10.1.3.254"));
        QCOMPARE(cb.progressMaximum(0), 510);

        DiscoveryAddressSet whole;
        // Networks 0 to 254: 255 addresses in the first and 254 in each of the other 254, so 255 +
        // 64516 = 64771.
        whole.setRange(true, 10, 1, 0, 0, 254);
        QCOMPARE(whole.remaining(), qint64(64771));

        DiscoveryAddressSet f;
        // Repeats and padded numbers are kept as they were given. For a list the progress maximum
        // is the number of addresses, here 3, and the 4 passed in is not added.
        f.setFile({"10.0.0.1", "10.0.0.1", "010.000.000.002"});
        QCOMPARE(walk(f), (QStringList{"10.0.0.1", "10.0.0.1", "010.000.000.002"}));
        QCOMPARE(f.progressMaximum(4), 3);
    }

    // Each row gives the file's bytes, the expected error, its full message and, for a row without
    // error, the addresses in file order.
    void listFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("singles, comments, CR LF") << QByteArray("# lab\r\n10.0.0.1\r\n\r\n10.0.0.3\r\n")
                                                  << int(ListFileResult::None) << QString()
                                                  << QStringList{"10.0.0.1", "10.0.0.3"};
        QTest::newRow("range of one") << QByteArray("10.0.0.5->10.0.0.5\n") << int(ListFileResult::None)
                                      << QString() << QStringList{"10.0.0.5"};
        QTest::newRow("range and repeats") << QByteArray("10.0.0.2\n10.0.0.1->10.0.0.3\n")
                                           << int(ListFileResult::None) << QString()
                                           << QStringList{"10.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.3"};
        // The line is not trimmed. The two blanks in the message are the message's own and the one
        // from the line.
        QTest::newRow("blank in front") << QByteArray(" 10.0.0.1\n") << int(ListFileResult::BadAddress)
                                        << QStringLiteral("Incorrect IP address:  10.0.0.1") << QStringList();
        QTest::newRow("number above 255") << QByteArray("10.0.0.256\n") << int(ListFileResult::BadAddress)
                                          << QStringLiteral("Incorrect IP address: 10.0.0.256") << QStringList();
        QTest::newRow("three numbers") << QByteArray("10.0.1\n") << int(ListFileResult::BadAddress)
                                       << QStringLiteral("Incorrect IP address: 10.0.1") << QStringList();
        QTest::newRow("a name") << QByteArray("term7.lab\n") << int(ListFileResult::BadAddress)
                                << QStringLiteral("Incorrect IP address: term7.lab") << QStringList();
        // An error in a range quotes the whole line, not just the side that is wrong.
        QTest::newRow("range side above 255") << QByteArray("10.0.0.1->10.0.0.300\n")
                                              << int(ListFileResult::BadRangeAddress)
                                              << QStringLiteral("Incorrect IP addresses: 10.0.0.1->10.0.0.300")
                                              << QStringList();
        // 0 is a valid number in an address but not a valid start of a range.
        QTest::newRow("range from 0") << QByteArray("10.0.0.0->10.0.0.9\n") << int(ListFileResult::Inconsistent)
                                      << QStringLiteral("Inconsistent IP addresses: 10.0.0.0->10.0.0.9")
                                      << QStringList();
        QTest::newRow("range downwards") << QByteArray("10.0.0.9->10.0.0.5\n") << int(ListFileResult::Inconsistent)
                                         << QStringLiteral("Inconsistent IP addresses: 10.0.0.9->10.0.0.5")
                                         << QStringList();
        // The two sides must agree in their first three numbers; here they differ in the third, 0
        // against 1.
        QTest::newRow("two networks") << QByteArray("10.0.0.5->10.0.1.9\n") << int(ListFileResult::NotClassC)
                                      << QStringLiteral("Not class C: 10.0.0.5->10.0.1.9") << QStringList();
        // A file with nothing left after comments and blank lines ends in the same error as one of
        // zero bytes.
        QTest::newRow("comments only") << QByteArray("# nothing\n\n") << int(ListFileResult::Empty)
                                       << QStringLiteral("/x/list.txtis empty") << QStringList();
        QTest::newRow("empty") << QByteArray() << int(ListFileResult::Empty)
                               << QStringLiteral("/x/list.txtis empty") << QStringList();
    }
    void listFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QStringList, addresses);
        QStringList out;
        const ListFileResult r = ParseIpList(content, out);
        QCOMPARE(int(r.error), error);
        QCOMPARE(r.text(QStringLiteral("/x/list.txt")), text);
        // After an error the content of out is not checked, so callers have no promise about it
        // from here.
        if (error == ListFileResult::None)
            QCOMPARE(out, addresses);
        // Rests on the order in which the error values are declared: from BadRangeAddress on a
        // title is expected, before it none. A new value has to be placed with that in mind.
        const bool ruleError = error >= ListFileResult::BadRangeAddress;
        QCOMPARE(r.title(), ruleError ? QStringLiteral("IP File ERROR") : QString());
    }

    // 128 ranges of 254 addresses make 32512, exactly the maximum, and must pass. One more line
    // then has to fail.
    void listFileCap()
    {
        QByteArray full;
        for (int c = 0; c < 128; ++c)
            full += QByteArray("10.0.") + QByteArray::number(c) + ".1->10.0." + QByteArray::number(c) + ".254\n";
        QStringList out;
        QCOMPARE(int(ParseIpList(full, out).error), int(ListFileResult::None));
        QCOMPARE(out.size(), MaxFileAddresses);
        const ListFileResult over = ParseIpList(full + "10.0.200.1\n", out);
        QCOMPARE(int(over.error), int(ListFileResult::TooMany));
        QCOMPARE(over.text({}), QStringLiteral("Too many IP addresses (max is 32512)"));
    }

    void listFileOnDisk()
    {
        QTemporaryDir dir;
        QStringList out;
        const QString missing = dir.filePath("none.txt");
        ListFileResult r = ReadIpListFile(missing, out);
        QCOMPARE(int(r.error), int(ListFileResult::CantOpen));
        // The message has two lines: the first names the file, the second repeats the path with
        // the reason. The reason's wording is the system's, so only the part in front of it is
        // compared.
        QCOMPARE(r.text(missing).section('\n', 0, 0), QStringLiteral("Can't open ") + missing);
        QVERIFY2(r.text(missing).section('\n', 1).startsWith(missing + QStringLiteral(": ")), qPrintable(r.text(missing)));
        QFile f(dir.filePath("l.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("127.0.0.1->127.0.0.3\r\n");
        // Closing writes out the buffer; before that the reader could find an empty file.
        f.close();
        r = ReadIpListFile(f.fileName(), out);
        QCOMPARE(int(r.error), int(ListFileResult::None));
        QCOMPARE(out, (QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    }

    // What the user names is read as the account's own file: a FIFO, a
    // socket or a device at the name is refused at once (never opened), and
    // a file past the bound is refused, not read whole.
    void listFileNotReadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("device") << "device";
        QTest::newRow("past the bound") << "large";
    }
    void listFileNotReadable()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("list");
        const QByteArray name = QFile::encodeName(path);
        int sock = -1;
        // A failed QVERIFY returns from the middle of the function, so a guard closes the
        // descriptor. It stays -1 for the kinds that open no socket.
        const auto closeSock = qScopeGuard([&] {
            if (sock >= 0)
                ::close(sock);
        });
        if (kind == "fifo") {
            // Opening a FIFO for reading normally blocks until a writer comes, and none does here,
            // so a reader that opened it would hang.
            QVERIFY(::mkfifo(name.constData(), 0666) == 0);
        } else if (kind == "socket") {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // Strictly less, so that at least one zero byte from the initialisation remains behind
            // the copied path. bind() then creates the socket's name in the directory.
            QVERIFY(sock >= 0 && size_t(name.size()) < sizeof a.sun_path);
            std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
            QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        } else if (kind == "device") {
            // Reading this device never reaches an end, so a reader without a check would not stop
            // by itself.
            path = QStringLiteral("/dev/zero");
        } else {
            QFile f(path);
            // One byte over the bound is the smallest size that must be refused; resize() sets it
            // without the test writing any content.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(vesk::OwnFileMaxBytes + 1));
        }
        QStringList out;
        // Declared ahead of the read so that it is alive for the whole of it.
        const vesk::test::HangGuard guard("the list's read");
        const ListFileResult r = ReadIpListFile(path, out);
        // The four kinds share one error value; what sets them apart for the user is the reason,
        // which starts with the path.
        QCOMPARE(int(r.error), int(ListFileResult::CantOpen));
        QVERIFY(out.isEmpty());
        QVERIFY2(r.why.startsWith(path + QStringLiteral(": ")), qPrintable(r.why));
    }

    // The stored form is a letter, C or B, followed by five fields of three characters, each
    // aligned to the right: 192, 168, 1, 1, 254 becomes "C192168  1  1254". Empty boxes are stored
    // as blanks, and the "---" of an unused box comes back empty.
    void rememberedRange_data()
    {
        QTest::addColumn<bool>("classB");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("restored");
        QTest::newRow("class C") << false << QStringList{"192", "168", "1", "1", "254"}
                                 << QStringLiteral("C192168  1  1254")
                                 << QStringList{"192", "168", "1", "1", "254"};
        QTest::newRow("class B") << true << QStringList{"10", "1", "2", "---", "3"}
                                 << QStringLiteral("B 10  1  2---  3") << QStringList{"10", "1", "2", "", "3"};
        QTest::newRow("empty boxes") << false << QStringList{"10", "", "", "", ""}
                                     << QStringLiteral("C 10            ") << QStringList{"10", "", "", "", ""};
    }
    void rememberedRange()
    {
        QFETCH(bool, classB);
        QFETCH(QStringList, boxes);
        QFETCH(QString, stored);
        QFETCH(QStringList, restored);
        QCOMPARE(EncodeRange(classB, boxes), stored);
        // Starts as the opposite of the expected value, so the check fails if DecodeRange leaves
        // it unset.
        bool b = !classB;
        QStringList back;
        QVERIFY(DecodeRange(stored, b, back));
        QCOMPARE(b, classB);
        QCOMPARE(back, restored);
    }

    void rememberedRangeOddFields()
    {
        bool b = true;
        QStringList back;
        QVERIFY(!DecodeRange(QString(), b, back));
        // Cut into threes after the letter, this gives "ab " and "7x": text without a leading
        // number reads as 0, and 7x as 7. The fields that the short string lacks come back empty,
        // and decoding still succeeds.
        QVERIFY(DecodeRange(QStringLiteral("Cab 7x"), b, back));
        QVERIFY(!b);
        QCOMPARE(back, (QStringList{"0", "7", "", "", ""}));
    }
};

// Needs no display: the application object made here has no GUI part, yet still provides an event
// loop.
QTEST_GUILESS_MAIN(TestDiscoveryAddressSet)
#include "tst_discoveryaddressset.moc"
