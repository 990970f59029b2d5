// The discovery window: the address boxes and their rules, the remembered
// range, the address list file's errors, a run over loopback agents to the
// result list, and the abort and close rules of a run.
#include "AcceptingStore.h"
#include "HangGuard.h"
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SysDescrPeers.h"
#include "frmDiscover.h"
#include "frmListDiscover.h"
#include "frmMain.h"
#include "mOrvaDevice.h"
#include "mRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

using vesk::prompt::Answer;

namespace {

// Sends real key presses, so filtering and the jump to the next box happen key by key; setText()
// would bypass that. The box needs the focus first, and the window must be active for focus checks
// to work.
void type(QLineEdit *box, const QString &text)
{
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, text);
}

} // namespace

// Each test opens the window through open() and works on its real controls. Settings, inventory
// and the remembered range are global, so init() resets them, and cleanup() ends a leftover run
// and checks that the window is really gone.
class TestFrmDiscover : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Becomes null by itself once the window is deleted, which the tests use to tell a closed
    // window from a destroyed one.
    QPointer<frmDiscover> w;

    frmDiscover *open()
    {
        frmDiscover::Show();
        w = frmDiscover::instance();
        // The window is made active by hand, because hasFocus() is false for a box in an inactive
        // window and the focus checks would fail.
        QApplication::setActiveWindow(w);
        return w;
    }

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        Settings.EnabledRSH = 1;
        // Keeps the scans on loopback, where the agents of the tests listen.
        Settings.HostIP = QStringLiteral("127.0.0.1");
        frmDiscover::Tuning.sendRate = 0;
    }

    void init()
    {
        vesk::test::resetConsoleInventory();
        // Emptied because pressing the button stores the range, and the next test would otherwise
        // open with the numbers of the last one.
        mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("DiscoverIPRange"), QString());
        Settings.DBUseAlwaysIP = 0;
        TargetFolderNode = Inventory::RootKey;
    }

    // Order matters. The result list goes first, since the main window is disabled while it is
    // open. A run is then aborted directly, because closing during a run asks a question and the
    // test's scripted prompt no longer exists.
    void cleanup()
    {
        if (auto *l = frmListDiscover::instance())
            l->close();
        if (w) {
            if (w->Running())
                w->scan().abort();
            w->close();
        }
        // Closing only schedules the deletion. It is carried out here, so the next Show() can't
        // meet the old window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
    }

    void opensIdleInBroadcastMode()
    {
        open();
        QVERIFY(w->optType[0]->isChecked());
        QVERIFY(w->optClass[1]->isChecked());
        QCOMPARE(w->cmdDiscover->text(), QStringLiteral("Scan Network Now"));
        QVERIFY(w->cmdDiscover->isEnabled()); // 255.255.255
        QCOMPARE(w->cbxRetry->currentText(), QStringLiteral("3"));
        QCOMPARE(w->cbxTime->currentIndex(), 1);
        QCOMPARE(w->cbxReqType->currentIndex(), 0);
        // The range boxes belong to another scan type, so they stay off until that type is chosen.
        QVERIFY(!w->txtPartIP[0]->isEnabled());
        QVERIFY(w->chkOrvaDevices->isChecked());
        QVERIFY(!w->txtList->isVisible());
        w->chkMoreInfo->click();
        QVERIFY(w->txtList->isVisible());
    }

    void rangeBoxes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("moves");
        // The third digit completes the box: 1921 leaves 192, the fourth digit is dropped and the
        // focus goes on to the next box.
        QTest::newRow("four digits") << "1921" << "192" << true;
        QTest::newRow("a dot after digits") << "10." << "10" << true;
        // A dot moves on only after a digit. Alone, it is swallowed and the focus stays where it
        // is.
        QTest::newRow("a dot alone") << "." << "" << false;
        // The letter is dropped and 12 remains, which is still short of three digits, so the focus
        // stays.
        QTest::newRow("letters") << "1a2" << "12" << false;
    }
    void rangeBoxes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, moves);
        open();
        w->optType[1]->click();
        type(w->txtPartIP[0], typed);
        QCOMPARE(w->txtPartIP[0]->text(), kept);
        // The upper end of the range shows the same first number, so its label must follow the box
        // with each change.
        QCOMPARE(w->lbl2IP[0]->text(), kept);
        QCOMPARE(w->txtPartIP[1]->hasFocus(), moves);
    }

    // In class C the first three boxes give the network, the fourth the start and the fifth the
    // bound. In class B the third box is the start and the fifth the bound, so the fourth is left
    // out. Start and bound of class C lie between 1 and 254.
    void rangeValidity_data()
    {
        QTest::addColumn<bool>("classB");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("class C in order") << false << QStringList{"192", "168", "1", "1", "254"} << true;
        QTest::newRow("class C start above bound") << false << QStringList{"192", "168", "1", "10", "5"} << false;
        QTest::newRow("class C bound 255") << false << QStringList{"192", "168", "1", "1", "255"} << false;
        QTest::newRow("class C start 0") << false << QStringList{"192", "168", "1", "0", "9"} << false;
        QTest::newRow("first number 255") << false << QStringList{"255", "168", "1", "1", "9"} << false;
        // Reads as 10.1.2 up to 10.1.3; the last number of the address plays no part.
        QTest::newRow("class B in order") << true << QStringList{"10", "1", "2", "", "3"} << true;
        QTest::newRow("class B bound below") << true << QStringList{"10", "1", "5", "", "3"} << false;
        QTest::newRow("class B bound missing") << true << QStringList{"10", "1", "5", "", ""} << false;
    }
    void rangeValidity()
    {
        QFETCH(bool, classB);
        QFETCH(QStringList, boxes);
        QFETCH(bool, enabled);
        open();
        w->optType[1]->click();
        w->optClass[classB ? 0 : 1]->click();
        // In class B the fourth box is skipped, because the window fills it with dashes and makes
        // it read-only.
        for (int i = 0; i < 5; ++i)
            if (!(classB && i == 3))
                w->txtPartIP[i]->setText(boxes[i]);
        QCOMPARE(w->cmdDiscover->isEnabled(), enabled);
        if (classB) {
            QCOMPARE(w->txtPartIP[3]->text(), QStringLiteral("---"));
            QVERIFY(w->txtPartIP[3]->isReadOnly());
            QCOMPARE(w->lbl2IP[2]->text(), QStringLiteral("---"));
        }
    }

    void broadcastValidity_data()
    {
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all 255") << QStringList{"255", "255", "255"} << true;
        // The accepted rows end in 255. A 255 in the middle is not enough, as the row 10.255.1
        // shows.
        QTest::newRow("10.255.255") << QStringList{"10", "255", "255"} << true;
        QTest::newRow("10.0.1") << QStringList{"10", "0", "1"} << false;
        QTest::newRow("10.255.1") << QStringList{"10", "255", "1"} << false;
        QTest::newRow("empty box") << QStringList{"10", "", "1"} << false;
    }
    void broadcastValidity()
    {
        QFETCH(QStringList, boxes);
        QFETCH(bool, enabled);
        open();
        // No scan type is chosen first, since the window opens in broadcast mode.
        for (int i = 0; i < 3; ++i)
            w->txtBrdIP[i]->setText(boxes[i]);
        QCOMPARE(w->cmdDiscover->isEnabled(), enabled);
    }

    // The range is written at every press and restored at the next opening.
    void rememberedRange()
    {
        ScriptedPrompt prompt;
        open();
        w->optType[1]->click();
        w->optClass[0]->click();
        w->txtPartIP[0]->setText("10");
        w->txtPartIP[1]->setText("1");
        w->txtPartIP[2]->setText("2");
        w->txtPartIP[4]->setText("3");
        // The list file is chosen after the range is typed, and the file is missing. The press
        // therefore fails, yet the range must have been stored by then.
        w->optType[2]->click();
        w->txtFileName->setText(m_dir.filePath("missing.txt"));
        w->cmdDiscover->click();
        QCOMPARE(prompt.messages().size(), 1);
        // Only the first line is compared, because the reason that follows it depends on the
        // system.
        QCOMPARE(prompt.messages()[0].section('\n', 0, 0), "Can't open " + m_dir.filePath("missing.txt"));
        QVERIFY(!w->Running());
        QVERIFY(w->cmdClose->isEnabled());
        QVariant v;
        QVERIFY(mRegistry::ReadValue(QStringLiteral("DiscoverIPRange"), mRegistry::REG_SZ, v));
        // One letter for the class, then five fields of three characters, padded on the left: B,
        // 10, 1, 2, the dashes of the unused box, and 3. The fixed width lets the text be cut up
        // again without separators.
        QCOMPARE(v.toString(), QStringLiteral("B 10  1  2---  3"));
        w->close();
        // Without this the closed window could still exist, and open() might show it again instead
        // of building one from the stored range.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        open();
        QVERIFY(w->optClass[0]->isChecked());
        QCOMPARE(w->txtPartIP[0]->text(), QStringLiteral("10"));
        QCOMPARE(w->txtPartIP[2]->text(), QStringLiteral("2"));
        QCOMPARE(w->txtPartIP[3]->text(), QStringLiteral("---"));
        QCOMPARE(w->txtPartIP[4]->text(), QStringLiteral("3"));
    }

    void listFileErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The first line is good and the second is not. One bad line stops the whole file, and
        // nothing is scanned.
        QTest::newRow("bad address") << QByteArray("127.0.0.1\n127.0.0.300\n") << "IP File ERROR"
                                     << "Incorrect IP address: 127.0.0.300";
        QTest::newRow("bad range") << QByteArray("127.0.0.9->127.0.0.2\n") << "IP File ERROR"
                                   << "Inconsistent IP addresses: 127.0.0.9->127.0.0.2";
        // Start and end differ in the third number, 0 against 1, and a range in the file may span
        // only the last one.
        QTest::newRow("not class C") << QByteArray("127.0.0.1->127.0.1.2\n") << "IP File ERROR"
                                     << "Not class C: 127.0.0.1->127.0.1.2";
        // The comment line holds no address, so the file counts as empty. The %1 is replaced by
        // the path in the test, since the temporary folder is not known here.
        QTest::newRow("empty") << QByteArray("# none\n") << "Vesk" << "%1is empty";
    }
    void listFileErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const QString path = m_dir.filePath("list.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closed before the press, so that the content is on disk when the window reads it.
        f.close();
        ScriptedPrompt prompt;
        open();
        w->optType[2]->click();
        w->txtFileName->setText(path);
        w->cmdDiscover->click();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].text, text.contains("%1") ? text.arg(path) : text);
        QCOMPARE(prompt.shown[0].title, title);
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Critical);
        QVERIFY(!w->Running());
        QCOMPARE(w->cmdDiscover->text(), QStringLiteral("Scan Network Now"));
        QVERIFY(w->txtFileName->isEnabled());
    }

    // A FIFO (or a device) at the list's name: the window answers at once
    // with the reason, and never opens it; nothing starts.
    void listFileThatIsAFifo()
    {
        const QString path = m_dir.filePath("list.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
        // Removes the FIFO on each way out, including the early return of a failed check.
        const auto drop = qScopeGuard([&] { QFile::remove(path); });
        ScriptedPrompt prompt;
        open();
        w->optType[2]->click();
        w->txtFileName->setText(path);
        {
            // Opening a FIFO for reading can block until somebody writes to it, and then the click
            // would not return. The guard covers just this block, so the checks after it are not
            // timed.
            const vesk::test::HangGuard guard("Discover's read of its list");
            w->cmdDiscover->click();
        }
        QCOMPARE(prompt.messages().size(), 1);
        const QString text = prompt.messages()[0];
        QCOMPARE(text.section('\n', 0, 0), "Can't open " + path);
        // The second line must name the path again before the reason.
        QVERIFY2(text.section('\n', 1).startsWith(path + ": "), qPrintable(text));
        QVERIFY(!w->Running());
        QCOMPARE(w->cmdDiscover->text(), QStringLiteral("Scan Network Now"));
        QVERIFY(w->cmdDiscover->isEnabled());
        QVERIFY(w->txtFileName->isEnabled());
    }

    // With the log hidden (the default) or shown, every control keeps the
    // height it asks for, inside the window.
    void controlsKeepTheirRoom_data()
    {
        QTest::addColumn<int>("clicks"); // on "Display discovering process"
        QTest::newRow("as opened") << 0;
        QTest::newRow("log shown") << 1;
        QTest::newRow("log shown, then hidden") << 2;
    }
    void controlsKeepTheirRoom()
    {
        QFETCH(int, clicks);
        open();
        // Sizes are final only after the window has been shown, so measuring starts after that.
        QVERIFY(QTest::qWaitForWindowExposed(w.data(), 30000));
        for (int i = 0; i < clicks; ++i)
            w->chkMoreInfo->click();
        // Returns the faults as text and not as a flag, so a failed comparison names the control
        // that is squashed or clipped.
        const auto faults = [this] {
            QStringList out;
            for (QWidget *c : w->findChildren<QWidget *>()) {
                // Only visible direct children of the window are measured; what lies deeper is the
                // business of its own parent.
                if (!c->isVisibleTo(w) || c->parentWidget() != w.data())
                    continue;
                if (c == w->txtList->parentWidget()) { // the log takes the room left over
                    if (!w->rect().contains(c->geometry()))
                        out << QStringLiteral("log clipped");
                    continue;
                }
                // Wrapped text needs more height the narrower it gets, so such a control is asked
                // for the height at its present width and the others for their size hint.
                const int wanted = c->hasHeightForWidth() ? c->heightForWidth(c->width()) : c->sizeHint().height();
                if (c->height() < wanted)
                    out << c->objectName() + QStringLiteral(" squashed");
                if (!w->rect().contains(c->geometry()))
                    out << c->objectName() + QStringLiteral(" clipped");
            }
            return out.join(u',');
        };
        // The window takes its new height once the click's resize has run.
        QTRY_COMPARE_WITH_TIMEOUT(faults(), QString(), 30000);
    }

    // A run over loopback agents: the maker's devices go to the result list,
    // a foreign one is logged only when asked for, nothing found says so.
    void runToResultList()
    {
        vesk::test::LoopbackAgents agents;
        QVERIFY(agents.add("127.0.0.2", "ORVA:02:5E:71:0B:00:02 FW:QJ1 NAME:two"));
        QVERIFY(agents.add("127.0.0.3", "Linux lab host"));
        // No NAME in this description, so the device gets a made-up one from the last three bytes
        // of its MAC, checked below as Orva-0B:00:04.
        QVERIFY(agents.add("127.0.0.4", "ORVA:02:5E:71:0B:00:04 FW:QJ1"));
        frmDiscover::QueryPort = agents.port;
        ScriptedPrompt prompt;
        open();
        w->optType[1]->click();
        for (int i = 0; i < 5; ++i)
            w->txtPartIP[i]->setText(QStringList{"127", "0", "0", "1", "5"}[i]);
        w->cbxReqType->setCurrentIndex(1); // only SNMP
        w->cbxRetry->setCurrentIndex(0);
        w->cbxTime->setCurrentIndex(0);
        w->chkOrvaDevices->setChecked(false);
        w->cmdDiscover->click();
        QVERIFY(w->Running());
        QCOMPARE(w->cmdDiscover->text(), QStringLiteral("Abort operation"));
        QVERIFY(!w->cmdClose->isEnabled());
        // The list opens when the run ends, so its appearance is what the test waits for. By then
        // the run is over and the main window is disabled until the list is closed.
        QTRY_VERIFY_WITH_TIMEOUT(frmListDiscover::instance(), 30000);
        QVERIFY(!w->Running());
        QVERIFY(!w->isEnabled());
        const QStringList log = w->txtList->toPlainText().split('\n');
        QVERIFY(log.contains("127.000.000.003: Linux lab host"));
        QTreeWidget *list = frmListDiscover::instance()->lstDiscover;
        QCOMPARE(list->topLevelItemCount(), 2);
        frmListDiscover::instance()->cmdAccept->click();
        QCOMPARE(prompt.messages().last(),
                 QStringLiteral("Discovered Orva device(s): 2\r\n\r\n   - Added Orva device(s): 2\r\n"
                                "   - Modified Orva device(s): 0"));
        QVERIFY(!frmListDiscover::instance());
        QVERIFY(w->isEnabled());
        Inventory &inv = Inventory::instance();
        const QString two = inv.FindDeviceByMAC("02:5E:71:0B:00:02");
        QVERIFY(!two.isEmpty());
        QCOMPARE(inv.nodeText(two), QStringLiteral("two"));
        // The inventory stores the address with three digits in each part, although the agent was
        // added as 127.0.0.2.
        QCOMPARE(inv.slot(mOrvaDevice::KeyNumber(two)).IPAddress, QStringLiteral("127.000.000.002"));
        QCOMPARE(inv.nodeText(inv.FindDeviceByMAC("02:5E:71:0B:00:04")), QStringLiteral("Orva-0B:00:04"));

        // Again: both are there now; only foreign answers: nothing found.
        agents.agents["127.0.0.2"].descr = "Linux";
        agents.agents["127.0.0.4"].descr.clear();
        // The messages of the first run are dropped, so the comparison below sees those of the
        // second run alone.
        prompt.clear();
        w->cmdDiscover->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), 30000);
        QCOMPARE(prompt.messages(), QStringList{"No Orva device found!"});
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Network Discover Result"));
        QVERIFY(w->cmdClose->isEnabled());
    }

    // A press during a run asks; No goes on, Yes ends it with no result list.
    // A close during a run asks the same and closes only after Yes.
    void abortAndClose()
    {
        vesk::test::LoopbackAgents agents;
        for (int i = 1; i <= 3; ++i)
            QVERIFY(agents.add(QStringLiteral("127.0.0.%1").arg(i), {}));
        frmDiscover::QueryPort = agents.port;
        ScriptedPrompt prompt;
        open();
        w->optType[1]->click();
        for (int i = 0; i < 5; ++i)
            w->txtPartIP[i]->setText(QStringList{"127", "0", "0", "1", "3"}[i]);
        w->cbxReqType->setCurrentIndex(1);
        w->cbxTime->setCurrentIndex(5); // 3 s a wait: the run is still on when asked
        w->cmdDiscover->click();
        QVERIFY(w->Running());
        // The answer is queued before the press, because the question takes it the moment it is
        // shown.
        prompt.answers.enqueue(Answer::No);
        w->cmdDiscover->click();
        // The question does not come within the click but later, from the event loop. Until it is
        // answered the button stays off, so a second press can't ask again.
        QVERIFY(!w->cmdDiscover->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(prompt.messages().size(), 1, 30000);
        QCOMPARE(prompt.messages().first(), QStringLiteral("Are you sure to abort the operation?"));
        QVERIFY(w->Running());
        QVERIFY(w->cmdDiscover->isEnabled());

        prompt.answers.enqueue(Answer::No);
        w->close();
        // The pointer is tested before it is used, since a wrongly accepted close could already
        // have deleted the window.
        QVERIFY(w && w->isVisible());
        QVERIFY(w->Running());
        prompt.answers.enqueue(Answer::Yes);
        w->close();
        // One question for the press and one for each of the two closes; the Yes must not bring up
        // a further one.
        QCOMPARE(prompt.messages().size(), 3);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        // A run ended by the user shows no results, so the list must not have opened.
        QVERIFY(!frmListDiscover::instance());
    }
};

QTEST_MAIN(TestFrmDiscover)
#include "tst_frmdiscover.moc"
