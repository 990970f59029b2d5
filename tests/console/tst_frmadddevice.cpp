// Adding and editing one device by hand: the opening states, the enabling
// rules, the MAC and serial conversion, what OK writes and what it refuses,
// Get It and the version button against a scripted device, and Change It.
#include "ConsoleSetup.h"
#include "FakeDevice.h"
#include "HangGuard.h"
#include "Inventory.h"
#include "Mnemonics.h"
#include "Pump.h"
#include "RunState.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "WindowTexts.h"
#include "frmAddDevice.h"
#include "mDeviceInfo.h"
#include "mPing.h"
#include "mTranslate.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {
// These two constants belong to the same device: the MAC ends in 2A, which is 42, and the serial
// number ends in 42. Tests convert one into the other, so they must be changed together.
constexpr auto kMac = "02:5E:71:00:00:2A";
constexpr auto kSerial = "3836K6200042";

// A key is one letter followed by the slot number, so "L7" reads slot 7. The result refers to the
// inventory's own record and is not a copy.
const DeviceRecord &recordOf(const QString &key)
{
    return Inventory::instance().slot(key.mid(1).toInt());
}
}

// Tests the window for adding or editing one device without a real network. initTestCase replaces
// the window's three static hooks for ping, device query and Change It with lambdas that read the
// members below. A test sets those members, opens the window with open(), fills fields or clicks
// buttons, and checks the widgets, the inventory and the messages. init() resets the inventory and
// the scripted answers before each test, and cleanup() deletes a window that is still open.
class TestFrmAddDevice : public QObject {
    Q_OBJECT
    QStringList m_pinged;
    // 0 means the device answered; any other value used here makes the window report a failed
    // ping.
    int m_pingStatus = 0;
    bool m_queryOk = true;
    // What the scripted device reports about itself when the query succeeds.
    QString m_qMac, m_qSerial, m_qVersion, m_qName, m_qComment;
    // The address that the Change It hook returns. It is not reset in init(), so a test that
    // clicks Change It sets it together with m_withUpdate.
    QString m_newId;
    bool m_withUpdate = false;

    // The key decides the mode: "Root" opens the window for adding below that folder, a device key
    // such as "L1" opens it for editing. The other arguments are the values shown at the start.
    frmAddDevice *open(const QString &key, const QString &name = {}, const QString &ip = {},
                       const QString &mac = {}, const QString &version = {}, const QString &comment = {})
    {
        return frmAddDevice::EditDevice(key, name, ip, mac, version, comment);
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        // The hooks are static and capture this object, so installing them once serves all tests.
        // This one also records the address, which lets a test check the form in which it was
        // passed.
        frmAddDevice::PingDevice = [this](const QString &a, QString &, const vesk::CancelFn &) {
            m_pinged << a;
            return m_pingStatus;
        };
        // On failure the output arguments are left untouched, so nothing the device would have
        // reported reaches the window.
        frmAddDevice::QueryDevice = [this](RunAllCmd::Run &, const QString &, QString &mac, QString &serial,
                                           QString &version, QString &name, QString &comment) {
            if (!m_queryOk)
                return false;
            mac = m_qMac;
            serial = m_qSerial;
            version = m_qVersion;
            name = m_qName;
            comment = m_qComment;
            return true;
        };
        frmAddDevice::ChangeName = [this](const QString &, const QString &, const QString &, bool &withUpdate,
                                          QWidget *) {
            withUpdate = m_withUpdate;
            return m_newId;
        };
    }
    void init()
    {
        vesk::test::resetConsoleInventory();
        m_pinged.clear();
        m_pingStatus = 0;
        m_queryOk = true;
        m_qMac = QString::fromLatin1(kMac);
        m_qSerial = QString::fromLatin1(kSerial);
        m_qVersion = QStringLiteral("OV7100/2.04");
        m_qName = QStringLiteral("desk-12");
        m_qComment = QStringLiteral("hall");
    }
    void cleanup()
    {
        if (frmAddDevice *d = frmAddDevice::current()) {
            // A window whose Cancel is locked refuses to close. Cancel is therefore unlocked and
            // the window deleted directly, so that it cannot stay open into the next test.
            d->cmdCancel->setEnabled(true);
            delete d;
        }
    }

    void addModeOpening()
    {
        frmAddDevice *d = open(QStringLiteral("Root"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Add a Device"));
        // The layout has to be applied before clipped texts are looked for, because the widgets
        // get their final sizes only then. The mnemonics are likewise assigned before they are
        // checked.
        d->layout()->activate();
        vesk::ui::AssignWindowMnemonics(d);
        QVERIFY2(vesk::test::mnemonicFaults(d).isEmpty(), qPrintable(vesk::test::mnemonicFaults(d).join(QLatin1Char('|'))));
        QVERIFY2(vesk::test::clippedTexts(d).isEmpty(), qPrintable(vesk::test::clippedTexts(d).join(QLatin1Char('|'))));
        // A new device starts with the bare maker prefix, which counts as no MAC address until
        // more is typed.
        QCOMPARE(d->txtMac->text(), QStringLiteral("02:5E:71:"));
        QVERIFY(d->txtSN->text().isEmpty());
        QVERIFY(d->optID[0]->isChecked());
        QVERIFY(d->cmdChangeName->isHidden());
        QVERIFY(!d->cmdPing->isHidden());
        QVERIFY(d->txtVersion->isReadOnly());
        QCOMPARE(vesk::ui::WithoutMnemonic(d->cmdVersion->text()), vesk::ui::WithoutMnemonic(d->cmdGetID->text()));
        // No address has been entered yet, and until then none of these can be used. Tests that
        // click into a field or on a button therefore fill in the address first.
        for (QWidget *w : {static_cast<QWidget *>(d->cmdPing), static_cast<QWidget *>(d->cmdGetID),
                           static_cast<QWidget *>(d->cmdVersion), static_cast<QWidget *>(d->cmdOK),
                           static_cast<QWidget *>(d->optID[0]), static_cast<QWidget *>(d->optID[1]),
                           static_cast<QWidget *>(d->optID[2]), static_cast<QWidget *>(d->txtMac),
                           static_cast<QWidget *>(d->txtSN), static_cast<QWidget *>(d->txtComment)})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    }

    void modifyModeChangeItOnlyForMakerDevice_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("changeIt");
        QTest::newRow("maker") << QString::fromLatin1(kMac) << true;
        QTest::newRow("other") << QStringLiteral("00:11:22:33:44:55") << false;
        QTest::newRow("none") << QString() << false;
    }
    void modifyModeChangeItOnlyForMakerDevice()
    {
        QFETCH(QString, mac);
        QFETCH(bool, changeIt);
        frmAddDevice *d = open(QStringLiteral("L1"), QStringLiteral("a"), QStringLiteral("10.0.0.1"), mac);
        QCOMPARE(d->windowTitle(), QStringLiteral("Modify a Device"));
        // Change It and Ping are never shown together. With Change It on offer the address field
        // is locked, and a new address comes through that button.
        QCOMPARE(d->cmdChangeName->isHidden(), !changeIt);
        QCOMPARE(d->cmdPing->isHidden(), changeIt);
        QCOMPARE(d->txtIpAddr->isEnabled(), !changeIt);
    }

    // OK needs an address of four numbers 0..255 or a host name, a name,
    // and a MAC that is empty, the bare prefix or six hexadecimal pairs.
    void okEnabling_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "10.1.2.3" << "n" << "" << true;
        QTest::newRow("padded") << "010.001.002.003" << "n" << "" << true;
        QTest::newRow("host name") << "desk-12.example.org" << "n" << "" << true;
        QTest::newRow("no name") << "10.1.2.3" << "" << "" << false;
        QTest::newRow("no address") << "" << "n" << "" << false;
        // The characters would also pass in a host name, but four numbers are judged as an
        // address, so the row must not be accepted that way.
        QTest::newRow("number too big") << "999.1.1.1" << "n" << "" << false;
        // 40000 is above 32767, the largest signed 16-bit number. It has to be refused like any
        // other number over 255.
        QTest::newRow("16-bit overflow") << "40000.1.1.1" << "n" << "" << false;
        // Three numbers are too few for an address and are not accepted as a host name either.
        QTest::newRow("three numbers") << "10.1.2" << "n" << "" << false;
        QTest::newRow("blank in name") << "desk 12" << "n" << "" << false;
        QTest::newRow("dash at end") << "desk-" << "n" << "" << false;
        // The prefix that the window fills in by itself must not block OK, so it is treated like
        // an empty field.
        QTest::newRow("prefix only") << "10.1.2.3" << "n" << "02:5E:71:" << true;
        QTest::newRow("lower-case MAC") << "10.1.2.3" << "n" << "02:5e:71:00:00:2a" << true;
        QTest::newRow("short MAC") << "10.1.2.3" << "n" << "02:5E:71:00:00" << false;
        QTest::newRow("not hex") << "10.1.2.3" << "n" << "02:5E:71:00:00:ZZ" << false;
        // Only colons are accepted between the pairs, although the digits are the same as in the
        // valid row.
        QTest::newRow("dashes") << "10.1.2.3" << "n" << "02-5E-71-00-00-2A" << false;
    }
    void okEnabling()
    {
        QFETCH(QString, ip);
        QFETCH(QString, name);
        QFETCH(QString, mac);
        QFETCH(bool, ok);
        frmAddDevice *d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(ip);
        d->txtDeviceName->setText(name);
        // This also replaces the prefix filled in at opening, so rows with an empty MAC really
        // test an empty field.
        d->txtMac->setText(mac);
        QCOMPARE(d->cmdOK->isEnabled(), ok);
    }

    void conversion_data()
    {
        // The index into optID: 1 converts from the MAC address, 2 from the serial number. Index
        // 0, the automatic choice, has its own test below.
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        // The suggested name is "Orva-" with the last three pairs of the MAC address, here
        // 00:00:2A.
        QTest::newRow("serial") << 2 << kSerial << kMac << kSerial << "Orva-00:00:2A";
        // An X stands where the valid serial has its K. The typed text stays, but the MAC field
        // loses even its prefix and no name is suggested.
        QTest::newRow("bad serial") << 2 << "3836X6200042" << "" << "3836X6200042" << "";
        QTest::newRow("MAC") << 1 << kMac << kMac << kSerial << "Orva-00:00:2A";
        // The MAC is well formed, but no serial number can be made from it, so serial and name
        // stay empty and the MAC is kept.
        QTest::newRow("unsupported model") << 1 << "02:5E:71:29:00:01" << "02:5E:71:29:00:01" << "" << "";
    }
    void conversion()
    {
        QFETCH(int, option);
        QFETCH(QString, typed);
        QFETCH(QString, mac);
        QFETCH(QString, serial);
        QFETCH(QString, name);
        ScriptedPrompt prompt;
        frmAddDevice *d = open(QStringLiteral("Root"));
        // Without an address the two fields are disabled, and a disabled widget ignores the click
        // that follows.
        d->txtIpAddr->setText(QStringLiteral("10.1.2.3"));
        // Clicking into a field selects the option that belongs to it, and that option sets the
        // direction of the conversion.
        QTest::mouseClick(option == 1 ? d->txtMac : d->txtSN, Qt::LeftButton);
        QVERIFY(d->optID[size_t(option)]->isChecked());
        (option == 1 ? d->txtMac : d->txtSN)->setText(typed);
        QCOMPARE(d->txtMac->text(), mac);
        QCOMPARE(d->txtSN->text(), serial);
        QCOMPARE(d->txtDeviceName->text(), name);
        // Bad input shows only in the fields; no message interrupts the typing.
        QVERIFY(prompt.shown.isEmpty());
    }

    void automaticOptionConvertsNothing()
    {
        frmAddDevice *d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(QStringLiteral("10.1.2.3"));
        // The text is set without a click, so the automatic option stays selected and the MAC
        // field keeps its bare prefix.
        d->txtSN->setText(QString::fromLatin1(kSerial));
        QCOMPARE(d->txtMac->text(), QStringLiteral("02:5E:71:"));
    }

    void okAdds_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("storedIp");
        QTest::addColumn<QString>("storedMac");
        // A numeric address is stored padded to three digits per number, and the bare prefix is
        // stored as an empty MAC.
        QTest::newRow("plain address, prefix only") << "10.1.2.3" << "02:5E:71:" << "010.001.002.003" << "";
        // A host name is stored as typed, while the MAC is turned to upper case.
        QTest::newRow("host name, lower-case MAC") << "desk.example.org" << "02:5e:71:00:00:2a"
                                                   << "desk.example.org" << kMac;
    }
    void okAdds()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(QString, storedIp);
        QFETCH(QString, storedMac);
        frmAddDevice *d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(ip);
        d->txtDeviceName->setText(QStringLiteral("desk"));
        d->txtMac->setText(mac);
        d->txtComment->setText(QStringLiteral("hall"));
        // OK may hide the window or delete it. The guarded pointer becomes null on deletion, so
        // both outcomes can be checked.
        QPointer<frmAddDevice> alive(d);
        // Read before the click, this is the slot the new device will get. The counter must then
        // have moved by exactly one, and the key is "L" with this number.
        const int slot = Inventory::instance().NextNodeId();
        d->cmdOK->click();
        QVERIFY(alive.isNull() || !alive->isVisible());
        QCOMPARE(Inventory::instance().NextNodeId(), slot + 1);
        const DeviceRecord &r = recordOf(QStringLiteral("L%1").arg(slot));
        QCOMPARE(r.IPAddress, storedIp);
        QCOMPARE(r.MACAddress, storedMac);
        QCOMPARE(r.Comment, QStringLiteral("hall"));
    }

    void okRefusesMacOfAnotherDevice()
    {
        ScriptedPrompt prompt;
        Inventory &inv = Inventory::instance();
        const QString held = inv.AddDevice(QStringLiteral("Root"), QStringLiteral("first"),
                                           QStringLiteral("010.000.000.001"), QString::fromLatin1(kMac), {}, {});
        frmAddDevice *d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(QStringLiteral("10.0.0.2"));
        d->txtDeviceName->setText(QStringLiteral("second"));
        // The same address as the first device in lower case, so the comparison has to ignore
        // case.
        d->txtMac->setText(QStringLiteral("02:5e:71:00:00:2a"));
        d->cmdOK->click();
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().contains(QStringLiteral("already in the inventory")));
        QVERIFY(d->isVisible());
        // The counter still stands right after the first device, so the refused one took no slot.
        QCOMPARE(inv.NextNodeId(), held.mid(1).toInt() + 1);

        // Its own MAC is no obstacle when the device is edited.
        delete d;
        d = open(held, QStringLiteral("first"), QStringLiteral("010.000.000.001"), QString::fromLatin1(kMac));
        d->txtDeviceName->setText(QStringLiteral("renamed"));
        d->cmdOK->click();
        QCOMPARE(inv.nodeText(held), QStringLiteral("renamed"));
    }

    void getItFillsFromDevice()
    {
        frmAddDevice *d = open(QStringLiteral("Root"));
        // The address is typed padded, but the ping has to get it as 10.1.2.3.
        d->txtIpAddr->setText(QStringLiteral("010.001.002.003"));
        d->txtDeviceName->setText(QStringLiteral("typed"));
        d->cmdGetID->click();
        QCOMPARE(m_pinged, QStringList{QStringLiteral("10.1.2.3")});
        QCOMPARE(d->txtMac->text(), QString::fromLatin1(kMac));
        QCOMPARE(d->txtSN->text(), QString::fromLatin1(kSerial));
        // The device reports "desk-12", but a name already typed is kept. The comment field was
        // empty and takes the reported text.
        QCOMPARE(d->txtDeviceName->text(), QStringLiteral("typed"));
        QCOMPARE(d->txtVersion->text(), QStringLiteral("OV7100/2.04"));
        QCOMPARE(d->txtComment->text(), QStringLiteral("hall"));
        // The buttons are usable again once the exchange has ended.
        QVERIFY(d->cmdGetID->isEnabled());
        QVERIFY(d->cmdCancel->isEnabled());
        QVERIFY(d->cmdOK->isEnabled());
    }

    void getItDeviceNotAlive()
    {
        ScriptedPrompt prompt;
        // A failed ping ends Get It before the query, so the MAC field must keep its bare prefix
        // although the scripted query would succeed.
        m_pingStatus = 11010;
        frmAddDevice *d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(QStringLiteral("010.001.002.003"));
        d->cmdGetID->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("10.1.2.3: device not alive")});
        QCOMPARE(d->txtMac->text(), QStringLiteral("02:5E:71:"));
        QVERIFY(d->cmdGetID->isEnabled());
    }

    // The window's close while Get It waits for a device that never answers
    // ends the exchange and the window goes. The exchange's own time-out is
    // an hour, far beyond the guard's deadline: only the close can end it.
    void getItClosedDuringTheExchange()
    {
        ScriptedPrompt prompt;
        FakeDevice dev(QString::fromLatin1(kMac), QStringLiteral("127.0.0.1"), 0);
        QVERIFY(dev.start());
        FakeDevice::Reply silent;
        // The fake device accepts the request but does not reply to it, so the exchange stays
        // open.
        silent.silent = true;
        dev.setReply(QStringLiteral("setup_get"), silent);
        // Settings and hooks are shared by the whole process, so the old values are kept here and
        // put back after the exchange.
        const int port = Settings.XMLPort, timer = Settings.XMLTimer;
        Settings.XMLPort = dev.port();
        Settings.XMLTimer = 3600;
        const auto query = frmAddDevice::QueryDevice;
        // The real query takes the place of the scripted one, so that the exchange runs over a
        // connection and can be interrupted while it waits.
        frmAddDevice::QueryDevice = [](RunAllCmd::Run &run, const QString &address, QString &mac, QString &serial,
                                       QString &version, QString &name, QString &comment) {
            return mOrvaDevice::QueryDeviceInfo(run, address, mac, serial, version, name, comment, true);
        };
        const RunAllCmd::Hooks hooks = RunAllCmd::defaultHooks();
        // The ping within the exchange is answered at once, so the test needs no ICMP rights to
        // get as far as the request.
        RunAllCmd::defaultHooks().PingWithRetry = [](const QString &, QString &, bool, int, const vesk::CancelFn &) {
            return 0;
        };
        // The window can be deleted while its own button click is still running, so it is held by
        // a guarded pointer that the pump can test.
        QPointer<frmAddDevice> d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(QStringLiteral("127.0.0.1"));
        bool closed = false;
        // The close comes from the window's events during the wait, once the
        // device holds the request.
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // Closes once only, while the window exists and after the device has received the
            // request. An earlier close would not test the wait for the reply.
            if (!closed && d && dev.commands().contains(QStringLiteral("setup_get"))) {
                closed = true;
                d->close();
            }
        });
        {
            vesk::test::HangGuard guard("Get It closed while the device is silent");
            d->cmdGetID->click();
        }
        // The pump refers to local variables of this test and must be removed before they go.
        // Everything is restored ahead of the checks, because a failing check leaves the function
        // at once.
        vesk::setPump(nullptr);
        frmAddDevice::QueryDevice = query;
        RunAllCmd::defaultHooks() = hooks;
        Settings.XMLPort = port;
        Settings.XMLTimer = timer;
        // Shows that the request reached the device and that the close came from the pump, so the
        // exchange did not end for some other reason.
        QVERIFY(closed);
        // The deletion may still be waiting for the event loop, so the check keeps processing
        // events for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!d, 30000);
        // Closed by the user: no box about the device afterwards.
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QLatin1Char('|'))));
    }

    // A ping that could not be sent (no ICMP rights) is not "device not
    // alive": Get It and Ping say what is missing.
    void pingWithoutIcmpRights_data()
    {
        QTest::addColumn<bool>("getIt");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // "%1": the missing-rights text
        // Get It puts the address in front of the text, while Ping shows the text alone.
        QTest::newRow("Get It, no ICMP") << true << int(mPing::StatusIcmpUnavailable) << QStringLiteral("10.1.2.3: %1");
        QTest::newRow("Ping, no ICMP") << false << int(mPing::StatusIcmpUnavailable) << QStringLiteral("%1");
        QTest::newRow("Ping, no answer") << false << 11010 << QStringLiteral("Device not alive");
    }
    void pingWithoutIcmpRights()
    {
        QFETCH(bool, getIt);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString noIcmp = mTranslate::GetMessage(QStringLiteral("PING_ERR_NO_ICMP"));
        // Makes sure the real text was found and names the missing capability. Otherwise the
        // comparison below could pass with a useless message.
        QVERIFY2(noIcmp.contains(QStringLiteral("cap_net_raw")), qPrintable(noIcmp));
        ScriptedPrompt prompt;
        m_pingStatus = status;
        frmAddDevice *d = open(QStringLiteral("Root"));
        d->txtIpAddr->setText(QStringLiteral("010.001.002.003"));
        (getIt ? d->cmdGetID : d->cmdPing)->click();
        // The placeholder is filled with the missing-rights text; the row without one stays as it
        // is.
        QCOMPARE(prompt.messages(), QStringList{message.arg(noIcmp)});
    }

    void versionWithoutVersionSaysSo()
    {
        ScriptedPrompt prompt;
        // The query still succeeds and only the version is empty, which has to be told apart from
        // a device that cannot be reached.
        m_qVersion.clear();
        frmAddDevice *d = open(QStringLiteral("L1"), QStringLiteral("a"), QStringLiteral("10.1.2.3"),
                               QStringLiteral("00:11:22:33:44:55"));
        d->txtMac->setText(QString::fromLatin1(kMac));
        QVERIFY(d->cmdVersion->isEnabled());
        d->cmdVersion->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("10.1.2.3: the device did not report its version")});
    }

    void changeItWithUpdateLocksCancel()
    {
        Inventory &inv = Inventory::instance();
        // The device has to exist in the inventory, because OK writes the new address into its
        // record at the end.
        const QString key = inv.AddDevice(QStringLiteral("Root"), QStringLiteral("a"),
                                          QStringLiteral("010.001.002.003"), QString::fromLatin1(kMac), {}, {});
        m_newId = QStringLiteral("10.1.2.9");
        // With this flag set the change has to be confirmed with OK, so Cancel is locked and
        // neither the close box nor Escape may close the window.
        m_withUpdate = true;
        frmAddDevice *d = open(key, QStringLiteral("a"), QStringLiteral("010.001.002.003"), QString::fromLatin1(kMac));
        QPointer<frmAddDevice> alive(d);
        d->cmdChangeName->click();
        QCOMPARE(d->txtIpAddr->text(), QStringLiteral("10.1.2.9"));
        QVERIFY(!d->cmdCancel->isEnabled());
        d->close();
        QVERIFY(d->isVisible());
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(d->isVisible());
        // Get It gives Cancel back after a normal run. Here it must leave the lock in place.
        d->cmdGetID->click();
        QVERIFY(!d->cmdCancel->isEnabled());
        d->cmdOK->click();
        QCOMPARE(recordOf(key).IPAddress, QStringLiteral("010.001.002.009"));
        QVERIFY(alive.isNull() || !alive->isVisible());
    }

    void changeItCancelledChangesNothing()
    {
        // The hook returns the address the device already has and asks for no update, so Cancel
        // must stay usable.
        m_newId = QStringLiteral("10.1.2.3");
        m_withUpdate = false;
        frmAddDevice *d = open(QStringLiteral("L1"), QStringLiteral("a"), QStringLiteral("10.1.2.3"),
                               QString::fromLatin1(kMac));
        d->cmdChangeName->click();
        QVERIFY(d->cmdCancel->isEnabled());
    }
};

QTEST_MAIN(TestFrmAddDevice)
#include "tst_frmadddevice.moc"
