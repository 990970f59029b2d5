// The import of the auto-configuration service's transaction file: the file
// read into rows, the SNMP answers (a real agent on the loopback and a table
// of malformed ones), Accept into the inventory, and the removal of the file.
#include "Inventory.h"
#include "ConsoleSetup.h"
#include "HangGuard.h"
#include "SnmpAgent.h"
#include "TestFiles.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TextCodec.h"
#include "frmImportAutoConf.h"
#include "mSNMP.h"
#include "mTransaction.h"
#include "mTranslate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Carries its own CRLF, so a test can append records straight after it. The files table shows the
// reader wants these words exactly, upper and lower case included, but takes them with LF or with
// no line end at all.
const QByteArray kHeader = "Vesk Transaction Header V1.0\r\n";
// The literal is split after \x1f because a hex escape takes every hex digit that follows: joined,
// the 'a' of "agent" would become part of the escape. The 0x1f byte stands between two words here;
// snmpAgent expects it untouched in AnswerText, while acceptWithSnmp expects the imported comment
// "from agent" with a space in its place.
const QByteArray kAgentDescr = "ORVA:02:5E:71:0A:00:02 FW:QJ9 FQDN:real.lan NAME:real COMMENT:from\x1f" "agent";

// Needs VESK_TEST_DATA in the environment. Without it the path starts at /transaction and the
// slots that use three-devices.txt fail on their first look at the file.
QString dataFile(const QString &name) { return qEnvironmentVariable("VESK_TEST_DATA") + "/transaction/" + name; }

// What a column's cells need, in their fonts: the tree's own measure, public
// on the item view it overrides.
int needed(const QTreeWidget *list, int column)
{
    return static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(column);
}

using vesk::test::writeFile;

// An SNMP answer: sysDescr.0 with the value, its length in the given BER form.
QByteArray answer(const QByteArray &value, int form = 0)
{
    // The head is the same bytes for every value, so nothing in it follows the value's size; only
    // the length written after the 04 tag does. The cases expected to be accepted therefore rest
    // on the identifier and on that one length.
    QByteArray d = QByteArray::fromHex("302902010004067075626c6963a21c02010602010002010030113011");
    d += QByteArray::fromHex("06082b06010201010100");
    d += '\x04';
    // Form 0 puts the length in a single byte, which BER allows up to 127, enough for the values
    // used here. 0x81 puts one length byte after the marker and 0x82 two, high byte first: a value
    // of 34 bytes gives 82 00 22. Any other form is written as the bare marker with no length
    // after it, which is how the 0x83 case is made.
    if (form == 0)
        d += char(value.size());
    else if (form == 0x81)
        d += QByteArray("\x81") + char(value.size());
    else if (form == 0x82)
        d += QByteArray("\x82") + char(value.size() >> 8) + char(value.size() & 0xff);
    else
        d += char(form);
    return d + value;
}

// Reads the cells from the top row down, so comparing the result with a list checks the order of
// the rows as well as their texts.
QStringList column(QTreeWidget *l, int c)
{
    QStringList out;
    for (int i = 0; i < l->topLevelItemCount(); ++i)
        out << l->topLevelItem(i)->text(c);
    return out;
}
}

// Each slot builds its own Inventory and window. What they share is the temporary folder, the
// agent, the pump and the static SnmpPort, SnmpRoundMs and LockWaitMs. A failed QVERIFY or
// QCOMPARE returns from the slot at once, so slots that set the SNMP values or the pump for Accept
// put them back, or leave that to a scope guard, before checking what Accept did.
class tst_Transaction : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Started once for the whole run, and only where snmpd is installed; snmpAgent and
    // acceptWithSnmp skip themselves when it is not running.
    vesk::test::SnmpAgent m_agent;
    quint16 m_port = 0;

private slots:
    // QtTest runs this once, before any other slot. The language comes first because many slots
    // compare the program's messages with English literals.
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        // The base value for the run: slots that need shorter or longer rounds set their own and
        // return to 20 afterwards. With a silent agent this length decides how long Accept waits
        // for a row.
        frmImportAutoConf::SnmpRoundMs = 20;
        if (vesk::test::SnmpAgent::installed())
            QVERIFY(m_agent.start("rocommunity public 127.0.0.1\nsysDescr " + kAgentDescr + "\n"));
        m_port = m_agent.port();
    }
    // QtTest calls this before every test function and again for each data row, so a setting
    // changed by one case can't reach the next. With 0, a DHCP device that has a name is listed by
    // that name, as windowRows expects for term-b.lan.
    void init() { Settings.DBUseAlwaysIP = 0; }

    // ---- the file into rows ----
    void records_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("alwaysIP");
        QTest::addColumn<QStringList>("row"); // name, address, MAC, version, comment; empty = skipped
        QTest::newRow("static address") << QByteArray("02:5E:71:0A:00:01,192.168.1.5,0,term,1/QJ2,c") << 0
                                        << QStringList{"term", "192.168.001.005", "02:5E:71:0A:00:01", "1/QJ2", "c"};
        QTest::newRow("DHCP with name: reached by name")
            << QByteArray("02:5E:71:0A:00:01,10.0.0.7,1,term.lan,v,") << 0
            << QStringList{"term.lan", "term.lan", "02:5E:71:0A:00:01", "v", ""};
        QTest::newRow("DHCP, always by IP") << QByteArray("02:5E:71:0A:00:01,10.0.0.7,1,term.lan,v,") << 1
                                            << QStringList{"term.lan", "010.000.000.007", "02:5E:71:0A:00:01", "v", ""};
        // With no name to reach the device by, the address is used even though it came from DHCP.
        // The name is made from the last three octets of the MAC: 02:5E:71:0A:00:01 gives
        // Orva-0A:00:01.
        QTest::newRow("DHCP without name") << QByteArray("02:5E:71:0A:00:01,10.0.0.7,1,,v,c") << 0
                                           << QStringList{"Orva-0A:00:01", "010.000.000.007", "02:5E:71:0A:00:01",
                                                          "v", "c"};
        // Only the first five commas separate fields. Whatever follows the fifth is the comment,
        // with its commas and spaces kept.
        QTest::newRow("comment keeps its commas") << QByteArray("02:5E:71:0A:00:01,10.0.0.7,0,n,v,a, b,c") << 0
                                                  << QStringList{"n", "010.000.000.007", "02:5E:71:0A:00:01", "v",
                                                                 "a, b,c"};
        // Missing fields at the end count as empty and don't spoil the record: the address is used
        // as for a static one, the name is made from the MAC, and version and comment stay empty.
        QTest::newRow("short record") << QByteArray("02:5E:71:0A:00:01,10.0.0.7") << 0
                                      << QStringList{"Orva-0A:00:01", "010.000.000.007", "02:5E:71:0A:00:01", "", ""};
        QTest::newRow("comment line") << QByteArray("# 02:5E:71:0A:00:01,10.0.0.7,0,n,v,c") << 0 << QStringList{};
        QTest::newRow("empty line") << QByteArray("") << 0 << QStringList{};
    }
    void records()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, alwaysIP);
        QFETCH(QStringList, row);
        mTransaction::Row r;
        const bool ok = mTransaction::ParseRecord(QString::fromLatin1(line), alwaysIP == 1, r);
        // An empty expected row stands for a line that ParseRecord must refuse; r is looked at
        // only when it returned true.
        QCOMPARE(ok, !row.isEmpty());
        if (ok)
            QCOMPARE((QStringList{r.Name, r.Address, r.Mac, r.Version, r.Comment}), row);
    }

    void files_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The result travels as an int, so the enum needs no handling of its own in the data
        // table, and a failure prints plain numbers.
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("macs");
        QTest::newRow("header only") << kHeader << int(mTransaction::ReadResult::Ok) << QStringList{};
        QTest::newRow("header without line end") << QByteArray("Vesk Transaction Header V1.0")
                                                 << int(mTransaction::ReadResult::Ok) << QStringList{};
        QTest::newRow("header in other case") << QByteArray("VESK Transaction Header V1.0\r\n")
                                              << int(mTransaction::ReadResult::BadHeader) << QStringList{};
        // A file with no bytes counts as a bad header, unlike a file that holds the header alone,
        // which is read as Ok with no rows.
        QTest::newRow("empty file") << QByteArray() << int(mTransaction::ReadResult::BadHeader) << QStringList{};
        QTest::newRow("LF line ends") << QByteArray("Vesk Transaction Header V1.0\n02:5E:71:0A:00:01,1.2.3.4,0,a,v,c\n")
                                      << int(mTransaction::ReadResult::Ok) << QStringList{"02:5E:71:0A:00:01"};
        // A file of many devices: every record, in the order of the file.
        QByteArray many = kHeader;
        QStringList manyMacs;
        // The counter becomes the last three octets, so no two MACs are equal: the last one, 39999
        // or 0x9C3F, gives 02:5E:71:00:9C:3F. arg writes hex digits in lower case, hence the
        // toUpper before the text is used both in the file and in the expected list.
        for (int i = 0; i < 40000; ++i) {
            const QString mac = QStringLiteral("02:5E:71:%1:%2:%3")
                                    .arg(i >> 16, 2, 16, QLatin1Char('0'))
                                    .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                    .arg(i & 0xff, 2, 16, QLatin1Char('0'))
                                    .toUpper();
            many += mac.toLatin1() + ",10.0.0.1,0,n,v,c\r\n";
            manyMacs << mac;
        }
        QTest::newRow("40000 devices") << many << int(mTransaction::ReadResult::Ok) << manyMacs;
    }
    void files()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        QFETCH(QStringList, macs);
        // Every data row uses this same name, so writeFile has to replace what the previous row
        // left.
        const QString path = m_dir.filePath("t.txt");
        QVERIFY(writeFile(path, content));
        QList<mTransaction::Row> rows;
        int read;
        {
            // A hang guard only: how fast the reader is, is no business of this test.
            vesk::test::HangGuard guard("reading the transaction file");
            read = int(mTransaction::ReadFile(path, false, rows));
        }
        QCOMPARE(read, result);
        QStringList got;
        for (const auto &r : rows)
            got << r.Mac;
        // Checked for the refused files too: after BadHeader the list must still be empty.
        QCOMPARE(got, macs);
    }

    // The window over the hand-written file: one row per MAC, the later
    // record's values, the explanation by caller.
    void windowRows_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("start-up") << false;
        QTest::newRow("menu") << true;
    }
    void windowRows()
    {
        QFETCH(bool, fromMenu);
        ScriptedPrompt prompt;
        Inventory inv;
        // No slot writes none.ovd, so there is no earlier content behind this path and the devices
        // a test finds later are those it added or imported itself.
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        frmImportAutoConf w(inv);
        w.InitBox(dataFile("three-devices.txt"), fromMenu);
        QCOMPARE(w.windowTitle(), dataFile("three-devices.txt"));
        // The SNMP check is ticked when the window opens. Slots that are not about SNMP untick it
        // before Accept, otherwise each row would be asked over the network first.
        QVERIFY(w.chkSNMP->isChecked());
        QCOMPARE(w.lblExplain->text().contains("(this operation can be done later from the 'File' menu)"), !fromMenu);
        // The expected order is ascending by name and not by MAC: the rows are the devices ending
        // in 03, 01 and 02. acceptImports relies on this when it unticks row 0 to leave out
        // Orva-0A:00:03.
        QCOMPARE(column(w.lstDiscover, 0), (QStringList{"Orva-0A:00:03", "term-a2", "term-b.lan"}));
        QCOMPARE(column(w.lstDiscover, 1), (QStringList{"010.000.000.008", "192.168.001.006", "term-b.lan"}));
        QCOMPARE(column(w.lstDiscover, 4), (QStringList{"x", "hall, floor 2", ""}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w.lstDiscover->topLevelItem(i)->checkState(0), Qt::Checked);
        QVERIFY(prompt.messages().isEmpty());

        // Accept follows the ticks: none leaves it disabled, and a single one, set directly on the
        // item, enables it again. A file without any record is the exception, see
        // acceptHeaderOnly.
        w.cmdUnselectAll->click();
        QVERIFY(!w.cmdAccept->isEnabled());
        w.lstDiscover->topLevelItem(1)->setCheckState(0, Qt::Checked);
        QVERIFY(w.cmdAccept->isEnabled());
    }

    // Every column shows its whole text, an empty Comment column included,
    // and Enter accepts.
    void windowShowsColumnsAndAcceptsOnEnter()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("enter.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:41,192.168.100.141,0,terminal-of-the-hall,0/QJ4,\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.show();
        // The widths are measured only once the window is really on screen, since layout and fonts
        // are settled by then.
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        for (int c = 0; c < 4; ++c) {
            const QString text = w.lstDiscover->topLevelItem(0)->text(c);
            QVERIFY2(w.lstDiscover->columnWidth(c) >= needed(w.lstDiscover, c),
                     qPrintable(QStringLiteral("column %1 cuts \"%2\"").arg(c).arg(text)));
        }
        // In a QDialog, Return presses the default button or an auto-default one. The spy shows
        // that Select All was not the button that took the key, which the result code alone would
        // not tell apart from a later accept.
        QSignalSpy selectAll(w.cmdSelectAll, &QPushButton::clicked);
        QTest::keyClick(&w, Qt::Key_Return);
        QCOMPARE(selectAll.count(), 0);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:41").isEmpty());
    }

    // While a row is imported it is bold, and its agent may rename it: every
    // column still shows the whole text of every row, the bold one included.
    void importedRowShowsWhole()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("bold.txt");
        QVERIFY(writeFile(path, kHeader
                                    + "02:5E:71:0A:00:51,127.0.0.1,0,terminal-of-the-hall-a,0/QJ4-long-version,hall\r\n"
                                    + "02:5E:71:0A:00:52,127.0.0.1,0,terminal-of-the-hall-b,0/QJ4-long-version,hall\r\n"));
        // The first row's agent answers with a longer name; the second's is silent.
        const QByteArray renamed("ORVA:02:5E:71:0A:00:51 FW:0/QJ4-longer-version NAME:the-terminal-of-the-great-hall");
        QUdpSocket agent;
        QVERIFY(agent.bind(QHostAddress::LocalHost, 0));
        frmImportAutoConf::SnmpPort = agent.localPort();
        frmImportAutoConf::SnmpRoundMs = 10;
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        int requests = 0, checks = 0;
        QStringList cut;
        // Accept calls this while it waits for an answer. Only the first question is answered, so
        // the first row is renamed and the second runs through its whole wait, and the widths are
        // measured again on each call. Misfits are collected and not asserted here, because a
        // QVERIFY inside the lambda would leave only the lambda.
        vesk::setPump([&] {
            while (agent.hasPendingDatagrams() || agent.waitForReadyRead(0)) {
                const QNetworkDatagram request = agent.receiveDatagram();
                if (++requests == 1)
                    agent.writeDatagram(answer(renamed), request.senderAddress(), quint16(request.senderPort()));
            }
            ++checks;
            for (int c = 0; c < 4; ++c)
                if (w.lstDiscover->columnWidth(c) < needed(w.lstDiscover, c))
                    cut << QStringLiteral("column %1 with %2 requests").arg(c).arg(requests);
        });
        w.Accept();
        // The pump holds references to locals of this slot. It must be gone before the slot
        // returns, and before the checks below, which may return early.
        vesk::setPump(nullptr);
        frmImportAutoConf::SnmpPort = 161;
        frmImportAutoConf::SnmpRoundMs = 20;
        // One question per row: a row whose agent is silent is not asked a second time.
        QCOMPARE(requests, 2);
        QVERIFY(checks > 0);
        // The pump runs many times per row, so one narrow column would otherwise be listed over
        // and over.
        cut.removeDuplicates();
        QCOMPARE(cut, QStringList());
        const QString first = inv.FindDeviceByMAC("02:5E:71:0A:00:51");
        QVERIFY(!first.isEmpty());
        QCOMPARE(inv.nodeText(first), QStringLiteral("the-terminal-of-the-great-hall"));
    }

    // A record merged into a known device keeps the MAC as the device holds it.
    void mergeKeepsStoredMac()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString known = inv.AddDevice(Inventory::RootKey, "old", "010.000.000.042", "02:5E:71:0A:00:42", "v", "c");
        const QString path = m_dir.filePath("merge.txt");
        // The MAC is written in lower case while the device holds it in upper case. The match has
        // to ignore case, or a second device would be added and the known one would keep the name
        // "old".
        QVERIFY(writeFile(path, kHeader + "02:5e:71:0a:00:42,10.0.0.43,0,new,v2,c2\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.Accept();
        QCOMPARE(inv.nodeText(known), QStringLiteral("new"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(known)).MACAddress, QStringLiteral("02:5E:71:0A:00:42"));
    }

    void badHeader()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("bad.txt");
        // Only the case of two letters differs from the real header. The record after it is well
        // formed, so an empty list proves that the header alone stopped the reading.
        QVERIFY(writeFile(path, "Vesk transaction header V1.0\r\n02:5E:71:0A:00:01,1.2.3.4,0,a,v,c\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QCOMPARE(prompt.messages(), QStringList{"Error: Bad header"});
        QCOMPARE(w.lstDiscover->topLevelItemCount(), 0);
        // Accept is called directly to show that even then the unread file stays. With a good
        // header and no rows the same call removes the file, as acceptHeaderOnly shows.
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(QFile::exists(path)); // a file that was not read is not removed
    }

    // ---- SNMP answers ----
    void snmpAnswers_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("box");
        const QByteArray v = "ORVA:02:5E:71:0A:00:01 FW:1 NAME:n";
        QTest::newRow("short length") << answer(v) << QString::fromLatin1(v) << false;
        QTest::newRow("81 length") << answer(v, 0x81) << QString::fromLatin1(v) << false;
        QTest::newRow("82 length") << answer(v, 0x82) << QString::fromLatin1(v) << false;
        // The prefix is matched without regard to case, but the text is handed on as it came, not
        // converted to upper case.
        QTest::newRow("lower-case prefix") << answer("orva:02:5e:71:0a:00:01") << "orva:02:5e:71:0a:00:01" << false;
        // Well formed in every other way; the MAC does not begin with 02:5E:71, and so the text is
        // dropped.
        QTest::newRow("other maker") << answer("ORVA:00:11:22:33:44:55") << QString() << false;
        QTest::newRow("not a device description") << answer("Linux host 6.1") << QString() << false;
        // The one case that shows a box. The other unusable datagrams are passed over silently.
        QTest::newRow("83 length form") << answer(v, 0x83) << QString() << true;
        // The whole datagram has 74 bytes, 40 of them before the value. Cut to 60 it holds 20
        // bytes of the value while the length still says 34, so the reader must compare the length
        // with what is left before it copies.
        QTest::newRow("length past the end") << answer(v).left(60) << QString() << false;
        QTest::newRow("82 length past the end") << answer(v, 0x82).chopped(1) << QString() << false;
        QByteArray noOid = answer(v);
        // Changes one byte so that the identifier names sysName.0 instead of sysDescr.0. The value
        // stays a valid description and must still be ignored.
        noOid.replace(QByteArray::fromHex("2b06010201010100"), QByteArray::fromHex("2b06010201010500"));
        QTest::newRow("other identifier") << noOid << QString() << false;
        QByteArray integer = answer(v);
        // The offset 8 steps over the eight identifier bytes to the type tag, turning 04, an octet
        // string, into 02, an integer.
        integer[integer.indexOf(QByteArray::fromHex("2b06010201010100")) + 8] = 0x02;
        QTest::newRow("not an octet string") << integer << QString() << false;
        // The datagram stops right after the identifier, with neither tag nor length, so the
        // reader must check that there are bytes left before it looks at them.
        QTest::newRow("identifier at the very end") << QByteArray::fromHex("06082b06010201010100") << QString()
                                                    << false;
        QTest::newRow("empty") << QByteArray() << QString() << false;
    }
    void snmpAnswers()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, text);
        QFETCH(bool, box);
        ScriptedPrompt prompt;
        Inventory inv;
        frmImportAutoConf w(inv);
        // Puts the window in the state of a question under way. Whatever the datagram holds,
        // HandleSnmpAnswer must set AnswerDone, and an unusable one leaves AnswerText empty.
        w.AnswerDone = false;
        w.HandleSnmpAnswer(datagram);
        QVERIFY(w.AnswerDone);
        QCOMPARE(w.AnswerText, text);
        QCOMPARE(prompt.messages(), box ? QStringList{"ERROR PARSE SNMP!!!"} : QStringList{});
    }

    void snmpAgent()
    {
        if (!m_agent.running())
            QSKIP("snmpd is not installed");
        Inventory inv;
        frmImportAutoConf w(inv);
        frmImportAutoConf::SnmpPort = m_port;
        w.SendSnmpRequest(QStringLiteral("127.000.000.001"));
        QDeadlineTimer deadline(30000);
        // No event loop runs here, so waitForReadyRead is what lets the socket receive. Slices of
        // 50 ms keep the 30 s limit in view between two waits.
        while (!w.AnswerDone && !deadline.hasExpired())
            w.sckSNMP->waitForReadyRead(50);
        QVERIFY(w.AnswerDone);
        QCOMPARE(w.AnswerText, QString::fromLatin1(kAgentDescr));
        frmImportAutoConf::SnmpPort = 161;
    }

    // ---- Accept ----
    // A hand-written file: the first device is known (modified, keeps its
    // comment when the row has none), the others are new; one row unticked.
    void acceptImports()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString folder = inv.AddFolder(Inventory::RootKey, "Site");
        const QString known = inv.AddDevice(Inventory::RootKey, "old-b", "010.000.000.001", "02:5E:71:0A:00:02",
                                            "0/QJ0", "kept comment");
        // Setting up the folder and the known device may count as changes. Clearing the mark here
        // makes the later DatabaseModified check speak for Accept alone.
        inv.SetModified(false);
        const QString path = m_dir.filePath("accept.txt");
        QFile::remove(path);
        QVERIFY(QFile::copy(dataFile("three-devices.txt"), path));
        // QFile::copy refuses to overwrite, hence the remove above, and takes over the permissions
        // of the source. Test data from a read-only tree would give a read-only copy, so the
        // owner's rights are set explicitly.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

        frmImportAutoConf w(inv);
        // Only new devices go into this folder. The known one is updated where it is, which is why
        // its parent is still the root below.
        w.TargetFolderNode = folder;
        w.InitBox(path, false);
        w.chkSNMP->setChecked(false);
        w.lstDiscover->topLevelItem(0)->setCheckState(0, Qt::Unchecked); // Orva-0A:00:03
        w.cmdAccept->click();

        const QString a = inv.FindDeviceByMAC("02:5E:71:0A:00:01");
        QVERIFY(!a.isEmpty());
        QCOMPARE(inv.parentKey(a), folder);
        QCOMPARE(inv.nodeText(a), QStringLiteral("term-a2"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(a)).IPAddress, QStringLiteral("192.168.001.006"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(a)).Comment, QStringLiteral("hall, floor 2"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(a)).Version, QStringLiteral("1/QJ4"));
        QCOMPARE(inv.nodeText(known), QStringLiteral("term-b.lan"));
        QCOMPARE(inv.parentKey(known), Inventory::RootKey);
        QCOMPARE(inv.slot(Inventory::KeyNumber(known)).Comment, QStringLiteral("kept comment"));
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:00:03").isEmpty());
        QVERIFY(inv.DatabaseModified());
        // Of three rows one was unticked, one added and one merged, so the single summary counts 1
        // and 1.
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().contains("Added Orva device(s): 1"));
        QVERIFY(prompt.messages().first().contains("Modified Orva device(s): 1"));
        // The file goes although one row was unticked: leaving a row out settles its record too,
        // and it is not offered again. The slots where a record was refused or never reached
        // expect the file to stay.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }

    void acceptNewDeviceDefaultComment()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("one.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:09,10.0.0.9,0,nine,v,\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.Accept();
        const QString k = inv.FindDeviceByMAC("02:5E:71:0A:00:09");
        QCOMPARE(inv.parentKey(k), Inventory::RootKey);
        // The row has no comment and there is no known device to keep one from, so the default
        // text is used. It ends in a space, and the comparison is exact.
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).Comment, QStringLiteral("From auto-configuration service "));
    }

    // With the SNMP check, the agent's answer names the device.
    void acceptWithSnmp()
    {
        if (!m_agent.running())
            QSKIP("snmpd is not installed");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("snmp.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:02,127.0.0.1,0,listed,v0,c0\r\n"));
        frmImportAutoConf::SnmpPort = m_port;
        frmImportAutoConf::SnmpRoundMs = 1500; // the agent's answer, however busy the machine: 30 s at most
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.Accept();
        frmImportAutoConf::SnmpPort = 161;
        frmImportAutoConf::SnmpRoundMs = 20;
        const QString k = inv.FindDeviceByMAC("02:5E:71:0A:00:02");
        QVERIFY(!k.isEmpty());
        // The agent sends both FQDN:real.lan and NAME:real, and the first wins. Its FW field
        // becomes the version and its comment replaces c0, while the address stays the listed one,
        // padded.
        QCOMPARE(inv.nodeText(k), QStringLiteral("real.lan"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).Version, QStringLiteral("QJ9"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).Comment, QStringLiteral("from agent"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).IPAddress, QStringLiteral("127.000.000.001"));
    }

    // A silent address: the row keeps its listed values after the bounded wait.
    void acceptSnmpNoAnswer()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("silent.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:04,127.0.0.1,0,listed,v0,c0\r\n"));
        // The socket must be bound although it never reads: with nothing on the port the system
        // could report the failure at once, and the wait would not be tested. The queued datagram
        // also proves afterwards that the row was asked.
        QUdpSocket silent; // bound, never answers
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        frmImportAutoConf::SnmpPort = silent.localPort();
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        {
            // The wait for the silent address has an end of its own.
            vesk::test::HangGuard guard("Accept with a silent SNMP address");
            w.Accept();
        }
        frmImportAutoConf::SnmpPort = 161;
        QVERIFY(silent.hasPendingDatagrams()); // it was asked
        const QString k = inv.FindDeviceByMAC("02:5E:71:0A:00:04");
        QCOMPARE(inv.nodeText(k), QStringLiteral("listed"));
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).Comment, QStringLiteral("c0"));
    }

    // Cancel, Escape or the close box while Accept waits for the answers of
    // silent agents stop it after the row under way: no further row is
    // asked, the devices imported stay, exactly their records leave the file
    // (found by content: a record of the same device a service appended
    // meanwhile stays), and every other line stays in order; the box says
    // how many rows were done and that the others stay.
    void stopDuringAccept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }
    // The pump plays both the user and the service: at the third question it appends records to
    // the file and then stops the import in the way the data row names. The slot then compares the
    // inventory, the messages and the exact bytes of the file.
    void stopDuringAccept()
    {
        QFETCH(QString, how);
        // The program's boxes are not shown for a window on its way out:
        // each box notes whether it would have been.
        struct Prompt : ScriptedPrompt {
            // Filled at the moment each box is raised. The final list {true} means one box only,
            // raised while the window was not yet regarded as closing, so the user gets to see the
            // summary.
            QList<bool> shownToUser;
            vesk::prompt::Answer message(vesk::prompt::Owner owner, const QString &text, vesk::prompt::Buttons buttons,
                                         vesk::prompt::Icon icon, const QString &title) override
            {
                shownToUser << !vesk::WaitScope::closing(owner);
                return ScriptedPrompt::message(owner, text, buttons, icon, title);
            }
        } prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("stopped-" + how + ".txt");
        constexpr int rows = 50;
        QList<QByteArray> lines;
        // The single arg fills both %1, so row 7 has the MAC 02:5E:71:0A:01:07 and the name
        // listed07. The digits are decimal, from 00 to 49.
        for (int i = 0; i < rows; ++i)
            lines << QStringLiteral("02:5E:71:0A:01:%1,127.0.0.1,0,listed%1,v,c").arg(i, 2, 10, QLatin1Char('0')).toLatin1();
        // Not records: they stay where they are.
        lines.insert(2, "# a comment");
        lines.insert(10, "");
        QVERIFY(writeFile(path, kHeader + lines.join("\r\n") + "\r\n"));
        // The first record has the MAC of row 0 but another version and comment, so it would
        // vanish if records were removed by MAC. The second belongs to a device the window never
        // listed.
        const QByteArray appended = "02:5E:71:0A:01:00,127.0.0.1,0,listed00,v2,again\r\n"
                                    "02:5E:71:0A:02:00,127.0.0.1,0,newer,v,c\r\n";
        QUdpSocket silent; // bound, never answers
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        frmImportAutoConf::SnmpPort = silent.localPort();
        frmImportAutoConf::SnmpRoundMs = 10;
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QCOMPARE(w.lstDiscover->topLevelItemCount(), rows);
        w.show();
        int asked = 0;
        bool stopped = false;
        QString during;
        // Once the third row's question has reached the agent, from the
        // window's events during the wait for its answer; a service appends
        // meanwhile.
        vesk::setPump([&] {
            while (silent.hasPendingDatagrams() || silent.waitForReadyRead(0)) {
                silent.receiveDatagram();
                ++asked;
            }
            // Before the third question there is nothing to do, and after the stop the pump only
            // goes on counting, so the file is appended to and the window closed just once.
            if (stopped || asked < 3)
                return;
            stopped = true;
            QFile f(path);
            // Failures are noted in "during" and checked after Accept, because a QVERIFY here
            // would return from the lambda and not from the test.
            if (!f.open(QIODevice::Append) || f.write(appended) != appended.size())
                during = QStringLiteral("not appended");
            f.close();
            if (!w.cmdCancel->isEnabled())
                during = QStringLiteral("Cancel refused");
            if (how == "cancel")
                QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(&w, Qt::Key_Escape);
            else
                w.close();
        });
        {
            vesk::test::HangGuard guard("Accept stopped");
            // The click returns only when the import has ended, so everything up to the stop
            // happens inside this call, through the pump.
            w.cmdAccept->click();
        }
        vesk::setPump(nullptr);
        frmImportAutoConf::SnmpPort = 161;
        frmImportAutoConf::SnmpRoundMs = 20;
        // Takes in questions that arrived after the pump's last call. A fourth row asked after the
        // stop would show up here and break the count of 3.
        while (silent.hasPendingDatagrams() || silent.waitForReadyRead(0)) {
            silent.receiveDatagram();
            ++asked;
        }
        QVERIFY(stopped);
        QCOMPARE(during, QString());
        QCOMPARE(asked, 3);
        QVERIFY(w.stopped());
        // A stopped import still ends as Accepted, since the three devices stay in the inventory.
        // The third row counts as done: its wait was cut short, but it was imported with its
        // listed values.
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!w.isVisible());
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY2(prompt.messages().first().contains("Added Orva device(s): 3"), qPrintable(prompt.messages().first()));
        QVERIFY2(prompt.messages().first().contains("Stopped after 3 of 50 rows: the records of the other 47 rows stay"),
                 qPrintable(prompt.messages().first()));
        QCOMPARE(prompt.shownToUser, QList<bool>{true});
        QCOMPARE(w.lblProgress->text(), QStringLiteral("Rows imported: 3 of 50"));
        for (int i = 0; i < rows; ++i) {
            const QString mac = QStringLiteral("02:5E:71:0A:01:%1").arg(i, 2, 10, QLatin1Char('0'));
            QCOMPARE(inv.FindDeviceByMAC(mac).isEmpty(), i >= 3);
        }
        // The three rows' records out, the rest in order, the appended ones kept.
        QList<QByteArray> kept = lines;
        // The indexes refer to the untouched list "lines", so earlier removals don't shift them.
        // removeAll goes by content, as the program is expected to do.
        kept.removeAll(lines.at(0));
        kept.removeAll(lines.at(1));
        kept.removeAll(lines.at(3));
        QCOMPARE(vesk::test::readFile(path), kHeader + kept.join("\r\n") + "\r\n" + appended);
        // Offered again: the rows not done and the appended ones.
        QList<mTransaction::Row> again;
        QCOMPARE(mTransaction::ReadFile(path, false, again), mTransaction::ReadResult::Ok);
        // 50 rows less the 3 imported, plus the 2 appended records, makes 49.
        QCOMPARE(again.size(), rows - 3 + 2);
    }

    // While Accept waits for an answer, Select All and Accept start no
    // second import inside the running one.
    void acceptIsNotReentered()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("twice.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:14,127.0.0.1,0,once,v,c\r\n"));
        QUdpSocket silent; // bound, never answers
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        frmImportAutoConf::SnmpPort = silent.localPort();
        frmImportAutoConf::SnmpRoundMs = 10;
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        // acceptEnabled starts as true so that the check below fails if the pump never reached the
        // assignment.
        bool clicked = false, acceptEnabled = true;
        vesk::setPump([&] {
            if (clicked)
                return;
            clicked = true;
            // Select All could enable Accept again by way of the ticks. Calling Accept directly
            // goes round the button altogether, so the method itself has to turn away a second
            // call.
            w.cmdSelectAll->click();
            acceptEnabled = w.cmdAccept->isEnabled();
            w.Accept();
        });
        w.Accept();
        vesk::setPump(nullptr);
        frmImportAutoConf::SnmpPort = 161;
        frmImportAutoConf::SnmpRoundMs = 20;
        QVERIFY(clicked);
        QVERIFY(!acceptEnabled);
        // A second run inside the first would show a second summary, or find the device already
        // there and count it as modified.
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY2(prompt.messages().first().contains("Added Orva device(s): 1"), qPrintable(prompt.messages().first()));
        QVERIFY(prompt.messages().first().contains("Modified Orva device(s): 0"));
        QVERIFY(!QFile::exists(path));
    }

    // A small agent on the loopback answers from the window's pump: an
    // answer without a name keeps the listed name; an answer that comes from
    // another port than the asked agent's is not taken.
    void acceptAnswerFromFakeAgent_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("stranger");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("no name in the answer") << QByteArray("ORVA:02:5E:71:0A:00:0A FW:Q2") << false << "listed"
                                               << "Q2";
        QTest::newRow("NAME only") << QByteArray("ORVA:02:5E:71:0A:00:0A FW:Q3 NAME:n3") << false << "n3" << "Q3";
        // The answer is well formed and carries the MAC of the row; only the port it comes from
        // differs. Had it been taken, name and version would be evil and Q4 instead of the listed
        // values.
        QTest::newRow("answer from a stranger") << QByteArray("ORVA:02:5E:71:0A:00:0A FW:Q4 NAME:evil") << true
                                                << "listed" << "v0";
    }
    void acceptAnswerFromFakeAgent()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, stranger);
        QFETCH(QString, name);
        QFETCH(QString, version);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("fake.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:0A,127.0.0.1,0,listed,v0,c0\r\n"));
        QUdpSocket agent, other;
        QVERIFY(agent.bind(QHostAddress::LocalHost, 0));
        QVERIFY(other.bind(QHostAddress::LocalHost, 0));
        frmImportAutoConf::SnmpPort = agent.localPort();
        bool answered = false;
        vesk::setPump([&] {
            // Returns when the one answer has been sent, or when neither a short look at the
            // socket nor its queue has a question. waitForReadyRead(0) doesn't block, but lets the
            // socket notice what has arrived.
            if (answered || !agent.waitForReadyRead(0) && !agent.hasPendingDatagrams())
                return;
            const QNetworkDatagram request = agent.receiveDatagram();
            // Either socket sends to the port the question came from, so both answers reach the
            // window and only their origin tells them apart.
            QUdpSocket &from = stranger ? other : agent;
            from.writeDatagram(answer(value), request.senderAddress(), quint16(request.senderPort()));
            answered = true;
        });
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.Accept();
        vesk::setPump(nullptr);
        frmImportAutoConf::SnmpPort = 161;
        QVERIFY(answered);
        const QString k = inv.FindDeviceByMAC("02:5E:71:0A:00:0A");
        QCOMPARE(inv.nodeText(k), name);
        QCOMPARE(inv.slot(Inventory::KeyNumber(k)).Version, version);
    }

    void acceptHeaderOnly()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("empty.txt");
        QVERIFY(writeFile(path, kHeader));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        // Accept is enabled although there is no row to tick. Pressing it reports that nothing was
        // recorded and clears the file away, leaving the inventory unmodified.
        QVERIFY(w.cmdAccept->isEnabled());
        w.cmdAccept->click();
        QCOMPARE(prompt.messages(), QStringList{"No Orva device recorded by the Auto-Configuration Service"});
        QVERIFY(!QFile::exists(path));
        QVERIFY(!inv.DatabaseModified());
    }

    // With a read-only database the device still enters the inventory in memory, but the file
    // stays, so its record can be imported again another time.
    void readOnlyKeepsFile()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        inv.setDatabaseReadOnly(true);
        const QString path = m_dir.filePath("ro.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:05,10.0.0.5,0,five,v,c\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:05").isEmpty());
        QVERIFY(QFile::exists(path));
    }

    // A device the inventory refuses (here a full table) is not lost: the
    // file stays for the next import.
    void refusedDeviceKeepsFile()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString known = inv.AddDevice(Inventory::RootKey, "known", "010.000.000.001", "02:5E:71:0A:00:11",
                                            "v", "c");
        // Moves the next id to the end of the table, so a new device finds no place. Updating a
        // known one needs no new id and still works.
        inv.loaderSetNextNodeId(Inventory::DeviceTableSize);
        const QString path = m_dir.filePath("full.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:11,10.0.0.1,0,known2,v,c\r\n"
                                          "02:5E:71:0A:00:12,10.0.0.2,0,new,v,c\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.Accept();
        QCOMPARE(inv.nodeText(known), QStringLiteral("known2"));
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:00:12").isEmpty());
        QVERIFY(QFile::exists(path));
        QList<mTransaction::Row> rows;
        QCOMPARE(mTransaction::ReadFile(path, false, rows), mTransaction::ReadResult::Ok);
        // Both records stay, the merged one included: once a device is refused nothing is taken
        // out of the file. Offering the merged one again does no harm, as it is matched by its
        // MAC.
        QCOMPARE(rows.size(), 2);
    }

    void cancelKeepsFile()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("cancel.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:06,10.0.0.6,0,six,v,c\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        // Cancel before Accept touches neither side: nothing enters the inventory and the file is
        // left alone.
        w.cmdCancel->click();
        QVERIFY(QFile::exists(path));
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:00:06").isEmpty());
    }

    // The file's lock cannot be taken: the user is told which file, and
    // every record stays to be offered again.
    void removalFailureIsShownAndKeepsRecords()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("nolock.txt");
        const QByteArray before = kHeader + "02:5E:71:0A:00:21,10.0.0.21,0,one,v,c\r\n";
        QVERIFY(writeFile(path, before));
        QVERIFY(QDir().mkdir(path + ".lock")); // no account can lock a folder
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:21").isEmpty());
        // The summary comes first, then the failure. The device stays in the inventory although
        // its record could not be taken out, so the next import will meet it as a known one.
        QCOMPARE(prompt.messages().size(), 2);
        QVERIFY2(prompt.messages().at(1).contains("Can't lock " + path + ".lock"), qPrintable(prompt.messages().at(1)));
        QVERIFY(prompt.messages().at(1).contains("could not be removed from the transaction file"));
        QCOMPARE(vesk::test::readFile(path), before);
    }

    // Another program holds the file's lock: the window keeps answering
    // while the import waits for it (a close asked meanwhile is refused, as
    // during the rest of the import, and so are its buttons), and past the
    // bound the box names the file; every record stays for the next import.
    void lockHeldElsewhere_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("the wait's bound") << "nothing";
        QTest::newRow("a close asked meanwhile") << "close";
        QTest::newRow("the window's buttons pressed meanwhile") << "buttons";
    }
    void lockHeldElsewhere()
    {
        QFETCH(QString, meanwhile);
        const bool closed = meanwhile == QLatin1String("close");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath(QStringLiteral("held%1.txt").arg(meanwhile));
        const QByteArray before = kHeader + "02:5E:71:0A:00:41,10.0.0.41,0,one,v,c\r\n";
        QVERIFY(writeFile(path, before));
        { mTransaction::FileLock made(path); }
        // The holder: another process, until the test lets it go (or a
        // guard's time passes, so that a wait that never pumps still ends).
        int ready[2], release[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
        // The child must leave through _exit: a normal return would carry on with the test in a
        // second process and run destructors there, among them that of the temporary folder the
        // parent still uses.
        const pid_t holder = ::fork();
        QVERIFY(holder >= 0);
        if (holder == 0) {
            ::close(release[1]);
            // Opened without O_CREAT, so the lock file must exist already; the short-lived
            // FileLock above sees to that. flock belongs to this open of the file, so it lasts
            // until the child ends.
            const int fd = ::open(QFile::encodeName(path + ".lock").constData(), O_RDWR);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(2);
            [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
            // Nothing is ever written to this pipe. poll wakes by the hang-up when the parent
            // closes its end, which works only because the child closed its own copy of that end
            // first. 60 s is the guard's limit.
            pollfd p{release[0], POLLIN, 0};
            ::poll(&p, 1, 60000);
            ::_exit(0);
        }
        ::close(release[0]);
        char c;
        // Blocks until the child holds the lock. Without it Accept could get there first and find
        // the file free.
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        // Runs on every way out of the slot, a failed check included. The write end has to be
        // closed before waitpid, or the parent would wait for a child that is itself waiting for
        // the parent.
        const auto letGo = qScopeGuard([&] {
            ::close(release[1]);
            ::waitpid(holder, nullptr, 0);
            ::close(ready[0]);
            ::close(ready[1]);
        });
        // The bound is a static shared by all windows, so it is saved here and put back by a
        // guard. 300 ms keeps the case short.
        const int bound = frmImportAutoConf::LockWaitMs;
        frmImportAutoConf::LockWaitMs = 300;
        const auto restore = qScopeGuard([&] { frmImportAutoConf::LockWaitMs = bound; });
        // The console's pump: the window's events between the rounds.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump(nullptr); });
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.show();
        // Only the wait's pump runs this while Accept goes on.
        bool answered = false;
        // 50 ms falls well inside the 300 ms wait for the lock. With w as its context the timer
        // can't fire once the window is gone.
        QTimer::singleShot(50, &w, [&] {
            answered = true;
            if (closed)
                w.close();
            // If these presses worked, Unselect All would clear the tick, Accept would import
            // again and Cancel would end the window. The checks on the tick and on the number of
            // messages cover this.
            if (meanwhile == QLatin1String("buttons"))
                for (QPushButton *b : {w.cmdUnselectAll, w.cmdSelectAll, w.cmdAccept, w.cmdCancel})
                    b->click();
        });
        w.Accept();
        QVERIFY2(answered, "the window did not answer while the import waited for the lock");
        // Nothing pressed meanwhile changed a tick or ran Accept again.
        QCOMPARE(w.lstDiscover->topLevelItem(0)->checkState(0), Qt::Checked);
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:41").isEmpty());
        QCOMPARE(vesk::test::readFile(path), before);
        // The summary and the message about the lock. A second import, or a close that got
        // through, would disturb this pair.
        QCOMPARE(prompt.messages().size(), 2);
        QVERIFY2(prompt.messages().at(1).contains(path + ".lock"), qPrintable(prompt.messages().at(1)));
    }

    // A link planted at the transaction file is replaced by the rewritten
    // file, never written through, and the user is told.
    void linkAtTheFileIsReplacedAndNamed()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("linked.txt");
        const QString target = m_dir.filePath("elsewhere.txt");
        const QByteArray before = kHeader + "02:5E:71:0A:00:31,10.0.0.31,0,one,v,c\r\n";
        QVERIFY(writeFile(target, before));
        QFile::remove(path);
        QVERIFY(QFile::link(target, path));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        // The second record is added through the target after the window has read the file. It
        // leaves something to keep, so the removal has to write a new file and doesn't merely
        // delete the old one.
        QVERIFY(writeFile(target, before + "02:5E:71:0A:00:32,10.0.0.32,0,two,v,c\r\n"));
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:31").isEmpty());
        // The path is now a plain file with only the kept record, and the target still has both.
        // Writing through the link would have changed the target instead.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(vesk::test::readFile(target), before + "02:5E:71:0A:00:32,10.0.0.32,0,two,v,c\r\n");
        QList<mTransaction::Row> rows;
        QCOMPARE(mTransaction::ReadFile(path, false, rows), mTransaction::ReadResult::Ok);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().Mac, QStringLiteral("02:5E:71:0A:00:32"));
        QCOMPARE(prompt.messages().size(), 2);
        QVERIFY2(prompt.messages().at(1).contains(path + " was a link to " + target), qPrintable(prompt.messages().at(1)));
    }

    // A record the service appends while the window is open is kept for the
    // next import instead of going away with the file.
    void recordAppendedMeanwhileIsKept()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("race.txt");
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:07,10.0.0.7,0,seven,v,c\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        {
            // The inner block closes the file, which flushes the record to disk before Accept
            // reads it again.
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("02:5E:71:0A:00:08,10.0.0.8,0,eight,v,c\r\n");
        }
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:07").isEmpty());
        // The rows are those read by InitBox. The late record is therefore not imported, and
        // because it was not, it has to survive in the file.
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:00:08").isEmpty());
        QList<mTransaction::Row> rows;
        QCOMPARE(mTransaction::ReadFile(path, false, rows), mTransaction::ReadResult::Ok);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().Mac, QStringLiteral("02:5E:71:0A:00:08"));
    }

    // A service that rewrites the file meanwhile (new records first, the
    // imported one moved): exactly the imported record goes, found by its
    // content, and every other line stays.
    void rewrittenMeanwhileKeepsOthers()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        const QString path = m_dir.filePath("rewrite.txt");
        // Kept without a line end so the same bytes can be placed anywhere. In the rewritten file
        // this record is second, so a removal by place would take "eight" instead.
        const QByteArray seven = "02:5E:71:0A:00:17,10.0.0.7,0,seven,v,c";
        QVERIFY(writeFile(path, kHeader + seven + "\r\n"));
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QVERIFY(writeFile(path, kHeader + "02:5E:71:0A:00:18,10.0.0.8,0,eight,v,c\r\n" + seven
                                    + "\r\n02:5E:71:0A:00:19,10.0.0.9,0,nine,v,c\r\n"));
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:17").isEmpty());
        QList<mTransaction::Row> rows;
        QCOMPARE(mTransaction::ReadFile(path, false, rows), mTransaction::ReadResult::Ok);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).Mac, QStringLiteral("02:5E:71:0A:00:18"));
        QCOMPARE(rows.at(1).Mac, QStringLiteral("02:5E:71:0A:00:19"));
    }

    // A file of 20 MB, as a busy site's service leaves it, with line ends of
    // every kind across the reader's pieces: the header check (the start-up
    // import and the menu ask it) sees it, every record is read once, and
    // the removal takes exactly those, keeping one the service added after.
    void largeFileReadWhole()
    {
        const QString path = m_dir.filePath("large.txt");
        QByteArray text = kHeader;
        // Taken in turn by record number, so a lone CR, a lone LF and a CRLF all occur throughout
        // the file, at ever different offsets.
        const char *const ends[] = {"\r\n", "\n", "\r"};
        int records = 0;
        // A record takes at least 43 bytes with its line end, so 20,000,000 bytes hold fewer than
        // 470,000 records. That is below the 1,000,000 one import takes, which is why nothing may
        // be left over.
        while (text.size() < 20 * 1000 * 1000) {
            // toUpper works on the whole record, not just the hex digits, so the name t5 is
            // written as T5. The check on the last row's name expects that capital.
            text += QStringLiteral("02:5E:%1:%2:%3:%4,10.1.2.3,0,t%5,0/QJ4,hall")
                        .arg((records >> 24) & 0xff, 2, 16, QLatin1Char('0'))
                        .arg((records >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                        .arg((records >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                        .arg(records & 0xff, 2, 16, QLatin1Char('0'))
                        .arg(records)
                        .toUpper()
                        .toLatin1()
                    + ends[records % 3];
            ++records;
        }
        QVERIFY(writeFile(path, text));
        QVERIFY(mTransaction::HasHeader(path));
        QList<mTransaction::Row> rows;
        mTransaction::ReadRecords read;
        // Starts at -1 so that the 0 expected below must have been written by ReadFile.
        qint64 left = -1;
        QString why;
        QCOMPARE(mTransaction::ReadFile(path, false, rows, &read, &why, &left), mTransaction::ReadResult::Ok);
        QCOMPARE(left, qint64(0));
        QCOMPARE(rows.size(), records);
        QCOMPARE(read.size(), records);
        // As many different MACs as records means that none was lost and none read twice where two
        // pieces meet.
        QSet<QString> macs;
        for (const mTransaction::Row &r : rows)
            macs.insert(r.Mac);
        QCOMPARE(macs.size(), records);
        QCOMPARE(rows.last().Name, QStringLiteral("T%1").arg(records - 1));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("02:5E:71:0A:00:08,10.0.0.8,0,eight,v,c\r\n");
        }
        QVERIFY2(mTransaction::RemoveImported(path, read, &why), qPrintable(why));
        // Everything read is gone whatever its line end was, and the header is still there for the
        // appended record.
        QCOMPARE(vesk::test::readFile(path), kHeader + "02:5E:71:0A:00:08,10.0.0.8,0,eight,v,c\r\n");
    }

    // One import takes at most its number of records: the rest stay in the
    // file for the next import, and the summary says how many.
    void recordsBeyondOneImportStay()
    {
        const QString path = m_dir.filePath("most.txt");
        const qint64 beyond = 3;
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray block;
            // The same record a thousand times: each copy counts towards the limit, but all share
            // one MAC and so make a single row. That reaches the limit without a window of a
            // million rows.
            for (int i = 0; i < 1000; ++i)
                block += "02:5E:71:0A:00:01,10.0.0.1,0,one,v,c\r\n";
            f.write(kHeader);
            for (qint64 n = 0; n < mTransaction::MaxImportRecords; n += 1000)
                QVERIFY(f.write(block) == block.size());
            // The three records past the limit get the MACs ending in 02, 03 and 04, each a row of
            // its own in the next import.
            for (qint64 n = 0; n < beyond; ++n)
                f.write(QStringLiteral("02:5E:71:0A:00:%1,10.0.0.2,0,later,v,c\r\n").arg(2 + n, 2, 10, QLatin1Char('0')).toLatin1());
        }
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        {
            frmImportAutoConf w(inv);
            w.InitBox(path, true);
            QCOMPARE(w.lstDiscover->topLevelItemCount(), 1);
            w.chkSNMP->setChecked(false);
            w.Accept();
        }
        // The device ending in 01 was within the limit and the one ending in 02 was beyond it, so
        // only the first is in the inventory yet.
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:01").isEmpty());
        QVERIFY(inv.FindDeviceByMAC("02:5E:71:0A:00:02").isEmpty());
        QVERIFY2(prompt.messages().last().endsWith(
                     QStringLiteral("3 more record(s) stay in the transaction file for the next import (one import takes at most 1000000).")),
                 qPrintable(prompt.messages().last()));
        // The file must hold just the header and the three left records, in their order; all the
        // million copies read are gone.
        QCOMPARE(vesk::test::readFile(path), kHeader + "02:5E:71:0A:00:02,10.0.0.2,0,later,v,c\r\n"
                                                 + "02:5E:71:0A:00:03,10.0.0.2,0,later,v,c\r\n"
                                                 + "02:5E:71:0A:00:04,10.0.0.2,0,later,v,c\r\n");
        // The next import takes them.
        prompt.clear();
        // A second window on the same inventory and file, as at the next import. This time nothing
        // is left over, so the summary has no such remark and the file is removed.
        frmImportAutoConf w(inv);
        w.InitBox(path, true);
        QCOMPARE(w.lstDiscover->topLevelItemCount(), 3);
        w.chkSNMP->setChecked(false);
        w.Accept();
        QVERIFY(!inv.FindDeviceByMAC("02:5E:71:0A:00:04").isEmpty());
        QVERIFY(!prompt.messages().last().contains(QStringLiteral("stay in the transaction file")));
        QVERIFY(!QFile::exists(path));
    }
};

// The macro's main creates the application object that the windows need and runs the slots in the
// order they are declared. The moc include below belongs to it: a Q_OBJECT class declared in a
// .cpp file gets its meta-object code only that way.
QTEST_MAIN(tst_Transaction)
#include "tst_transaction.moc"
