// The object store window and the add-object dialog against fake devices:
// listing, adding, removing, clearing, malformed store lists, and the values
// that go out for each object type.
#include "RunnerFixture.h"
#include "Selection.h"
#include "TestFiles.h"
#include "CertScramble.h"
#include "ConsoleStartup.h"
#include "FakeDevice.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmAddObject.h"
#include "frmMain.h"
#include "frmPing.h"
#include "frmStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using vesk::prompt::Answer;

namespace {
// Callers pass the store text raw; escaping it here lets names with markup characters, such as
// "a;b <c> & d" in removeSendsTheLineBack, travel inside the XML answer and come out unchanged on
// the other side.
FakeDevice::Reply storeReply(const QString &list)
{
    FakeDevice::Reply r;
    r.output = FakeDevice::escape(list);
    return r;
}
// The first line is the store's total in bytes, 98304 = 96 * 1024, and each further line is
// type;size;name. The name runs to the end of the line, so "my cert;v2" keeps its own semicolon.
// The sizes add up to 1212 bytes.
const QString TwoObjects = QStringLiteral("98304\r\n2;512;logo\r\n3;700;my cert;v2\r\n");
} // namespace

// The tests share one pattern: addDevices starts fake devices and fills TargetList, InitBox opens
// the window, the test drives its buttons or handlers, and the outcome is read from three places:
// the requests a device received, the rows and log of the window, and the boxes ScriptedPrompt
// recorded. Answers to boxes are queued before the click that raises them.
class TestFrmStore : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Index i answers at 127.0.0.(i + 1), so m_devs[1] is 127.0.0.2. Holding the devices by
    // pointer keeps their addresses stable when the vector grows, which matters because the ping
    // fake is given references to them.
    std::vector<std::unique_ptr<FakeDevice>> m_devs;
    std::unique_ptr<runnertest::PingByFakes> m_ping;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // A closed window deletes itself through the event loop, and the guarded pointer then turns
    // null. Tests wait for that, and cleanup uses it to tell whether anything is left to delete.
    QPointer<frmStore> m_dlg;

    // May be called more than once in a test: numbering goes on from the devices already there,
    // and only the new ones are added to the ping fake and to TargetList.
    void addDevices(int n)
    {
        // The host number becomes two hex digits, so host 1 ends in 01 and host 10 in 0A. Only the
        // last byte differs, which puts all fake devices in the same model family.
        const auto macOf = [](int host) {
            return QStringLiteral("02:5E:71:0B:00:%1").arg(host, 2, 16, QLatin1Char('0')).toUpper();
        };
        // Remembered before the vector grows; the loop further down starts here, as a device
        // registered twice would appear twice in the target list.
        const size_t first = m_devs.size();
        for (int i = 0; i < n; ++i) {
            const int host = 1 + int(m_devs.size());
            const QString mac = macOf(host);
            auto d = std::make_unique<FakeDevice>(mac, QStringLiteral("127.0.0.%1").arg(host));
            d->setSender(mac, QStringLiteral("H/F"));
            d->setReply(QStringLiteral("ov_object"), storeReply(TwoObjects));
            m_devs.push_back(std::move(d));
        }
        // Earlier devices are passed again along with the new ones, because Settings.XMLPort holds
        // a single number and every device therefore has to listen on the same port, told apart by
        // address.
        std::vector<FakeDevice *> all;
        for (const auto &d : m_devs)
            all.push_back(d.get());
        QVERIFY(FakeDevice::startOnOnePort(all));
        for (size_t i = first; i < m_devs.size(); ++i) {
            const int host = int(i) + 1;
            m_ping->add(*m_devs[i]);
            TargetList.append(m_devs[i]->address(), QStringLiteral("dev%1").arg(host), macOf(host));
        }
        Settings.XMLPort = m_devs.front()->port();
    }
    QString file(const QString &name, const QByteArray &bytes) { return vesk::test::writeFileIn(m_dir, name, bytes); }
    // Joins the three columns of each row with a bar, so a whole list can be compared at once:
    // type name, size, object name, as in "Logo (JPEG)|512|logo".
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < m_dlg->lsvStore->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *it = m_dlg->lsvStore->topLevelItem(i);
            out << it->text(0) + QLatin1Char('|') + it->text(1) + QLatin1Char('|') + it->text(2);
        }
        return out;
    }
    // Gives the latest request whatever its command was. With no request yet it returns an empty
    // one, so a test fails on a comparison and not on reading from an empty list.
    FakeDevice::Request lastObject(int device = 0) const
    {
        const auto reqs = m_devs[size_t(device)]->requests();
        return reqs.isEmpty() ? FakeDevice::Request{} : reqs.last();
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // QtTest runs this before each test function and again before each data row, so the global
    // settings, the target list and the fakes start afresh for every row.
    void init()
    {
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        runnertest::setUpEnvironment();
        m_ping = std::make_unique<runnertest::PingByFakes>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        ExtendedObjectTypes = 1;
        TargetList.clear();
        // Some tests install a sink that captures their local variables by reference. Left in
        // place, it would be called after those variables are gone.
        frmAddObject::Sink = nullptr;
    }
    // Runs after a failed test as well, so it has to cope with whatever is still open. The add
    // dialog goes first, then the store window, and the devices that they talk to after both.
    void cleanup()
    {
        if (frmAddObject::current())
            delete frmAddObject::current();
        if (m_dlg) {
            // A test that stops half-way can leave the window marked as busy; the mark is taken
            // off so that it is torn down as an idle window.
            m_dlg->Running = 0;
            delete m_dlg.data();
        }
        m_devs.clear();
        m_ping.reset();
        m_prompt.reset();
    }

    // Follows the button states through one refresh: at first Refresh alone is usable, and Add
    // opens up once the store has been read from a device of the right model.
    void oneDeviceListsItsStore()
    {
        addDevices(1);
        m_dlg = frmStore::InitBox(true);
        QVERIFY(m_dlg->cmdRefresh->isEnabled());
        QVERIFY(!m_dlg->cmdAdd->isEnabled());
        QVERIFY(!m_dlg->cmdRemove->isEnabled());
        QVERIFY(m_dlg->cmdClear->isHidden());
        QVERIFY(m_dlg->lblStoreNotAvailable->isHidden());
        QCOMPARE(m_dlg->lblValTarget->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_devs[0]->commands(), QStringList{}); // nothing runs at opening
        // Typed before the refresh because the password has to go out with the list request
        // itself.
        m_dlg->txtPassword->setText(QStringLiteral("adm"));
        QTest::mouseClick(m_dlg->cmdRefresh, Qt::LeftButton);
        const FakeDevice::Request r = lastObject();
        QCOMPARE(r.command, QStringLiteral("ov_object"));
        QCOMPARE(r.param(QStringLiteral("Action")), QStringLiteral("list"));
        QCOMPARE(r.param(QStringLiteral("Password")), QStringLiteral("adm"));
        // A plain list names no object and asks for no clearing, so both parameters must be empty.
        QVERIFY(r.param(QStringLiteral("Object")).isEmpty());
        QVERIFY(r.param(QStringLiteral("Clear")).isEmpty());
        // The type numbers 2 and 3 are shown as names. Only the first two semicolons of a line
        // separate fields, which is why the second object keeps ";v2" in its name.
        QCOMPARE(rows(), (QStringList{QStringLiteral("Logo (JPEG)|512|logo"), QStringLiteral("PFX Certificate|700|my cert;v2")}));
        // Both figures are whole kilobytes: 512 + 700 = 1212 bytes gives 1K used, and 98304 / 1024
        // gives 96K in total.
        QCOMPARE(m_dlg->lblStore->text(), QStringLiteral("Object Store (1K/96K)"));
        QVERIFY(m_dlg->cmdAdd->isEnabled());
        // Remove waits for a row to be chosen, and filling the list chooses none.
        QVERIFY(!m_dlg->cmdRemove->isEnabled());
        QVERIFY(m_dlg->txtStatus->isVisible());
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("===== Command(s) completed ====")));
        QCOMPARE(m_prompt->messages(), QStringList{});
    }

    void removeSendsTheLineBack_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("OK") << Answer::Ok;
        QTest::newRow("Cancel") << Answer::Cancel;
    }
    // The device is sent the complete line of the chosen object, not just its name or position.
    // The name here holds a semicolon and markup characters, so a line rebuilt from wrongly split
    // columns or escaped badly would not match.
    void removeSendsTheLineBack()
    {
        QFETCH(Answer, answer);
        addDevices(1);
        m_devs[0]->setReply(QStringLiteral("ov_object"), storeReply(QStringLiteral("98304\r\n5;9;a;b <c> & d\r\n")));
        m_dlg = frmStore::InitBox(false);
        m_dlg->cmdRefresh_Click();
        QTest::mouseClick(m_dlg->cmdRemove, Qt::LeftButton); // no row: nothing
        QCOMPARE(m_prompt->messages(), QStringList{});
        QTreeWidgetItem *it = m_dlg->lsvStore->topLevelItem(0);
        QVERIFY(it);
        m_dlg->lsvStore->setCurrentItem(it);
        // Choosing a row from code sends no click signal, so the click handler is called by hand;
        // it is what enables Remove.
        m_dlg->lsvStore_ItemClick();
        QVERIFY(m_dlg->cmdRemove->isEnabled());
        // Drops the list request of the refresh. An empty command list after Cancel then proves
        // that nothing was sent.
        m_devs[0]->clearRequests();
        // The box is answered during the click itself, so the answer has to be waiting in the
        // queue beforehand.
        m_prompt->answers.enqueue(answer);
        QTest::mouseClick(m_dlg->cmdRemove, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Remove the object P12 Certificate from the terminal?")});
        if (answer == Answer::Cancel) {
            QCOMPARE(m_devs[0]->commands(), QStringList{});
            return;
        }
        const FakeDevice::Request r = lastObject();
        QCOMPARE(r.param(QStringLiteral("Action")), QStringLiteral("remove"));
        // The line as listed, escaped for XML on the way.
        QCOMPARE(r.param(QStringLiteral("Object")), QStringLiteral("5;9;a;b &lt;c> & d"));
        // The window was opened with false. With true, as in oneDeviceListsItsStore, the same kind
        // of refresh enables Add.
        QVERIFY(!m_dlg->cmdAdd->isEnabled()); // not a model that takes objects
    }

    // The first refresh fills two rows on purpose: the empty list after the second one shows that
    // old rows are cleared and not left standing for a device that no longer answers. The failure
    // goes to the log, without a box.
    void refreshOfADeadDeviceShowsNothing()
    {
        addDevices(1);
        m_dlg = frmStore::InitBox(true);
        m_dlg->cmdRefresh_Click();
        QCOMPARE(rows().size(), 2);
        m_devs[0]->setAlive(false);
        m_dlg->cmdRefresh_Click();
        QCOMPARE(rows(), QStringList{});
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("Device not alive")));
        QCOMPARE(m_prompt->messages(), QStringList{});
    }

    // Answers that break the list: the box, rows before the fault kept, no crash.
    void malformedLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("rows");
        // 16 is no type the window accepts, so reading stops at that line; the logo line before it
        // has already become a row and stays.
        QTest::newRow("type 16") << QStringLiteral("98304\r\n2;1;a\r\n16;1;b") << QStringList{QStringLiteral("Logo (JPEG)|1|a")};
        // There is no type number before the first semicolon, so not even a partial row appears.
        QTest::newRow("starts with ;") << QStringLiteral("98304\r\n;1;b") << QStringList{};
        // The type alone is enough to make a row: 7 is shown by its name, while size and name stay
        // blank because the second separator is missing.
        QTest::newRow("no second ;") << QStringLiteral("98304\r\n7;12") << QStringList{QStringLiteral("CA Certificate||")};
        QTest::newRow("not a list") << QStringLiteral("<html>error</html>") << QStringList{};
    }
    // Every row of the table ends in the same single box; what differs is how much of the list was
    // taken in before the fault.
    void malformedLists()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, rows);
        addDevices(1);
        m_devs[0]->setReply(QStringLiteral("ov_object"), storeReply(list));
        m_dlg = frmStore::InitBox(true);
        m_dlg->cmdRefresh_Click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Incorrect Store Format!!!")});
        QCOMPARE(m_prompt->shown[0].icon, vesk::prompt::Icon::None);
        // The fetched column is also called rows and hides the method of that name, hence the
        // explicit this.
        QCOMPARE(this->rows(), rows);
    }

    // A bare "0" is reported as a wrong format, yet the total of zero is still taken over. After
    // that even a file of one byte does not fit, and the add is refused before anything is sent.
    void zeroSizedStoreRefusesEveryAdd()
    {
        addDevices(1);
        m_devs[0]->setReply(QStringLiteral("ov_object"), storeReply(QStringLiteral("0")));
        m_dlg = frmStore::InitBox(true);
        m_dlg->cmdRefresh_Click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Incorrect Store Format!!!")});
        m_devs[0]->clearRequests();
        m_dlg->DoAdd(2, file(QStringLiteral("a.jpg"), "x"), {}, {}, 0, 0);
        QCOMPARE(m_devs[0]->commands(), QStringList{});
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("This file is too big")));
    }

    // The content "-" is a marker for a file that is not written at all, to keep it apart from the
    // empty file. The big one has 98305 bytes, one more than the 98304 that the other lists give
    // as the total.
    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing") << QByteArray("-") << QStringLiteral("Can not open this file:");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("This file is empty");
        QTest::newRow("too big") << QByteArray(98305, 'x') << QStringLiteral("This file is too big");
    }
    // The window is not refreshed first, so the size limit applied here is the one it opens with.
    // Each refusal returns -1 and leaves the device without a single command.
    void refusedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, line);
        addDevices(1);
        m_dlg = frmStore::InitBox(true);
        const QString path = content == "-" ? m_dir.filePath(QStringLiteral("none.jpg")) : file(QStringLiteral("f.jpg"), content);
        // The third argument depends on the command: for "add" it is the type number as text, here
        // 2 for a logo, while tooManyDevicesAreRefused passes "all" there for "remove".
        QCOMPARE(m_dlg->RunStoreCommand(QStringLiteral("add"), path, QStringLiteral("2"), {}, {}, 0, 0), -1);
        QCOMPARE(m_devs[0]->commands(), QStringList{});
        // The reason has to be the first thing in the log, so no line about a device may come
        // before it.
        QVERIFY(m_dlg->txtStatus->toPlainText().startsWith(line));
    }

    // With more than one target there is no list to show: Refresh, Remove and the list are hidden,
    // and Add and Clear act on all targets together.
    void severalDevices()
    {
        addDevices(3);
        m_dlg = frmStore::InitBox(false);
        QVERIFY(m_dlg->cmdRefresh->isHidden());
        QVERIFY(m_dlg->cmdRemove->isHidden());
        QVERIFY(!m_dlg->cmdClear->isHidden());
        QVERIFY(m_dlg->cmdAdd->isEnabled());
        QVERIFY(m_dlg->lsvStore->isHidden());
        QVERIFY(!m_dlg->lblStoreNotAvailable->isHidden());
        // Three addresses plus the leading "Click here" entry.
        QCOMPARE(m_dlg->cbxListIP->count(), 4);
        QCOMPARE(m_dlg->cbxListIP->itemText(0), QStringLiteral("Click here"));
        // Kept for the check at the end: a run over several devices must not write one device's
        // figures into the heading.
        const QString label = m_dlg->lblStore->text();
        // The dead device is the middle one, so the test also shows that the run reports it and
        // goes on to the third.
        m_devs[1]->setAlive(false);
        // The first click is cancelled and must leave no trace: no command, and the log still
        // hidden. The second click is confirmed.
        m_prompt->answers.enqueue(Answer::Cancel);
        QTest::mouseClick(m_dlg->cmdClear, Qt::LeftButton);
        QCOMPARE(m_devs[0]->commands(), QStringList{});
        QVERIFY(m_dlg->txtStatus->isHidden());
        m_prompt->answers.enqueue(Answer::Ok);
        QTest::mouseClick(m_dlg->cmdClear, Qt::LeftButton);
        // Clearing is sent as an ordinary remove with "all" in place of an object line.
        for (int d : {0, 2}) {
            QCOMPARE(lastObject(d).param(QStringLiteral("Action")), QStringLiteral("remove"));
            QCOMPARE(lastObject(d).param(QStringLiteral("Object")), QStringLiteral("all"));
        }
        QCOMPARE(m_devs[1]->commands(), QStringList{});
        QVERIFY2(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("Processing 127.0.0.2\nDevice not alive")),
                 qPrintable(m_dlg->txtStatus->toPlainText()));
        QCOMPARE(m_dlg->lblStore->text(), label);
        QVERIFY(!m_dlg->cmdAdd->isEnabled()); // after a command only for one device of the right model
    }

    void tooManyDevicesAreRefused()
    {
        for (int i = 1; i <= RunAllCmd::MaxSteps + 1; ++i)
            TargetList.append(QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1), QStringLiteral("d"),
                              QStringLiteral("02:5E:71:0B:00:01"));
        int pings = 0;
        // Counts the pings only to prove there are none: the number of targets is checked before
        // the first device is tried, so no part of a run that is too long is carried out.
        RunAllCmd::defaultHooks().PingWithRetry = [&](const QString &, QString &, bool, int, const vesk::CancelFn &) {
            ++pings;
            return 1;
        };
        m_dlg = frmStore::InitBox(false);
        QCOMPARE(m_dlg->RunStoreCommand(QStringLiteral("remove"), {}, QStringLiteral("all"), {}, {}, 0, 0), -1);
        QCOMPARE(pings, 0);
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("1024, 1023")));
    }

    // The add-object dialog's rows and what OK hands on, per type and kind.
    void addObjectRules_data()
    {
        QTest::addColumn<int>("type");      // cbxType index
        QTest::addColumn<int>("kind");      // cbxCertType index after the type's rule, -1 = leave
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("passwordEnabled");
        QTest::addColumn<bool>("kindEnabled");
        QTest::addColumn<int>("sent");      // type number
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("passwordSent");
        // The list position and the number sent differ: positions 0, 1, 3 and 4 go out as 2, 3, 5
        // and 9. A question is expected where a PFX or P12 file has no password.
        QTest::newRow("logo") << 0 << -1 << QString() << true << false << 2 << false << false;
        QTest::newRow("pfx with password") << 1 << -1 << QStringLiteral("secret") << true << false << 3 << false << true;
        QTest::newRow("pfx without password") << 1 << -1 << QString() << true << false << 3 << true << false;
        // Position 2 starts as a CA certificate, sent as 7. That kind takes no password, so the
        // typed text must be dropped without a question.
        QTest::newRow("pem CA, typed password dropped") << 2 << -1 << QStringLiteral("typed") << false << true << 7 << false << false;
        // Kind 0 turns the same position into a personal certificate: it goes out as 4 and the
        // password field opens up.
        QTest::newRow("pem personal") << 2 << 0 << QStringLiteral("pw") << true << true << 4 << false << true;
        QTest::newRow("p12 without password") << 3 << -1 << QString() << true << false << 5 << true << false;
        QTest::newRow("cer") << 4 << -1 << QStringLiteral("typed") << false << false << 9 << false << false;
    }
    // Takes the dialog through one entry: the state at opening, the fields after a type and
    // perhaps a kind are chosen, the moment OK becomes usable, and the values handed to the sink.
    void addObjectRules()
    {
        QFETCH(int, type);
        QFETCH(int, kind);
        QFETCH(QString, password);
        QFETCH(bool, passwordEnabled);
        QFETCH(bool, kindEnabled);
        QFETCH(int, sent);
        QFETCH(bool, asked);
        QFETCH(bool, passwordSent);
        QList<QVariantList> handed;
        // Stands in for the receiver of the dialog, so the values can be looked at without a store
        // window or a device. The last two are the marks for clearing everything and for clearing
        // the logo.
        frmAddObject::Sink = [&](int t, const QString &f, const QString &n, const QString &p, int ca, int cl) {
            handed.append({t, f, n, p, ca, cl});
        };
        QPointer<frmAddObject> f = frmAddObject::InitBox(QStringLiteral("Add an Object"), nullptr);
        QCOMPARE(f->windowTitle(), QStringLiteral("Add an Object"));
        QCOMPARE(f->cbxType->count(), 5);
        QVERIFY(!f->cmdOK->isEnabled());
        QVERIFY(f->chkClearLogo->isVisible());
        QVERIFY(!f->txtUser->isVisible());
        QVERIFY(!f->cbxCertType->isVisible());
        QVERIFY(!f->txtPassword->isVisible());
        f->cbxType->setCurrentIndex(type);
        f->cbxType_Click();
        if (kind >= 0) {
            f->cbxCertType->setCurrentIndex(kind);
            f->cbxCertType_Click();
        }
        QCOMPARE(f->txtPassword->isEnabled(), passwordEnabled);
        QCOMPARE(f->cbxCertType->isEnabled(), kindEnabled);
        QCOMPARE(f->chkClearLogo->isVisible(), type == 0);
        f->txtFile->setText(QStringLiteral("/tmp/obj"));
        // A file is enough for a logo. A certificate needs a name as well, which the next line
        // supplies.
        QCOMPARE(f->cmdOK->isEnabled(), type == 0);
        f->txtUser->setText(QStringLiteral("friend"));
        QVERIFY(f->cmdOK->isEnabled());
        // Setting the text from code works on a disabled field too. This puts a password where the
        // type does not allow one, so the dialog itself has to leave it out on OK.
        f->txtPassword->setText(password);
        if (asked) { // Cancel first: the dialog stays with its entries
            m_prompt->answers.enqueue(Answer::Cancel);
            f->cmdOK_Click();
            QVERIFY(f);
            QVERIFY(handed.isEmpty());
            QCOMPARE(f->txtUser->text(), QStringLiteral("friend"));
            m_prompt->answers.enqueue(Answer::Ok);
        }
        // Where a question is due this is the second try, now with Ok queued, which makes two
        // boxes in all. The other rows must pass without any.
        f->cmdOK_Click();
        QCOMPARE(m_prompt->messages().size(), asked ? 2 : 0);
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed[0][0].toInt(), sent);
        // The name was typed for every type, but a logo has none, so it must arrive empty.
        QCOMPARE(handed[0][2].toString(), type == 0 ? QString() : QStringLiteral("friend"));
        const QString pw = handed[0][3].toString();
        QCOMPARE(!pw.isEmpty(), passwordSent);
        // What leaves the dialog is already scrambled. Scrambling the typed text again with the
        // default settings has to give the same string.
        if (passwordSent)
            QCOMPARE(pw, CertScramble::Scramble(password, CertScramble::Defaults()));
        // The dialog is deleted later by the event loop, so its end is waited for and not checked
        // at once.
        QTRY_VERIFY_WITH_TIMEOUT(!f, 30000);
    }

    // Values of rows that the chosen type hides do not go out.
    void hiddenRowsAreNotSent()
    {
        QList<QVariantList> handed;
        // The file name is left out of this record, so the positions shift: 1 is the name, 3 the
        // mark for clearing everything and 4 the mark for clearing the logo.
        frmAddObject::Sink = [&](int t, const QString &, const QString &n, const QString &p, int ca, int cl) {
            handed.append({t, n, p, ca, cl});
        };
        QPointer<frmAddObject> f = frmAddObject::InitBox(QStringLiteral("Add"), nullptr);
        f->chkClearLogo->setChecked(true); // ticked for the logo ...
        f->cbxType->setCurrentIndex(1);    // ... then a certificate chosen
        f->cbxType_Click();
        f->txtFile->setText(QStringLiteral("/tmp/c.pfx"));
        f->txtUser->setText(QStringLiteral("n"));
        f->txtPassword->setText(QStringLiteral("p"));
        f->cmdOK_Click();
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed[0][4].toInt(), 0);
        // The second dialog goes the other way: a name is typed for a certificate, then the type
        // returns to logo, and the hidden name must not go along.
        QPointer<frmAddObject> g = frmAddObject::InitBox(QStringLiteral("Add"), nullptr);
        g->cbxType->setCurrentIndex(1);
        g->cbxType_Click();
        g->txtUser->setText(QStringLiteral("typed for a certificate"));
        g->cbxType->setCurrentIndex(0);
        g->cbxType_Click();
        g->txtFile->setText(QStringLiteral("/tmp/l.jpg"));
        // click() runs the handlers of the box, which setChecked would not do. Clearing everything
        // covers the logo too, and the handler disables that choice.
        g->chkClearAll->click();
        QVERIFY(!g->chkClearLogo->isEnabled());
        g->cmdOK_Click();
        QCOMPARE(handed.size(), 2);
        QCOMPARE(handed[1][1].toString(), QString());
        QCOMPARE(handed[1][3].toInt(), 1);
    }

    // The whole way from the Add button through the dialog to the XML the device receives. The
    // store window is disabled while the dialog is open and has to be usable again once it has
    // gone.
    void addThroughTheDialogReachesTheDevice()
    {
        addDevices(1);
        m_dlg = frmStore::InitBox(true);
        m_dlg->cmdRefresh_Click();
        QTest::mouseClick(m_dlg->cmdAdd, Qt::LeftButton);
        QVERIFY(!m_dlg->isEnabled());
        QPointer<frmAddObject> f = frmAddObject::current();
        QVERIFY(f);
        f->cbxType->setCurrentIndex(1);
        f->cbxType_Click();
        f->txtFile->setText(file(QStringLiteral("c.pfx"), "\x01\xAB"));
        f->txtUser->setText(QStringLiteral("mine"));
        f->txtPassword->setText(QStringLiteral("pw"));
        // The list request is dropped so that the checks below see the request caused by OK.
        m_devs[0]->clearRequests();
        QTest::mouseClick(f->cmdOK, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f, 30000);
        QVERIFY(m_dlg->isEnabled());
        const FakeDevice::Request r = lastObject();
        QCOMPARE(r.param(QStringLiteral("Action")), QStringLiteral("add"));
        QCOMPARE(r.param(QStringLiteral("Object")), QStringLiteral("3"));
        QCOMPARE(r.param(QStringLiteral("FriendlyName")), QStringLiteral("mine"));
        // The two typed letters leave as 34 characters, so the scrambled form is sent and not the
        // text itself.
        QCOMPARE(r.param(QStringLiteral("CertPassword")).size(), 34);
        // The file travels as hex text: the two bytes 01 and AB become four characters, and the
        // length counts those characters, not the bytes.
        QCOMPARE(r.param(QStringLiteral("Blob")), QStringLiteral("<PCDATA length=\"4\">01AB</PCDATA>"));
        QVERIFY(r.param(QStringLiteral("Clear")).isEmpty());
        // The password is never written to the log.
        QVERIFY(!m_dlg->txtStatus->toPlainText().contains(QStringLiteral("pw")));
        // The scrambled form must stay out of the log just like the typed one.
        QVERIFY(!m_dlg->txtStatus->toPlainText().contains(r.param(QStringLiteral("CertPassword"))));
        // The add was the last request, so no separate list followed it; the device's answer is
        // the same list of two objects.
        QCOMPARE(rows().size(), 2);
    }

    // The ping window takes over while it is open. After it closes, the output of the next command
    // must appear in the store window's own log.
    void pingThenClearAllWritesHere()
    {
        addDevices(2);
        // Answers every ping at once with success, so closing the ping window does not depend on
        // the network. It is a static hook and is taken out again below.
        frmPing::Pinger = [](const QString &address, QString &label) {
            label = address;
            return 0;
        };
        m_dlg = frmStore::InitBox(false);
        QTest::mouseClick(m_dlg->cmdPing, Qt::LeftButton);
        QVERIFY(!m_dlg->isEnabled());
        QPointer<frmPing> ping = frmPing::current();
        QVERIFY(ping);
        ping->close();
        QTRY_VERIFY_WITH_TIMEOUT(!ping, 30000);
        QVERIFY(m_dlg->isEnabled());
        frmPing::Pinger = nullptr;
        m_prompt->answers.enqueue(Answer::Ok);
        m_dlg->cmdClear_Click();
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("Processing 127.0.0.2")));
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("===== Command(s) completed ====")));
    }

    // A cancelled choice must leave the earlier path in place, and a chosen file replaces it. Both
    // tries show a file box, which is why two are counted.
    void browse()
    {
        QPointer<frmAddObject> f = frmAddObject::InitBox(QStringLiteral("Add"), nullptr);
        f->cbxType->setCurrentIndex(2);
        f->cbxType_Click();
        f->txtFile->setText(QStringLiteral("/tmp/old.pem"));
        m_prompt->inputs.enqueue(std::nullopt); // cancelled
        f->cmdBrowse_Click();
        QCOMPARE(f->txtFile->text(), QStringLiteral("/tmp/old.pem"));
        m_prompt->inputs.enqueue(QStringLiteral("/tmp/new.pem"));
        f->cmdBrowse_Click();
        QCOMPARE(f->txtFile->text(), QStringLiteral("/tmp/new.pem"));
        QCOMPARE(m_prompt->shown.size(), 2);
        QCOMPARE(m_prompt->shown[0].title, QStringLiteral("Select the file"));
        QCOMPARE(m_prompt->shown[0].kind, QStringLiteral("open"));
        delete f.data();
    }

    // The main window is disabled while the store is open and comes back when it closes.
    void mainWindowRule()
    {
        Settings.DHCPServer = 0;
        Inventory inv;
        // No test writes this file, so the main window starts without a stored device list.
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        // Has to exist before the store window opens, because opening the store is what disables
        // it.
        frmMain w(inv);
        w.show();
        addDevices(1);
        m_dlg = frmStore::InitBox(true);
        QVERIFY(!w.isEnabled());
        QVERIFY(m_dlg->isEnabled());
        QVERIFY(m_dlg->cmdRefresh->isEnabled());
        m_dlg->cmdRefresh_Click();
        QCOMPARE(rows().size(), 2);
        QTest::mouseClick(m_dlg->cmdCancel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
        QVERIFY(w.isEnabled());
    }

    // While a command waits for its device's answer every button is
    // disabled; a close then is held, ends the wait and the command as
    // aborted, and the window goes once the command has returned.
    void stateDuringACommand()
    {
        addDevices(1);
        Settings.XMLTimer = 40; // the answer may take 2 s of the shortened seconds
        FakeDevice::Reply slow = storeReply(TwoObjects);
        // The answer comes after 600 ms and the timer below fires at 150 ms, so the button states
        // are read in the middle of the wait.
        slow.delayMs = 600;
        m_devs[0]->setReply(QStringLiteral("ov_object"), slow);
        m_dlg = frmStore::InitBox(true);
        QStringList enabledDuring;
        bool visibleAfterClose = false;
        int running = 0;
        // Runs inside cmdRefresh_Click, while the command waits. The findings are stored in locals
        // and compared after the command has returned; without a window, running stays 0 and that
        // comparison fails.
        QTimer::singleShot(150, [&] {
            frmStore *f = frmStore::current();
            if (!f)
                return;
            running = f->Running;
            for (QPushButton *b : {f->cmdRefresh, f->cmdAdd, f->cmdRemove, f->cmdClear, f->cmdPing, f->cmdCancel})
                if (b->isEnabled())
                    enabledDuring << b->objectName();
            f->close();
            visibleAfterClose = f->isVisible();
        });
        // Lets the waiting command process events. Without it the timer could not fire before the
        // command had finished.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        m_dlg->cmdRefresh_Click();
        vesk::setPump(nullptr);
        // Running holds -1 while a command is under way; the held close depends on this state.
        QCOMPARE(running, -1);
        QCOMPARE(enabledDuring, QStringList{});
        QVERIFY(visibleAfterClose);
        QVERIFY(m_dlg);
        QVERIFY(m_dlg->txtStatus->toPlainText().contains(QStringLiteral("===== Command(s) aborted by user ====")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
    }

    // A close while a step's ping waits is held: the run ends there as
    // aborted, and the window goes once it has returned.
    void closeWhileRunning()
    {
        addDevices(2);
        bool closeHeld = false;
        RunAllCmd::defaultHooks().PingWithRetry = [&](const QString &t, QString &display, bool, int,
                                                      const vesk::CancelFn &cancel) {
            display = t;
            // Only the first ping sends a close, and only once the window pointer is set.
            if (m_dlg && !closeHeld) {
                // The close comes as in a real wait: through the pump.
                QMetaObject::invokeMethod(m_dlg, [this] { m_dlg->close(); }, Qt::QueuedConnection);
                // Handles the queued close here, while the ping has not yet returned; the next
                // line then sees whether the window held out.
                vesk::pauseFor(0);
                closeHeld = m_dlg && m_dlg->isVisible();
            }
            // After the close the cancel function reports true, and the status that is not zero
            // ends the run. A ping that is not cancelled counts as answered.
            return cancel && cancel() ? 11024 : 0;
        };
        m_dlg = frmStore::InitBox(true);
        m_dlg->cmdRefresh_Click();
        QVERIFY(closeHeld);
        QTRY_VERIFY_WITH_TIMEOUT(!m_dlg, 30000);
    }
};

// Supplies main with a QApplication, which the widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFrmStore)
#include "tst_frmstore.moc"
