/*
 * Checks mInterface's MAC and address text helpers, its adapter list searches and its calls on the
 * kernel's neighbour table. The text and list tests work on values built in memory and run
 * anywhere. The others use the vx0/vx1 pair set up once by initTestCase, and skip themselves while
 * m_net is false. What they change in the kernel is read back through the ip tool, so mInterface
 * is never its own witness. Two tests start this program again for one child slot, which uses the
 * parent's vx0 and neither builds nor deletes it.
 */
#include "NetNamespace.h"
#include "ProcessWaits.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "mInterface.h"

#include <QtTest>

using vesk::test::must;
using mInterface::NicRecord;

// Lets addColumn and QFETCH carry a whole adapter list as one data column.
Q_DECLARE_METATYPE(QList<NicRecord>)

namespace {

// Returns the line that ip prints for the address, or an empty string when it prints none. The
// removal tests rely on that: comparing with QString() means the entry is gone. The MAC in it is
// lower case, while mInterface's own texts are upper case.
QString neighOf(const QString &address, const QString &dev = QStringLiteral("vx0"))
{
    QString out;
    vesk::test::run({"ip", "neigh", "show", address, "dev", dev}, &out);
    return out.trimmed();
}

// Five fixed bytes and a last one that tells adapters apart: mac(40) reads 02:5E:71:0B:00:28, as
// 40 is 0x28.
QByteArray mac(quint8 last) { return QByteArray::fromHex("025e710b00") + char(last); }

// Sets just the index, MAC and addresses; the rest of the record keeps its defaults. An empty m
// makes an adapter without a link address.
NicRecord nic(int index, const QByteArray &m, QStringList addresses)
{
    NicRecord r;
    r.index = index;
    r.mac = m;
    r.addresses = std::move(addresses);
    return r;
}

const QString kPeerMac = QStringLiteral("02:5e:71:0b:00:07");

} // namespace

class TestArp : public QObject {
    Q_OBJECT
private:
    // True once the veth pair is up. It stays false outside a private namespace and also in a
    // child run, so child slots must not test it.
    bool m_net = false;
    // Interface index of vx0, meaningful only while m_net is true; a child has to look the index
    // up itself.
    int m_vx0 = 0;
    vesk::test::PeerNamespace m_peer;
    vesk::test::ProcessWaits waits;

private slots:
    // Qt calls init and cleanup around each data row as well as each plain test, so waits is
    // opened and closed once per row.
    void init() { waits.open(); }
    void cleanup() { waits.close(); }
    void initTestCase()
    {
        // Returning early is not a failure: the tests that need no network still run. A child must
        // stop here because vx0 already exists, made by its parent.
        if (!vesk::test::inPrivateNetns() || vesk::test::isChildRun())
            return;
        // vx0 (10.77.0.1 and a second address 10.77.0.11) -- vx1 (10.77.0.2)
        // in a peer namespace.
        m_net = m_peer.startVeth({"10.77.0.1/24", "10.77.0.11/24"}, kPeerMac, "10.77.0.2/24", "02:5e:71:0b:00:01");
        // A failure here ends the run, since Qt executes no test function after initTestCase has
        // failed.
        QVERIFY(m_net);
        m_vx0 = vesk::test::linkIndex("vx0");
    }
    void cleanupTestCase()
    {
        if (!vesk::test::isChildRun())  // a child leaves its entries to the exit
            mInterface::RemoveAddedStaticArpEntries();
        // Deleting one end of a veth pair removes the other too, so vx1 needs no command of its
        // own. The static entries are taken out first, while their interface still exists.
        if (m_net)
            vesk::test::run({"ip", "link", "del", "vx0"});
    }

    void parseMacText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("colons") << "AA:BB:CC:DD:EE:FF" << QByteArray::fromHex("aabbccddeeff");
        QTest::newRow("dashes, lower case") << "aa-bb-cc-dd-ee-ff" << QByteArray::fromHex("aabbccddeeff");
        // Characters 3, 6, 9, 12 and 15 are passed over whatever they are; only the digit
        // positions count.
        QTest::newRow("any separator") << "02.5E 71/0B_12x34" << QByteArray::fromHex("025e710b1234");
        // Each digit is judged by itself, so one bad character does not spoil its neighbour: 1z
        // gives 0x10 and z2 gives 0x02.
        QTest::newRow("non-hex characters are 0") << "zz:1z:z2:00:00:00" << QByteArray::fromHex("001002000000");
        QTest::newRow("short text") << "02:5E" << QByteArray::fromHex("025e00000000");
        QTest::newRow("empty") << "" << QByteArray(6, '\0');
    }
    void parseMacText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // Filled with ones so that a byte the parser fails to write shows up. The short text
        // "02:5E" must still turn the last four bytes into 0.
        std::array<quint8, 6> out{1, 1, 1, 1, 1, 1};
        mInterface::ParseMacText(text, out);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), 6), bytes);
    }

    // The strict counterpart of ParseMacText: that one makes six bytes out of anything, this one
    // decides whether the text is a MAC at all.
    void validMacText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("colons") << "02:5E:71:0B:12:34" << true;
        QTest::newRow("dashes") << "02-5e-71-0b-12-34" << true;
        QTest::newRow("letter that is no digit") << "02:5E:71:0B:12:3G" << false;
        // This text has the right length of 17, so the length alone cannot refuse it; the digit 3
        // stands where the last separator belongs.
        QTest::newRow("digit as separator") << "02:5E:71:0B:1234:" << false;
        QTest::newRow("too short") << "02:5E:71:0B:12:3" << false;
        QTest::newRow("too long") << "02:5E:71:0B:12:345" << false;
    }
    void validMacText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(mInterface::IsValidMacText(text), valid);
    }

    void textHelpers()
    {
        QCOMPARE(mInterface::TrimAtNul(QString()), QString());
        QCOMPARE(mInterface::TrimAtNul("10.0.0.1"), QStringLiteral("10.0.0.1"));
        // The length is given because fromUtf16 would otherwise stop at the NUL itself: 8
        // characters, the NUL and 7 of garbage make 16.
        QCOMPARE(mInterface::TrimAtNul(QString::fromUtf16(u"10.0.0.1\0garbage", 16)), QStringLiteral("10.0.0.1"));
        QCOMPARE(mInterface::InetAddr("1.2.3.4"), quint32(0x04030201));
        QCOMPARE(mInterface::InetAddr("1.2.3.x"), quint32(0xffffffff));
        // The length of 8 keeps the NUL in the string, and that alone makes the address fail. Text
        // that may carry one has to go through TrimAtNul first.
        QCOMPARE(mInterface::InetAddr(QString::fromUtf16(u"1.2.3.4\0", 8)), quint32(0xffffffff));
        QCOMPARE(mInterface::MacText(QByteArray::fromHex("025e710b1234")), QStringLiteral("02:5E:71:0B:12:34"));
        QCOMPARE(mInterface::InitWinsock(), 0);
    }

    void findNicInList_data()
    {
        QTest::addColumn<QList<NicRecord>>("adapters");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        const QList<NicRecord> two{nic(2, mac(1), {"10.0.0.1"}), nic(3, mac(2), {"10.0.1.1", "10.0.1.2"})};
        QTest::newRow("first address") << two << "10.0.0.1" << 2 << "02:5E:71:0B:00:01";
        QTest::newRow("second address of an adapter") << two << "10.0.1.2" << 3 << "02:5E:71:0B:00:02";
        QTest::newRow("absent") << two << "10.0.9.9" << -1 << "NIC not found";
        QTest::newRow("padded text is not the same text") << two << "010.000.000.001" << -1 << "NIC not found";
        QTest::newRow("no list") << QList<NicRecord>{} << "10.0.0.1" << -1 << "NIC not found";
        // Adapter 4 holds the wanted address but has no MAC, so the search must go on to adapter 5
        // instead of stopping with a match or an error.
        QTest::newRow("adapter without a 6-byte address skipped")
            << QList<NicRecord>{nic(4, QByteArray(), {"10.0.0.1"}), nic(5, mac(5), {"10.0.0.1"})} << "10.0.0.1" << 5
            << "02:5E:71:0B:00:05";
        // The wanted address is in neither record, so the walk reaches the repeat and reports it
        // instead of "NIC not found". The blank at the end of the message is part of the expected
        // text.
        QTest::newRow("same adapter twice in a row")
            << QList<NicRecord>{nic(2, mac(1), {"10.0.0.1"}), nic(2, mac(1), {"10.0.0.1"})} << "10.0.0.9" << -1
            << "NIC browsing failed: endless loop ";
        // The counterpart of the row above: an equal MAC with a different index is no repeat, and
        // the walk goes on to adapter 7.
        QTest::newRow("distinct adapters sharing a MAC")
            << QList<NicRecord>{nic(2, mac(1), {"10.0.0.1"}), nic(7, mac(1), {"10.0.7.1"})} << "10.0.7.1" << 7
            << "02:5E:71:0B:00:01";
        // 19 adapters with one address, then one with two: its second address
        // is record 21, past the walk.
        QList<NicRecord> many;
        // Index and MAC differ for each adapter, so the repeat check cannot end the walk before
        // the limit does.
        for (int i = 0; i < 19; ++i)
            many << nic(10 + i, mac(quint8(10 + i)), {QStringLiteral("10.1.%1.1").arg(i)});
        many << nic(40, mac(40), {"10.2.0.1", "10.2.0.2"});
        QTest::newRow("record 20 is walked") << many << "10.2.0.1" << 40 << "02:5E:71:0B:00:28";
        QTest::newRow("record 21 is not") << many << "10.2.0.2" << -1 << "NIC not found";
        // The same limit reached with one address per adapter: index 41 is the 20th and index 42
        // the 21st, whose address is no longer found.
        QList<NicRecord> twentyOne = many.mid(0, 19);
        twentyOne << nic(41, mac(41), {"10.3.0.1"}) << nic(42, mac(42), {"10.3.0.2"});
        QTest::newRow("adapter 21 is not") << twentyOne << "10.3.0.2" << -1 << "NIC not found";
    }
    void findNicInList()
    {
        QFETCH(QList<NicRecord>, adapters);
        QFETCH(QString, ip);
        QFETCH(int, index);
        QFETCH(QString, text);
        QString out;
        // The text holds the MAC on success and the message on failure; the index of -1 is what
        // tells them apart.
        QCOMPARE(mInterface::FindNicInList(adapters, ip, out), index);
        QCOMPARE(out, text);
    }

    // The loopback record has an IP address in both rows but an empty MAC, so having an address is
    // not enough to be chosen.
    void firstNicInList_data()
    {
        QTest::addColumn<QList<NicRecord>>("interfaces");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("loopback first is skipped")
            << QList<NicRecord>{nic(1, QByteArray(), {"127.0.0.1"}), nic(2, mac(1), {"10.0.0.1"})} << 2
            << "NIC index: 2";
        QTest::newRow("none with an address") << QList<NicRecord>{nic(1, QByteArray(), {"127.0.0.1"})} << -1
                                              << "NIC not found";
    }
    void firstNicInList()
    {
        QFETCH(QList<NicRecord>, interfaces);
        QFETCH(int, index);
        QFETCH(QString, text);
        QString out;
        QCOMPARE(mInterface::FirstNicInList(interfaces, out), index);
        QCOMPARE(out, text);
    }

    void machineAdapters()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // Created before the searches so that it is in place for any message they raise; the last
        // check wants none, as a failed search reports through its result and text alone.
        ScriptedPrompt prompt;
        QString text;
        QCOMPARE(mInterface::FindLocalNic("10.77.0.1", text), m_vx0);
        QCOMPARE(text, QStringLiteral("02:5E:71:0B:00:01"));
        QCOMPARE(mInterface::FindLocalNic("10.77.0.11", text), m_vx0);
        QCOMPARE(mInterface::FindLocalNic("127.0.0.1", text), -1);  // the loopback is no adapter
        QCOMPARE(text, QStringLiteral("NIC not found"));
        QCOMPARE(mInterface::FindFirstNicLegacy(text), m_vx0);       // lo (index 1) has no MAC
        QCOMPARE(text, "NIC index: " + QString::number(m_vx0));
        QVERIFY(prompt.messages().isEmpty());
    }

    void macOfDeviceByArp_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("mac");
        QTest::newRow("device") << "10.77.0.2" << true << "02:5E:71:0B:00:07";
        QTest::newRow("device, padded address") << "010.077.000.002" << true << "02:5E:71:0B:00:07";
        // Inside vx0's /24, so it is asked for on the link, but no interface in the setup holds it
        // and no answer comes.
        QTest::newRow("silent address") << "10.77.0.5" << false << "";
        QTest::newRow("bad address") << "10.77.0.999" << false << "";
    }
    void macOfDeviceByArp()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(QString, target);
        QFETCH(bool, found);
        QFETCH(QString, mac);
        // Forgets what an earlier row learned, so that the padded row cannot be answered from the
        // entry the first row left.
        vesk::test::run({"ip", "neigh", "flush", "dev", "vx0"});
        // A failed query must leave the caller's string as it was, which an empty start value
        // could not show.
        QString out = QStringLiteral("untouched");
        int pumps = 0;
        vesk::setPump([&] { ++pumps; });
        const bool got = mInterface::GetMacByArp(target, out);
        // Reset before the first check, because a failing QCOMPARE returns from the function and
        // the pump would keep a reference to the dead local pumps.
        vesk::setPump({});
        QCOMPARE(got, found);
        QCOMPARE(out, found ? mac : QStringLiteral("untouched"));
        // Only this row has to wait for an answer that never comes; the others may return too soon
        // to pump that often.
        if (QByteArray(QTest::currentDataTag()) == "silent address")
            QVERIFY2(pumps > 10, qPrintable(QString::number(pumps)));  // the window lives on
    }

    void zeroHeadedAnswerIsNotFound()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // A permanent entry supplies the answer without anything on the wire. Its last two bytes
        // are not zero, yet the zeros at its head make it count as no answer.
        QVERIFY(must({"ip", "neigh", "replace", "10.77.0.50", "lladdr", "00:00:00:00:12:34", "dev", "vx0",
                      "nud", "permanent"}));
        QString out;
        QVERIFY(!mInterface::GetMacByArp("10.77.0.50", out));
        vesk::test::run({"ip", "neigh", "del", "10.77.0.50", "dev", "vx0"});
    }

    void staticEntryLifetime()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // Dashes and upper case go in, colons and lower case come back: the kernel holds the bytes
        // and not the text.
        QCOMPARE(mInterface::AddStaticArpEntry(m_vx0, "10.77.0.60", "02-5E-71-10-00-2A"), 0);
        QVERIFY2(neighOf("10.77.0.60").contains("lladdr 02:5e:71:10:00:2a PERMANENT"),
                 qPrintable(neighOf("10.77.0.60")));
        QCOMPARE(mInterface::RemoveStaticArpEntry(m_vx0, "10.77.0.60"), 0);
        QCOMPARE(neighOf("10.77.0.60"), QString());
        // The first removal also ended the console's claim on the address, so a second one finds
        // nothing to remove.
        QCOMPARE(mInterface::RemoveStaticArpEntry(m_vx0, "10.77.0.60"), mInterface::ErrNotFound);

        // An entry that someone else replaced after us is left alone.
        QCOMPARE(mInterface::AddStaticArpEntry(m_vx0, "10.77.0.61", "02:5E:71:10:00:2B"), 0);
        // The address is still one we added, but its MAC is no longer ours. Removal goes by both,
        // and so must not touch this entry.
        QVERIFY(must({"ip", "neigh", "replace", "10.77.0.61", "lladdr", "02:5e:71:99:99:99", "dev", "vx0", "nud",
                      "permanent"}));
        QCOMPARE(mInterface::RemoveStaticArpEntry(m_vx0, "10.77.0.61"), mInterface::ErrNotFound);
        QVERIFY(neighOf("10.77.0.61").contains("02:5e:71:99:99:99"));
        vesk::test::run({"ip", "neigh", "del", "10.77.0.61", "dev", "vx0"});

        // A static entry the console did not add is not the console's to remove.
        QVERIFY(must({"ip", "neigh", "replace", "10.77.0.62", "lladdr", "02:5e:71:10:00:2c", "dev", "vx0", "nud",
                      "permanent"}));
        QCOMPARE(mInterface::RemoveStaticArpEntry(m_vx0, "10.77.0.62"), mInterface::ErrNotFound);
        QVERIFY(neighOf("10.77.0.62").contains("PERMANENT"));
        vesk::test::run({"ip", "neigh", "del", "10.77.0.62", "dev", "vx0"});

        // At exit every entry the console still holds goes.
        QCOMPARE(mInterface::AddStaticArpEntry(m_vx0, "10.77.0.63", "02:5E:71:10:00:2D"), 0);
        QCOMPARE(mInterface::AddStaticArpEntry(m_vx0, "10.77.0.64", "02:5E:71:10:00:2E"), 0);
        mInterface::RemoveAddedStaticArpEntries();
        QCOMPARE(neighOf("10.77.0.63"), QString());
        QCOMPARE(neighOf("10.77.0.64"), QString());
    }

    void staticEntryGoneAtExit()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // The child skips the removal in cleanupTestCase, so only its exit can take the entry
        // away. The result 0 shows that its own checks held, among them that the entry was there
        // before.
        QCOMPARE(vesk::test::runSelfWithout(QString(), QStringLiteral("childAddsAndEnds")), 0);
        QCOMPARE(neighOf("10.77.0.90"), QString());
    }
    void childAddsAndEnds()
    {
        // Qt lists this slot in the parent's run too, where it must do nothing.
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of staticEntryGoneAtExit");
        // The index is looked up afresh, since initTestCase returned early in the child and m_vx0
        // is still 0.
        QCOMPARE(mInterface::AddStaticArpEntry(vesk::test::linkIndex("vx0"), "10.77.0.90", "02:5E:71:10:00:5A"), 0);
        QVERIFY(neighOf("10.77.0.90").contains("PERMANENT"));
    }

    void staticEntryRefusals_data()
    {
        QTest::addColumn<int>("ifIndex");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<int>("code");
        QTest::newRow("no adapter") << -1 << "10.77.0.70" << "02:5E:71:10:00:2A" << mInterface::ErrInvalidParameter;
        QTest::newRow("unknown adapter") << 9999 << "10.77.0.70" << "02:5E:71:10:00:2A"
                                         << mInterface::ErrInvalidParameter;
        QTest::newRow("MAC with a bad character") << 0 << "10.77.0.70" << "02:5E:71:10:00:2G"
                                                  << mInterface::ErrInvalidParameter;
        QTest::newRow("short MAC") << 0 << "10.77.0.70" << "02:5E:71" << mInterface::ErrInvalidParameter;
        QTest::newRow("bad address") << 0 << "10.77.0.700" << "02:5E:71:10:00:2A" << mInterface::ErrInvalidParameter;
    }
    void staticEntryRefusals()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        QFETCH(int, ifIndex);
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(int, code);
        // An ifIndex of 0 in a row selects vx0, so that just the MAC or the address is at fault
        // there; -1 and 9999 are passed on unchanged.
        QCOMPARE(mInterface::AddStaticArpEntry(ifIndex == 0 ? m_vx0 : ifIndex, ip, mac), code);
        QCOMPARE(neighOf("10.77.0.70"), QString());
    }

    void staticEntryWithoutRight()
    {
        if (!m_net)
            QSKIP("needs a network namespace of its own (root)");
        // The child runs without the net_admin capability, which Linux demands for changing the
        // neighbour table. The parent keeps it and checks afterwards that no entry appeared.
        QCOMPARE(vesk::test::runSelfWithout(QStringLiteral("net_admin"), QStringLiteral("childAddEntry")), 0);
        QCOMPARE(neighOf("10.77.0.80"), QString());
    }
    void childAddEntry()
    {
        if (!vesk::test::isChildRun())
            QSKIP("runs in the child of staticEntryWithoutRight");
        // Adapter, address and MAC are all valid, so the refusal can come only from the lacking
        // right and must not be reported as ErrInvalidParameter.
        QCOMPARE(mInterface::AddStaticArpEntry(vesk::test::linkIndex("vx0"), "10.77.0.80", "02:5E:71:10:00:2A"),
                 mInterface::ErrAccessDenied);
    }
};

VESK_NETNS_TEST_MAIN(TestArp)
#include "tst_arp.moc"
