// The new-device group dialog: its opening for a device, no dialog for a MAC
// without a serial number, the OK rule with the checks of the forced values,
// the group it hands to the window (which the device's next request then
// fits), and every way of closing it.
#include "RecordingGroupHost.h"
#include "ConsoleSetup.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "WindowTexts.h"
#include "frmNewSN.h"
#include "mAutoConf.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using mAutoConf::AutoConfGroup;
using mAutoConf::GroupEditBuffer;

namespace {

// Tests pass kMac to EnterParam and expect kSerial back from Serial(), so the two constants belong
// together: changing one without the other breaks the title, name and item checks.
const QString kMac = QStringLiteral("02:5E:71:00:00:2A");
const QString kSerial = QStringLiteral("3836K6200042");
const QString kVersion = QStringLiteral("QJ42-2.10");
} // namespace

class TestFrmNewSN : public QObject {
    Q_OBJECT
    vesk::test::RecordingGroupHost *m_host = nullptr;
    // Turns null by itself when the dialog is destroyed, which lets tests check that the dialog
    // deleted itself and makes the delete in cleanup() harmless afterwards.
    QPointer<frmNewSN> m_dlg;

    // Shows the dialog for kMac and returns null if EnterParam refuses. The layout is activated at
    // once so that sizes and positions are final before a test measures them.
    frmNewSN *open()
    {
        m_dlg = new frmNewSN(*m_host);
        if (!m_dlg->EnterParam(kMac, kVersion))
            return nullptr;
        m_dlg->layout()->activate();
        return m_dlg;
    }
    // deleteLater() merely posts an event, and a test function doesn't return to an event loop by
    // itself. Sending the posted DeferredDelete events here makes the deletion happen at a known
    // point.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    void initTestCase() { vesk::test::useEnglishTexts(); }
    void init()
    {
        m_host = new vesk::test::RecordingGroupHost;
        m_host->resize(800, 600);
        // An offset position gives the host a centre near x 500, y 350, which opens() compares
        // with the dialog's own centre.
        m_host->move(100, 50);
        m_host->show();
    }
    void cleanup()
    {
        // The dialog was built on a reference to the host, so it goes first. The flush then keeps
        // pending deletions from running into the next test.
        delete m_dlg;
        delete m_host;
        flushDeletes();
    }

    void opens()
    {
        // The buffer is global and outlives a test. Clearing it proves that the name found there
        // below was put in by EnterParam.
        GroupEditBuffer = AutoConfGroup{};
        frmNewSN *d = open();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), kSerial + QStringLiteral(" - ") + kVersion);
        QCOMPARE(d->Serial(), kSerial);
        QCOMPARE(GroupEditBuffer.Name, kSerial);
        QVERIFY(d->isVisible());
        // The dialog isn't modal; the host is disabled instead. Disabling a Qt widget also
        // disables its children, so the dialog's own enabled state is checked separately.
        QVERIFY(!d->isModal());
        QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!m_host->isEnabled());
        QVERIFY(d->isEnabled());
        for (QLineEdit *box : {d->txtPassword, d->txtFWFile, d->txtSetUpFile, d->txtName, d->txtIP, d->txtMask,
                               d->txtRouter})
            QVERIFY2(box->text().isEmpty(), qPrintable(box->objectName()));
        QCOMPARE(d->txtPassword->echoMode(), QLineEdit::Password);
        QVERIFY(!d->cmdOK->isEnabled());
        // The ampersand marks the shortcut letter and is stripped, so these checks cover the
        // wording alone; the shortcuts are checked by mnemonicFaults below.
        QCOMPARE(d->lblFirmware->text().remove(u'&'), QStringLiteral("Firmware File"));
        QCOMPARE(d->lblSetup->text().remove(u'&'), QStringLiteral("Set-Up File"));
        QCOMPARE(d->lblName->text().remove(u'&'), QStringLiteral("Force new name"));
        QCOMPARE(d->lblIP->text().remove(u'&'), QStringLiteral("Force new IP address"));
        QCOMPARE(d->lblMask->text().remove(u'&'), QStringLiteral("Force new netmask"));
        QCOMPARE(d->lblRouter->text().remove(u'&'), QStringLiteral("Force new router"));
        QCOMPARE(d->cmdFWBrowse->text().remove(u'&'), QStringLiteral("..."));
        QVERIFY(qAbs(d->geometry().center().x() - m_host->geometry().center().x()) < 20);
        QVERIFY(qAbs(d->geometry().center().y() - m_host->geometry().center().y()) < 20);
        QVERIFY2(vesk::test::mnemonicFaults(d).isEmpty(), qPrintable(vesk::test::mnemonicFaults(d).join(u'|')));
        QVERIFY2(vesk::test::clippedTexts(d).isEmpty(), qPrintable(vesk::test::clippedTexts(d).join(u'|')));
    }

    void noSerialNoDialog_data()
    {
        QTest::addColumn<QString>("mac");
        // Shares its first three bytes with kMac and differs from the fourth on, so a known prefix
        // alone must not yield a serial number.
        QTest::newRow("unknown model") << "02:5E:71:FF:00:01";
        QTest::newRow("other maker") << "00:11:22:33:44:55";
        QTest::newRow("empty") << "";
    }
    void noSerialNoDialog()
    {
        QFETCH(QString, mac);
        m_dlg = new frmNewSN(*m_host);
        QVERIFY(!m_dlg->EnterParam(mac, kVersion));
        QVERIFY(!m_dlg->isVisible());
        QVERIFY(m_host->isEnabled());
        // A refused dialog disposes of itself through a deferred delete: it can still be queried
        // right after EnterParam returns false, but is gone once the events are flushed.
        flushDeletes();
        QVERIFY(!m_dlg);
        QVERIFY(m_host->calls.isEmpty());
    }

    void okRule_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("router");
        QTest::addColumn<bool>("ok");
        QTest::newRow("nothing") << "" << "" << "" << "" << "" << false;
        QTest::newRow("set-up file") << "/srv/s.txt" << "" << "" << "" << "" << true;
        // Four valid values still leave OK disabled, because the set-up file is the one required
        // entry.
        QTest::newRow("values without set-up") << "" << "till1" << "10.0.0.5" << "255.0.0.0" << "10.0.0.1" << false;
        QTest::newRow("all values") << "/srv/s.txt" << "till1" << "10.0.0.5" << "255.0.0.0" << "10.0.0.1" << true;
        QTest::newRow("padded address") << "/srv/s.txt" << "" << "010.000.000.005" << "" << "" << true;
        // The values are later joined with commas. A name "till,1" would give "till,1,,,", which
        // reads back as name "till" and address "1".
        QTest::newRow("comma in name") << "/srv/s.txt" << "till,1" << "" << "" << "" << false;
        QTest::newRow("blank in name") << "/srv/s.txt" << "till 1" << "" << "" << "" << false;
        QTest::newRow("three numbers") << "/srv/s.txt" << "" << "10.0.5" << "" << "" << false;
        QTest::newRow("number above 255") << "/srv/s.txt" << "" << "10.0.0.300" << "" << "" << false;
        QTest::newRow("bad netmask") << "/srv/s.txt" << "" << "" << "255.255.0" << "" << false;
        QTest::newRow("bad router") << "/srv/s.txt" << "" << "" << "" << "gateway" << false;
    }
    void okRule()
    {
        QFETCH(QString, setup);
        QFETCH(QString, name);
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, router);
        QFETCH(bool, ok);
        frmNewSN *d = open();
        d->txtFWFile->setText(QStringLiteral("/srv/QJ42.bin")); // firmware and password play no part
        d->txtSetUpFile->setText(setup);
        d->txtName->setText(name);
        d->txtIP->setText(ip);
        d->txtMask->setText(mask);
        d->txtRouter->setText(router);
        QCOMPARE(d->cmdOK->isEnabled(), ok);
        // click() on a disabled button does nothing, so a refused row must leave the host without
        // a call.
        d->cmdOK->click();
        QCOMPARE(m_host->calls.size(), ok ? 1 : 0);
        // Accepted rows have already handed over their group, so only refused ones go on. Clearing
        // the bad values must enable OK again, and removing the set-up file must disable it, which
        // shows that the rule follows each edit.
        if (!ok) {
            d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
            d->txtName->clear();
            d->txtIP->clear();
            d->txtMask->clear();
            d->txtRouter->clear();
            QVERIFY(d->cmdOK->isEnabled());
            d->txtSetUpFile->clear();
            QVERIFY(!d->cmdOK->isEnabled());
        }
    }

    void groupForTheDevice_data()
    {
        QTest::addColumn<QStringList>("forced"); // name, IP address, netmask, router
        QTest::addColumn<QString>("item");
        // Empty values keep their commas, so a value is known by its position: an address alone
        // gives the serial, two commas, the address, then two more commas.
        QTest::newRow("none forced") << QStringList{"", "", "", ""} << kSerial + ",,,,";
        QTest::newRow("all forced") << QStringList{"till1", "10.0.0.5", "255.0.0.0", "10.0.0.1"}
                                    << kSerial + ",till1,10.0.0.5,255.0.0.0,10.0.0.1";
        QTest::newRow("address only") << QStringList{"", "10.0.0.5", "", ""} << kSerial + ",,10.0.0.5,,";
    }
    void groupForTheDevice()
    {
        QFETCH(QStringList, forced);
        QFETCH(QString, item);
        // Whatever the window's last edit left in the buffer is not carried over.
        GroupEditBuffer.LOGO = QStringLiteral("/srv/logo.jpg");
        GroupEditBuffer.ResetAutoConf = 1;
        GroupEditBuffer.TypeAutoConf = 2;
        GroupEditBuffer.Items = QStringList{"a", "b", "c"};
        GroupEditBuffer.NbItem = 2;
        frmNewSN *d = open();
        d->txtPassword->setText(QStringLiteral("secret"));
        d->txtFWFile->setText(QStringLiteral("/srv/%QJ%.bin"));
        d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
        d->txtName->setText(forced[0]);
        d->txtIP->setText(forced[1]);
        d->txtMask->setText(forced[2]);
        d->txtRouter->setText(forced[3]);
        d->cmdOK->click();
        QCOMPARE(m_host->calls, QStringList{"add"});
        const AutoConfGroup g = m_host->groups.value(0);
        QCOMPARE(g.Name, kSerial);
        QCOMPARE(g.Password, QStringLiteral("secret"));
        QCOMPARE(g.Setup, QStringLiteral("/srv/s.txt"));
        QCOMPARE(g.Firmware, QStringLiteral("/srv/%QJ%.bin"));
        QCOMPARE(g.LOGO, QString());
        QCOMPARE(g.ResetAutoConf, 0);
        QCOMPARE(g.TypeAutoConf, 0);
        QCOMPARE(g.Type, int(mAutoConf::SerialList));
        QCOMPARE(g.NbItem, 1);
        // The list holds one entry more than NbItem counts: the item itself and an empty string at
        // the end.
        QCOMPARE(g.Items, (QStringList{item, ""}));
        QVERIFY(m_host->isEnabled());
        flushDeletes();
        QVERIFY(!m_dlg);

        // Appended after the groups there are, the device's next request fits it
        // with the forced values.
        std::vector<AutoConfGroup> table{AutoConfGroup{}, g};
        // The first group lists another serial number, so the search has to pass over it and
        // return index 1.
        table[0].Type = mAutoConf::SerialList;
        table[0].Items = QStringList{"3836K6200001", ""};
        table[0].NbItem = 1;
        const mAutoConf::Match m = mAutoConf::FindDevice(table, kMac, kVersion, QStringLiteral("10.0.0.9"), 1);
        QCOMPARE(m.Group, 1);
        // The match returns the item without the serial and its comma. With nothing forced that is
        // ",,,", not an empty string.
        QCOMPARE(m.DeviceValues, forced.join(u','));
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window system") << "close";
    }
    void closing()
    {
        QFETCH(QString, how);
        frmNewSN *d = open();
        // With a set-up file OK is enabled, so a close wrongly taken as OK would show up as a
        // recorded call.
        d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
        if (how == QLatin1String("cancel"))
            d->cmdCancel->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(d->txtName, Qt::Key_Escape);
        else
            d->close();
        QVERIFY(m_host->calls.isEmpty());
        QVERIFY(m_host->isEnabled());
        flushDeletes();
        QVERIFY(!m_dlg);
    }

    void enterIsOk()
    {
        frmNewSN *d = open();
        QTest::keyClick(d->txtName, Qt::Key_Return); // OK disabled: nothing
        QVERIFY(d->isVisible());
        // The same key in the same box now adds the group, so Return follows the enabled state of
        // OK.
        d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
        QTest::keyClick(d->txtName, Qt::Key_Return);
        QCOMPARE(m_host->calls, QStringList{"add"});
    }

    void browse()
    {
        ScriptedPrompt prompt;
        Settings.FirmwareFolder = QStringLiteral("/srv/firmware");
        Settings.SetupFolder = QStringLiteral("/srv/setups");
        frmNewSN *d = open();
        // Answers are used up in click order; the nullopt stands for a cancelled file choice,
        // which must leave the earlier path in its box.
        prompt.inputs << QStringLiteral("/srv/firmware/QJ42.bin") << QStringLiteral("/srv/setups/a.txt")
                      << std::nullopt;
        d->cmdFWBrowse->click();
        d->cmdSetupBrowse->click();
        d->cmdSetupBrowse->click(); // cancelled
        QCOMPARE(d->txtFWFile->text(), QStringLiteral("/srv/firmware/QJ42.bin"));
        QCOMPARE(d->txtSetUpFile->text(), QStringLiteral("/srv/setups/a.txt"));
        QVERIFY(d->cmdOK->isEnabled());
        // An empty box starts browsing in the folder from Settings; a filled one starts at its
        // current file, hence the third entry.
        QCOMPARE(prompt.dirs(), (QStringList{"/srv/firmware", "/srv/setups", "/srv/setups/a.txt"}));
        QCOMPARE(prompt.filters().value(0), QStringLiteral("Orva Firmware File (QJ*);;All files (*)"));
        QCOMPARE(prompt.filters().value(1), QStringLiteral("Orva Set-Up or Info File (*.txt);;All files (*)"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it; without that the program wouldn't link.
QTEST_MAIN(TestFrmNewSN)
#include "tst_frmnewsn.moc"
