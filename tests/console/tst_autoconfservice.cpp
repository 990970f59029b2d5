// The auto-configuration service's unit and its control through systemctl,
// here the stand-in that runs the unit's program: the account rule, the unit
// file as systemd reads it, install, start, stop and remove, and the failures
// each reports at once.
#include "HangGuard.h"
#include "LoopbackPort.h"
#include "NTServiceControl.h"
#include "ProcessWaits.h"
#include "SettingsFile.h"
#include "SystemctlStandin.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace ntsc = NTServiceControl;
using vesk::test::readFile;
using vesk::test::writeFile;

namespace {

// Both the file name looked for in the unit folder and the last word of the recorded start, stop,
// enable and disable calls, so the comparisons below hold only while the service code uses this
// same name.
const QString kUnit = QStringLiteral("Vesk_AutoConf_Service.service");


// systemd-analyze verify's findings on the unit; "" when it has none.
// Skips the calling test when the tool is not installed.
QString verifyFindings(const QString &unitPath, bool *skipped)
{
    *skipped = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty();
    // A missing tool gives the same empty result as a unit without findings, so a caller that must
    // tell the two apart has to read skipped. The QSKIP itself is left to the test, because it
    // returns only from the function it stands in.
    if (*skipped)
        return {};
    QProcess p;
    p.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--man=no"), unitPath});
    p.waitForFinished(30000);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    // Output counts as a finding even at exit code 0, so a mere warning makes the result
    // non-empty. Exit code 1 with the text "bad" comes back as "exit 1: bad".
    return p.exitCode() == 0 ? out : QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(out);
}

// With the variable unset the path checked in initTestCase becomes "/VeskServ", and the run ends
// there unless a file lies at that place.
QString binDir() { return qEnvironmentVariable("VESK_BIN_DIR"); }

} // namespace

// The tests drive the service functions through shared state: the variables of NTServiceControl,
// the stored settings and environment variables. init() puts the variables back before each row,
// and each test that installs makes a SystemctlStandin of its own, whose unit folder and recorded
// calls it then checks. The temporary folder lives for the whole run, so the settings and the log
// in it carry over from one test to the next.
class tst_AutoConfService : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    vesk::test::ProcessWaits waits;

    // Settings and an environment file with which VeskServ starts and listens.
    void serviceSettings()
    {
        // The environment file is written before AutoConfFile names it, and the port is asked for
        // anew on each call, so no fixed port has to be free on the machine. A failing QCOMPARE in
        // here leaves only this helper: the calling test is marked as failed but goes on.
        const QString env = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        writeFile(env, "[Global]\r\nTcpPort=" + QByteArray::number(vesk::test::freeLoopbackPort())
                           + "\r\nNbGroup=0\r\n");
        QCOMPARE(vesk::settings::writeText(QStringLiteral("AutoConfFile"), env), 0);
        QCOMPARE(vesk::settings::writeText(QStringLiteral("HostIP"), QStringLiteral("127.0.0.1")), 0);
        QCOMPARE(vesk::settings::writeText(QStringLiteral("ArchiveSetupFolder"), m_dir.path()), 0);
        QCOMPARE(vesk::settings::writeText(QStringLiteral("AutoConfLogFile"), m_dir.filePath(QStringLiteral("log.txt"))),
                 0);
    }

private slots:
    void initTestCase()
    {
        // A failure here keeps the other tests from running. VESK_DATA_DIR is set once, before
        // serviceSettings() first writes a setting.
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(binDir() + QStringLiteral("/VeskServ")));
        qputenv("VESK_DATA_DIR", m_dir.path().toLocal8Bit());
    }
    void init()
    {
        // Qt Test calls this before every data row. The reset is needed because tests leave their
        // values behind: programFolderQuoted ends with a program folder that install refuses, and
        // install leaves the account it has read back.
        waits.open();
        ntsc::ProgramFolder = binDir();
        ntsc::ServiceAccount = ntsc::LocalSystem;
        ntsc::ServicePassword.clear();
    }
    // Runs after a failed row too, so the waits opened in init() are closed whichever way the test
    // ends.
    void cleanup() { waits.close(); }

    // Which accounts reach the unit, and as which user.
    void unitUser_data()
    {
        // The user column is the same for root and for a refused account, so the valid column is
        // what tells them apart.
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("user");
        QTest::newRow("LocalSystem is root") << "LocalSystem" << true << "";
        QTest::newRow("root by name") << "root" << true << "";
        // The account is .\nobody once C++ has read the escape; the prefix stands for this machine
        // and is dropped. Any other prefix is not: DOM\nobody is refused below although nobody
        // alone is accepted.
        QTest::newRow("local machine prefix") << ".\\nobody" << true << "nobody";
        QTest::newRow("a user") << "nobody" << true << "nobody";
        QTest::newRow("other letter case is another name") << "localsystem" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("unknown user") << "no-such-user-x" << false << "";
        QTest::newRow("unknown domain user") << "DOM\\nobody" << false << "";
        QTest::newRow("domain prefix alone") << ".\\" << false << "";
        // Copied as it stands into a User= line, this name would end that line and add an
        // ExecStartPre= command of its own to the unit.
        QTest::newRow("line break") << "nobody\nExecStartPre=/bin/sh" << false << "";
        QTest::newRow("assignment") << "nobody=1" << false << "";
        // systemd replaces %n in a unit file with the unit's name, so the text written would not
        // be the user it runs as.
        QTest::newRow("specifier") << "%n" << false << "";
        QTest::newRow("blank") << "no body" << false << "";
        QTest::newRow("option-like") << "-nobody" << false << "";
        QTest::newRow("too long") << QString(300, u'a') << false << "";
    }
    void unitUser()
    {
        QFETCH(QString, account);
        QFETCH(bool, valid);
        QFETCH(QString, user);
        QString why;
        // The optional separates refusal from root: no value means refused, with the reason in
        // why, while root is a value that names no user. The comparison of has_value() returns on
        // a mismatch, so *got is read only when there is a value.
        const auto got = ntsc::UnitUser(account, &why);
        QCOMPARE(got.has_value(), valid);
        if (valid)
            QCOMPARE(*got, user);
        else
            QVERIFY(!why.isEmpty());
    }

    // The written unit: program, account, start type, and systemd's verdict.
    void install_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("automatic");
        QTest::addColumn<QString>("userLine");
        QTest::addColumn<QString>("readAccount");
        QTest::addColumn<int>("startType");
        QTest::newRow("root, demand start") << "LocalSystem" << 0 << "" << "LocalSystem" << ntsc::SERVICE_DEMAND_START;
        QTest::newRow("root, automatic") << "LocalSystem" << 1 << "" << "LocalSystem" << ntsc::SERVICE_AUTO_START;
        QTest::newRow("a user, automatic") << "daemon" << 1 << "User=daemon" << "daemon" << ntsc::SERVICE_AUTO_START;
        // Two rules in one row: -1 gives demand start like 0, and the account read back is daemon,
        // without the prefix it was installed with.
        QTest::newRow("only 1 is automatic") << ".\\daemon" << -1 << "User=daemon" << "daemon"
                                             << ntsc::SERVICE_DEMAND_START;
    }
    void install()
    {
        QFETCH(QString, account);
        QFETCH(int, automatic);
        QFETCH(QString, userLine);
        QFETCH(QString, readAccount);
        QFETCH(int, startType);
        vesk::test::SystemctlStandin sc;
        // Before the installation the configuration query reports a missing service, whereas the
        // state query answers 0, a value distinct from the SERVICE_STOPPED expected once the unit
        // is there.
        QCOMPARE(ntsc::QueryAutoConfConfig(), ntsc::ERROR_SERVICE_DOES_NOT_EXIST);
        QCOMPARE(ntsc::QueryAutoConfState(), 0);
        ntsc::ServiceAccount = account;
        ntsc::ServicePassword = QStringLiteral("pw-Secret-42");
        QCOMPARE(ntsc::InstallAutoConfService(automatic), 0);
        // A successful installation empties the password variable, so the secret does not stay in
        // memory for later calls to pick up.
        QVERIFY(ntsc::ServicePassword.isEmpty());
        const QString text = QString::fromUtf8(readFile(sc.unitDir() + u'/' + kUnit));
        // The line breaks on both sides make this a match of the whole line. The quotes belong to
        // the unit's text and keep a folder with blanks together as one program path.
        QVERIFY(text.contains(QStringLiteral("\nExecStart=\"") + binDir() + QStringLiteral("/VeskServ\"\n")));
        QVERIFY(text.contains(QStringLiteral("\nType=notify\n")));
        const bool hasUser = text.contains(QStringLiteral("\nUser="));
        QCOMPARE(hasUser, !userLine.isEmpty());
        // A process that is not root may not normally bind ports below 1024; this capability lets
        // the service do so under its own user.
        if (hasUser) {
            QVERIFY(text.contains(u'\n' + userLine + u'\n'));
            QVERIFY(text.contains(QStringLiteral("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n")));
        }
        // The password is kept nowhere: not in the unit, not on a command line.
        QVERIFY(!text.contains(QStringLiteral("Secret")));
        QVERIFY(!sc.calls(true).join(u'\n').contains(QStringLiteral("Secret")));

        // The lists must agree in order and length. With automatic 1 that is daemon-reload, then
        // enable; with 0 or -1 it is daemon-reload alone, so a stray enable call fails the row.
        QStringList expected{QStringLiteral("daemon-reload")};
        if (automatic == 1)
            expected << QStringLiteral("enable -- ") + kUnit;
        QCOMPARE(sc.calls(), expected);

        // Emptied first, so that the account compared below can only come from the query and not
        // be left over from the installation.
        ntsc::ServiceAccount.clear();
        QCOMPARE(ntsc::QueryAutoConfConfig(), 0);
        QCOMPARE(ntsc::ServiceAccount, readAccount);
        QCOMPARE(ntsc::ServiceStartType, startType);
        QCOMPARE(ntsc::QueryAutoConfState(), ntsc::SERVICE_STOPPED);

        bool skipped = false;
        const QString findings = verifyFindings(sc.unitDir() + u'/' + kUnit, &skipped);
        // Skipping comes last because the checks above do not need the tool and have already
        // counted.
        if (skipped)
            QSKIP("systemd-analyze is not installed (package systemd)");
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
    }

    // A programs' folder with signs systemd would read as its own syntax:
    // systemd finds the program all the same, and so does the stand-in.
    void programFolderQuoted()
    {
        vesk::test::SystemctlStandin sc;
        // In a unit file % starts a specifier, $ a variable, and a blank ends a word, so each has
        // to be escaped or quoted for the path to survive.
        const QString folder = m_dir.filePath(QStringLiteral("odd %n $HOME dir"));
        QVERIFY(QDir().mkpath(folder));
        // QFile::link does not overwrite, so an older link of that name has to go first; whether
        // there was one does not matter.
        QFile::remove(folder + QStringLiteral("/VeskServ"));
        QVERIFY(QFile::link(binDir() + QStringLiteral("/VeskServ"), folder + QStringLiteral("/VeskServ")));
        ntsc::ProgramFolder = folder;
        QCOMPARE(ntsc::InstallAutoConfService(0), 0);
        bool skipped = false;
        const QString findings = verifyFindings(sc.unitDir() + u'/' + kUnit, &skipped);
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
        // Signs systemd refuses in a program's name, and a line break, are
        // refused before anything is written.
        QCOMPARE(ntsc::RemoveAutoConfService(), 0);
        // The unit had to be removed before this loop: with it in place, install would answer
        // ERROR_SERVICE_EXISTS and the file check would find the old unit.
        for (const char *bad : {"a\nb", "a\"b", "a\\b", "a'b"}) {
            ntsc::ProgramFolder = m_dir.filePath(QString::fromLatin1(bad));
            QCOMPARE(ntsc::InstallAutoConfService(0), ntsc::ERROR_ACCESS_DENIED);
            QVERIFY(!QFile::exists(sc.unitDir() + u'/' + kUnit));
        }
    }

    // The whole life of the service, with the program really running.
    void lifecycle()
    {
        vesk::test::SystemctlStandin sc;
        serviceSettings();
        QCOMPARE(ntsc::InstallAutoConfService(0), 0);
        // Drops the installation's daemon-reload, so the list compared at the end begins with the
        // first start.
        sc.clearCalls();
        QCOMPARE(ntsc::StartAutoConfService(), 0);
        QCOMPARE(ntsc::QueryAutoConfState(), ntsc::SERVICE_RUNNING);
        // The log is read once, without polling, so the start may return only after the program
        // has reported that it listens.
        QVERIFY(readFile(m_dir.filePath(QStringLiteral("log.txt"))).contains("Listening on"));
        QCOMPARE(ntsc::StopAutoConfService(), 0);
        QCOMPARE(ntsc::QueryAutoConfState(), ntsc::SERVICE_STOPPED);
        QCOMPARE(ntsc::StartAutoConfService(), 0);
        // Removal stops a running service first.
        QCOMPARE(ntsc::RemoveAutoConfService(), 0);
        QCOMPARE(ntsc::QueryAutoConfConfig(), ntsc::ERROR_SERVICE_DOES_NOT_EXIST);
        QCOMPARE(ntsc::QueryAutoConfState(), 0);
        QVERIFY(!QFile::exists(sc.unitDir() + u'/' + kUnit));
        // The state and configuration queries in between must leave no entry here. The stop before
        // disable comes from the removal, as the test itself stops the service only once.
        QCOMPARE(sc.calls(), (QStringList{"start -- " + kUnit, "stop -- " + kUnit, "start -- " + kUnit,
                                          "stop -- " + kUnit, "disable -- " + kUnit, "daemon-reload"}));
        QVERIFY(readFile(m_dir.filePath(QStringLiteral("log.txt"))).contains("Server stopped"));
    }

    // Each failure comes back at once with its code and systemctl's words.
    void failures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("failVerb");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("install, bad account") << "install-account" << "" << ntsc::ERROR_INVALID_SERVICE_ACCOUNT
                                              << "No such user";
        QTest::newRow("install twice") << "install-twice" << "" << ntsc::ERROR_SERVICE_EXISTS << "installed already";
        QTest::newRow("install, reload refused") << "install" << "daemon-reload" << 1 << "Access denied";
        QTest::newRow("install, enable refused") << "install-auto" << "enable" << 1 << "Access denied";
        QTest::newRow("install, unit folder missing") << "install-nodir" << "" << ntsc::ERROR_ACCESS_DENIED
                                                      << "Vesk_AutoConf_Service.service";
        QTest::newRow("start refused") << "start" << "start" << 1 << "Job for";
        QTest::newRow("start, program fails") << "start-noprogram" << "" << 1 << "Job for";
        QTest::newRow("start, not installed") << "start-notinstalled" << "" << 5 << "not found";
        QTest::newRow("stop refused") << "stop" << "stop" << 1 << "Access denied";
        QTest::newRow("remove, not installed") << "remove-notinstalled" << "" << ntsc::ERROR_SERVICE_DOES_NOT_EXIST
                                               << "";
        QTest::newRow("remove, disable refused") << "remove" << "disable" << 1 << "Access denied";
        QTest::newRow("no systemctl") << "start-nosystemctl" << "" << ntsc::ERROR_SERVICE_REQUEST_TIMEOUT
                                      << "could not be run";
    }
    void failures()
    {
        QFETCH(QString, operation);
        QFETCH(QString, failVerb);
        QFETCH(int, code);
        QFETCH(QString, said);
        vesk::test::SystemctlStandin sc;
        serviceSettings();
        // True for install-twice, start, start-noprogram, start-nosystemctl, stop and remove. For
        // install-twice the call further down is thereby the second installation.
        const bool installFirst = !operation.startsWith(QLatin1String("install-account"))
                                  && operation != QLatin1String("install") && operation != QLatin1String("install-auto")
                                  && operation != QLatin1String("install-nodir") && !operation.endsWith(QLatin1String("notinstalled"));
        // Set before the installation, so the unit is written with a path where no program lies;
        // installing still succeeds and only the start fails.
        if (operation == QLatin1String("start-noprogram"))
            ntsc::ProgramFolder = m_dir.filePath(QStringLiteral("empty"));
        if (installFirst)
            QCOMPARE(ntsc::InstallAutoConfService(0), 0);
        if (operation == QLatin1String("stop"))
            QCOMPARE(ntsc::StartAutoConfService(), 0);
        // Armed only after the preparation, whose own daemon-reload and start have to succeed.
        if (!failVerb.isEmpty())
            sc.failVerb(failVerb);
        int got = -1;
        // Told when systemctl answers, not after its time-out (120 s).
        std::optional<vesk::test::HangGuard> guard;
        // The limit of 60 s lies below the 120 s time-out, so an operation that sits the time-out
        // through is caught. The optional lets the guard end right after the operation, before the
        // results are compared.
        guard.emplace("the service operation", 60000);
        // Has to come before the branch for the prefix "install", which would match this name as
        // well.
        if (operation == QLatin1String("install-account")) {
            ntsc::ServiceAccount = QStringLiteral("no-such-user-x");
            got = ntsc::InstallAutoConfService(0);
            // The account is judged before systemctl is run at all; this row made no installation,
            // so the list must still be empty.
            QVERIFY(sc.calls().isEmpty());
        } else if (operation.startsWith(QLatin1String("install"))) {
            if (operation == QLatin1String("install-nodir"))
                qputenv("VESK_UNIT_DIR", m_dir.filePath(QStringLiteral("no/such/dir")).toLocal8Bit());
            got = ntsc::InstallAutoConfService(operation == QLatin1String("install-auto") ? 1 : 0);
            qputenv("VESK_UNIT_DIR", sc.unitDir().toLocal8Bit());
        } else if (operation.startsWith(QLatin1String("start"))) {
            // Redirected only now, because the installation before it still needed a working
            // systemctl.
            if (operation == QLatin1String("start-nosystemctl"))
                qputenv("VESK_SYSTEMCTL", m_dir.filePath(QStringLiteral("no-such-program")).toLocal8Bit());
            got = ntsc::StartAutoConfService();
            qputenv("VESK_SYSTEMCTL", sc.program().toLocal8Bit());
        } else if (operation == QLatin1String("stop")) {
            got = ntsc::StopAutoConfService();
        } else {
            got = ntsc::RemoveAutoConfService();
        }
        guard.reset();
        QCOMPARE(got, code);
        // Read with no other service call in between, so the text belongs to the operation just
        // tested.
        QVERIFY2(ntsc::LastError().contains(said), qPrintable(ntsc::LastError()));
    }
};

// Creates a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(tst_AutoConfService)
#include "tst_autoconfservice.moc"
