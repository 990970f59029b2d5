// The set-up wizard of a device without an address, through its states:
// search offered, searching, address offered, setting, retry, set-up
// offered, jobs running, terminal open and stalled, with a scripted
// resolver, SNMP answers handed in directly, a spy neighbour layer and ping,
// a recording runner and terminal.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "IpAddressEntry.h"
#include "ScriptedPrompt.h"
#include "WindowTexts.h"
#include "Settings.h"
#include "frmChgIP.h"
#include "frmDeviceNoIP.h"
#include "mInterface.h"
#include "tst_ipassignment_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUdpSocket>

namespace {
// Upper case on purpose: init() stores the same MAC in lower case, so a window started with this
// value finds its device only if the lookup ignores case.
constexpr auto kMac = "02:5E:71:00:00:2A";

// Builds an SNMP reply to hand to SnmpAnswer: a fixed head, then the value as tag, one length byte
// and its bytes. The lengths inside the head stay the same whatever the value is, so only the last
// length follows the argument.
QByteArray answer(const QByteArray &value)
{
    // QByteArrayLiteral takes its size from the literal, so the zero bytes inside survive. A
    // QByteArray built from a plain char pointer would end at the first of them.
    QByteArray d = QByteArrayLiteral("\x30\x2a\x02\x01\x00\x04\x06public\xa2\x1d\x02\x01\x06\x02\x01\x00\x02\x01\x00"
                                     "\x30\x12\x30\x10\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00");
    d += '\x04';
    // The length is one byte, and the short BER form reaches only 127, so a longer value would
    // need another encoding here. snmpBadLengthFormIsReported overwrites this very byte.
    d += char(value.size());
    d += value;
    return d;
}
}

// The wizard reaches the outside through static hooks, which initTestCase() points at the members
// below once for the whole run. init() puts those members back to neutral values before each test,
// and a test changes them to script what the wizard meets. cleanup() destroys the window that is
// still open, so tests don't share one.
class TestFrmDeviceNoIP : public QObject {
    Q_OBJECT
    QString m_resolved;       // empty: the name does not resolve
    // Stands in for the neighbour table and the ping of the address assignment. answerAt sets the
    // ping that gets an answer, with 0 for none; neigh and pings record what was called.
    AssignmentSpy m_spy;
    // What the ping before a terminal returns: 0 lets the terminal open, while the nonzero value
    // used in terminal() is reported as a device that is not alive.
    int m_terminalPing = 0;
    // Copies of the jobs, taken while the run exists, so a test can look at them after the click
    // has returned. Runs append, so a test with two runs clears the list in between.
    QList<CommandJob> m_jobs;
    // Called inside a run after its jobs are recorded, to act while the wizard is busy. It may
    // capture a test's locals by reference, which is why init() empties it before the next test.
    std::function<void(RunAllCmd::Run &)> m_duringRun;
    struct Terminal {
        frmScreen::Start start;
        QString ip, port;
        bool isOV8 = false;
    };
    // One entry for each terminal the wizard asked for. Nothing is really opened, so a test ends
    // the session itself by calling AfterTelnet().
    QList<Terminal> m_terminals;
    QUdpSocket m_agent;       // where the wizard's query goes, on loopback
    // Inventory key of the device that init() adds. The tests drop its first character and read
    // the rest as the slot number.
    QString m_key;

    frmDeviceNoIP *start(const QString &mac = QString::fromLatin1(kMac), const QString &name = QStringLiteral("desk"))
    {
        return frmDeviceNoIP::Start(mac, name);
    }
    // True only if neither the widget nor a parent of it has been disabled. A control inside a
    // disabled group therefore counts as unusable even when its own flag was left on.
    static bool usable(QWidget *w)
    {
        return w->isEnabledTo(nullptr) && w->window()->isEnabled();
    }
    // Fills the four boxes from a dotted address. Missing parts become empty text, because value()
    // gives an empty string past the end of the list. Numbers are not checked, so 999 can be
    // entered as well.
    void setAddress(frmDeviceNoIP *w, const QString &ip)
    {
        const QStringList p = ip.split(QLatin1Char('.'));
        for (int i = 0; i < 4; ++i)
            w->lblFieldIP->IPField[size_t(i)]->setText(p.value(i));
    }

    // Brings a fresh wizard to the state where an address can be typed. With only SNMP ticked, the
    // seventh tick ends the wait and shows a message, so the caller needs a ScriptedPrompt in
    // place and clears it before checking later messages.
    void failedSearch(frmDeviceNoIP *w)
    {
        w->cmdCheck->click();
        for (int i = 0; i < 7; ++i)
            w->tmrSNMP_Timer();
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        // Port 0 lets the system pick a free port, so the bind must come before localPort() is
        // read below.
        QVERIFY(m_agent.bind(QHostAddress::LocalHost, 0));
        frmDeviceNoIP::SnmpAddress = QStringLiteral("127.0.0.1");
        frmDeviceNoIP::SnmpPort = m_agent.localPort();
        // One hour, far longer than the tests run, so the timer doesn't fire by itself and the
        // number of ticks is exactly the number of tmrSNMP_Timer() calls.
        frmDeviceNoIP::TickMs = 3600000; // the tests tick by hand
        frmDeviceNoIP::ResolveName = [this](const QString &, QString &ip) {
            ip = m_resolved;
            return !ip.isEmpty();
        };
        frmDeviceNoIP::PingDevice = [this](const QString &) { return m_terminalPing; };
        // Jobs are numbered from 1. The loop stops at a missing job or at the end marker, which is
        // not recorded, so the size of m_jobs is the number of real jobs.
        frmDeviceNoIP::RunJobs = [this](RunAllCmd::Run &run) {
            for (int i = 1; run.Job(i) && run.Job(i)->CommandCode != RunAllCmd::CMD_END; ++i)
                m_jobs << *run.Job(i);
            if (m_duringRun)
                m_duringRun(run);
        };
        frmDeviceNoIP::OpenTerminal = [this](vesk::remote::SessionOpener &, const frmScreen::Start &s,
                                             const QString &ip, const QString &port, bool isOV8) {
            m_terminals << Terminal{s, ip, port, isOV8};
        };
        // The wizard sets addresses through the environment of frmChgIP, so the spy goes in there
        // and not into a hook of the wizard itself.
        m_spy.install(frmChgIP::Env());
    }
    void init()
    {
        vesk::test::resetConsoleInventory();
        // The inventory holds the MAC in lower case, as a hand-typed one may be.
        m_key = Inventory::instance().AddDevice(QStringLiteral("Root"), QStringLiteral("desk"), QString(),
                                                QStringLiteral("02:5e:71:00:00:2a"), QStringLiteral("OV7100/2.0"),
                                                QStringLiteral("hall"));
        m_resolved.clear();
        m_spy.reset();
        m_terminalPing = 0;
        m_jobs.clear();
        m_duringRun = nullptr;
        m_terminals.clear();
        // Any index that is not negative stands for a usable interface here;
        // withoutInterfaceTheArpBoxStaysOff() sets -1 for none.
        mInterface::LocalInterfaceIndex = 3;
        // Differs from the font 1 that the wizard asks for, so terminal() can tell a changed
        // preference from an untouched one.
        Settings.TelnetFont = 2;
        Settings.HostIP = QStringLiteral("10.1.2.1");
        // A query sent by an earlier test may still be queued. Left there, it would be read as the
        // query of the next test.
        while (m_agent.hasPendingDatagrams())
            m_agent.receiveDatagram();
    }
    // A test that fails halfway returns early and may leave the window busy. Both flags are
    // lowered first, so the window is destroyed as an idle one and the next test starts without
    // it.
    void cleanup()
    {
        if (frmDeviceNoIP *w = frmDeviceNoIP::current()) {
            w->TerminalOpen = false;
            w->Running = false;
            delete w;
        }
    }

    void searchOffered()
    {
        frmDeviceNoIP *w = start();
        QVERIFY(w->chkSNMP->isChecked());
        // Positions are settled by hand, since the clipping check measures the widgets and a
        // pending layout would give it stale sizes.
        w->layout()->activate();
        vesk::ui::AssignWindowMnemonics(w);
        QVERIFY2(vesk::test::mnemonicFaults(w).isEmpty(), qPrintable(vesk::test::mnemonicFaults(w).join(QLatin1Char('|'))));
        QVERIFY2(vesk::test::clippedTexts(w).isEmpty(), qPrintable(vesk::test::clippedTexts(w).join(QLatin1Char('|'))));
        QVERIFY(!w->chkResolve->isChecked());
        QVERIFY(usable(w->cmdCheck));
        QVERIFY(!usable(w->cmdSetIP));
        QVERIFY(!usable(w->lblFieldIP->IPField[0]));
        QVERIFY(!usable(w->optSetup[2]));
        QVERIFY(!usable(w->cmdSetUp));
        QCOMPARE(w->lblFieldIP->GetAddress(), QStringLiteral("0.0.0.0"));
        QVERIFY(w->lblDevice->text().contains(QStringLiteral("Serial Number: 3836K6200042")));
        QCOMPARE(w->windowTitle(), QStringLiteral("Set-Up a New Terminal"));
        // With both search methods off there is nothing to search with, so the button goes off;
        // either method alone turns it on again.
        w->chkSNMP->setChecked(false);
        QVERIFY(!w->cmdCheck->isEnabled());
        w->chkResolve->setChecked(true);
        QVERIFY(w->cmdCheck->isEnabled());
    }

    void withoutInterfaceTheArpBoxStaysOff()
    {
        // Set before the window is created, because the ARP box is already expected to be unticked
        // right after the start.
        mInterface::LocalInterfaceIndex = -1;
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = start();
        QVERIFY(!w->chkARPSupport->isChecked());
        w->chkSNMP->setChecked(false);
        w->chkResolve->setChecked(true);
        // With SNMP off there is no wait, so the result is there when click() returns and no tick
        // is needed.
        w->cmdCheck->click(); // does not resolve: address offered
        QVERIFY(usable(w->lblFieldIP->IPField[0]));
        QVERIFY(!w->chkARPSupport->isEnabled());
        QVERIFY(!w->chkARPSupport->isChecked());
    }

    void resolvedNameGoesToSetUp()
    {
        ScriptedPrompt prompt;
        m_resolved = QStringLiteral("10.1.2.3");
        frmDeviceNoIP *w = start();
        w->chkResolve->setChecked(true);
        w->chkSNMP->setChecked(false);
        w->cmdCheck->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP Address was already set (10.1.2.3).")});
        QCOMPARE(w->TargetIp, QStringLiteral("10.1.2.3"));
        QVERIFY(!usable(w->cmdCheck));
        QVERIFY(usable(w->optSetup[0]));
        QVERIFY(!usable(w->cmdSetUp)); // no option chosen yet
        QCOMPARE(w->lblFieldIP->GetAddress(), QStringLiteral("10.1.2.3"));
        const DeviceRecord &r = Inventory::instance().slot(m_key.mid(1).toInt());
        QCOMPARE(r.IPAddress, QStringLiteral("desk")); // the name is the address
        // A resolved name brings no version or comment, so the stored ones must survive the update
        // of the address.
        QCOMPARE(r.Version, QStringLiteral("OV7100/2.0"));
        QCOMPARE(r.Comment, QStringLiteral("hall"));
        QCOMPARE(r.MACAddress, QStringLiteral("02:5e:71:00:00:2a")); // as stored
    }

    // A tick stands for half a second: 7 ticks make 3.5 s and 8 make 4 s. A name lookup that
    // failed beforehand adds one tick to the wait.
    void snmpWaitEndsAtItsTick_data()
    {
        QTest::addColumn<bool>("resolve");
        QTest::addColumn<int>("ticks");
        QTest::newRow("SNMP only: 3.5 s") << false << 7;
        QTest::newRow("both, name not resolved: 4 s") << true << 8;
    }
    void snmpWaitEndsAtItsTick()
    {
        QFETCH(bool, resolve);
        QFETCH(int, ticks);
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = start();
        w->chkResolve->setChecked(resolve);
        w->cmdCheck->click();
        // The query went out, 44 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(m_agent.hasPendingDatagrams(), 30000);
        QCOMPARE(m_agent.receiveDatagram().data().size(), 44);
        // Searching: nothing but Close.
        QVERIFY(!usable(w->cmdCheck));
        QVERIFY(!usable(w->chkSNMP));
        QVERIFY(!usable(w->cmdSetIP));
        QVERIFY(usable(w->cmdClose));
        // Runs one tick short of the limit, 6 of 7 in the first row, to show that no message comes
        // early. The single call after the check is the one that ends the wait.
        for (int i = 1; i < ticks; ++i)
            w->tmrSNMP_Timer();
        QVERIFY(prompt.shown.isEmpty());
        w->tmrSNMP_Timer();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Can't retrieve terminal IP address")});
        // Address offered: the search again, and the address (Set IP only for another address than 0.0.0.0).
        QVERIFY(usable(w->cmdCheck));
        QVERIFY(usable(w->lblFieldIP->IPField[0]));
        QVERIFY(!usable(w->cmdSetIP));
        setAddress(w, QStringLiteral("10.1.2.3"));
        QVERIFY(usable(w->cmdSetIP));
    }

    // The query leaves from the console's address, a padded one read as decimal.
    void snmpQueryFromThePaddedHostAddress()
    {
        ScriptedPrompt prompt;
        Settings.HostIP = QStringLiteral("127.000.000.010");
        frmDeviceNoIP *w = start();
        w->cmdCheck->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_agent.hasPendingDatagrams(), 30000);
        QCOMPARE(m_agent.receiveDatagram().senderAddress(), QHostAddress(QStringLiteral("127.0.0.10")));
    }

    void snmpAnswers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        // Lower-case prefix and MAC must match too. The literal is split after \x1f because b is a
        // hex digit and would otherwise be taken into the escape.
        QTest::newRow("NAME") << QByteArray("orva:02:5e:71:00:00:2a FW:2.05 NAME:desk7 COMMENT:a\x1f" "b") << "desk7"
                              << "010.001.002.003";
        // FQDN wins over NAME and also becomes the stored address, in place of the padded number
        // the other rows expect.
        QTest::newRow("FQDN") << QByteArray("ORVA:02:5E:71:00:00:2A FW:2.05 FQDN:desk7.example.org NAME:desk7")
                              << "desk7.example.org" << "desk7.example.org";
        // Without a name in the answer, one is made from the last three bytes of the MAC:
        // 02:5E:71:00:00:2A gives Orva-00:00:2A.
        QTest::newRow("neither") << QByteArray("ORVA:02:5E:71:00:00:2A FW:2.05") << "Orva-00:00:2A"
                                 << "010.001.002.003";
    }
    void snmpAnswers()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, name);
        QFETCH(QString, address);
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = start();
        w->cmdCheck->click();
        // Another device first: nothing happens.
        w->SnmpAnswer(answer("ORVA:02:5E:71:00:00:2B FW:1"), QStringLiteral("10.1.2.4"));
        // The MAC is right but the prefix is not, so both must match before an answer is taken.
        w->SnmpAnswer(answer("OTHER:02:5E:71:00:00:2A"), QStringLiteral("10.1.2.4"));
        QVERIFY(prompt.shown.isEmpty());
        w->SnmpAnswer(answer(value), QStringLiteral("10.1.2.3"));
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP Address was already set (010.001.002.003).")});
        QVERIFY(!w->tmrSNMP->isActive());
        // The target keeps the address as it came, while the message and the inventory use the
        // form padded to three digits.
        QCOMPARE(w->TargetIp, QStringLiteral("10.1.2.3"));
        QVERIFY(usable(w->optSetup[2]));
        QVERIFY(!usable(w->cmdCheck));
        const DeviceRecord &r = Inventory::instance().slot(m_key.mid(1).toInt());
        QCOMPARE(Inventory::instance().nodeText(m_key), name);
        QCOMPARE(r.IPAddress, address);
        QCOMPARE(r.Version, QStringLiteral("2.05"));
        QCOMPARE(r.MACAddress, QStringLiteral("02:5e:71:00:00:2a")); // as stored
    }

    void snmpBadLengthFormIsReported()
    {
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = start();
        w->cmdCheck->click();
        QByteArray d = answer("x");
        // The value is one character long, so the byte before the last is its length. 0x80
        // replaces the 1 there with the indefinite form, which the parser refuses.
        d[d.size() - 2] = char(0x80);
        w->SnmpAnswer(d, QStringLiteral("10.1.2.3"));
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("ERROR PARSE SNMP!!!")});
        // A bad answer does not end the search: the timer goes on, and a good answer can still
        // arrive before the limit.
        QVERIFY(w->tmrSNMP->isActive());
    }

    void snmpAnswerForDeviceNotInInventoryStalls()
    {
        ScriptedPrompt prompt;
        // This MAC ends in 2B and init() adds only the one ending in 2A, so the answer fits the
        // window but no inventory record.
        frmDeviceNoIP *w = start(QStringLiteral("02:5E:71:00:00:2B"));
        w->cmdCheck->click();
        w->SnmpAnswer(answer("ORVA:02:5E:71:00:00:2B FW:1"), QStringLiteral("10.1.2.3"));
        QCOMPARE(prompt.messages().size(), 1);
        // The casts give the braced list a single element type, which the loop needs because the
        // controls are of different classes.
        for (QWidget *x : {static_cast<QWidget *>(w->cmdCheck), static_cast<QWidget *>(w->cmdSetIP),
                           static_cast<QWidget *>(w->optSetup[0])})
            QVERIFY(!usable(x));
        QVERIFY(usable(w->cmdClose));
    }

    void setSucceeds()
    {
        ScriptedPrompt prompt;
        m_spy.answerAt = 3;
        frmDeviceNoIP *w = start();
        failedSearch(w);
        prompt.clear();
        setAddress(w, QStringLiteral("10.1.2.3"));
        w->cmdSetIP->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP address successfully set")});
        // The order matters: old entries go first, the entry for the new address is then added so
        // that pings reach the MAC, and it is removed at the end. The MAC is the one given to
        // start(), with dashes.
        QCOMPARE(m_spy.neigh, (QStringList{QStringLiteral("delete"), QStringLiteral("add 10.1.2.3 02-5E-71-00-00-2A"),
                                      QStringLiteral("remove 10.1.2.3")}));
        // The answer came at the third ping, yet the bar must stand at its end and not where the
        // pings stopped.
        QCOMPARE(w->barPing->value(), w->barPing->maximum());
        QVERIFY(!usable(w->cmdSetIP));
        QVERIFY(!usable(w->cmdCheck));
        QVERIFY(usable(w->optSetup[0]));
        QCOMPARE(w->lblFieldIP->GetAddress(), QStringLiteral("10.1.2.3"));
        const DeviceRecord &r = Inventory::instance().slot(m_key.mid(1).toInt());
        QCOMPARE(r.IPAddress, QStringLiteral("010.001.002.003"));
        QCOMPARE(r.Version, QStringLiteral("OV7100/2.0"));
        QCOMPARE(r.Comment, QStringLiteral("hall"));
        QCOMPARE(r.MACAddress, QStringLiteral("02:5e:71:00:00:2a")); // as stored
        QCOMPARE(Inventory::instance().nodeText(m_key), QStringLiteral("desk"));
    }

    void setFailsToRetry()
    {
        ScriptedPrompt prompt;
        m_spy.answerAt = 0;
        frmDeviceNoIP *w = start();
        failedSearch(w);
        prompt.clear();
        setAddress(w, QStringLiteral("10.1.2.3"));
        w->cmdSetIP->click();
        // With no answer at all, the attempt gives up after 30 pings. The address can then be
        // corrected and tried again, but the search is no longer offered.
        QCOMPARE(m_spy.pings, 30);
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("ERROR: can not set-up the Orva device.")});
        QVERIFY(usable(w->cmdSetIP));
        QVERIFY(usable(w->lblFieldIP->IPField[0]));
        QVERIFY(!usable(w->cmdCheck));
        QVERIFY(!usable(w->optSetup[0]));
    }

    void setBadAddressRunsNothing()
    {
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = start();
        failedSearch(w);
        prompt.clear();
        setAddress(w, QStringLiteral("999.1.2.3"));
        w->cmdSetIP->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Incorrect IP address")});
        // The address is checked before anything touches the neighbour table, so a wrong one
        // leaves neither an entry nor a ping behind.
        QVERIFY(m_spy.neigh.isEmpty());
        QCOMPARE(m_spy.pings, 0);
    }

    void setForDeviceNotInInventorySaysSo()
    {
        ScriptedPrompt prompt;
        frmDeviceNoIP *w = start(QStringLiteral("02:5E:71:00:00:2B"));
        failedSearch(w);
        prompt.clear();
        setAddress(w, QStringLiteral("10.1.2.3"));
        w->cmdSetIP->click();
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().contains(QStringLiteral("not in the inventory")));
        QVERIFY(!usable(w->cmdSetIP));
        QVERIFY(!usable(w->cmdCheck));
        QVERIFY(!usable(w->optSetup[0]));
        QVERIFY(usable(w->cmdClose));
        // The wizard updates a known device and does not add a new one, so the unknown MAC must
        // still be absent afterwards.
        QVERIFY(Inventory::instance().FindDeviceByMAC(QStringLiteral("02:5E:71:00:00:2B")).isEmpty());
    }

    void closeDuringSetStopsAndWritesNothing()
    {
        ScriptedPrompt prompt;
        m_spy.answerAt = 5;
        frmDeviceNoIP *w = start();
        failedSearch(w);
        QPointer<frmDeviceNoIP> alive(w);
        IpAssignment::Env &e = frmChgIP::Env();
        const auto ping = e.ping;
        // The count is read before the spy raises it, so the window closes at the start of the
        // second ping. That ping still runs and makes the count 2, and the answer due at the fifth
        // is not reached.
        e.ping = [this, w, ping](const QString &ip, int ms) {
            if (m_spy.pings == 1)
                w->close();
            return ping(ip, ms);
        };
        setAddress(w, QStringLiteral("10.1.2.3"));
        prompt.clear();
        w->cmdSetIP->click();
        // The environment is shared by all tests and the wrapper holds this window's pointer. It
        // is restored before the checks, because a failing check returns at once.
        e.ping = ping;
        QCOMPARE(m_spy.pings, 2);
        QVERIFY(prompt.shown.isEmpty());
        QCOMPARE(Inventory::instance().slot(m_key.mid(1).toInt()).IPAddress, QString());
        QVERIFY(alive.isNull() || !alive->isVisible());
    }

    void setUpControls()
    {
        ScriptedPrompt prompt;
        m_resolved = QStringLiteral("10.1.2.3");
        frmDeviceNoIP *w = start();
        // SNMP stays ticked, but a name that resolves settles the search at once, so set-up is
        // offered without a tick.
        w->chkResolve->setChecked(true);
        w->cmdCheck->click();
        QVERIFY(!w->txtFile->isEnabled());
        QVERIFY(!w->txtFw->isEnabled());
        w->optSetup[0]->click();
        QVERIFY(w->txtFile->isEnabled());
        QVERIFY(!w->cmdSetUp->isEnabled());
        w->txtFile->setText(QStringLiteral("/tmp/a.txt"));
        QVERIFY(w->cmdSetUp->isEnabled());
        // The file name typed for the first option does not count for this one: its own box is
        // still empty, so the button goes off. The third option needs no file.
        w->optSetup[1]->click();
        QVERIFY(!w->cmdSetUp->isEnabled());
        QVERIFY(!w->txtFile->isEnabled());
        w->optSetup[2]->click();
        QVERIFY(w->cmdSetUp->isEnabled());
    }

    void jobsOfTheTwoRuns()
    {
        ScriptedPrompt prompt;
        m_resolved = QStringLiteral("10.1.2.3");
        frmDeviceNoIP *w = start();
        w->chkResolve->setChecked(true);
        w->cmdCheck->click();
        w->optSetup[0]->click();
        w->txtFile->setText(QStringLiteral("/tmp/set.txt"));
        w->cmdSetUp->click();
        // Sending settings takes two jobs in one run, the transfer and then a reboot. Both aim at
        // the address that was found, not at the device's name.
        QCOMPARE(m_jobs.size(), 2);
        QCOMPARE(m_jobs[0].CommandCode, qint16(RunAllCmd::CMD_SETUP_SEND));
        QCOMPARE(m_jobs[0].Target, QStringLiteral("10.1.2.3"));
        QCOMPARE(m_jobs[0].DisplayName, QStringLiteral("10.1.2.3"));
        QCOMPARE(m_jobs[0].MacAddress, QString::fromLatin1(kMac));
        QCOMPARE(m_jobs[0].TargetNumber, qint16(1));
        QCOMPARE(m_jobs[0].FileName, QStringLiteral("/tmp/set.txt"));
        QVERIFY(m_jobs[0].Password.isEmpty());
        QCOMPARE(m_jobs[1].CommandCode, qint16(RunAllCmd::CMD_REBOOT));
        QCOMPARE(m_jobs[1].Target, QStringLiteral("10.1.2.3"));
        QCOMPARE(m_jobs[1].TargetNumber, qint16(0));
        QCOMPARE(m_jobs[1].ResourceIndex, qint16(0));
        QCOMPARE(m_jobs[1].NoWaitAfterReset, qint16(0));
        QCOMPARE(m_jobs[1].NoRebootWait, qint16(0));
        QVERIFY(m_jobs[1].NewIPAddress.isEmpty());
        QVERIFY(w->cmdSetUp->isEnabled());

        m_jobs.clear();
        w->optSetup[1]->click();
        w->txtFw->setText(QStringLiteral("/tmp/QJ7100.bin"));
        w->cmdSetUp->click();
        QCOMPARE(m_jobs.size(), 1);
        QCOMPARE(m_jobs[0].CommandCode, qint16(RunAllCmd::CMD_DOWNLOAD));
        QCOMPARE(m_jobs[0].DisplayName, QStringLiteral("10.1.2.3"));
        QCOMPARE(m_jobs[0].FileName, QStringLiteral("EYALGNWMNLWG"));
        QCOMPARE(m_jobs[0].FirmwarePath, QStringLiteral("/tmp/QJ7100.bin"));
        QCOMPARE(m_jobs[0].NativeTftp, qint16(1));
        // The download names the console itself as server, so this is the host address set in
        // init().
        QCOMPARE(m_jobs[0].TftpServer, QStringLiteral("10.1.2.1"));
    }

    // Close during a run asks the runner to stop; the window stays until it returns.
    void closeDuringRunIsCancelRequest()
    {
        ScriptedPrompt prompt;
        m_resolved = QStringLiteral("10.1.2.3");
        frmDeviceNoIP *w = start();
        QPointer<frmDeviceNoIP> alive(w);
        w->chkResolve->setChecked(true);
        w->cmdCheck->click();
        w->optSetup[2]->click();
        w->optSetup[1]->click();
        w->txtFw->setText(QStringLiteral("/tmp/QJ7100.bin"));
        bool stayed = false;
        bool cancelAsked = false;
        // Runs inside the click below, so the captured locals are still alive. The outcome is kept
        // in two flags and checked outside, since a failing check in here would leave only the
        // lambda and not the test.
        m_duringRun = [&](RunAllCmd::Run &run) {
            QVERIFY(!w->cmdSetUp->isEnabled());
            w->close();
            stayed = !alive.isNull() && w->isVisible();
            // A disabled cancel button is the trace of the request: closing the window pressed it
            // on the wizard's behalf.
            cancelAsked = !run.CancelButton.Enabled();
        };
        w->cmdSetUp->click();
        QVERIFY(stayed);
        QVERIFY(cancelAsked);
        QVERIFY(alive.isNull() || !alive->isVisible());
    }

    void terminal()
    {
        ScriptedPrompt prompt;
        m_resolved = QStringLiteral("10.1.2.3");
        frmDeviceNoIP *w = start();
        w->chkResolve->setChecked(true);
        w->cmdCheck->click();
        w->optSetup[2]->click();

        // The failed ping comes first, to show that the window is usable again after it and that a
        // second press starts afresh.
        m_terminalPing = 11010;
        w->cmdSetUp->click();
        QVERIFY(w->txtStatus->toPlainText().startsWith(QStringLiteral("Connecting to 10.1.2.3:4096...")));
        QVERIFY(w->txtStatus->toPlainText().endsWith(QStringLiteral("10.1.2.3: Device not alive")));
        QVERIFY(w->isEnabled());
        QVERIFY(w->cmdSetUp->isEnabled());
        QVERIFY(m_terminals.isEmpty());

        m_terminalPing = 0;
        w->cmdSetUp->click();
        QCOMPARE(m_terminals.size(), 1);
        QCOMPARE(m_terminals[0].ip, QStringLiteral("10.1.2.3"));
        QCOMPARE(m_terminals[0].port, QStringLiteral("4096"));
        QVERIFY(m_terminals[0].isOV8);
        QCOMPARE(m_terminals[0].start.TelnetFont, 1);
        QCOMPARE(Settings.TelnetFont, 2); // the preference is not changed
        // The whole window is disabled while the terminal is open, and close() is refused until
        // AfterTelnet() has run.
        QVERIFY(!w->isEnabled());
        w->close();
        QVERIFY(w->isVisible()); // the terminal holds it
        w->AfterTelnet();
        QVERIFY(w->isEnabled());
        QVERIFY(w->cmdSetUp->isEnabled());
        QVERIFY(w->optSetup[2]->isChecked());
    }
};

QTEST_MAIN(TestFrmDeviceNoIP)
#include "tst_frmdevicenoip.moc"
