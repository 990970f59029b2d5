/*
 * Drives the preferences dialog from stored settings to saved ones. A typical test fills the
 * global Settings, builds a dialog that copies them into its widgets, edits some widgets, then
 * saves or discards. It then compares Settings in memory with the values read back from the
 * settings file by dw and sz. Settings must be filled before the dialog loads, because the widgets
 * take their values at that moment. Message boxes and file choosers go to a ScriptedPrompt, and
 * service commands go to a fake systemctl driven by files in a temporary directory. That shared
 * state is put back before each test.
 */
#include "frmTunings.h"
#include "tst_frmtunings_fixture.h"

#include "frmHelp.h"
#include "frmMain.h"
#include "SecretStore.h"
#include "WindowTexts.h"
#include "mInterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QApplication>
#include <QPainter>
#include <QPointer>

using namespace tunings_test;
using vesk::prompt::Answer;

// Qt Test runs initTestCase once, then init before each test function and again before each row of
// a _data slot. Rows therefore start from the same settings and service files, and no test may
// count on what an earlier one saved.
class tst_frmTunings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Folder handed to resetSettings before each test. It is filled in by initTestCase, since the
    // path depends on m_dir being usable.
    QString m_data;

    // Builds a dialog that is loaded but not shown, and owned by the caller. Form_Load is called
    // by hand, so whatever a test puts into Settings has to be there before this call. As the test
    // holds the dialog, it can call cmdClose_Click directly and still read the widgets afterwards;
    // tests about showing, closing or deletion use ShowTunings instead.
    std::unique_ptr<frmTunings> loaded()
    {
        auto d = std::make_unique<frmTunings>();
        d->Form_Load();
        return d;
    }

    // The height from the first to the last row of a widget's painting that
    // holds ink: opaque pixels that stand out from its top left corner.
    static int inkHeight(QWidget *w)
    {
        // grab renders the widget itself into an image, so the result does not depend on what
        // covers it on the screen.
        const QImage image = w->grab().toImage();
        // The corner pixel stands for the background. This holds as long as no text is painted in
        // that corner.
        const QRgb back = image.pixel(0, 0);
        // A pixel counts as ink when it is mostly opaque and either the corner is transparent or
        // its grey level is more than 64 away from the corner's. On a background of grey 240,
        // black text (0) differs by 240 and counts, while a soft edge of grey 200 differs by 40
        // and does not.
        const auto ink = [back](QRgb p) {
            return qAlpha(p) > 128 && (qAlpha(back) <= 128 || std::abs(qGray(p) - qGray(back)) > 64);
        };
        // -1 means that no inked row was found yet; 0 cannot serve for this, as it is a valid row.
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (ink(image.pixel(x, y))) {
                    // The first inked row is kept once, while last moves on with each further
                    // inked row. Blank rows between two lines of text therefore count in the
                    // height.
                    if (first < 0)
                        first = y;
                    last = y;
                    // One inked pixel settles the row, so only the scan across it ends; the loop
                    // over the rows goes on.
                    break;
                }
        // Both end rows count: ink from row 4 to row 15 gives 15 - 4 + 1 = 12. A widget without
        // ink gives 0.
        return first < 0 ? 0 : last - first + 1;
    }

private slots:
    // Sets up what lasts for the whole run. The environment variables and the fake command must be
    // in place before the first dialog is built or the first password encoded.
    void initTestCase()
    {
        // A failed check here makes Qt Test skip the test functions, so none of them runs without
        // its directory.
        QVERIFY(m_dir.isValid());
        // The tests steer the fake through this folder: a file in units holds a service's state,
        // fail-stop makes stopping fail, and calls.log lists the commands received.
        installFakeSystemctl(m_dir.filePath(QStringLiteral("svc")));
        // Keeps the key file inside the temporary directory, so that it goes away with the rest of
        // the run's files.
        qputenv("VESK_MACHINE_KEY", m_dir.filePath(QStringLiteral("machine.key")).toLocal8Bit());
        m_data = m_dir.filePath(QStringLiteral("data"));
        QDir().mkpath(m_data);
    }

    // Puts back the state the tests share. A test that alters something else, such as the random
    // source or the read-only mark of the inventory, has to restore it itself.
    void init()
    {
        resetSettings(m_data);
        // Service states are files, so the folder is emptied and made again. Otherwise the unit
        // written for the "running" row of dnsCache would still be there in the "missing" row.
        QDir(m_dir.filePath(QStringLiteral("svc/units"))).removeRecursively();
        QDir().mkpath(m_dir.filePath(QStringLiteral("svc/units")));
        // dnsStopOnSave compares all the changes in the log, so commands from an earlier test must
        // not remain in it.
        QFile::remove(m_dir.filePath(QStringLiteral("svc/calls.log")));
        // The mere presence of this file makes a stop fail, so it must not outlive the row that
        // asked for it.
        QFile::remove(m_dir.filePath(QStringLiteral("svc/fail-stop")));
    }

    // Every tab shows what the settings hold.
    void loadShowsStoredValues()
    {
        ScriptedPrompt prompt;
        // A reference, not a copy: the assignments below change the global object that the dialog
        // loads from.
        auto &S = Settings;
        S.HostIP = QStringLiteral("10.1.2.3");
        S.DontNotifyChangeIP = 0;
        S.IPAutoUpdate = 1;
        // The three port numbers here differ from the values after a reset (4098, 5900 and 1024),
        // so a box that showed the reset value instead of the stored one would be caught.
        S.RemoteControlPort = 40001;
        S.VNCControlPort = 5901;
        S.DHCPServer = 1;
        S.LocalRSHPort = 1100;
        S.XMLPort = 8080;
        S.EnabledRSH = 1;
        S.MoreSendSetupInfo = 1;
        S.DBAutoUpdate = 0;
        S.MaxWaitForRebooted = 77;
        S.FirmwareFolder = QStringLiteral("/fw");
        S.SetupFolder = QStringLiteral("/setup");
        S.InfoStatFolder = QStringLiteral("/info");
        S.DBUseLock = 1;
        S.UseArchiveSetup = 0;
        S.DBUseAlwaysIP = 1;
        S.DBKeepName = 1;
        // Only a derived form of the password is stored. The dialog can therefore tell that one is
        // set, but the checks below expect both entry boxes to stay empty.
        S.Passwd = frmTunings::EncodePasswd(QStringLiteral("pw"));
        S.RemoteControlEncrypt = 0;
        // The list settings store the position of an entry, not its text: timer entry 3 reads
        // "15", modifier entry 2 reads "Alt", key entry 4 reads "F5" and font entry 2 reads
        // "Large".
        S.RemoteControlTimer = 3;
        S.OvViewerUseDB = 1;
        S.VNCExitModifier = 2;
        S.VNCExitKey = 4;
        S.TelnetThirdParty = 1;
        S.TelnetCommand = QStringLiteral("/usr/bin/term");
        S.TelnetOption = QStringLiteral("-x");
        S.TelnetFont = 2;
        S.SQLServer = QStringLiteral("srv");
        S.SQLUsername = QStringLiteral("usr");
        S.SQLPassword = QStringLiteral("sqlpw");
        S.SQLDatabaseName = QStringLiteral("dbn");
        auto d = loaded();

        QCOMPARE(d->windowTitle(), QStringLiteral("Vesk Tunings"));
        QCOMPARE(d->SSTab1->count(), 6);
        QCOMPARE(d->SSTab1->tabText(3), QStringLiteral("Database"));
        QCOMPARE(d->SSTab1->currentIndex(), 0);
        QCOMPARE(d->txtNetIP->text(), QStringLiteral("10.1.2.3"));
        QVERIFY(!d->chkNotify->isChecked());
        QVERIFY(d->ChkTakeIP->isChecked());
        // The address update box can be used here because the notify box is unticked; otherRules
        // covers the opposite case.
        QVERIFY(d->ChkTakeIP->isEnabled());
        QCOMPARE(d->txtRemoteControlPort->text(), QStringLiteral("40001"));
        QCOMPARE(d->txtVNCPort->text(), QStringLiteral("5901"));
        QVERIFY(d->chkDHCPServer->isChecked());
        QCOMPARE(d->txtRSHLocalPort->text(), QStringLiteral("1100"));
        // Entry 0 stands for XML and RSH together, the result of EnabledRSH 1 with a port other
        // than 0.
        QCOMPARE(d->cbxXmlRsh->currentIndex(), 0);
        QCOMPARE(d->txtXMLPort->text(), QStringLiteral("8080"));
        // The XML port is shown but cannot be typed in; it follows from the protocol entry, as
        // protocolChoice shows.
        QVERIFY(!d->txtXMLPort->isEnabled());
        QVERIFY(d->chkForceSetup->isChecked());
        QVERIFY(!d->chkAddNew->isChecked());
        QCOMPARE(d->txtMaxReboot->text(), QStringLiteral("77"));
        QCOMPARE(d->txtDefFirm->text(), QStringLiteral("/fw"));
        QCOMPARE(d->txtDefSetup->text(), QStringLiteral("/setup"));
        QCOMPARE(d->txtDefInfo->text(), QStringLiteral("/info"));
        QCOMPARE(d->cbxTypeDB->currentIndex(), 0);
        QCOMPARE(d->txtDBFile->text(), Settings.DBFile);
        QVERIFY(d->chkLockDB->isChecked());
        QVERIFY(!d->chkArchiveSetup->isChecked());
        QVERIFY(!d->txtArchiveFolder->isEnabled());
        QCOMPARE(d->txtArchiveFolder->text(), Settings.ArchiveSetupFolder);
        QVERIFY(d->chkAlwaysIP->isChecked());
        QVERIFY(d->chkAlwaysIP->toolTip().startsWith(QStringLiteral("Selecting this option")));
        QVERIFY(d->chkKeepName->isChecked());
        // A ticked box over two empty entries means that a password is set and will be kept on
        // saving, see consolePassword.
        QVERIFY(d->chkPasswd->isChecked());
        QVERIFY(d->txtPwd1->text().isEmpty());
        QVERIFY(d->txtPwd2->text().isEmpty());
        QCOMPARE(d->txtPwd1->echoMode(), QLineEdit::Password);
        QVERIFY(!d->chkEncrypt->isChecked());
        QCOMPARE(d->cbxTimer->currentText(), QStringLiteral("15"));
        QVERIFY(d->chkOvViewerDB->isChecked());
        QCOMPARE(d->cbxVNCModifier->currentText(), QStringLiteral("Alt"));
        QCOMPARE(d->cbxVNCKey->currentText(), QStringLiteral("F5"));
        QVERIFY(d->cbxVNCKey->isEnabled());
        QVERIFY(d->chkTelnet->isChecked());
        QCOMPARE(d->txtTelnetCmd->text(), QStringLiteral("/usr/bin/term"));
        QCOMPARE(d->txtTelnetOpt->text(), QStringLiteral("-x"));
        QCOMPARE(d->cbxFont->currentText(), QStringLiteral("Large"));
        // The font list is disabled while the third-party terminal is ticked, yet it still shows
        // the stored entry.
        QVERIFY(!d->cbxFont->isEnabled());
        QCOMPARE(d->txtSQLServer->text(), QStringLiteral("srv"));
        QCOMPARE(d->txtSQLUser->text(), QStringLiteral("usr"));
        QCOMPARE(d->txtSQLPassword->text(), QStringLiteral("sqlpw"));
        QCOMPARE(d->txtSQLPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d->txtSQLDBName->text(), QStringLiteral("dbn"));
        // Text mode: the SQL boxes are hidden.
        QVERIFY(d->txtSQLServer->isHidden());
        QVERIFY(!d->txtDBFile->isHidden());
        QVERIFY(d->cmdClose->isEnabled());
        QVERIFY(prompt.messages().isEmpty());
    }

    // A stored list position may lie outside its list. The dialog must still open, show no
    // selection, and write the number back as it was instead of replacing it with -1 or a default.
    void outOfRangeListValuesOpen()
    {
        Settings.DBType = 7;
        Settings.VNCExitModifier = -3;
        Settings.VNCExitKey = 42;
        Settings.TelnetFont = 9;
        Settings.RemoteControlTimer = 100;
        auto d = loaded();
        QCOMPARE(d->cbxTypeDB->currentIndex(), -1);
        QCOMPARE(d->cbxVNCKey->currentIndex(), -1);
        d->cbxTypeDB->setCurrentIndex(0); // stays on the text file: nothing to switch
        // Going from no selection to entry 0 and back runs the change handling in both directions,
        // including the step to -1, which must not break the dialog.
        d->cbxTypeDB->setCurrentIndex(-1);
        d->cmdClose_Click();
        // Nothing the lists could not show is lost.
        QCOMPARE(dw(QStringLiteral("VNCExitKey")).toInt(), 42);
        QCOMPARE(dw(QStringLiteral("TelnetFont")).toInt(), 9);
        QCOMPARE(dw(QStringLiteral("RemoteControlTimer")).toInt(), 100);
        QCOMPARE(dw(QStringLiteral("VNCExitModifier")).toInt(), -3);
    }

    // Entries of the protocol list: 0 is XML with RSH, 1 only XML, 2 only RSH, and -1 no
    // selection. The first two columns are the stored values, the other three what the dialog must
    // show for them.
    void protocolAtLoad_data()
    {
        QTest::addColumn<int>("enabledRsh");
        QTest::addColumn<int>("xmlPort");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("portShown");
        QTest::addColumn<bool>("rshBox");
        QTest::newRow("XML and RSH, 8080") << 1 << 8080 << 0 << "8080" << true;
        QTest::newRow("only RSH") << 1 << 0 << 2 << "0" << true;
        QTest::newRow("only XML") << 0 << 80 << 1 << "80" << false;
        // Only the value 1 counts as RSH switched on. With 2 no entry is chosen even though the
        // port is set, and the port is still shown as stored.
        QTest::newRow("RSH 2: no entry") << 2 << 8081 << -1 << "8081" << false;
        QTest::newRow("both off: no entry") << 0 << 0 << -1 << "0" << false;
    }
    void protocolAtLoad()
    {
        QFETCH(int, enabledRsh);
        QFETCH(int, xmlPort);
        QFETCH(int, entry);
        QFETCH(QString, portShown);
        QFETCH(bool, rshBox);
        Settings.EnabledRSH = enabledRsh;
        Settings.XMLPort = xmlPort;
        auto d = loaded();
        QCOMPARE(d->cbxXmlRsh->currentIndex(), entry);
        QCOMPARE(d->txtXMLPort->text(), portShown);
        QCOMPARE(d->txtRSHLocalPort->isEnabled(), rshBox);
        // Holds for each row: even where XML is in use, the port box is for display only.
        QVERIFY(!d->txtXMLPort->isEnabled());
    }

    // Choosing an entry sets the port itself: 80 with XML, 0 without. The last two columns are
    // what saving must then write.
    void protocolChoice_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("portShown");
        QTest::addColumn<bool>("rshBox");
        QTest::addColumn<int>("storedXmlPort");
        QTest::addColumn<int>("storedEnabledRsh");
        QTest::newRow("only XML") << 1 << "80" << false << 80 << 0;
        QTest::newRow("only RSH") << 2 << "0" << true << 0 << 1;
        // Once the entry has been changed, the port that was loaded is not brought back: 8080
        // becomes 80 after leaving entry 0 and returning to it.
        QTest::newRow("XML and RSH again") << 0 << "80" << true << 80 << 1;
    }
    void protocolChoice()
    {
        QFETCH(int, entry);
        QFETCH(QString, portShown);
        QFETCH(bool, rshBox);
        QFETCH(int, storedXmlPort);
        QFETCH(int, storedEnabledRsh);
        Settings.EnabledRSH = 1;
        Settings.XMLPort = 8080;
        auto d = loaded();
        // A combo box sends no change signal when it is set to the entry it already shows. The
        // dialog loads on entry 0, so a test of entry 0 goes by way of entry 1 first; for entries
        // 1 and 2 this line changes nothing.
        d->cbxXmlRsh->setCurrentIndex(entry == 0 ? 1 : 0);
        d->cbxXmlRsh->setCurrentIndex(entry);
        QCOMPARE(d->txtXMLPort->text(), portShown);
        QCOMPARE(d->txtRSHLocalPort->isEnabled(), rshBox);
        d->cmdClose_Click();
        // Both copies are checked, the file and the memory, since saving has to keep them equal.
        QCOMPARE(dw(QStringLiteral("XMLPort")).toInt(), storedXmlPort);
        QCOMPARE(dw(QStringLiteral("EnabledRSH")).toInt(), storedEnabledRsh);
        QCOMPARE(Settings.XMLPort, storedXmlPort);
        QCOMPARE(Settings.EnabledRSH, storedEnabledRsh);
    }

    // Covers the widgets that enable or disable one another, some after loading and some after a
    // change by the user.
    void otherRules()
    {
        // Modifier 0 means none. The key is stored all the same, so that it is still selected when
        // a modifier is chosen later.
        Settings.VNCExitModifier = 0;
        Settings.VNCExitKey = 4;
        // This ticks the notify box at loading, which disables the address update box until the
        // notify box is unticked.
        Settings.DontNotifyChangeIP = 1;
        auto d = loaded();
        // The key list keeps F5 but cannot be used without a modifier.
        QCOMPARE(d->cbxVNCKey->currentText(), QStringLiteral("F5"));
        QVERIFY(!d->cbxVNCKey->isEnabled());
        d->cbxVNCModifier->setCurrentIndex(1);
        QVERIFY(d->cbxVNCKey->isEnabled());
        QVERIFY(!d->ChkTakeIP->isEnabled());
        d->chkNotify->setChecked(false);
        QVERIFY(d->ChkTakeIP->isEnabled());
        d->chkTelnet->setChecked(true);
        QVERIFY(!d->cbxFont->isEnabled());
        QVERIFY(d->txtTelnetCmd->isEnabled());
        QVERIFY(d->cmdOpenExe->isEnabled());
        QVERIFY(d->txtTelnetOpt->isEnabled());
        d->chkArchiveSetup->setChecked(false);
        QVERIFY(!d->txtArchiveFolder->isEnabled());
        QVERIFY(!d->CmdArchiveFolder->isEnabled());
        d->chkPasswd->setChecked(false);
        QVERIFY(!d->txtPwd1->isEnabled());
        d->chkPasswd->setChecked(true);
        QVERIFY(d->txtPwd2->isEnabled());
    }

    // Save is enabled while the archive folder is not empty and, with the
    // password box ticked, both entries agree - whatever was edited last.
    void saveButtonRule_data()
    {
        // The first four columns are typed into the dialog, the last one is the expected state of
        // the Save button.
        QTest::addColumn<bool>("passwd");
        QTest::addColumn<QString>("pwd1");
        QTest::addColumn<QString>("pwd2");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("entries agree") << true << "Abc" << "Abc" << "/a" << true;
        // The entries are compared with regard to case.
        QTest::newRow("entries differ") << true << "Abc" << "abc" << "/a" << false;
        QTest::newRow("second still empty") << true << "Abc" << "" << "/a" << false;
        // With the box unticked no password is going to be set, so a mismatch between the entries
        // does not matter.
        QTest::newRow("box unticked, entries differ") << false << "Abc" << "x" << "/a" << true;
        // Two empty entries agree, so it is the empty archive folder alone that disables Save
        // here.
        QTest::newRow("archive emptied") << true << "" << "" << "" << false;
        QTest::newRow("archive emptied, entries agree") << true << "a" << "a" << "" << false;
    }
    void saveButtonRule()
    {
        QFETCH(bool, passwd);
        QFETCH(QString, pwd1);
        QFETCH(QString, pwd2);
        QFETCH(QString, archive);
        QFETCH(bool, enabled);
        auto d = loaded();
        d->chkPasswd->setChecked(passwd);
        d->txtPwd1->setText(pwd1);
        d->txtPwd2->setText(pwd2);
        // The archive box edited last must not enable Save over a mismatch.
        d->txtArchiveFolder->setText(QStringLiteral("/other"));
        // Two edits in a row make sure that the archive box really changes last, whatever folder
        // the reset settings gave it.
        d->txtArchiveFolder->setText(archive);
        QCOMPARE(d->cmdClose->isEnabled(), enabled);
    }

    // Input that saving accepts or corrects. The reboot time has a lower bound of 19, which also
    // replaces empty text and text that is no number: "5", "" and "abc" all give 19, while 120
    // stays 120. Ports are never corrected, only accepted or refused, see portsRefused_data.
    void numbers_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("stored");
        QTest::newRow("reboot 5") << "txtMaxReboot" << "5" << "MaxWaitForRebooted" << 19;
        QTest::newRow("reboot empty") << "txtMaxReboot" << "" << "MaxWaitForRebooted" << 19;
        QTest::newRow("reboot 19") << "txtMaxReboot" << "19" << "MaxWaitForRebooted" << 19;
        QTest::newRow("reboot 120") << "txtMaxReboot" << "120" << "MaxWaitForRebooted" << 120;
        QTest::newRow("reboot not a number") << "txtMaxReboot" << "abc" << "MaxWaitForRebooted" << 19;
        // Ports use the whole unsigned 16-bit range; held as a signed 16-bit number, 40000 would
        // turn negative.
        QTest::newRow("port above 32767") << "txtVNCPort" << "40000" << "VNCControlPort" << 40000;
        QTest::newRow("port 65535") << "txtRemoteControlPort" << "65535" << "RemoteControlPort" << 65535;
        QTest::newRow("port 1") << "txtRemoteControlPort" << "1" << "RemoteControlPort" << 1;
        QTest::newRow("port with blanks around") << "txtVNCPort" << " 5901 " << "VNCControlPort" << 5901;
        // A leading zero does not make the number octal: "05901" is 5901.
        QTest::newRow("port with leading zeros") << "txtVNCPort" << "05901" << "VNCControlPort" << 5901;
        QTest::newRow("rsh base 60000") << "txtRSHLocalPort" << "60000" << "LocalRSHPort" << 60000;
    }
    void numbers()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(int, stored);
        auto d = loaded();
        // The rows name the widgets by their object names. A name that does not exist gives null,
        // which the next check stops before it is used.
        auto *e = d->findChild<QLineEdit *>(box);
        QVERIFY(e);
        e->setText(text);
        d->cmdClose_Click();
        QCOMPARE(dw(value).toInt(), stored);
    }

    // A typed port that is not one is refused with its box's name: the dialog
    // stays open on that box's page, nothing is stored.
    void portsRefused_data()
    {
        // Each text would slip through some looser way of reading a number. The name column is the
        // label that must open the message, so that the user knows which box is meant.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("too large") << "txtVNCPort" << "70000" << "Default VNC Port";
        QTest::newRow("65536") << "txtRemoteControlPort" << "65536" << "Default Remote Control Port";
        QTest::newRow("zero") << "txtRemoteControlPort" << "0" << "Default Remote Control Port";
        QTest::newRow("not a number") << "txtVNCPort" << "abc" << "Default VNC Port";
        QTest::newRow("trailing text") << "txtVNCPort" << "  12abc" << "Default VNC Port";
        QTest::newRow("empty") << "txtRSHLocalPort" << "" << "Local RSH Port Base";
        QTest::newRow("blanks only") << "txtRSHLocalPort" << "   " << "Local RSH Port Base";
        QTest::newRow("fraction") << "txtRSHLocalPort" << "2.5" << "Local RSH Port Base";
        QTest::newRow("negative") << "txtRSHLocalPort" << "-7" << "Local RSH Port Base";
        // QString::toInt would take the plus sign and give 5900, so accepting only what it
        // converts would not be strict enough.
        QTest::newRow("plus sign") << "txtVNCPort" << "+5900" << "Default VNC Port";
        // Read as hexadecimal this would be 5888, a valid port.
        QTest::newRow("hexadecimal") << "txtVNCPort" << "0x1700" << "Default VNC Port";
        // This is 2^32 + 4900. Cut down to 32 bits it would become 4900 and pass for a valid port.
        QTest::newRow("beyond an int") << "txtVNCPort" << "4294972196" << "Default VNC Port";
        // These are the Arabic-Indic digits for 5900. They are digits in Unicode, but only 0 to 9
        // are accepted.
        QTest::newRow("other digits") << "txtVNCPort" << QString::fromUtf8("\u0665\u0669\u0660\u0660")
                                      << "Default VNC Port";
    }
    void portsRefused()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, name);
        ScriptedPrompt prompt;
        // ShowTunings gives a dialog that deletes itself after closing. The QPointer turns null at
        // that point, which is how the tests see that the dialog is gone.
        QPointer<frmTunings> d = frmTunings::ShowTunings();
        QVERIFY(d && d->isVisible());
        auto *e = d->findChild<QLineEdit *>(box);
        QVERIFY(e);
        // Moves off the opening tab, so that the check below also covers a refusal that has to
        // switch to the page of the box.
        d->SSTab1->setCurrentIndex(2);
        e->setText(text);
        // click goes through the button as a user would, and does nothing if the button is
        // disabled. The refusal must therefore come from the saving itself, not from a disabled
        // button.
        d->cmdClose->click();
        QCOMPARE(prompt.messages(), QStringList{name + QStringLiteral(": a port is a whole number from 1 to 65535.")});
        QVERIFY(d && d->isVisible());
        QVERIFY(d->SSTab1->currentWidget()->isAncestorOf(e));
        // focusWidget of the dialog is used instead of the application's, as it also works when
        // the window is not the active one.
        QCOMPARE(d->focusWidget(), e);
        // The file comes into being with the first save, so its absence shows that not even the
        // values of the other boxes were written.
        QVERIFY(!QFile::exists(qEnvironmentVariable("VESK_SETTINGS")));
        QCOMPARE(Settings.VNCControlPort, 5900);
        QCOMPARE(Settings.RemoteControlPort, 4098);
        QCOMPARE(Settings.LocalRSHPort, 1024);
        // Mended, the same click saves and closes.
        e->setText(QStringLiteral("6000"));
        // Drops the refusal from the list, so that the next check sees only messages of the second
        // click.
        prompt.clear();
        d->cmdClose->click();
        QVERIFY(prompt.messages().isEmpty());
        // The deletion happens later in the event loop, so the test has to let events run until
        // the pointer is null.
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 30000);
        QCOMPARE(QFile::exists(qEnvironmentVariable("VESK_SETTINGS")), true);
    }

    // A port box the user cannot type in is not checked: only XML leaves the
    // RSH base as it was loaded.
    void disabledPortNotChecked()
    {
        ScriptedPrompt prompt;
        // 0 is no valid port and would be refused if the box were checked.
        Settings.LocalRSHPort = 0;
        auto d = loaded();
        d->cbxXmlRsh->setCurrentIndex(1);
        QVERIFY(!d->txtRSHLocalPort->isEnabled());
        d->cmdClose_Click();
        QVERIFY(prompt.messages().isEmpty());
        // A refusal would leave the file unwritten, so any value found there shows that the save
        // went through.
        QCOMPARE(dw(QStringLiteral("VNCControlPort")).toInt(), 5900);
    }

    // Save writes every value of the dialog, in memory and in the file.
    void saveWritesTheValues()
    {
        ScriptedPrompt prompt;
        // Replaces the database file at the current path with one freshly written from the
        // inventory, before the dialog is loaded.
        QFile::remove(Settings.DBFile);
        Inventory::instance().SaveDatabase(Settings.DBFile);
        auto d = loaded();
        d->chkForceSetup->setChecked(true);
        d->txtDefFirm->setText(QStringLiteral("/f"));
        d->txtDefSetup->setText(QStringLiteral("/s"));
        d->txtDefInfo->setText(QStringLiteral("/i"));
        d->chkNotify->setChecked(false);
        d->ChkTakeIP->setChecked(true);
        d->txtNetIP->setText(QStringLiteral("192.0.2.77"));
        d->txtRSHLocalPort->setText(QStringLiteral("2000"));
        d->txtMaxReboot->setText(QStringLiteral("60"));
        d->txtRemoteControlPort->setText(QStringLiteral("4099"));
        d->txtVNCPort->setText(QStringLiteral("5902"));
        d->cbxVNCModifier->setCurrentIndex(3);
        d->cbxVNCKey->setCurrentIndex(9);
        d->chkDHCPServer->setChecked(true);
        d->chkAddNew->setChecked(false);
        d->chkAlwaysIP->setChecked(true);
        d->chkKeepName->setChecked(true);
        // Unticking the box clears the password, hence the empty Passwd in the table below.
        d->chkPasswd->setChecked(false);
        d->chkOvViewerDB->setChecked(true);
        d->chkTelnet->setChecked(true);
        d->txtTelnetCmd->setText(QStringLiteral("/bin/t"));
        d->txtTelnetOpt->setText(QStringLiteral("-o"));
        d->cbxFont->setCurrentIndex(0);
        d->chkEncrypt->setChecked(false);
        d->cbxTimer->setCurrentIndex(6);
        d->txtArchiveFolder->setText(QStringLiteral("/arch"));
        d->chkArchiveSetup->setChecked(false);
        d->txtSQLServer->setText(QStringLiteral("host"));
        d->txtSQLUser->setText(QStringLiteral("me"));
        d->txtSQLDBName->setText(QStringLiteral("inv"));
        d->cmdClose_Click();

        // The numeric values expected in the file. XMLPort, EnabledRSH, DBUseLock and DBType are
        // not edited above; they are listed because saving writes them too.
        const QList<std::pair<QString, QVariant>> dwords{
            {"MoreSendSetupInfo", 1}, {"DontNotifyChangeIP", 0}, {"IPAutoUpdate", 1}, {"LocalRSHPort", 2000},
            {"XMLPort", 80}, {"EnabledRSH", 1}, {"MaxWaitForRebooted", 60}, {"RemoteControlPort", 4099},
            {"VNCControlPort", 5902}, {"VNCExitModifier", 3}, {"VNCExitKey", 9}, {"DHCPServer", 1},
            {"DBAutoUpdate", 0}, {"DBUseLock", 0}, {"DBUseAlwaysIP", 1}, {"DBKeepName", 1}, {"OvViewerUseDB", 1},
            {"TelnetThirdParty", 1}, {"TelnetFont", 0}, {"RemoteControlEncrypt", 0}, {"RemoteControlTimer", 6},
            {"UseArchiveSetup", 0}, {"DBType", 0}};
        for (const auto &[name, value] : dwords)
            QVERIFY2(dw(name) == value, qPrintable(name + QStringLiteral(" = ") + dw(name).toString()));
        // A text that was not stored would also read as empty here, so the empty entries for
        // Passwd and SQLPassword prove nothing alone; the comparison of names further down does.
        const QList<std::pair<QString, QString>> texts{
            {"LanguageFile", "ENGLISH.LNG"}, {"FirmwareFolder", "/f"}, {"SetupFolder", "/s"},
            {"InfoStatFolder", "/i"}, {"HostIP", "192.0.2.77"}, {"Passwd", ""}, {"TelnetCommand", "/bin/t"},
            {"TelnetOption", "-o"}, {"ArchiveSetupFolder", "/arch"}, {"SQLServer", "host"},
            {"SQLUsername", "me"}, {"SQLPassword", ""}, {"SQLDatabaseName", "inv"}};
        for (const auto &[name, value] : texts)
            QVERIFY2(sz(name).toString() == value, qPrintable(name + QStringLiteral(" = ") + sz(name).toString()));
        // Exactly these values, nothing else (the database path did not change).
        QStringList expected;
        for (const auto &p : dwords)
            expected << p.first;
        for (const auto &p : texts)
            expected << p.first;
        expected.sort();
        // Comparing the whole list finds both a value that was not written and one that should not
        // have been. A new stored setting must be added to one of the two tables.
        QCOMPARE(storedNames(), expected);
        // Memory follows.
        QCOMPARE(Settings.VNCControlPort, 5902);
        QCOMPARE(Settings.TelnetCommand, QStringLiteral("/bin/t"));
        QCOMPARE(Settings.HostIP, QStringLiteral("192.0.2.77"));
        // No adapter holds that address.
        QCOMPARE(mInterface::LocalInterfaceIndex, -1);
        // Changing the address makes saving look up its adapter again; with none found, the index
        // becomes -1 and the text says so.
        QCOMPARE(mVariable::ConsoleNicText, QStringLiteral("NIC not found"));
        QVERIFY(prompt.messages().isEmpty());
    }

    // The adapter is looked up again only when the address changes. The two marker values,
    // "eth-test" and 7, could not result from a real lookup here, so their survival shows that
    // none took place.
    void hostAddressUnchangedIsNotWritten()
    {
        mVariable::ConsoleNicText = QStringLiteral("eth-test");
        mInterface::LocalInterfaceIndex = 7;
        auto d = loaded();
        QCOMPARE(d->txtNetIP->toolTip(), QStringLiteral("eth-test"));
        d->cmdClose_Click();
        // An invalid value means that the name is not in the file at all, which is different from
        // an empty text.
        QVERIFY(!sz(QStringLiteral("HostIP")).isValid());
        QCOMPARE(mVariable::ConsoleNicText, QStringLiteral("eth-test"));
        QCOMPARE(mInterface::LocalInterfaceIndex, 7);
    }

    // Edits of several kinds, among them a password, the lock and the type of database, must all
    // be dropped without a question or a warning.
    void discardWritesNothing()
    {
        ScriptedPrompt prompt;
        auto d = loaded();
        bool unloaded = false;
        // The signal tells the rest of the program that the dialog has finished, so it has to come
        // after a discard as well.
        connect(d.get(), &frmTunings::unloaded, this, [&] { unloaded = true; });
        d->txtVNCPort->setText(QStringLiteral("1234"));
        d->chkPasswd->setChecked(true);
        d->txtPwd1->setText(QStringLiteral("x"));
        d->txtPwd2->setText(QStringLiteral("x"));
        d->chkLockDB->setChecked(true);
        d->cbxTypeDB->setCurrentIndex(1);
        d->cmdDiscard->click();
        QVERIFY(unloaded);
        QVERIFY(!QFile::exists(qEnvironmentVariable("VESK_SETTINGS")));
        QCOMPARE(Settings.VNCControlPort, 5900);
        QVERIFY(Settings.Passwd.isEmpty());
        QVERIFY(prompt.messages().isEmpty());
    }

    // The lock box is unticked after a reset, so ticking it is a change. The new value is stored,
    // but the message says that a restart is needed to be sure of its effect.
    void lockChangeWarnsOnce()
    {
        ScriptedPrompt prompt;
        auto d = loaded();
        d->chkLockDB->setChecked(true);
        d->cmdClose_Click();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Warning"));
        QCOMPARE(prompt.shown[0].text, QStringLiteral("The database lock system had been modified.\r\n"
                                                      "Exit Vesk to be sure modifications will take effect."));
        QCOMPARE(dw(QStringLiteral("DBUseLock")).toInt(), 1);
    }

    // Covers what saving does with the password for each mix of the box and its two entries. The
    // before and after columns hold key words, explained beside them, since the stored form cannot
    // be written down as a fixed text.
    void consolePassword_data()
    {
        QTest::addColumn<QString>("before"); // "", "hash" or "earlier"
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("pwd1");
        QTest::addColumn<QString>("pwd2");
        QTest::addColumn<QString>("after"); // "", "kept" or the password now matched
        QTest::newRow("unticked clears") << "hash" << false << "" << "" << "";
        QTest::newRow("ticked, boxes empty, keeps hash") << "hash" << true << "" << "" << "kept";
        QTest::newRow("ticked, boxes empty, none set") << "" << true << "" << "" << "";
        // An accented letter and a blank show that the password is not limited to plain ASCII
        // letters.
        QTest::newRow("new password") << "" << true << "Sésame 1" << "Sésame 1" << "Sésame 1";
        QTest::newRow("replaces the earlier form") << "earlier" << true << "New" << "New" << "New";
        // Here the Save button would be disabled. The test calls the slot directly, so it shows
        // that saving itself also leaves the password alone when the entries differ.
        QTest::newRow("entries differ: nothing changes") << "hash" << true << "New" << "new" << "kept";
    }
    void consolePassword()
    {
        QFETCH(QString, before);
        QFETCH(bool, ticked);
        QFETCH(QString, pwd1);
        QFETCH(QString, pwd2);
        QFETCH(QString, after);
        if (before == QLatin1String("hash"))
            Settings.Passwd = frmTunings::EncodePasswd(QStringLiteral("Old"));
        else if (before == QLatin1String("earlier"))
            Settings.Passwd = frmTunings::CodeDecodePasswd(QStringLiteral("Old"));
        // Kept as text because the "kept" rows need the stored value unchanged, not merely one
        // that matches the same password.
        const QString old = Settings.Passwd;
        // Stored as the start-up read it, so that a kept value is seen to stay.
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("Passwd"), old));
        auto d = loaded();
        d->chkPasswd->setChecked(ticked);
        d->txtPwd1->setText(pwd1);
        d->txtPwd2->setText(pwd2);
        d->cmdClose_Click();
        const QString stored = sz(QStringLiteral("Passwd")).toString();
        if (after.isEmpty()) {
            QVERIFY(stored.isEmpty());
            QVERIFY(Settings.Passwd.isEmpty());
        } else if (after == QLatin1String("kept")) {
            QCOMPARE(Settings.Passwd, old);
            QCOMPARE(stored, old);
            QVERIFY(frmTunings::MatchPasswd(QStringLiteral("Old"), Settings.Passwd));
        } else {
            QCOMPARE(stored, Settings.Passwd);
            QVERIFY(frmTunings::IsHashedPasswd(stored));
            QVERIFY(!stored.contains(after));
            QVERIFY(frmTunings::MatchPasswd(after, stored));
            // Checks that case matters. It works only while each new password in the rows has a
            // capital letter, since otherwise the lower-case text would be the same password.
            QVERIFY(!frmTunings::MatchPasswd(after.toLower(), stored));
        }
    }

    // Unlike the console password, this one must be recovered in order to log in to the server. It
    // is therefore stored in a protected form that DecodeSQLPasswd can turn back, while Settings
    // holds the plain text in memory.
    void sqlPasswordIsProtected()
    {
        ScriptedPrompt prompt;
        auto d = loaded();
        d->txtSQLPassword->setText(QStringLiteral("Pl41nSecret"));
        d->cmdClose_Click();
        const QString stored = sz(QStringLiteral("SQLPassword")).toString();
        QVERIFY(frmTunings::IsProtectedSQLPasswd(stored));
        QCOMPARE(frmTunings::DecodeSQLPasswd(stored), QStringLiteral("Pl41nSecret"));
        QCOMPARE(Settings.SQLPassword, QStringLiteral("Pl41nSecret"));
        // Searches the raw bytes of the whole file, so a plain copy under any other name would be
        // found too.
        QVERIFY(!readFile(qEnvironmentVariable("VESK_SETTINGS")).contains("Pl41nSecret"));
        for (const auto &s : prompt.shown)
            QVERIFY(!s.text.contains(QStringLiteral("Pl41nSecret")));
    }

    // Without a random source neither password can be stored safely: the
    // stored values stay as they were and the administrator is told once.
    void secretsKeptWhenTheyCannotBeStored()
    {
        // Has to be encoded while the random source still works, as encoding fails once it is
        // replaced below.
        const QString old = frmTunings::EncodePasswd(QStringLiteral("Old"));
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("Passwd"), old));
        // Both secrets are put into the file and into Settings, so that a change to either copy
        // would show.
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("SQLPassword"), QStringLiteral("legacy")));
        Settings.Passwd = old;
        Settings.SQLPassword = QStringLiteral("legacy");
        ScriptedPrompt prompt;
        auto d = loaded();
        d->txtPwd1->setText(QStringLiteral("New"));
        d->txtPwd2->setText(QStringLiteral("New"));
        d->txtSQLPassword->setText(QStringLiteral("newsql"));
        // Returning false reports that no random bytes could be had. The source is replaced only
        // around the save, so that loading is not affected.
        vesk::secret::setRandomSourceForTests([](void *, std::size_t) { return false; });
        d->cmdClose_Click();
        // Put back before the first comparison: a failing QCOMPARE leaves the function at once and
        // would otherwise leave the broken source to the tests that follow.
        vesk::secret::setRandomSourceForTests(nullptr);
        QCOMPARE(sz(QStringLiteral("Passwd")).toString(), old);
        QCOMPARE(Settings.Passwd, old);
        QCOMPARE(sz(QStringLiteral("SQLPassword")).toString(), QStringLiteral("legacy"));
        QCOMPARE(Settings.SQLPassword, QStringLiteral("legacy"));
        // Two secrets fail, but only one message may appear.
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(!readFile(qEnvironmentVariable("VESK_SETTINGS")).contains("newsql"));
        // The other values were saved.
        QCOMPARE(dw(QStringLiteral("VNCControlPort")).toInt(), 5900);
    }

    // The box column says whether loading must report that there is no language file. The enabled
    // column is true only when there is a choice to make, so a single file is selected but the
    // list stays disabled.
    void languageList_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("box");
        QTest::newRow("none") << QStringList{"readme.txt"} << "ENGLISH.LNG" << QStringList{} << "" << false << true;
        QTest::newRow("one") << QStringList{"ENGLISH.LNG"} << "ENGLISH.LNG" << QStringList{"ENGLISH.LNG"}
                             << "ENGLISH.LNG" << false << false;
        // File names are matched without regard to case, listed in capitals and sorted; x.txt is
        // left out because of its ending.
        QTest::newRow("three, mixed case") << QStringList{"francais.lng", "ENGLISH.LNG", "Deutsch.Lng", "x.txt"}
                                           << "FRANCAIS.LNG"
                                           << QStringList{"DEUTSCH.LNG", "ENGLISH.LNG", "FRANCAIS.LNG"}
                                           << "FRANCAIS.LNG" << true << false;
        // With the stored language gone nothing is selected, not even the first entry, and saving
        // then writes an empty name.
        QTest::newRow("stored one gone") << QStringList{"ENGLISH.LNG", "FRANCAIS.LNG"} << "ITALIANO.LNG"
                                         << QStringList{"ENGLISH.LNG", "FRANCAIS.LNG"} << "" << true << false;
    }
    void languageList()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, stored);
        QFETCH(QStringList, entries);
        QFETCH(QString, selected);
        QFETCH(bool, enabled);
        QFETCH(bool, box);
        QTemporaryDir langs;
        for (const QString &f : files)
            writeFile(langs.filePath(f), "[MSG]\r\n");
        const QByteArray saved = qgetenv("VESK_LANG_DIR");
        // The folder is read while the dialog loads, so the variable has to point to the temporary
        // files before loaded is called.
        qputenv("VESK_LANG_DIR", langs.path().toLocal8Bit());
        Settings.LanguageFile = stored;
        ScriptedPrompt prompt;
        auto d = loaded();
        // Restored right after loading and before any check, so that a failing check cannot leave
        // later tests with a folder that no longer exists.
        qputenv("VESK_LANG_DIR", saved);
        QStringList shown;
        for (int i = 0; i < d->cbxLang->count(); ++i)
            shown << d->cbxLang->itemText(i);
        QCOMPARE(shown, entries);
        // With no selection the expected text is "", so the index is looked at first.
        QCOMPARE(d->cbxLang->currentIndex() >= 0 ? d->cbxLang->currentText() : QString(), selected);
        QCOMPARE(d->cbxLang->isEnabled(), enabled);
        QCOMPARE(prompt.messages().size(), box ? 1 : 0);
        if (box)
            QCOMPARE(prompt.messages()[0], QStringLiteral("No language file available in ") + langs.path());
        d->cmdClose_Click();
        // With no list nothing is written; with one, the selection (or "").
        QCOMPARE(sz(QStringLiteral("LanguageFile")).isValid(), !entries.isEmpty());
        if (!entries.isEmpty())
            QCOMPARE(sz(QStringLiteral("LanguageFile")).toString(), selected);
    }

    // The caption gets its state in brackets only when the check is switched on. The two stop
    // boxes are usable only for a running service, and a service that is not installed is shown as
    // stopped.
    void dnsCache_data()
    {
        QTest::addColumn<int>("check");
        QTest::addColumn<QString>("state"); // ActiveState of the unit, "" = not installed
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("boxes");
        QTest::newRow("not offered") << 0 << "active" << "Windows DNS Cache" << false;
        QTest::newRow("running") << 1 << "active" << "Windows DNS Cache (running)" << true;
        QTest::newRow("stopped") << 1 << "inactive" << "Windows DNS Cache (stopped)" << false;
        QTest::newRow("missing") << 1 << "" << "Windows DNS Cache (stopped)" << false;
    }
    void dnsCache()
    {
        QFETCH(int, check);
        QFETCH(QString, state);
        QFETCH(QString, caption);
        QFETCH(bool, boxes);
        Settings.CheckDNSCache = check;
        // The file's content is the state that the fake reports. An empty state writes no file,
        // which stands for a service that is not installed.
        if (!state.isEmpty())
            writeFile(m_dir.filePath(QStringLiteral("svc/units/systemd-resolved.service")), state.toUtf8());
        auto d = loaded();
        QCOMPARE(d->lblDNSCache->text(), caption);
        QCOMPARE(d->lblDNSCache->isEnabled(), check == 1);
        QCOMPARE(d->chkStopDNS1->isEnabled(), boxes);
        QCOMPARE(d->chkStopDNS2->isEnabled(), boxes);
        QVERIFY(!d->chkStopDNS1->isChecked());
    }

    // Box 1 stops the service until the next start of the machine, box 2 for good, and 0 ticks
    // neither. The changes column lists the expected commands in their order, the boxes column the
    // number of messages.
    void dnsStopOnSave_data()
    {
        QTest::addColumn<int>("box");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("boxes");
        const QString unit = QStringLiteral("systemd-resolved.service");
        QTest::newRow("stop until next boot") << 1 << false << QStringList{"stop -- " + unit} << 0;
        // The order counts: the service is disabled first and stopped second.
        QTest::newRow("stop for good") << 2 << false << QStringList{"disable -- " + unit, "stop -- " + unit} << 0;
        // The attempt still appears in the log, and the failure must lead to exactly one message.
        QTest::newRow("stop fails: reported") << 1 << true << QStringList{"stop -- " + unit} << 1;
        QTest::newRow("nothing ticked") << 0 << false << QStringList{} << 0;
    }
    void dnsStopOnSave()
    {
        QFETCH(int, box);
        QFETCH(bool, fails);
        QFETCH(QStringList, changes);
        QFETCH(int, boxes);
        ScriptedPrompt prompt;
        Settings.CheckDNSCache = 1;
        writeFile(m_dir.filePath(QStringLiteral("svc/units/systemd-resolved.service")), "active");
        if (fails)
            writeFile(m_dir.filePath(QStringLiteral("svc/fail-stop")), "");
        auto d = loaded();
        if (box == 1)
            d->chkStopDNS1->setChecked(true);
        if (box == 2)
            d->chkStopDNS2->setChecked(true);
        // The two boxes exclude each other.
        if (box)
            QVERIFY(!(box == 1 ? d->chkStopDNS2 : d->chkStopDNS1)->isEnabled());
        d->cmdClose_Click();
        // The log also holds the "show" commands that only ask for the state. They are left out,
        // so that the comparison covers just the commands that change something.
        QStringList done;
        const QString log = QString::fromUtf8(readFile(m_dir.filePath(QStringLiteral("svc/calls.log"))));
        for (const QString &c : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!c.startsWith(QLatin1String("show")))
                done << c;
        QCOMPARE(done, changes);
        QCOMPARE(prompt.messages().size(), boxes);
        // The ticks are orders for this one save, not preferences, so nothing about them may reach
        // the settings file.
        QVERIFY(storedNames().filter(QStringLiteral("DNS")).isEmpty());
    }

    // The rows pair each button with the box it fills. An empty title means that the title is not
    // checked, which is the case for the two file choosers.
    void browseButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("firmware") << "cmdDefFirm" << "txtDefFirm" << "folder" << "Please select the firmware folder.";
        QTest::newRow("set-ups") << "cmdDefSetup" << "txtDefSetup" << "folder" << "Please select the set-up folder.";
        QTest::newRow("info") << "cmdDefInfo" << "txtDefInfo" << "folder"
                              << "Please select the information and statistics folder.";
        QTest::newRow("archive") << "CmdArchiveFolder" << "txtArchiveFolder" << "folder"
                                 << "Please select the archive set-up folder.";
        QTest::newRow("database") << "cmdOpenDB" << "txtDBFile" << "open" << "";
        QTest::newRow("emulator") << "cmdOpenExe" << "txtTelnetCmd" << "open" << "";
    }
    void browseButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, box);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        // The browse button for the emulator must be enabled, since click does nothing on a
        // disabled button; otherRules shows it enabled with this box ticked.
        Settings.TelnetThirdParty = 1;
        Settings.DBFile = QStringLiteral("/before");
        auto d = loaded();
        auto *b = d->findChild<QPushButton *>(button);
        auto *e = d->findChild<QLineEdit *>(box);
        QVERIFY(b && e);
        e->setText(QStringLiteral("/before"));
        // Created after loading, so that the list of prompts holds only those raised by the
        // button.
        ScriptedPrompt prompt;
        // The answer is queued before the click, because the chooser is asked for, and answered,
        // while the click is being handled.
        prompt.inputs.enqueue(std::nullopt); // cancelled: the box stays
        b->click();
        QCOMPARE(e->text(), QStringLiteral("/before"));
        prompt.inputs.enqueue(QStringLiteral("/chosen/one"));
        b->click();
        QCOMPARE(e->text(), QStringLiteral("/chosen/one"));
        // One prompt for each click, the cancelled one included.
        QCOMPARE(prompt.shown.size(), 2);
        QCOMPARE(prompt.shown[0].kind, kind);
        if (!title.isEmpty())
            QCOMPARE(prompt.shown[0].title, title);
    }

    // The main window is disabled from the load to every close of the dialog.
    void mainWindowWaitsForTheDialog_data()
    {
        // Each row is one way of closing the dialog; all of them must give the main window back,
        // but only "save" may write the file.
        QTest::addColumn<QString>("how");
        QTest::newRow("save") << "save";
        QTest::newRow("discard") << "discard";
        QTest::newRow("close box") << "close";
        QTest::newRow("escape") << "escape";
    }
    void mainWindowWaitsForTheDialog()
    {
        QFETCH(QString, how);
        ScriptedPrompt prompt;
        frmMain w(Inventory::instance());
        QCOMPARE(frmMain::instance(), &w);
        w.show();
        // The read-only mark is part of the caption. Setting it first lets the final comparison
        // show that closing the dialog does not lose it.
        Inventory::instance().setDatabaseReadOnly(true);
        w.UpdateCaption();
        const QString caption = w.windowTitle();
        QVERIFY(caption.startsWith(QStringLiteral("Vesk V")) && caption.endsWith(QStringLiteral("*** ReadOnly MODE ***")));
        QPointer<frmTunings> d = frmTunings::ShowTunings();
        QVERIFY(!w.isEnabled());
        QVERIFY(d->isVisible());
        // The dialog belongs to the main window and keeps it: its close box waits.
        QCOMPARE(d->windowHandle()->transientParent(), w.windowHandle());
        // While the dialog is open the main window must refuse to close, even when asked by code
        // and not by its close box.
        QVERIFY(!w.close());
        QVERIFY(d->isVisible());
        if (how == QLatin1String("save"))
            d->cmdClose->click();
        else if (how == QLatin1String("discard"))
            d->cmdDiscard->click();
        else if (how == QLatin1String("close"))
            d->close();
        else
            QTest::keyClick(d, Qt::Key_Escape);
        // Checked without letting events run: the main window is usable as soon as the dialog
        // closes, not only once it is deleted.
        QVERIFY(w.isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 30000);
        QCOMPARE(QFile::exists(qEnvironmentVariable("VESK_SETTINGS")), how == QLatin1String("save"));
        // Translated again, the caption keeps its version and read-only mark.
        QCOMPARE(w.windowTitle(), caption);
        // The inventory is shared by the whole run and still read-only here, so the mark is taken
        // off for the tests that follow.
        Inventory::instance().setDatabaseReadOnly(false);
    }

    // Saved over an empty database, the preferences hand over to the starting
    // help: it comes once they are gone and keeps the main window disabled.
    void startingHelpAfterSaveOnEmptyDatabase()
    {
        ScriptedPrompt prompt;
        // Makes the inventory empty, the condition under which saving leads to the starting help.
        resetConsoleInventory();
        frmMain w(Inventory::instance());
        w.show();
        QPointer<frmTunings> d = frmTunings::ShowTunings();
        // Starts as true, so the test also fails if the help is never asked for.
        bool preferencesOpenWhenAsked = true;
        // Replaces the main window's hook with one that notes whether the preferences are still on
        // show, then opens the help. It captures local variables by reference, so it must not be
        // called after this function has ended.
        w.ShowStartingHelp = [&] {
            preferencesOpenWhenAsked = d && d->isVisible();
            frmHelp::DispHelp(&w);
        };
        d->cmdClose->click();
        QVERIFY(!preferencesOpenWhenAsked);
        // The help already exists after the click but may not be on show yet, so its visibility is
        // waited for further down.
        QPointer<frmHelp> help = frmHelp::instance();
        QVERIFY(help);
        QVERIFY(!w.isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(help->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 30000);
        // Checked again once the preferences are deleted: their end must not enable the main
        // window while the help is still open.
        QVERIFY(!w.isEnabled());
        help->cmdOK->click();
        QVERIFY(w.isEnabled());
    }

    void checkSqlOpensOnDatabaseTab()
    {
        ScriptedPrompt prompt;
        QPointer<frmTunings> d = frmTunings::CheckSQL();
        QVERIFY(d);
        // The dialog is returned before it is shown; that happens later in the event loop, so
        // callers cannot count on it being visible at once.
        QVERIFY(!d->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(d->isVisible(), 30000);
        // Tab 3 is the Database tab, as loadShowsStoredValues checks by its text.
        QCOMPARE(d->SSTab1->currentIndex(), 3);
        d->cmdDiscard_Click();
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 30000);
    }
    // Every tab's captions show whole as the dialog opens, the Database tab
    // with either kind of database. A wrapping label is painted as it is
    // shown and again with room below it: more lines of ink with room than
    // in its place means lines are cut.
    void captionsFit_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("typeDB");
        // One row for each of the six tabs, with the text file database. The row below adds the
        // Database tab in its other form, where other boxes are on show.
        for (int tab = 0; tab < 6; ++tab)
            QTest::addRow("tab %d", tab) << tab << 0;
        QTest::newRow("Database, SQL server") << 3 << 1;
    }
    void captionsFit()
    {
        QFETCH(int, tab);
        QFETCH(int, typeDB);
        ScriptedPrompt prompt;
        Settings.DBType = typeDB;
        QPointer<frmTunings> d = frmTunings::ShowTunings();
        QVERIFY(d);
        d->SSTab1->setCurrentIndex(tab);
        QCOMPARE(d->cbxTypeDB->currentIndex(), typeDB);
        // Sizes are final only once the window is on the screen with its layout done, so nothing
        // is measured before that.
        QVERIFY(QTest::qWaitForWindowExposed(d.data(), 30000));
        // Collects the texts found cut by the shared check; the loop below adds wrapping labels,
        // whose lines can be cut at the bottom.
        QStringList faults = vesk::test::clippedTexts(d);
        for (QLabel *l : vesk::test::shownControls<QLabel>(d)) {
            if (!l->wordWrap() || l->text().trimmed().isEmpty())
                continue;
            const QSize shown = l->size();
            const int inShownPlace = inkHeight(l);
            // Only the height grows. With the width unchanged the text wraps at the same places,
            // so a difference in ink can come only from lines that had no room.
            l->resize(shown.width(), shown.height() * 8);
            const int withRoom = inkHeight(l);
            l->resize(shown);
            // For example, a label that shows 26 px of ink in its place and 58 px with room has
            // lost lines. Equal heights mean that all of the text was visible, even if it moved
            // within the label.
            if (withRoom > inShownPlace)
                faults << l->objectName() + QStringLiteral(" \"") + l->text()
                              + QStringLiteral("\" shows %1 of %2 px of text").arg(inShownPlace).arg(withRoom);
        }
        // The dialog is closed before the result is judged, so that a failure does not leave it
        // open for the next row.
        d->cmdDiscard_Click();
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 30000);
        // The faults are reported together in one message, so a single run names each cut text of
        // the tab.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'|')));
    }
};

// The class is declared in a source file, so the moc output has to be included after it, as the
// next line does; without it the slots and the meta-object would not be defined.
VESK_TEST_MAIN_96DPI(tst_frmTunings)
#include "tst_frmtunings.moc"
