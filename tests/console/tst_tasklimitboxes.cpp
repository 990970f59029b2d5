// A look-up given up for want of a thread (the task limit: no thread can be
// started) is reported as that, naming the limit, in every box and status
// line that reports it: the console's start looking up its own host name, an
// RSH step to a device given by name, and every other path that pings or
// looks up a device by name or reads a file beside the window. None says the
// name is unknown, the device is not alive or the file is missing: nothing
// was asked.
#include "tst_startup_fixture.h"
#include "HangGuard.h"
#include "JobBuild.h"
#include "HostLookup.h"
#include "ProgramStart.h"
#include "Pump.h"
#include "ReadBeside.h"
#include "RunnerFixture.h"
#include "Selection.h"
#include "TestFiles.h"
#include "ThreadLimit.h"
#include "frmAddDevice.h"
#include "frmDeviceNoIP.h"
#include "frmListDiscover.h"
#include "frmPing.h"
#include "frmRefresh.h"
#include "frmStore.h"
#include "frmWakeOnLan.h"
#include "mCmdRSH.h"
#include "mDeviceInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

using namespace startup;

namespace {

constexpr auto kName = "localhost"; // a name the resolver would answer at once

// The line after the one that starts with first, in a status log.
QString lineAfter(const QString &log, const QString &first)
{
    const QStringList lines = log.split(QRegularExpression(QStringLiteral("\r?\n")));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i).startsWith(first))
            return lines.at(i + 1);
    return QStringLiteral("<no line after \"%1\" in: %2>").arg(first, log);
}

QString lastLine(const RunAllCmd::Run &run) { return runnertest::lines(run).last(); }

void processDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Each path runs with the limit on from where it would look up a name or
// start a read, and gives what it reported of the failure (its boxes are
// taken too); "<no limit>" when the limit could not be had.
using Path = std::function<QStringList(vesk::test::ThreadLimit &limit)>;
const QString NoLimit = QStringLiteral("<no limit>");

QStringList runnerStep(vesk::test::ThreadLimit &limit)
{
    RunAllCmd::Run run;
    run.AddJob(runnertest::job(kName, RunAllCmd::CMD_VERSION, 1));
    if (!limit.start())
        return {NoLimit};
    RunAllCmd::RunCommandList(run);
    return {lineAfter(run.StatusBox.Text(), QStringLiteral("Processing ") + kName)};
}

QStringList rshStepPingedFirst(vesk::test::ThreadLimit &limit)
{
    RunAllCmd::Run run;
    run.AddJob(runnertest::job(kName, RunAllCmd::CMD_VERSION, 1));
    run.CurrentJob = 1;
    mCmdRSH::RshStep step;
    step.Target = QString::fromLatin1(kName);
    step.CommandCode = RunAllCmd::CMD_VERSION;
    step.TargetNumber = 1;
    mCmdRSH::RshResult res;
    if (!limit.start())
        return {NoLimit};
    mCmdRSH::RunRshStep(RunAllCmd::RshContext(run), step, res, QStringLiteral("127.0.0.1"), true, false, true, false);
    return {lastLine(run)};
}

QStringList rebootWait(vesk::test::ThreadLimit &limit)
{
    RunAllCmd::Run run;
    run.AddJob(runnertest::job(kName, RunAllCmd::CMD_REBOOT, 1));
    run.CurrentJob = 1;
    if (!limit.start())
        return {NoLimit};
    RunAllCmd::WaitForReboot(run, false);
    return {lastLine(run)};
}

QStringList deviceInformation(vesk::test::ThreadLimit &limit)
{
    RunAllCmd::Run run;
    QString mac, serial, firmware, name, comment;
    if (!limit.start())
        return {NoLimit};
    mOrvaDevice::QueryDeviceInfo(run, QString::fromLatin1(kName), mac, serial, firmware, name, comment, true);
    return {lastLine(run)};
}

QStringList addDevice(vesk::test::ThreadLimit &limit, bool getIt)
{
    vesk::test::resetConsoleInventory();
    QPointer<frmAddDevice> d = frmAddDevice::EditDevice(Inventory::RootKey, {}, {}, {}, {}, {});
    if (!d)
        return {QStringLiteral("<no window>")};
    d->txtIpAddr->setText(QString::fromLatin1(kName));
    if (!limit.start())
        return {NoLimit};
    if (getIt)
        d->cmdGetID_Click();
    else
        d->cmdPing_Click();
    limit.lift();
    if (d)
        d->close();
    processDeferredDeletes();
    return {};
}

QStringList pingWindow(vesk::test::ThreadLimit &limit)
{
    QWidget command;
    command.setObjectName(QStringLiteral("frmCommand"));
    if (!limit.start())
        return {NoLimit};
    frmPing::GoPing(frmPing::FromCommand, QStringList{QString::fromLatin1(kName)}, &command);
    limit.lift();
    processDeferredDeletes();
    return {};
}

QStringList storeList(vesk::test::ThreadLimit &limit)
{
    TargetList.clear();
    TargetList.append(QString::fromLatin1(kName), QStringLiteral("dev1"), QStringLiteral("02:5E:71:0B:00:01"));
    QPointer<frmStore> w = frmStore::InitBox(true);
    if (!w)
        return {QStringLiteral("<no window>")};
    if (!limit.start())
        return {NoLimit};
    w->cmdRefresh_Click();
    limit.lift();
    const QString log = w->txtStatus->toPlainText();
    delete w.data();
    return {lineAfter(log, QStringLiteral("Processing ") + kName)};
}

QStringList wakeOnLan(vesk::test::ThreadLimit &limit)
{
    QUdpSocket receiver; // where the wake-up packet goes
    if (!receiver.bind(QHostAddress::LocalHost, 0))
        return {QStringLiteral("<no receiver>")};
    frmWOL::Destination = QStringLiteral("127.0.0.1");
    frmWOL::Port = receiver.localPort();
    const auto restore = qScopeGuard([] {
        frmWOL::Destination = QStringLiteral("255.255.255.255");
        frmWOL::Port = 9;
    });
    TargetList.clear();
    TargetList.append(QString::fromLatin1(kName), QStringLiteral("n"), QStringLiteral("02:5E:71:36:00:01"));
    frmWOL::PrepareCommand();
    QPointer<frmWOL> w = frmWOL::instance();
    if (!w)
        return {QStringLiteral("<no window>")};
    w->chkPing->setChecked(true);
    if (!limit.start())
        return {NoLimit};
    w->cmdRun->click();
    limit.lift();
    const QString log = w->statusBox().Text();
    w->close();
    processDeferredDeletes();
    return {lineAfter(log, QStringLiteral("Pinging ") + kName)};
}

QStringList refresh(vesk::test::ThreadLimit &limit)
{
    vesk::test::resetConsoleInventory();
    TargetList.clear();
    TargetList.append(QString::fromLatin1(kName), QStringLiteral("a"), QStringLiteral("02:5E:71:0B:00:02"));
    TargetFolderNode = Inventory::RootKey;
    Settings.ArchiveSetupFolder.clear();
    frmRefresh::Show();
    QPointer<frmRefresh> w = frmRefresh::instance();
    if (!w)
        return {QStringLiteral("<no window>")};
    if (!limit.start())
        return {NoLimit};
    w->cmdRun->click();
    limit.lift();
    const QString log = w->statusBox().Text();
    w->close();
    processDeferredDeletes();
    return {lineAfter(log, QStringLiteral("SNMP"))};
}

QStringList deviceWithoutAddress(vesk::test::ThreadLimit &limit)
{
    vesk::test::resetConsoleInventory();
    Inventory::instance().AddDevice(Inventory::RootKey, QStringLiteral("desk"), QString(),
                                    QStringLiteral("02:5E:71:00:00:2A"), QString(), QString());
    QPointer<frmDeviceNoIP> w = frmDeviceNoIP::Start(QStringLiteral("02:5E:71:00:00:2A"), QString::fromLatin1(kName));
    if (!w)
        return {QStringLiteral("<no window>")};
    w->chkSNMP->setChecked(false);
    w->chkResolve->setChecked(true);
    if (!limit.start())
        return {NoLimit};
    w->cmdCheck->click();
    limit.lift();
    delete w.data();
    return {};
}

QStringList discoveredNames(vesk::test::ThreadLimit &limit)
{
    vesk::test::resetConsoleInventory();
    Settings.DBUseAlwaysIP = 0;
    TargetFolderNode = Inventory::RootKey;
    frmListDiscover::Resolver = nullptr; // the real look-ups, each on a thread of its own
    if (!limit.start())
        return {NoLimit};
    QPointer<frmListDiscover> w = frmListDiscover::FillResultList(
        {{QStringLiteral("ORVA:02:5E:71:0B:01:10 FQDN:unasked.lab"), QStringLiteral("127.000.001.016")}}, nullptr);
    limit.lift();
    if (w)
        w->close();
    processDeferredDeletes();
    return {};
}

QStringList ownFileRead(vesk::test::ThreadLimit &limit, const QString &path)
{
    if (!limit.start())
        return {NoLimit};
    return {vesk::readOwnFile(path, vesk::OwnFileMaxBytes, 300).why};
}

QStringList firmwareCheck(vesk::test::ThreadLimit &limit, const QString &path)
{
    if (!limit.start())
        return {NoLimit};
    return {JobBuild::ErrorMessage(JobBuild::CheckFirmwareFile(path))};
}

} // namespace

class tst_TaskLimitBoxes : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        // As the console's start, before any window.
        vesk::prepareProgram();
        // Every path waits this long for a thread before it says so: what is
        // told does not depend on it, and 14 paths at 30 s each would pass
        // the test framework's 5 minutes for one function.
        vesk::hostlookup::StartLookUpMs = 2000;
    }

    void consoleStartLooksUpItsName()
    {
        World w;
        w.host = QStringLiteral("localhost");
        frmMain::ResolveHostName = nullptr; // the real look-up
        w.settledDatabase();
        ScriptedPrompt prompt;
        std::unique_ptr<frmMain> m;
        {
            const vesk::test::HangGuard guard("the console's start at the task limit");
            vesk::test::ThreadLimit limit;
            QVERIFY(limit.start());
            m = load();
        }
        QVERIFY(m);
        const QStringList boxes = prompt.messages();
        QVERIFY2(!boxes.isEmpty(), "no box told of the look-up given up");
        for (const QString &text : boxes)
            QVERIFY2(text.contains(QLatin1String("task limit")), qPrintable(text));
        QVERIFY2(boxes.first().startsWith(QLatin1String("localhost: ")), qPrintable(boxes.first()));
    }

    void rshStepToADeviceByName()
    {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        ScriptedPrompt prompt;
        mCmdRSH::RshStep step;
        step.Target = QStringLiteral("localhost");
        step.CommandCode = 1;
        mCmdRSH::RshResult res;
        bool ran = true;
        {
            const vesk::test::HangGuard guard("an RSH step at the task limit");
            vesk::test::ThreadLimit limit;
            QVERIFY(limit.start());
            ran = mCmdRSH::RunRshStep(mCmdRSH::Context{}, step, res, QStringLiteral("127.0.0.1"), true, false, false,
                                      false);
        }
        QVERIFY(!ran);
        const QStringList boxes = prompt.messages();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QLatin1String("localhost: ")) && boxes.first().contains(QLatin1String("task limit")),
                 qPrintable(boxes.first()));
    }

    // Every other path that pings or looks up a device by name, or reads a
    // file beside the window, at the limit: what it reports names the limit
    // (and the name or file), and so does every box it shows.
    void eachPathNamesTheLimit_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("named"); // what each report names besides the limit
        const QString name = QString::fromLatin1(kName) + QStringLiteral(": ");
        QTest::newRow("a command run on a device by name") << "runner" << name;
        QTest::newRow("an RSH step that pings first") << "rsh ping" << name;
        QTest::newRow("the wait for a rebooted device") << "reboot" << name;
        QTest::newRow("the device information query") << "device info" << name;
        QTest::newRow("add-device: Get It") << "add get" << name;
        QTest::newRow("add-device: Ping") << "add ping" << name;
        QTest::newRow("the Ping window, one address") << "ping" << name;
        QTest::newRow("the object store's list") << "store" << name;
        QTest::newRow("Wake on LAN, ping first") << "wol" << name;
        QTest::newRow("Refresh by SNMP") << "refresh" << name;
        QTest::newRow("a device without an address, by its name") << "no ip" << name;
        QTest::newRow("discovered devices' names") << "discovered" << "unasked.lab: ";
        QTest::newRow("a file the user names, read beside the window") << "own file" << "own.txt: ";
        QTest::newRow("a firmware checked before a command") << "firmware" << QString();
    }
    void eachPathNamesTheLimit()
    {
        QFETCH(QString, path);
        QFETCH(QString, named);
        QVERIFY(m_dir.isValid());
        const QString file = vesk::test::writeFileIn(m_dir, QStringLiteral("own.txt"), QByteArray(600, 'x'));
        const QMap<QString, Path> paths{
            {QStringLiteral("runner"), runnerStep},
            {QStringLiteral("rsh ping"), rshStepPingedFirst},
            {QStringLiteral("reboot"), rebootWait},
            {QStringLiteral("device info"), deviceInformation},
            {QStringLiteral("add get"), [](vesk::test::ThreadLimit &l) { return addDevice(l, true); }},
            {QStringLiteral("add ping"), [](vesk::test::ThreadLimit &l) { return addDevice(l, false); }},
            {QStringLiteral("ping"), pingWindow},
            {QStringLiteral("store"), storeList},
            {QStringLiteral("wol"), wakeOnLan},
            {QStringLiteral("refresh"), refresh},
            {QStringLiteral("no ip"), deviceWithoutAddress},
            {QStringLiteral("discovered"), discoveredNames},
            {QStringLiteral("own file"), [file](vesk::test::ThreadLimit &l) { return ownFileRead(l, file); }},
            {QStringLiteral("firmware"), [file](vesk::test::ThreadLimit &l) { return firmwareCheck(l, file); }},
        };
        QVERIFY(paths.contains(path));
        runnertest::setUpEnvironment();
        vesk::test::useEnglishTexts();
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        ScriptedPrompt prompt;
        prompt.answers.enqueue(vesk::prompt::Answer::No); // a question answered with what changes nothing
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        QStringList reports;
        {
            const vesk::test::HangGuard guard("a path at the task limit", 240000);
            vesk::test::ThreadLimit limit;
            reports = paths.value(path)(limit);
        }
        QVERIFY(!reports.contains(NoLimit));
        reports += prompt.messages();
        QVERIFY2(!reports.isEmpty(), "nothing told of the failure");
        for (const QString &text : std::as_const(reports))
            QVERIFY2(text.contains(QLatin1String("task limit")) && text.contains(named), qPrintable(text));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_TaskLimitBoxes t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_tasklimitboxes.moc"
