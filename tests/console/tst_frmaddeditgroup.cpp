// The group editor: its controls per element type, the checks of the values
// as they are typed, the OK rule, the value list's editing, what OK leaves in
// GroupEditBuffer for the window, and every way of closing it.
#include "RecordingGroupHost.h"
#include "ConsoleSetup.h"
#include "Paths.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "WindowTexts.h"
#include "frmAddEditGroup.h"
#include "mAutoConf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using mAutoConf::AutoConfGroup;
using mAutoConf::GroupEditBuffer;

namespace {
// The auto-configuration window as the dialog sees it: it records each call
// with the group handed over.

AutoConfGroup newGroup() { return AutoConfGroup{}; }

// Builds a stored group in the shape the dialog reads and writes: the values, then one empty
// string that NbItem does not count. For {"14"} that is NbItem 1 and Items {"14", ""}. LOGO,
// ResetAutoConf and TypeAutoConf keep their defaults unless a test sets them afterwards.
AutoConfGroup group(int type, const QStringList &values)
{
    AutoConfGroup g;
    g.Name = QStringLiteral("Shop");
    g.Password = QStringLiteral("pw");
    g.Setup = QStringLiteral("/srv/setup.txt");
    g.Firmware = QStringLiteral("/srv/QJ42.bin");
    g.Type = type;
    g.NbItem = int(values.size());
    g.Items = values;
    g.Items << QString();
    return g;
}

// Reads the list from top to bottom, so the result can be compared with literal values and with
// the front part of GroupEditBuffer.Items.
QStringList entries(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Showing or hiding controls only marks a layout as out of date. Activating it recomputes the
// geometry at once, and processing events delivers the resizes that follow; a test that reads
// positions or heights without this could see the old ones.
void settle(QWidget *w)
{
    w->layout()->activate();
    QCoreApplication::processEvents();
}

// The longest form of a list entry: serial number, name, address, netmask and router, separated by
// commas. The refused rows of serialEntry_data break these fields one at a time.
const QString kEntry = QStringLiteral("3836K6200001,dev1,192.168.1.20,255.255.255.0,192.168.1.1");
} // namespace

// Qt Test runs the private slots as tests, and a slot with a partner ending in _data runs once per
// row of that partner. The helpers stand outside the slots section so that they are not taken for
// tests.
class TestFrmAddEditGroup : public QObject {
    Q_OBJECT
    vesk::test::RecordingGroupHost *m_host = nullptr;
    // Turns null by itself when the dialog is destroyed, whoever destroys it. The closing tests
    // rely on that, and cleanup can delete it without knowing whether the dialog is already gone.
    QPointer<frmAddEditGroup> m_dlg;

    // GroupEditBuffer is the shared state the dialog edits, so it is filled before the dialog is
    // built. A negative n stands for a new group and ends in the call "add"; otherwise n is the
    // group's position and comes back as "edit n". If a test opens a second dialog, m_dlg follows
    // only the newest one and the buffer is overwritten.
    frmAddEditGroup *open(const AutoConfGroup &g, int n = -1)
    {
        GroupEditBuffer = g;
        m_dlg = new frmAddEditGroup(*m_host);
        m_dlg->AddEditGroup(n, n < 0 ? QStringLiteral("Adding a New Group") : QStringLiteral("Modifying a Group"));
        settle(m_dlg);
        return m_dlg;
    }
    // Fills the operations frame so that only the values decide OK.
    static void operationsComplete(frmAddEditGroup *d)
    {
        // A name and a set-up file are enough only because a new group starts without firmware and
        // with the logo box unticked.
        d->txtGroupName->setText(QStringLiteral("G"));
        d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
    }
    // Objects released with deleteLater() live until their deferred-delete event is delivered,
    // which plain event processing in a test does not ensure. Asking for that event type with a
    // null receiver delivers it to every object waiting for it.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    void initTestCase()
    {
        // Captions and titles are compared literally, so the language has to be fixed before the
        // first dialog is built.
        vesk::test::useEnglishTexts();
        mAutoConf::InitQJCodes();
    }
    void init()
    {
        // Runs before each test and each data row, so the recorded calls start empty every time.
        // The window gets a fixed size and place and is shown, because newGroupOpens compares the
        // dialog's position with it.
        m_host = new vesk::test::RecordingGroupHost;
        m_host->resize(800, 600);
        m_host->move(100, 50);
        m_host->show();
    }
    void cleanup()
    {
        // The dialog goes first because it was constructed with a reference to the host. Either
        // pointer may already be null here, and deleting null does nothing. The flush keeps
        // pending deletions from running into the next row.
        delete m_dlg;
        delete m_host;
        flushDeletes();
    }

    void newGroupOpens()
    {
        frmAddEditGroup *d = open(newGroup());
        QCOMPARE(d->windowTitle(), QStringLiteral("Adding a New Group"));
        QVERIFY(d->isVisible());
        // The window is blocked while the editor is open, but the dialog itself must not be caught
        // by that.
        QVERIFY(!m_host->isEnabled());
        QVERIFY(d->isEnabled());
        QCOMPARE(d->cbxType->currentIndex(), 0);
        QCOMPARE(d->cbxType->count(), 6);
        QCOMPARE(d->cbxValues->count(), 10);
        QCOMPARE(d->cbxValues->currentIndex(), 0);
        QCOMPARE(d->cbxValues->itemText(6), QStringLiteral("OV7100 K87VKT"));
        QCOMPARE(d->cbxTypeAC->currentIndex(), 0);
        // The tick is set but greyed out: with no firmware file it has no effect, so the set-up
        // box stays open for typing.
        QVERIFY(d->chkPreserve->isChecked());
        QVERIFY(!d->chkPreserve->isEnabled());
        QVERIFY(d->txtSetUpFile->isEnabled());
        QVERIFY(!d->chkLogo->isChecked());
        QVERIFY(!d->txtLogoFile->isEnabled());
        QCOMPARE(d->txtPassword->echoMode(), QLineEdit::Password);
        // OK is the default button even while disabled, so Enter starts to work as soon as the
        // values are complete.
        QVERIFY(!d->cmdOK->isEnabled());
        QVERIFY(d->cmdOK->isDefault());
        // Over the window it belongs to, centred on it.
        QVERIFY(qAbs(d->geometry().center().x() - m_host->geometry().center().x()) < 20);
        // A window of 800x600 at 100,50 has its centre at 499,349. The tolerance leaves room for
        // window frames, which geometry() does not include.
        QVERIFY(qAbs(d->geometry().center().y() - m_host->geometry().center().y()) < 20);

        // Both helpers return a list of the texts at fault. The list is built a second time for
        // the message, so a failure names the captions concerned.
        QVERIFY2(vesk::test::mnemonicFaults(d).isEmpty(), qPrintable(vesk::test::mnemonicFaults(d).join(u'|')));
        QVERIFY2(vesk::test::clippedTexts(d).isEmpty(), qPrintable(vesk::test::clippedTexts(d).join(u'|')));

        d->txtGroupName->setText(QStringLiteral("G"));
        QVERIFY(!d->cmdOK->isEnabled());
        d->txtFWFile->setText(QStringLiteral("/srv/QJ42.bin")); // the device keeps its own set-up
        QVERIFY(d->cmdOK->isEnabled());
    }

    void layoutPerType_data()
    {
        // The type is the position in cbxType. The shown names are object names, looked up with
        // findChild, and each value control not listed must be hidden. An empty caption means that
        // the label is not compared.
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("caption");
        QTest::newRow("models") << 0 << QStringList{"lblValues", "cbxValues"} << "Select the Orva product";
        QTest::newRow("serial list") << 1
                                     << QStringList{"lblValues", "txtAdd", "cmdAdd", "lsvListElement", "cmdDel"}
                                     << "Enter serial number(s)";
        QTest::newRow("range") << 2 << QStringList{"lblValues", "txtAdd", "lblEndRange", "txtEndRange"}
                               << "Beginning of the range";
        QTest::newRow("codes") << 3 << QStringList{"lblValues", "cbxValues"} << "Select the QJ code";
        // This type takes no values, so even the values label disappears.
        QTest::newRow("every device") << 4 << QStringList{} << "";
        QTest::newRow("subnet") << 5 << QStringList{"lblValues", "txtAdd"} << "Subnet (a.b.c.d/x)";
    }
    void layoutPerType()
    {
        QFETCH(int, type);
        QFETCH(QStringList, shown);
        QFETCH(QString, caption);
        frmAddEditGroup *d = open(newGroup());
        // For type 0 the position does not change and no signal is sent, so that row checks the
        // layout as the dialog opens.
        d->cbxType->setCurrentIndex(type);
        settle(d);
        // All value controls are named here, not just the expected ones, so that one left over
        // from another type is noticed.
        const QStringList valueControls{"lblValues", "cbxValues", "txtAdd", "cmdAdd", "lsvListElement",
                                        "cmdDel",    "lblEndRange", "txtEndRange"};
        // Starts at the type box, so that for type 4, which shows no value control, the request
        // type is still compared with something above it.
        int lowest = d->cbxType->geometry().bottom();
        for (const QString &name : valueControls) {
            // A renamed control would give null here; the check stops the test before the pointer
            // is used.
            auto *w = d->findChild<QWidget *>(name);
            QVERIFY(w);
            // isVisibleTo() tells whether the control would show when the dialog does, whatever
            // the dialog's own state on the screen.
            QCOMPARE(w->isVisibleTo(d), shown.contains(name));
            if (w->isVisibleTo(d))
                lowest = qMax(lowest, w->geometry().bottom());
        }
        // The ampersand only marks the access key in the label, so it is taken out before
        // comparing.
        if (!caption.isEmpty())
            QCOMPARE(d->lblValues->text().remove(u'&'), caption);
        // The request type follows the values; the frames and buttons fit.
        QVERIFY(d->cbxTypeAC->geometry().top() > lowest);
        QVERIFY(d->frmOperation->geometry().top() > d->frmGroup->geometry().bottom());
        QVERIFY(d->cmdOK->geometry().bottom() <= d->height());
        // The combo box is shared with the model classes and has to be refilled: 15 codes at
        // positions 0 to 14, against 10 classes at 0 to 9.
        if (type == 3) {
            QCOMPARE(d->cbxValues->count(), 15);
            QCOMPARE(d->cbxValues->itemText(14), QStringLiteral("QJ23"));
        }
        QVERIFY2(vesk::test::mnemonicFaults(d).isEmpty(), qPrintable(vesk::test::mnemonicFaults(d).join(u'|')));
        QVERIFY2(vesk::test::clippedTexts(d).isEmpty(), qPrintable(vesk::test::clippedTexts(d).join(u'|')));
    }

    void heightFollowsType()
    {
        frmAddEditGroup *d = open(newGroup());
        d->cbxType->setCurrentIndex(4);
        settle(d);
        // Type 4 shows no value controls, so this height is the base for the comparison.
        const int bare = d->height();
        d->cbxType->setCurrentIndex(1);
        settle(d);
        QVERIFY(d->height() > bare);
        // Going back is the stricter half. A window is pushed larger by its layout's minimum size,
        // but it does not shrink again unless it is told to.
        d->cbxType->setCurrentIndex(4);
        settle(d);
        QCOMPARE(d->height(), bare);
    }

    void serialEntry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("full entry") << kEntry << true;
        // A serial number has 12 characters, here 3836, K62 and 00001, and the values after it are
        // optional. Lower case and numbers padded with zeros are accepted too.
        QTest::newRow("serial alone") << "3836K6200001" << true;
        QTest::newRow("lower case") << "3836k6200001" << true;
        QTest::newRow("padded address") << "3836K6200001,dev1,192.168.001.020" << true;
        // Values in the middle may be left empty as long as the last one is given; a comma with
        // nothing after it, as in the row "ends with comma", is refused.
        QTest::newRow("empty values") << "3836K6200001,,,," + QStringLiteral("192.168.1.1") << true;
        QTest::newRow("blank in name") << "3836K6200001,my dev" << false;
        QTest::newRow("ends with comma") << "3836K6200001," << false;
        QTest::newRow("two dots") << "3836K6200001,dev1,192.168.1" << false;
        QTest::newRow("number above 255") << "3836K6200001,dev1,192.168.1.300" << false;
        // The address is empty, which is allowed, so the netmask x has to be refused on its own
        // account.
        QTest::newRow("bad netmask") << "3836K6200001,dev1,,x,y" << false;
        QTest::newRow("bad router") << "3836K6200001,dev1,10.0.0.2,255.0.0.0,router" << false;
        QTest::newRow("11 characters") << "3836K620001" << false;
        QTest::newRow("13 characters") << "3836K62000011" << false;
        // The length is checked on the part before the first comma, so values after it do not hide
        // a character too many.
        QTest::newRow("13 characters with values") << "3836K62000011,dev1" << false;
        QTest::newRow("unknown model") << "3836ZZZ00001" << false;
        // The five digits at the end count from 1, so 00000 is no device.
        QTest::newRow("number 0") << "3836K6200000" << false;
        QTest::newRow("empty") << "" << false;
    }
    void serialEntry()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // The rule is tested as a static function first and then through the dialog, so a failure
        // shows whether the rule or its link to the Add button is wrong.
        QCOMPARE(frmAddEditGroup::IsValidSerialEntry(text), valid);
        // Add follows the same rule as it is typed.
        frmAddEditGroup *d = open(newGroup());
        // The type comes first, because changing it clears the entry box. In the empty row the
        // text does not change afterwards, so Add must already be disabled at that point.
        d->cbxType->setCurrentIndex(1);
        d->txtAdd->setText(text);
        QCOMPARE(d->cmdAdd->isEnabled(), valid);
    }

    void subnet_data()
    {
        // The address needs four numbers up to 255 and the part after the slash runs from 1 to 32,
        // so /0 and /33 are the first values outside on either side. An address without a slash is
        // refused as well.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("/24") << "192.168.1.0/24" << true;
        QTest::newRow("/1") << "10.0.0.0/1" << true;
        QTest::newRow("/32") << "0.0.0.0/32" << true;
        QTest::newRow("/0") << "10.0.0.0/0" << false;
        QTest::newRow("/33") << "10.0.0.0/33" << false;
        QTest::newRow("nothing after /") << "10.0.0.0/" << false;
        QTest::newRow("three numbers") << "1.2.3/8" << false;
        QTest::newRow("slash early") << "1.2.3.4" << false;
        QTest::newRow("number above 255") << "10.0.0.256/8" << false;
        QTest::newRow("empty") << "" << false;
    }
    void subnet()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(frmAddEditGroup::IsValidSubnet(text), valid);
        frmAddEditGroup *d = open(newGroup());
        // This type has no Add button, so the check shows in OK. The type is set before the text,
        // which a later change of type would clear, and the operations are completed so that only
        // the subnet can hold OK back.
        d->cbxType->setCurrentIndex(5);
        operationsComplete(d);
        d->txtAdd->setText(text);
        QCOMPARE(d->cmdOK->isEnabled(), valid);
    }

    void range_data()
    {
        // Both ends need the same first seven characters, and the end must be above the beginning.
        // In "other model" the number rises from 100 to 200, but K62 against K72 still refuses it.
        // Equal ends are refused too.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("ok");
        QTest::newRow("rising") << "3836K6200100" << "3836K6200200" << true;
        QTest::newRow("lower case") << "3836k6200100" << "3836K6200200" << true;
        QTest::newRow("equal") << "3836K6200100" << "3836K6200100" << false;
        QTest::newRow("falling") << "3836K6200100" << "3836K6200050" << false;
        QTest::newRow("other model") << "3836K6200100" << "3836K7200200" << false;
        QTest::newRow("bad beginning") << "3836K620010" << "3836K6200200" << false;
        QTest::newRow("bad end") << "3836K6200100" << "3836K62002" << false;
    }
    void range()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, ok);
        frmAddEditGroup *d = open(newGroup());
        d->cbxType->setCurrentIndex(2);
        operationsComplete(d);
        // The beginning goes in first because typing it may write its head into the end box; the
        // end set afterwards replaces that.
        d->txtAdd->setText(first);
        d->txtEndRange->setText(last);
        // When a range is expected to fail, this line passes if either side is false. The next one
        // settles that OK itself is disabled, and for a good range this one adds that RangeValid
        // agrees.
        QCOMPARE(d->RangeValid() && d->cmdOK->isEnabled(), ok);
        QCOMPARE(d->cmdOK->isEnabled(), ok);
    }

    void rangeAsTyped()
    {
        frmAddEditGroup *d = open(newGroup());
        d->cbxType->setCurrentIndex(2);
        operationsComplete(d);
        QVERIFY(!d->txtEndRange->isEnabled());
        // Seven characters are not yet a serial number, so the end box stays locked and mirrors
        // them in upper case.
        d->txtAdd->setText(QStringLiteral("3836k62"));
        QCOMPARE(d->txtEndRange->text(), QStringLiteral("3836K62")); // the head is copied
        QVERIFY(!d->txtEndRange->isEnabled());
        // The beginning is complete now, so the end box opens with the head 3836K62 in place and
        // only the five digits are left to type.
        d->txtAdd->setText(QStringLiteral("3836k6200100"));
        QVERIFY(d->txtEndRange->isEnabled());
        QVERIFY(d->lblEndRange->isEnabled());
        QCOMPARE(d->txtEndRange->text(), QStringLiteral("3836K62")); // no longer copied
        d->txtEndRange->setText(QStringLiteral("3836K6200200"));
        QVERIFY(d->cmdOK->isEnabled());
        // A change to the beginning must check the pair again: 300 is above the end 200, although
        // the end box was not touched.
        d->txtAdd->setText(QStringLiteral("3836K6200300")); // above the end
        QVERIFY(!d->cmdOK->isEnabled());
        // Lower case on purpose, so that the upper case found in the stored group comes from the
        // dialog.
        d->txtAdd->setText(QStringLiteral("3836k6200100"));
        QVERIFY(d->cmdOK->isEnabled());
        d->cmdOK->click();
        // Stored as the devices report serial numbers, or it would fit none.
        QCOMPARE(m_host->groups.value(0).Items.mid(0, 2), (QStringList{"3836K6200100", "3836K6200200"}));
    }

    void okRule_data()
    {
        // OK needs a name, and either a set-up file or firmware with the preserve box ticked, and
        // a logo file if the logo box is ticked. Each refused row leaves out one of these, apart
        // from the first, where everything is empty. Bare names such as s.txt are enough.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<bool>("logo");
        QTest::addColumn<QString>("logoFile");
        QTest::addColumn<bool>("ok");
        QTest::newRow("nothing") << "" << "" << "" << true << false << "" << false;
        QTest::newRow("name only") << "G" << "" << "" << true << false << "" << false;
        QTest::newRow("set-up") << "G" << "" << "s.txt" << true << false << "" << true;
        QTest::newRow("no name") << "" << "" << "s.txt" << true << false << "" << false;
        QTest::newRow("firmware, own set-up kept") << "G" << "QJ42" << "" << true << false << "" << true;
        QTest::newRow("firmware, no set-up") << "G" << "QJ42" << "" << false << false << "" << false;
        QTest::newRow("firmware and set-up") << "G" << "QJ42" << "s.txt" << false << false << "" << true;
        QTest::newRow("logo without file") << "G" << "" << "s.txt" << true << true << "" << false;
        QTest::newRow("logo with file") << "G" << "" << "s.txt" << true << true << "l.jpg" << true;
    }
    void okRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, firmware);
        QFETCH(QString, setup);
        QFETCH(bool, preserve);
        QFETCH(bool, logo);
        QFETCH(QString, logoFile);
        QFETCH(bool, ok);
        frmAddEditGroup *d = open(newGroup());
        d->cbxType->setCurrentIndex(4); // no values to check
        d->txtGroupName->setText(name);
        d->txtFWFile->setText(firmware);
        d->txtSetUpFile->setText(setup);
        d->chkPreserve->setChecked(preserve);
        d->chkLogo->setChecked(logo);
        d->txtLogoFile->setText(logoFile);
        QCOMPARE(d->cmdOK->isEnabled(), ok);
    }

    void valuesInTheOkRule()
    {
        frmAddEditGroup *d = open(newGroup());
        operationsComplete(d);
        // The first two types have an entry selected from the start and the last needs no value,
        // so none of them holds OK back. The message names the type, since the loop would
        // otherwise hide which one failed.
        for (int type : {0, 3, 4}) {
            d->cbxType->setCurrentIndex(type);
            QVERIFY2(d->cmdOK->isEnabled(), qPrintable(QString::number(type)));
        }
        d->cbxType->setCurrentIndex(1);
        QVERIFY(!d->cmdOK->isEnabled()); // an empty list
        // Typed text does not count for OK until Add has moved it into the list.
        d->txtAdd->setText(QStringLiteral("3836K6200001"));
        d->cmdAdd->click();
        QVERIFY(d->cmdOK->isEnabled());
    }

    void operationsFrame()
    {
        frmAddEditGroup *d = open(newGroup());
        d->txtGroupName->setText(QStringLiteral("G"));
        // The box is greyed out at this point, but code can still clear it. With the tick gone,
        // the firmware set below leaves the set-up box open.
        d->chkPreserve->setChecked(false);
        d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
        d->txtFWFile->setText(QStringLiteral("/srv/QJ42.bin"));
        QVERIFY(d->chkPreserve->isEnabled());
        QVERIFY(d->txtSetUpFile->isEnabled());
        // Firmware and tick together close the set-up row, with its label and browse button.
        d->chkPreserve->setChecked(true);
        QVERIFY(!d->txtSetUpFile->isEnabled());
        QVERIFY(!d->cmdSetupBrowse->isEnabled());
        QVERIFY(!d->lblSetup->isEnabled());
        // Without firmware there is no set-up to preserve, so the row opens again although the
        // tick stays.
        d->txtFWFile->clear();
        QVERIFY(d->txtSetUpFile->isEnabled());
        QVERIFY(!d->chkPreserve->isEnabled());
        QVERIFY(d->chkPreserve->isChecked()); // the tick is kept
        d->txtSetUpFile->clear();
        QVERIFY(!d->cmdOK->isEnabled()); // without firmware a set-up file is needed
        // The firmware returns while the tick is still set, so the set-up box is closed, yet
        // setText() fills it. That gives OK a path it must leave out.
        d->txtFWFile->setText(QStringLiteral("/srv/QJ42.bin"));
        d->txtSetUpFile->setText(QStringLiteral("/srv/s.txt"));
        d->chkLogo->setChecked(true);
        QVERIFY(d->txtLogoFile->isEnabled() && d->cmdLogoBrowse->isEnabled() && d->lblLogo->isEnabled());
        d->txtLogoFile->setText(QStringLiteral("/srv/logo.jpg"));
        // Unticking keeps the path in the box, so the box alone cannot tell whether a logo is
        // wanted; OK has to look at the tick.
        d->chkLogo->setChecked(false);
        QCOMPARE(d->txtLogoFile->text(), QStringLiteral("/srv/logo.jpg"));
        d->cmdOK->click();
        QCOMPARE(m_host->calls, QStringList{"add"});
        const AutoConfGroup &g = m_host->groups.value(0);
        QCOMPARE(g.Setup, QString());      // preserved: the path in the box is not stored
        QCOMPARE(g.LOGO, QString());       // no logo sent
        QCOMPARE(g.Firmware, QStringLiteral("/srv/QJ42.bin"));
    }

    void existingGroupOpens()
    {
        AutoConfGroup g = group(3, {"14"});
        // Firmware without a set-up path is how a preserved set-up is stored, so the dialog must
        // show the tick from that alone. In the same way a stored logo path ticks the logo box.
        g.Setup.clear();
        g.LOGO = QStringLiteral("/srv/logo.jpg");
        g.ResetAutoConf = 1;
        g.TypeAutoConf = 2;
        frmAddEditGroup *d = open(g, 2);
        QCOMPARE(d->windowTitle(), QStringLiteral("Modifying a Group"));
        QCOMPARE(d->txtGroupName->text(), QStringLiteral("Shop"));
        QCOMPARE(d->txtPassword->text(), QStringLiteral("pw"));
        QVERIFY(d->chkPreserve->isChecked() && d->chkPreserve->isEnabled());
        QVERIFY(!d->txtSetUpFile->isEnabled());
        QVERIFY(d->chkLogo->isChecked());
        QVERIFY(d->txtLogoFile->isEnabled());
        QVERIFY(d->chkResetAC->isChecked());
        QCOMPARE(d->cbxTypeAC->currentIndex(), 2);
        QCOMPARE(d->cbxType->currentIndex(), 3);
        // The value is stored as a position in text form: "14" selects the fifteenth code.
        QCOMPARE(d->cbxValues->currentText(), QStringLiteral("QJ23"));
        QVERIFY(d->cmdOK->isEnabled());
    }

    void oddStoredValues_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("shownType");
        QTest::addColumn<int>("position");
        // Positions for type 0 end at 9, so 12 falls back to the first entry, as do an empty text
        // and -1. For the unknown type 9 both the type and the value fall back to 0, and the
        // stored 3 is not used. A position of -1 means that the row checks the end box instead.
        QTest::newRow("class out of range") << 0 << QStringList{"12"} << 0 << 0;
        QTest::newRow("class empty") << 0 << QStringList{""} << 0 << 0;
        QTest::newRow("code out of range") << 3 << QStringList{"-1"} << 3 << 0;
        QTest::newRow("type out of range") << 9 << QStringList{"3"} << 0 << 0;
        QTest::newRow("range without end") << 2 << QStringList{"3836K6200100"} << 2 << -1;
    }
    void oddStoredValues()
    {
        QFETCH(int, type);
        QFETCH(QStringList, values);
        QFETCH(int, shownType);
        QFETCH(int, position);
        AutoConfGroup g = group(type, values);
        // Set in every row: a request type outside the list must show as the first entry.
        g.TypeAutoConf = 7;
        frmAddEditGroup *d = open(g, 0);
        QCOMPARE(d->cbxType->currentIndex(), shownType);
        QCOMPARE(d->cbxTypeAC->currentIndex(), 0);
        if (position >= 0)
            QCOMPARE(d->cbxValues->currentIndex(), position);
        else
            QCOMPARE(d->txtEndRange->text(), QString());
    }

    void typeChangeDiscardsValues()
    {
        frmAddEditGroup *d = open(group(1, {"3836K6200001", "3836K6200002"}), 0);
        QCOMPARE(entries(d->lsvListElement), (QStringList{"3836K6200001", "3836K6200002"}));
        // Opening a stored list selects its first entry.
        QCOMPARE(d->SelectedPosition(), 0);
        d->cbxType->setCurrentIndex(0);
        // The change of type resets the shared buffer at once, not only on OK: no values counted
        // and two empty strings left.
        QCOMPARE(GroupEditBuffer.NbItem, 0);
        QCOMPARE(GroupEditBuffer.Items, (QStringList{"", ""}));
        d->cbxType->setCurrentIndex(1);
        QCOMPARE(d->lsvListElement->count(), 0); // going back does not bring them back
        QVERIFY(!d->cmdDel->isEnabled());
        QVERIFY(!d->cmdOK->isEnabled());

        // From here d and the buffer belong to a new dialog; the earlier one must not be used any
        // more.
        d = open(group(5, {"10.0.0.0/8"}), 0);
        QCOMPARE(d->txtAdd->text(), QStringLiteral("10.0.0.0/8"));
        d->cbxType->setCurrentIndex(2);
        QCOMPARE(d->txtAdd->text(), QString());
        QCOMPARE(d->txtEndRange->text(), QString());
        d->cbxType->setCurrentIndex(5);
        QCOMPARE(d->txtAdd->text(), QString());

        // Position 9 exists among both the classes and the codes, so it could be carried over
        // unnoticed; the box has to go back to 0 each way.
        d = open(group(3, {"9"}), 0);
        QCOMPARE(d->cbxValues->currentIndex(), 9);
        d->cbxType->setCurrentIndex(0);
        QCOMPARE(d->cbxValues->currentIndex(), 0);
        d->cbxType->setCurrentIndex(3);
        QCOMPARE(d->cbxValues->currentIndex(), 0);
    }

    void addEntries()
    {
        frmAddEditGroup *d = open(newGroup());
        d->cbxType->setCurrentIndex(1);
        d->txtAdd->setText(QStringLiteral("3836k6200001,dev1"));
        d->cmdAdd->click();
        // The entry is put in upper case on its way into the list, and the buffer is updated in
        // the same step.
        QCOMPARE(entries(d->lsvListElement), QStringList{"3836K6200001,dev1"});
        QCOMPARE(GroupEditBuffer.NbItem, 1);
        QCOMPARE(GroupEditBuffer.Items, (QStringList{"3836K6200001,dev1", ""}));
        QCOMPARE(d->txtAdd->text(), QStringLiteral("3836k6200001,dev1")); // left for the next one
        // The kept text is selected, so typing the next serial number replaces it.
        QCOMPARE(d->txtAdd->selectedText(), d->txtAdd->text());
        QCOMPARE(d->SelectedPosition(), 0);
        // Enter in the entry box adds again (no duplicate check) and never ends the dialog.
        operationsComplete(d);
        QVERIFY(d->cmdOK->isEnabled());
        // OK is enabled and the default button, so Return would normally accept the dialog; in
        // this box it has to go to Add instead.
        QTest::keyClick(d->txtAdd, Qt::Key_Return);
        QCOMPARE(d->lsvListElement->count(), 2);
        QCOMPARE(d->SelectedPosition(), 1);
        d->txtAdd->setText(QStringLiteral("3836K62"));
        QTest::keyClick(d->txtAdd, Qt::Key_Return); // Add is disabled: nothing
        QCOMPARE(d->lsvListElement->count(), 2);
        QVERIFY(d->isVisible());
        QVERIFY(m_host->calls.isEmpty());
    }

    void deleteEntries()
    {
        const QStringList five{"3836K6200001", "3836K6200002", "3836K6200003", "3836K6200004", "3836K6200005"};
        frmAddEditGroup *d = open(group(1, five), 0);
        // Starts away from both ends, to follow the selection up: deleting position 2 selects 1,
        // deleting 1 selects 0, and deleting 0 stays at 0.
        d->lsvListElement->setCurrentRow(2);
        QCOMPARE(d->SelectedPosition(), 2);
        d->cmdDel->click();
        QCOMPARE(entries(d->lsvListElement), (QStringList{"3836K6200001", "3836K6200002", "3836K6200004", "3836K6200005"}));
        QCOMPARE(GroupEditBuffer.NbItem, 4);
        // The buffer must lose the same entry as the list, or OK would hand back values that are
        // no longer shown.
        QCOMPARE(GroupEditBuffer.Items.mid(0, 4), entries(d->lsvListElement));
        QCOMPARE(d->SelectedPosition(), 1);
        // The current row and the selected state are separate in a QListWidget, so the highlight
        // is checked too.
        QVERIFY(d->lsvListElement->item(1)->isSelected());
        d->cmdDel->click();
        QCOMPARE(entries(d->lsvListElement), (QStringList{"3836K6200001", "3836K6200004", "3836K6200005"}));
        QCOMPARE(d->SelectedPosition(), 0);
        d->cmdDel->click(); // the first: the new first is selected
        QCOMPARE(entries(d->lsvListElement), (QStringList{"3836K6200004", "3836K6200005"}));
        QCOMPARE(d->SelectedPosition(), 0);

        // Without a selected entry there is nothing to delete.
        d->lsvListElement->clearSelection();
        // clearSelection() leaves the current row where it is, so SelectedPosition has to go by
        // the selection to give -1.
        QCOMPARE(d->SelectedPosition(), -1);
        QVERIFY(!d->cmdDel->isEnabled());
        // click() on a disabled button does nothing, so the count must stay at 2.
        d->cmdDel->click();
        QCOMPARE(d->lsvListElement->count(), 2);
        d->lsvListElement->setCurrentRow(1);
        QVERIFY(d->cmdDel->isEnabled());
    }

    void deleteTheOnlyEntry()
    {
        frmAddEditGroup *d = open(group(1, {"3836K6200001"}), 0);
        // The stored group brings its own name and files, so only the emptied list can switch OK
        // off below.
        QVERIFY(d->cmdOK->isEnabled());
        d->cmdDel->click();
        QCOMPARE(d->lsvListElement->count(), 0);
        QCOMPARE(GroupEditBuffer.NbItem, 0);
        QVERIFY(!d->cmdDel->isEnabled());
        QVERIFY(!d->cmdOK->isEnabled());
    }

    void editInPlace_data()
    {
        // The second column is what the first entry must hold after the edit; a refused text gives
        // back the old 3836K6200001.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("lower case is stored upper") << "3836k6200002,dev2" << "3836K6200002,dev2";
        QTest::newRow("invalid is refused") << "3836K6200002,my dev" << "3836K6200001";
        QTest::newRow("bad netmask is refused") << "3836K6200002,d,10.0.0.9,x" << "3836K6200001";
    }
    void editInPlace()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        frmAddEditGroup *d = open(group(1, {"3836K6200001", "3836K6200009"}), 0);
        operationsComplete(d);
        // One row is selected while another is edited, so the result must go to the edited entry
        // and not to the selected position.
        d->lsvListElement->setCurrentRow(1);
        QListWidgetItem *entry = d->lsvListElement->item(0);
        d->lsvListElement->editItem(entry);
        // The view creates its line editor as a child of the viewport while an edit is open.
        auto *editor = d->lsvListElement->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        // The item delegate commits after Return through a queued call, so the text may change
        // only once events have run. The timeout is an upper limit; the check ends as soon as the
        // text fits.
        QTRY_COMPARE_WITH_TIMEOUT(entry->text(), stored, 30000);
        // The buffer has to follow an edit in place too, since OK hands the group on from there.
        QCOMPARE(GroupEditBuffer.Items.value(0), stored);
        QCOMPARE(GroupEditBuffer.NbItem, 2);
        QVERIFY(d->isVisible()); // Enter ended the edit, not the dialog
        QVERIFY(m_host->calls.isEmpty());
        d->cmdOK->click();
        QCOMPARE(m_host->groups.value(0).Items.value(0), stored);
    }

    void okHandsTheGroupBack_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("nbItem");
        // The items expected back end with one empty string that the count leaves out: one class
        // gives {"6", ""} and 1, and a type without values gives {""} and 0.
        QTest::newRow("model class, new") << -1 << 0 << QStringList{"6"} << "add" << QStringList{"6", ""} << 1;
        QTest::newRow("code, group 3") << 3 << 3 << QStringList{"14"} << "edit 3" << QStringList{"14", ""} << 1;
        QTest::newRow("list") << 0 << 1 << QStringList{"3836K6200001", "3836K6200002,d"} << "edit 0"
                              << QStringList{"3836K6200001", "3836K6200002,d", ""} << 2;
        QTest::newRow("range") << 1 << 2 << QStringList{"3836K6200100", "3836K6200200"} << "edit 1"
                               << QStringList{"3836K6200100", "3836K6200200", ""} << 2;
        QTest::newRow("every device") << -1 << 4 << QStringList{} << "add" << QStringList{""} << 0;
        QTest::newRow("subnet") << 5 << 5 << QStringList{"10.1.0.0/16"} << "edit 5" << QStringList{"10.1.0.0/16", ""}
                                << 1;
    }
    void okHandsTheGroupBack()
    {
        QFETCH(int, n);
        QFETCH(int, type);
        QFETCH(QStringList, values);
        QFETCH(QString, call);
        QFETCH(QStringList, items);
        QFETCH(int, nbItem);
        AutoConfGroup g = group(type, values);
        g.ResetAutoConf = 1;
        g.TypeAutoConf = 1;
        frmAddEditGroup *d = open(g, n);
        // One field is changed and the others left alone, so the test shows both that boxes are
        // read on OK and that untouched values survive.
        d->txtPassword->setText(QStringLiteral("secret"));
        QVERIFY(d->cmdOK->isEnabled());
        d->cmdOK->click();
        QCOMPARE(m_host->calls, QStringList{call});
        const AutoConfGroup &out = m_host->groups.value(0);
        QCOMPARE(out.Name, QStringLiteral("Shop"));
        QCOMPARE(out.Password, QStringLiteral("secret"));
        // Firmware is set here as well, but a stored set-up path opens the dialog without the
        // preserve tick, so the path comes back.
        QCOMPARE(out.Setup, QStringLiteral("/srv/setup.txt"));
        QCOMPARE(out.Firmware, QStringLiteral("/srv/QJ42.bin"));
        QCOMPARE(out.LOGO, QString());
        QCOMPARE(out.ResetAutoConf, 1);
        QCOMPARE(out.TypeAutoConf, 1);
        QCOMPARE(out.Type, type);
        QCOMPARE(out.NbItem, nbItem);
        QCOMPARE(out.Items, items);
        // The window is usable again as soon as OK returns, before the dialog is destroyed.
        QVERIFY(m_host->isEnabled());
        // The dialog deletes itself later through the event queue, so the pointer turns null only
        // after this.
        flushDeletes();
        QVERIFY(!m_dlg);
    }

    void changedTypeIsHandedBack()
    {
        frmAddEditGroup *d = open(group(1, {"3836K6200001"}), 4);
        d->cbxType->setCurrentIndex(0);
        // Position 8 is stored as the text "8" and must replace the old serial number, while the
        // group keeps its position 4.
        d->cbxValues->setCurrentIndex(8);
        d->cmdOK->click();
        QCOMPARE(m_host->calls, QStringList{"edit 4"});
        QCOMPARE(m_host->groups.value(0).Type, 0);
        QCOMPARE(m_host->groups.value(0).Items, (QStringList{"8", ""}));
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }
    void closing()
    {
        QFETCH(QString, how);
        AutoConfGroup g = group(0, {"2"});
        frmAddEditGroup *d = open(g, 1);
        // Something is changed first, so that a way of closing that also saved would show up as a
        // recorded call.
        d->txtGroupName->setText(QStringLiteral("changed"));
        QVERIFY(!m_host->isEnabled());
        if (how == QLatin1String("cancel"))
            d->cmdCancel->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(d->txtGroupName, Qt::Key_Escape);
        else
            d->close();
        // All three ways must end alike: nothing handed over, the window enabled again and the
        // dialog deleted. A path that missed the second step would leave the window blocked.
        QVERIFY(m_host->calls.isEmpty());
        QVERIFY(m_host->isEnabled());
        flushDeletes();
        QVERIFY(!m_dlg);
    }

    void enterIsOk()
    {
        frmAddEditGroup *d = open(newGroup());
        QTest::keyClick(d->txtGroupName, Qt::Key_Return); // OK disabled: nothing
        QVERIFY(d->isVisible());
        QVERIFY(m_host->calls.isEmpty());
        operationsComplete(d);
        // Pressed in another box than before; a new group starts with a model class selected, so
        // name and set-up file are enough for OK.
        QTest::keyClick(d->txtPassword, Qt::Key_Return);
        QCOMPARE(m_host->calls, QStringList{"add"});
        QVERIFY(m_host->isEnabled());
    }

    void goesWithItsWindow()
    {
        open(newGroup());
        // The window is destroyed while its dialog is still open, and the dialog must go with it.
        // The pointer is cleared so that cleanup does not delete the window twice.
        delete m_host;
        m_host = nullptr;
        flushDeletes();
        QVERIFY(!m_dlg);
    }

    void browse()
    {
        // Stands in for the file prompts from here on and hands out its inputs in order, one per
        // prompt; an empty optional means that the user cancelled.
        ScriptedPrompt prompt;
        Settings.FirmwareFolder = QStringLiteral("/srv/firmware");
        Settings.SetupFolder = QStringLiteral("/srv/setups");
        frmAddEditGroup *d = open(newGroup());
        prompt.inputs << QStringLiteral("/srv/firmware/QJ42.bin");
        d->cmdFWBrowse->click();
        QCOMPARE(d->txtFWFile->text(), QStringLiteral("/srv/firmware/QJ42.bin"));
        QVERIFY(d->chkPreserve->isEnabled()); // the box's change handling ran
        prompt.inputs << std::nullopt;
        d->cmdFWBrowse->click(); // cancelled: unchanged, started from the path
        QCOMPARE(d->txtFWFile->text(), QStringLiteral("/srv/firmware/QJ42.bin"));
        // The set-up button is disabled while firmware is present and the box is ticked, and a
        // click on it would open no prompt. The logo button needs its own tick below for the same
        // reason.
        d->chkPreserve->setChecked(false);
        prompt.inputs << QStringLiteral("/srv/setups/a.txt");
        d->cmdSetupBrowse->click();
        d->chkLogo->setChecked(true);
        prompt.inputs << QStringLiteral("/srv/l.jpg");
        d->cmdLogoBrowse->click();
        QCOMPARE(d->txtSetUpFile->text(), QStringLiteral("/srv/setups/a.txt"));
        QCOMPARE(d->txtLogoFile->text(), QStringLiteral("/srv/l.jpg"));
        // A box without a file starts in the data folder.
        QCOMPARE(prompt.dirs(),
                 (QStringList{"/srv/firmware", "/srv/firmware/QJ42.bin", "/srv/setups", vesk::paths::dataDir()}));
        QCOMPARE(prompt.shown.value(0).title, QStringLiteral("Select the file"));
        QCOMPARE(prompt.filters().value(0), QStringLiteral("Orva Firmware File (QJ*);;All files (*)"));
        // The cancelled prompt is recorded as well and takes position 1, so the set-up filter
        // stands at 2 and the logo filter at 3.
        QCOMPARE(prompt.filters().value(2), QStringLiteral("Orva Set-Up or Info File (*.txt);;All files (*)"));
        QCOMPARE(prompt.filters().value(3), QStringLiteral("Bitmap (*.jpg);;All files (*)"));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFrmAddEditGroup)
#include "tst_frmaddeditgroup.moc"
