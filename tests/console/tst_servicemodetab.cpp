// The "Service Mode" tab on its own, with a recording window and the stand-in
// systemctl: what each service state shows, the account and log-file rules,
// install and remove, and a start that makes VeskServ serve a device.
#include "ConsoleSetup.h"
#include "FakeAutoConfDevice.h"
#include "LoopbackPort.h"
#include "NTServiceControl.h"
#include "Pump.h"
#include "ScriptedPrompt.h"
#include "ServiceModeTab.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "SystemctlStandin.h"
#include "TestFiles.h"
#include "Mnemonics.h"
#include "mAutoConf.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>


namespace ntsc = NTServiceControl;
using vesk::prompt::Answer;
using vesk::test::readFile;
using vesk::test::writeFile;

namespace {

const QString kUnit = QStringLiteral("Vesk_AutoConf_Service.service");


// The window's side as the tab last set it; -1 where it was never called.
struct Window {
    // These are int, not bool, so that "set to off" (0) and "never set" (-1) can be told apart.
    int interactiveTab = -1, envFrame = -1, exitButton = -1;
    int updates = 0, shows = 0, saves = 0;
    // Refuses by default. The callback in host() looks this member up at each call, so a test may
    // replace it after the tab has been built.
    std::function<bool()> save = [] { return false; };

    // The callbacks hold this object's address, so it must stay in place and outlive the tab that
    // received them.
    ServiceModeTab::Host host()
    {
        ServiceModeTab::Host h;
        h.SaveEnv = [this] { ++saves; return save(); };
        // Only tab index 0 is recorded; calls for another index are dropped and leave
        // interactiveTab as it was.
        h.EnableModeTab = [this](int tab, bool on) {
            if (tab == 0)
                interactiveTab = on;
        };
        h.UpdateButtons = [this] { ++updates; };
        h.ShowServiceTab = [this] { ++shows; };
        h.EnableEnvFrame = [this](bool on) { envFrame = on; };
        h.EnableExit = [this](bool on) { exitButton = on; };
        return h;
    }
};

// A tab with its four menu items.
struct Tab {
    // Must be declared before the tab: members are built in order, and the tab's initialiser calls
    // window.host(). It is also destroyed after the tab for the same reason.
    Window window;
    ServiceModeTab tab{window.host()};
    // A QAction starts out enabled, so a 0 in menu() means that the tab switched the item off.
    QAction install{QStringLiteral("install")}, uninstall{QStringLiteral("uninstall")},
        start{QStringLiteral("start")}, stop{QStringLiteral("stop")};
    Tab() { tab.SetMenuItems(&install, &uninstall, &start, &stop); }
    // Which items are enabled, as "1010" for install, uninstall, start, stop.
    QString menu() const
    {
        QString s;
        // The order of this list fixes the digits: "0110" means that only uninstall and start are
        // enabled.
        for (const QAction *a : {&install, &uninstall, &start, &stop})
            s += a->isEnabled() ? u'1' : u'0';
        return s;
    }
};

// Records the start button's caption at the moment a box is shown.
class CaptionPrompt : public ScriptedPrompt {
public:
    // May stay null, in which case an empty caption is recorded. It is set late because the prompt
    // is created before the tab that owns the button.
    QPushButton *button = nullptr;
    // Grows by one for each message box. ScriptedPrompt::clear() knows nothing of it, so after a
    // clear the newest caption is last(), not the first entry.
    QStringList captions;
    Answer message(vesk::prompt::Owner owner, const QString &text, vesk::prompt::Buttons b, vesk::prompt::Icon i,
                   const QString &t) override
    {
        captions << (button ? button->text() : QString());
        return ScriptedPrompt::message(owner, text, b, i, t);
    }
};

} // namespace

class tst_ServiceModeTab : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_env, m_setup;
    // Chosen in initTestCase(), written to the environment file as TcpPort, and used again when
    // the fake device connects.
    quint16 m_port = 0;

    // Only builds the name; no file is created.
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Installs without going through a tab, so a tab that already exists sees the service only
    // after RefreshServiceState(). A failing QCOMPARE in here marks the test as failed but returns
    // only from this helper, and the caller runs on.
    void installService(const QString &account, int automatic)
    {
        // The account is passed in a global, which keeps its value until init() clears it before
        // the next test.
        ntsc::ServiceAccount = account;
        // Outside any window, as a service's set-up would be.
        vesk::WaitScope process{vesk::WaitScope::Process{}};
        QCOMPARE(ntsc::InstallAutoConfService(automatic), 0);
    }

private slots:
    // Also called by opening() after it has deleted the settings file, so it must bear being run
    // twice: it picks a port and writes the files and settings afresh each time.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Must come before any tab is built, as the tests compare captions and messages with the
        // literal English text.
        vesk::test::useEnglishTexts();
        qputenv("VESK_DATA_DIR", m_dir.path().toLocal8Bit());
        // The test run has to provide VESK_BIN_DIR. Without it the folder is empty and the check
        // below fails here, instead of a start failing much later.
        ntsc::ProgramFolder = qEnvironmentVariable("VESK_BIN_DIR");
        QVERIFY(QFile::exists(ntsc::ProgramFolder + QStringLiteral("/VeskServ")));
        // Static, so it holds for all tabs. It keeps the start that never settles in
        // startFailures() short; installRefused() raises it and puts back this same 20.
        ServiceModeTab::PollIntervalMs = 20;
        m_port = vesk::test::freeLoopbackPort();
        m_env = path("AutoConfEnv.ini");
        m_setup = path("setup.txt");
        // The word "served" is the marker that startServesDevice() looks for in the setup text the
        // device receives.
        writeFile(m_setup, "BEGIN_OV_SETUP V1.1\r\nterm_comment_string=served\r\nEND_OV_SETUP\r\n");
        // NbGroup=1 matches the single [Group0] section. The port is the one the fake device will
        // connect to, so a served device proves that the service has read this file.
        writeFile(m_env, "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\nNbGroup=1\r\n"
                         "[Group0]\r\nName=All\r\nType=4\r\nSetup=" + m_setup.toLatin1() + "\r\n");
        // The first element names std::pair so that the list's type can be deduced; the bare
        // braces after it follow that type.
        for (const auto &[name, value] : {std::pair{"AutoConfFile", m_env}, {"HostIP", QStringLiteral("127.0.0.1")},
                                          {"ArchiveSetupFolder", m_dir.path()}})
            QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), value), 0);
    }
    void init()
    {
        // A named, unmodified environment is the state in which Start asks nothing.
        // startAsksToSave() departs from it on purpose, and startServesDevice() relies on it to
        // see no box.
        mAutoConf::AutoConfEnvFile = m_env;
        mAutoConf::AutoConfModified = false;
        ntsc::ServiceAccount.clear();
        ntsc::ServicePassword.clear();
    }

    // The tab as it opens: the system account, and the default log file,
    // which is written back.
    void opening()
    {
        vesk::test::SystemctlStandin sc;
        // With the settings file gone, no log file is stored and the tab has to fall back on its
        // default. initTestCase() then restores the settings that later tests need.
        QFile::remove(vesk::settings::machineSettingsPath());
        initTestCase();
        // Set before the tab is built, because this test never refreshes: everything it checks
        // comes from building the tab.
        Settings.DBTransactionFile = path("trans.txt");
        Tab t;
        QVERIFY(t.tab.chkSystem->isChecked());
        QCOMPARE(t.tab.txtAccount->text(), QStringLiteral("LocalSystem"));
        QVERIFY(!t.tab.txtAccount->isEnabled());
        QVERIFY(!t.tab.txtPassword->isEnabled());
        QCOMPARE(t.tab.txtPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(t.tab.txtLogFile->text(), QStringLiteral("/var/log/vesk/AutoConfLog.txt"));
        // Reads the store and not the text box, which proves that the default was saved and not
        // merely displayed.
        vesk::settings::StoredValue v;
        QCOMPARE(vesk::settings::readValue(QStringLiteral("AutoConfLogFile"), v), vesk::settings::ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("/var/log/vesk/AutoConfLog.txt"));
        QCOMPARE(t.tab.txtTransactionFile->text(), path("trans.txt"));
        // A stored log file is shown as it is.
        QCOMPARE(vesk::settings::writeText(QStringLiteral("AutoConfLogFile"), path("mine.txt")), 0);
        // A second tab is needed because the name is picked up when a tab is built; the first one
        // would go on showing the old text.
        Tab again;
        QCOMPARE(again.tab.txtLogFile->text(), path("mine.txt"));
    }

    // What a refresh shows for each state of the service.
    void stateTable_data()
    {
        QTest::addColumn<QString>("installedAs"); // "" not installed
        QTest::addColumn<int>("automatic");
        QTest::addColumn<QString>("activeState");
        QTest::addColumn<QString>("installCaption");
        QTest::addColumn<bool>("installEnabled");
        QTest::addColumn<QString>("startCaption");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("optionsEnabled"); // both check boxes
        QTest::addColumn<bool>("systemTicked");
        QTest::addColumn<bool>("automaticTicked");
        QTest::addColumn<bool>("filesEnabled");
        QTest::addColumn<int>("interactiveTab"); // -1 unchanged
        QTest::addColumn<int>("envFrame");       // -1 unchanged
        QTest::addColumn<QString>("menu");
        // With no service there is nothing to configure or start, so the file boxes and Start are
        // off, and the refresh leaves the window's own controls untouched (-1).
        QTest::newRow("not installed") << "" << 0 << "" << "Install the service" << true << "Start service" << false
                                       << true << true << false << false << -1 << -1 << "1000";
        // An empty activeState forces nothing: a freshly installed service counts as stopped. The
        // check boxes are locked, since the options belong to the installed service.
        QTest::newRow("stopped") << "LocalSystem" << 0 << "" << "Uninstall the service" << true << "Start service"
                                 << true << false << true << false << true << 1 << 1 << "0110";
        // The locked check boxes must still mirror the installation: a user account unticks
        // "System Account", and an automatic start ticks the other box.
        QTest::newRow("stopped, a user, automatic") << "daemon" << 1 << "" << "Uninstall the service" << true
                                                    << "Start service" << true << false << false << true << true << 1
                                                    << 1 << "0110";
        // The refresh turns the interactive tab off but does not touch the environment frame (-1).
        // In startServesDevice() the frame does go to 0, after a start made from the tab.
        QTest::newRow("running") << "LocalSystem" << 1 << "active" << "Uninstall the service" << false
                                 << "Stop service" << true << false << true << true << false << 0 << -1 << "0001";
        // Between two states neither button may be pressed and no menu item is on, hence "0000",
        // while the file boxes stay open as for a stopped service.
        QTest::newRow("starting") << "LocalSystem" << 0 << "activating" << "Uninstall the service" << false
                                  << "Start service" << false << false << true << false << true << 1 << 1 << "0000";
        QTest::newRow("stopping") << "LocalSystem" << 0 << "deactivating" << "Uninstall the service" << false
                                  << "Start service" << false << false << true << false << true << 1 << 1 << "0000";
    }
    void stateTable()
    {
        QFETCH(QString, installedAs);
        QFETCH(int, automatic);
        QFETCH(QString, activeState);
        vesk::test::SystemctlStandin sc;
        if (!installedAs.isEmpty())
            installService(installedAs, automatic);
        // Forced after the install, so that the tab finds an installed service in this state.
        if (!activeState.isEmpty())
            sc.forceActiveState(kUnit, activeState);
        Tab t;
        t.tab.RefreshServiceState();
        ServiceModeTab &tab = t.tab;
        // QTEST compares with the data column named by its second argument, so these names must
        // match those in stateTable_data().
        QTEST(tab.cmdInstall->text(), "installCaption");
        QTEST(tab.cmdInstall->isEnabled(), "installEnabled");
        QTEST(tab.cmdStart->text(), "startCaption");
        QTEST(tab.cmdStart->isEnabled(), "startEnabled");
        QTEST(tab.chkSystem->isEnabled(), "optionsEnabled");
        QTEST(tab.chkAutomatic->isEnabled(), "optionsEnabled");
        QTEST(tab.chkSystem->isChecked(), "systemTicked");
        QTEST(tab.chkAutomatic->isChecked(), "automaticTicked");
        // The element type is spelled out because labels, line edits and buttons are different
        // pointer types, from which no common type could be deduced.
        for (QWidget *w : std::initializer_list<QWidget *>{tab.lblLogFile, tab.txtLogFile, tab.cmdBrowse,
                                                          tab.lblTransactionFile, tab.txtTransactionFile,
                                                          tab.cmdBrowse2})
            QTEST(w->isEnabled(), "filesEnabled");
        QTEST(t.window.interactiveTab, "interactiveTab");
        QTEST(t.window.envFrame, "envFrame");
        QTEST(t.menu(), "menu");
        QCOMPARE(tab.ServiceInstalled(), !installedAs.isEmpty());
        if (!installedAs.isEmpty()) {
            // The installed account is shown, and cannot be changed.
            QCOMPARE(tab.txtAccount->text(), installedAs);
            for (QWidget *w : std::initializer_list<QWidget *>{tab.txtAccount, tab.txtPassword, tab.lblAccount,
                                                              tab.lblPassword})
                QVERIFY(!w->isEnabled());
        }
    }

    // The account boxes follow "System Account"; an empty log file blocks Start.
    void controlRules()
    {
        vesk::test::SystemctlStandin sc;
        Tab t;
        ServiceModeTab &tab = t.tab;
        // Nothing is installed yet, so the account controls are free to change.
        tab.RefreshServiceState();
        // click() acts as a user would and emits clicked() as well as toggled(). The box starts
        // ticked, so this unticks it, and the account name is emptied with it.
        tab.chkSystem->click();
        QVERIFY(!tab.chkSystem->isChecked());
        QCOMPARE(tab.txtAccount->text(), QString());
        for (QWidget *w : std::initializer_list<QWidget *>{tab.txtAccount, tab.txtPassword, tab.lblAccount,
                                                          tab.lblPassword})
            QVERIFY(w->isEnabled());
        tab.txtAccount->setText(QStringLiteral("daemon"));
        // Ticking again overwrites the typed "daemon" with the system account's name and locks the
        // box.
        tab.chkSystem->click();
        QCOMPARE(tab.txtAccount->text(), QStringLiteral("LocalSystem"));
        QVERIFY(!tab.txtAccount->isEnabled());
        // Only the exact word is taken for the system account.
        tab.chkSystem->click();
        tab.txtAccount->setText(QStringLiteral("localsystem"));
        // One click ticks the box and the next unticks it. The typed "localsystem" does not come
        // back: the account ends up empty.
        tab.chkSystem->click();
        tab.chkSystem->click();
        QCOMPARE(tab.txtAccount->text(), QString());

        // Installed behind the tab's back, so the refresh that follows is what makes the tab
        // notice.
        installService(QStringLiteral("LocalSystem"), 0);
        tab.RefreshServiceState();
        QCOMPARE(t.menu(), QStringLiteral("0110"));
        // No refresh follows: the edit alone must switch Start off, on the button and in the menu.
        // "0110" becomes "0100", so uninstalling stays possible without a log file.
        tab.txtLogFile->clear();
        QVERIFY(!tab.cmdStart->isEnabled());
        QCOMPARE(t.menu(), QStringLiteral("0100"));
        tab.txtLogFile->setText(path("log.txt"));
        QVERIFY(tab.cmdStart->isEnabled());
        QCOMPARE(t.menu(), QStringLiteral("0110"));
    }

    void browse()
    {
        vesk::test::SystemctlStandin sc;
        ScriptedPrompt prompt;
        Tab t;
        // The browse buttons are off while no service is installed, and click() on a disabled
        // button does nothing.
        installService(QStringLiteral("LocalSystem"), 0);
        t.tab.RefreshServiceState();
        t.tab.txtTransactionFile->setText(path("old.txt"));
        // The answers are used in order: the first dialog returns new.txt, and the second, given
        // nullopt, is cancelled.
        prompt.inputs << path("new.txt") << std::nullopt;
        t.tab.cmdBrowse2->click();
        QCOMPARE(t.tab.txtTransactionFile->text(), path("new.txt"));
        QCOMPARE(prompt.shown.last().kind, QStringLiteral("save"));
        QCOMPARE(prompt.shown.last().title, QStringLiteral("Select the file"));
        // Cancel keeps the name.
        t.tab.cmdBrowse->click();
        // The log file's name depends on what earlier tests stored, so only its survival is
        // checked here.
        QCOMPARE(t.tab.txtLogFile->text().isEmpty(), false);
        // Two dialogs in all shows that the cancelled click did open one and was not simply
        // ignored.
        QCOMPARE(prompt.shown.size(), 2);
    }

    // Install under a user by the menu, then remove by the button.
    void installAndRemove()
    {
        vesk::test::SystemctlStandin sc;
        ScriptedPrompt prompt;
        Tab t;
        ServiceModeTab &tab = t.tab;
        tab.RefreshServiceState();
        // Must come before the name is typed, because unticking the box empties the account.
        tab.chkSystem->click();
        tab.txtAccount->setText(QStringLiteral("daemon"));
        tab.txtPassword->setText(QStringLiteral("pw-Secret-42"));
        tab.chkAutomatic->setChecked(true);
        // The menu item has to do the same work as the button. It must also bring the service tab
        // to the front, which the count of shows confirms below.
        t.install.trigger();
        QVERIFY2(prompt.shown.isEmpty(), qPrintable(prompt.messages().join(u'|')));
        QVERIFY(tab.ServiceInstalled());
        QCOMPARE(tab.ServiceState(), ntsc::SERVICE_STOPPED);
        QCOMPARE(tab.cmdInstall->text(), QStringLiteral("Uninstall the service"));
        QCOMPARE(tab.txtAccount->text(), QStringLiteral("daemon"));
        QVERIFY(tab.chkAutomatic->isChecked());
        // Once used, the password must remain neither in the box nor in the global it was passed
        // through.
        QVERIFY(tab.txtPassword->text().isEmpty());
        QVERIFY(ntsc::ServicePassword.isEmpty());
        QVERIFY(t.window.shows >= 1);
        const QByteArray unit = readFile(sc.unitDir() + u'/' + kUnit);
        // The line breaks on both sides make sure that this is a whole line of the unit file and
        // not part of a longer one.
        QVERIFY(unit.contains("\nUser=daemon\n"));
        QVERIFY(!unit.contains("Secret"));
        // "enable" appears because the automatic box was ticked. The "--" ends the options, so
        // what follows can only be read as a unit name. The "show" queries for the state are not
        // in this list.
        QCOMPARE(sc.calls(), (QStringList{"daemon-reload", "enable -- " + kUnit}));

        // The same button now uninstalls, since its meaning follows the installed state. No
        // confirmation is asked.
        tab.cmdInstall->click();
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(!tab.ServiceInstalled());
        QVERIFY(!QFile::exists(sc.unitDir() + u'/' + kUnit));
        QCOMPARE(tab.cmdInstall->text(), QStringLiteral("Install the service"));
        QVERIFY(tab.chkSystem->isEnabled());
        QCOMPARE(t.menu(), QStringLiteral("1000"));
    }

    // A refused install is reported at once, with the reason, under the
    // button's caption without its keyboard marker, and leaves no unit file.
    void installRefused_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("failVerb");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such user") << "no-such-user-x" << "" << false << "No such user on this machine: no-such-user-x";
        // Written as it stands, this name would put a second directive below User= in the unit
        // file, so it must be turned down before anything is written.
        QTest::newRow("unit syntax in the name") << "daemon\nExecStartPre=/bin/sh" << "" << false
                                                 << "This is not a user name:";
        QTest::newRow("empty account") << "" << "" << false << "This is not a user name:";
        QTest::newRow("manager refuses") << "daemon" << "daemon-reload" << false << "Access denied";
        // Needs automatic set, as "enable" is run only for an automatic install. The daemon-reload
        // before it has succeeded, so the refusal comes late and the unit file must still be gone
        // afterwards.
        QTest::newRow("enable refused") << "daemon" << "enable" << true << "Access denied";
    }
    void installRefused()
    {
        QFETCH(QString, account);
        QFETCH(QString, failVerb);
        QFETCH(bool, automatic);
        QFETCH(QString, reason);
        vesk::test::SystemctlStandin sc;
        if (!failVerb.isEmpty())
            sc.failVerb(failVerb);
        ScriptedPrompt prompt;
        Tab t;
        // Far longer than the usual 20, so that a wait entered by mistake is plain to notice.
        ServiceModeTab::PollIntervalMs = 5000;
        ServiceModeTab &tab = t.tab;
        tab.RefreshServiceState();
        // Puts keyboard markers into the captions; only with one present does the title check
        // below prove that it is removed for the message box.
        vesk::ui::AssignWindowMnemonics(&tab);
        QVERIFY(tab.cmdInstall->text().contains(u'&'));
        tab.chkSystem->click();
        tab.chkAutomatic->setChecked(automatic);
        tab.txtAccount->setText(account);
        tab.txtPassword->setText(QStringLiteral("pw-Secret-42"));
        // The refusal is told at once: no wait for a change (whose rounds
        // show as dots on the button).
        bool polled = false;
        // The pump runs during the rounds of a wait, so a caption beginning with a dot at that
        // moment means that the tab was polling.
        vesk::setPump([&] { polled = polled || tab.cmdInstall->text().startsWith(u'.'); });
        tab.cmdInstall->click();
        // The pump refers to local variables and must not outlive them.
        vesk::setPump({});
        // Put back ahead of the checks below, because a failing QVERIFY leaves the function at
        // once.
        ServiceModeTab::PollIntervalMs = 20;
        QVERIFY(!polled);
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Critical);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Install the service"));
        QVERIFY(prompt.shown[0].text.startsWith(QStringLiteral("ERROR: this operation failed!\r\n\r\n")));
        QVERIFY2(prompt.shown[0].text.contains(reason), qPrintable(prompt.shown[0].text));
        QVERIFY(!prompt.shown[0].text.contains(QStringLiteral("Secret")));
        QVERIFY(tab.txtPassword->text().isEmpty());
        QVERIFY(!QFile::exists(sc.unitDir() + u'/' + kUnit));
        // A bad account name is refused before systemctl is called at all. In the other rows the
        // refusal comes from systemctl, so calls are expected.
        if (failVerb.isEmpty())
            QVERIFY(sc.calls().isEmpty());
        QVERIFY(!tab.ServiceInstalled());
        // The first letter is left out because the keyboard marker may stand next to it.
        // "Uninstall the service" contains the same letters, so the next check rules that caption
        // out.
        QVERIFY(tab.cmdInstall->text().contains(QStringLiteral("nstall the service")));
        QVERIFY(!tab.cmdInstall->text().contains(QStringLiteral("Uninstall")));
        QVERIFY(tab.cmdInstall->isEnabled());
        QVERIFY(tab.txtAccount->isEnabled());
    }

    // The start asks to save an unnamed or changed environment first.
    void startAsksToSave_data()
    {
        // Only empty or not matters: for any other text the test uses the real environment file.
        QTest::addColumn<QString>("envFile");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        // What the window's save returns. It differs from "answer" in the third row, where OK is
        // pressed but saving fails and the service must not start.
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("started");
        QTest::newRow("unnamed, Cancel") << "" << false << int(Answer::Cancel) << false << false;
        QTest::newRow("modified, Cancel") << "env" << true << int(Answer::Cancel) << false << false;
        QTest::newRow("modified, OK, save fails") << "env" << true << int(Answer::Ok) << false << false;
        QTest::newRow("unnamed, OK, saved") << "" << false << int(Answer::Ok) << true << true;
    }
    void startAsksToSave()
    {
        QFETCH(QString, envFile);
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(bool, saves);
        QFETCH(bool, started);
        vesk::test::SystemctlStandin sc;
        installService(QStringLiteral("LocalSystem"), 0);
        ScriptedPrompt prompt;
        Tab t;
        t.tab.RefreshServiceState();
        // Set after the refresh and just before the click, replacing the quiet state that init()
        // prepared.
        mAutoConf::AutoConfEnvFile = envFile.isEmpty() ? QString() : m_env;
        mAutoConf::AutoConfModified = modified;
        // A successful save also names the file and clears the modified flag, so that nothing is
        // left unsaved when the start goes on.
        t.window.save = [&] {
            if (saves) {
                mAutoConf::AutoConfEnvFile = m_env;
                mAutoConf::AutoConfModified = false;
            }
            return saves;
        };
        prompt.answers << Answer(answer);
        sc.clearCalls();
        t.tab.cmdStart->click();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].text, QStringLiteral("The auto-configuration settings had been modified!\r\n\r\n"
                                                      "Click OK to save the environment file and start the service"));
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Start service"));
        QCOMPARE(prompt.shown[0].buttons, vesk::prompt::Buttons::OkCancel);
        // Cancel must not save at all, and OK saves exactly once, even if that save fails.
        QCOMPARE(t.window.saves, answer == int(Answer::Ok) ? 1 : 0);
        QCOMPARE(sc.calls().contains("start -- " + kUnit), started);
        if (!started) {
            // Start may be pressed again; the rest waits for the next refresh.
            QVERIFY(t.tab.cmdStart->isEnabled());
            // The refresh had left "0110". The abandoned start leaves Uninstall off, which gives
            // "0010".
            QCOMPARE(t.menu(), QStringLiteral("0010"));
            QVERIFY(!t.tab.cmdInstall->isEnabled());
        } else {
            QCOMPARE(t.tab.ServiceState(), ntsc::SERVICE_RUNNING);
        }
    }

    // The console's Start: the files are stored, the service starts, and a
    // device booting against it is served; Stop ends it.
    void startServesDevice()
    {
        vesk::test::SystemctlStandin sc;
        installService(QStringLiteral("LocalSystem"), 0);
        ScriptedPrompt prompt;
        Tab t;
        ServiceModeTab &tab = t.tab;
        tab.RefreshServiceState();
        const QString log = path("service-log.txt"), trans = path("service-trans.txt");
        // Old contents would satisfy the log checks below, so both files must begin empty.
        QFile::remove(log);
        QFile::remove(trans);
        tab.txtLogFile->setText(log);
        tab.txtTransactionFile->setText(trans);
        // The handler returns only when the start has settled, so the state can be checked
        // straight away without waiting.
        t.start.trigger();
        QVERIFY2(prompt.shown.isEmpty(), qPrintable(prompt.messages().join(u'|') + sc.output(kUnit)));
        QCOMPARE(tab.ServiceState(), ntsc::SERVICE_RUNNING);
        QCOMPARE(tab.cmdStart->text(), QStringLiteral("Stop service"));
        QCOMPARE(t.menu(), QStringLiteral("0001"));
        QCOMPARE(t.window.interactiveTab, 0);
        QCOMPARE(t.window.envFrame, 0);
        // Here 1 means that the tab has set the Exit button and that its last call enabled it; had
        // it never been called, this would be -1.
        QCOMPARE(t.window.exitButton, 1);
        // The transaction file's name must reach both the running console's settings and the
        // stored ones, which are read back below.
        QCOMPARE(Settings.DBTransactionFile, trans);
        vesk::settings::StoredValue v;
        vesk::settings::readValue(QStringLiteral("AutoConfLogFile"), v);
        QCOMPARE(v.text, log);
        vesk::settings::readValue(QStringLiteral("DBTransactionFile"), v);
        QCOMPARE(v.text, trans);

        // The device uses another loopback address than the service's HostIP, so the two ends can
        // be told apart.
        FakeAutoConfDevice d;
        d.sourceAddress = QStringLiteral("127.0.0.2");
        QVERIFY(d.run(QStringLiteral("127.0.0.1"), m_port, 20000));
        QVERIFY(d.closedByService);
        QVERIFY(!d.commands.isEmpty());
        QCOMPARE(d.commands.last().name, QStringLiteral("setup_send"));
        // The whole chain ends here: stored AutoConfFile, its [Group0] section, setup.txt, and the
        // text sent to the device.
        QVERIFY(d.commands.last().param(QStringLiteral("Setup")).contains(QStringLiteral("served")));
        // Shows that the service itself writes to the log file typed into the tab.
        QVERIFY(readFile(log).contains("Listening on"));

        t.stop.trigger();
        QVERIFY(prompt.shown.isEmpty());
        QCOMPARE(tab.ServiceState(), ntsc::SERVICE_STOPPED);
        QCOMPARE(tab.cmdStart->text(), QStringLiteral("Start service"));
        QCOMPARE(t.window.interactiveTab, 1);
        QCOMPARE(t.window.envFrame, 1);
        QVERIFY(readFile(log).contains("Server stopped"));
        // The service was installed with automatic 0, so there is no "enable". The daemon-reload
        // comes from installService(), and start and stop are each issued once.
        QCOMPARE(sc.calls(), (QStringList{"daemon-reload", "start -- " + kUnit, "stop -- " + kUnit}));
    }

    // A start the manager refuses is reported at once; one that never
    // settles is reported after the polls, the caption grown at each.
    // The window closed while the tab waits for systemctl (a change or a
    // poll that answers only on the test's cue): the wait ends, and the
    // window goes once the handler has returned, without a box.
    void closedWhileWaiting_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("heldVerb");
        QTest::newRow("install, its poll") << "install" << "show";
        QTest::newRow("install, its reload") << "install" << "daemon-reload";
        QTest::newRow("uninstall, its poll") << "uninstall" << "show";
        QTest::newRow("stop") << "stop" << "stop";
        QTest::newRow("stop, its poll") << "stop" << "show";
    }
    void closedWhileWaiting()
    {
        QFETCH(QString, action);
        QFETCH(QString, heldVerb);
        vesk::test::SystemctlStandin sc;
        if (action != QLatin1String("install"))
            installService(QStringLiteral("LocalSystem"), 0);
        // Stop is offered only for a running service, so the state must be active before the
        // opening refresh.
        if (action == QLatin1String("stop"))
            sc.forceActiveState(kUnit, QStringLiteral("active"));
        ScriptedPrompt prompt;
        // As the console runs: the window's events between the rounds of a wait.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        // Takes the pump away on every way out, including a check that fails halfway.
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        Window host;
        // The QPointer turns null when the widget is destroyed, which is how the end of the window
        // is seen below.
        QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        // A child of the window, so it is deleted along with it and the test must not delete it.
        auto *tab = new ServiceModeTab(host.host(), window);
        window->show();
        {
            // Covers only the opening refresh and is over before the button is pressed.
            vesk::WaitScope opening(window);
            tab->RefreshServiceState();
        }
        QPushButton *button = action == QLatin1String("stop") ? tab->cmdStart : tab->cmdInstall;
        QVERIFY(button->isEnabled());
        // Keeps the stop from settling, so the tab has to poll. It must follow the refresh: a
        // service found in this state would have left the button disabled.
        if (action == QLatin1String("stop") && heldVerb == QLatin1String("show"))
            sc.forceActiveState(kUnit, QStringLiteral("deactivating"));
        // Held only now, because the opening refresh also asks for the state and would hang.
        sc.holdVerb(heldVerb);
        const auto release = qScopeGuard([&] { sc.holdVerb(heldVerb, false); });

        bool returned = false, goneFirst = false;
        // If the window is destroyed while click() is still running, "returned" is still false and
        // goneFirst becomes true.
        connect(window, &QObject::destroyed, this, [&] { goneFirst = !returned; });
        QTimer closer;
        closer.setInterval(10);
        connect(&closer, &QTimer::timeout, this, [&] {
            if (sc.holding(heldVerb) && window) {
                closer.stop();
                window->close();
            }
        });
        closer.start();
        // Queued so that the click runs from the event loop, as a user's would, while the line
        // below waits for it to return.
        QTimer::singleShot(0, this, [&] {
            button->click();
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned, 60000);
        QVERIFY2(!closer.isActive(), "the window was never closed during the wait");
        QVERIFY2(!goneFirst, "the window went while its handler waited");
        // The deletion may come a little after the handler's return, so this check keeps trying.
        QTRY_VERIFY(!window);
        QVERIFY2(prompt.shown.isEmpty(), qPrintable(prompt.messages().join(u'|')));
    }

    void startFailures()
    {
        vesk::test::SystemctlStandin sc;
        installService(QStringLiteral("LocalSystem"), 0);
        CaptionPrompt prompt;
        Tab t;
        // Lets the prompt read the caption at the moment each box appears, before the tab resets
        // it.
        prompt.button = t.tab.cmdStart;
        t.tab.RefreshServiceState();
        sc.failVerb(QStringLiteral("start"));
        t.tab.cmdStart->click();
        QCOMPARE(prompt.shown.size(), 1);
        QVERIFY2(prompt.shown[0].text.contains(QStringLiteral("Job for Vesk_AutoConf_Service.service failed")),
                 qPrintable(prompt.shown[0].text));
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Start service"));
        // No dots: the refusal was reported without a single poll.
        QCOMPARE(prompt.captions[0], QStringLiteral("Start service"));
        QCOMPARE(t.window.exitButton, 1);
        QCOMPARE(t.tab.ServiceState(), ntsc::SERVICE_STOPPED);
        QVERIFY(t.tab.cmdStart->isEnabled());

        // Started, but the service stays in its start.
        sc.failVerb(QStringLiteral("start"), false);
        // The start command now succeeds, but the state never becomes active, so the tab uses up
        // its polls.
        sc.forceActiveState(kUnit, QStringLiteral("activating"));
        prompt.clear();
        t.tab.cmdStart->click();
        QCOMPARE(prompt.shown.size(), 1);
        // Systemctl reported no error this time, so the message carries no reason after the
        // heading.
        QCOMPARE(prompt.shown[0].text, QStringLiteral("ERROR: this operation failed!"));
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Critical);
        // The caption begins as one dot and gains " ." at each poll: a PollCount of 3 would give
        // ". . . .".
        QString grown = QStringLiteral(".");
        for (int i = 0; i < ServiceModeTab::PollCount; ++i)
            grown += QStringLiteral(" .");
        QCOMPARE(prompt.captions.last(), grown);
        QCOMPARE(t.tab.ServiceState(), ntsc::SERVICE_START_PENDING);
        // Unlike after the refused start, the service is still starting, so Start stays off. Exit
        // must be usable again in both cases.
        QVERIFY(!t.tab.cmdStart->isEnabled());
        QCOMPARE(t.window.exitButton, 1);
    }
};

// The widgets need the QApplication that this macro sets up. The .moc file is included because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_ServiceModeTab)
#include "tst_servicemodetab.moc"
