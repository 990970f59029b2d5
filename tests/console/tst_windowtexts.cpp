// Every console window at 96 dpi, as it opens: no caption cut by its
// control, mnemonics that the keyboard can use (one letter per control
// seen together, one per menu item), and no label, tooltip or box that
// would take its text as rich text.
#include "tst_menus_fixture.h"
#include "WindowTexts.h"
#include "mTranslateForm.h"

#include "RecordingGroupHost.h"
#include "SystemctlStandin.h"
#include "frmAbout.h"
#include "frmAddDevice.h"
#include "frmAddEditGroup.h"
#include "frmAddObject.h"
#include "frmBootp.h"
#include "frmChangeName.h"
#include "frmAutoConfig.h"
#include "frmChgIP.h"
#include "frmCommand.h"
#include "frmDeviceNoIP.h"
#include "frmDiscover.h"
#include "frmDispFile.h"
#include "frmExport.h"
#include "frmFind.h"
#include "frmShipping.h"
#include "frmHelp.h"
#include "frmImportAutoConf.h"
#include "frmImportV1.h"
#include "frmImportV2.h"
#include "frmListDiscover.h"
#include "frmLanguage.h"
#include "frmNewSN.h"
#include "frmProgress.h"
#include "frmPwd.h"
#include "frmRefresh.h"
#include "frmSpyPwd.h"
#include "frmSpyScreen.h"
#include "frmSplash.h"
#include "frmStatus.h"
#include "frmStore.h"
#include "console/commands/frmTelnet.h"
#include "frmTunings.h"
#include "frmVNCPassword.h"
#include "frmVNCScreen.h"
#include "frmWakeOnLan.h"
#include "MessageBoxPrompt.h"

#include <QApplication>
#include <QHelpEvent>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>

using namespace menus;

// A session window's opener that only listens.
struct QuietOpener : vesk::remote::SessionOpener {
    // The struct holds no state and both notifications do nothing, so one instance can serve
    // several session windows. With a null opener window there is no window of the test's for them
    // to return to.
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &) override {}
    void AfterTelnet() override {}
};

// The window check is table driven: window_data() fills openers() with one function per window and
// makes a row of each name, and window() looks the name up and runs the function. The main window
// stays open for the whole run, so each row has to leave it shown and enabled for the next one.
class tst_WindowTexts : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // m_main is built on this fixture's inventory. Members are destroyed in reverse order of
    // declaration, so the fixture has to stay above the window to outlive it.
    std::unique_ptr<Fixture> m_f;
    std::unique_ptr<frmMain> m_main;

    using Opener = std::function<void(tst_WindowTexts &)>;
    // A test function gets just the row's name from its data function, so the openers themselves
    // travel through this static table, returned by reference for both sides to share. An unknown
    // name would yield an empty std::function, which throws when called; the row names are
    // therefore taken from the table's own keys.
    static QHash<QString, Opener> &openers()
    {
        static QHash<QString, Opener> all;
        return all;
    }

    // The result is a set so that a caller can subtract an earlier snapshot from a later one and
    // keep the windows opened in between. Menus, popups and tooltips are left out because they are
    // top-level widgets to Qt too and would otherwise count as windows of the console.
    static QSet<QWidget *> shownWindows()
    {
        QSet<QWidget *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !qobject_cast<QMenu *>(w) && w->windowType() != Qt::ToolTip
                && w->windowType() != Qt::Popup)
                out.insert(w);
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        commonInit();
        // The settings are given after commonInit() and before the fixture and the main window are
        // built, so that both are created with the paths in the temporary folder already in place.
        Settings.HostIP = QStringLiteral("127.0.0.1");
        Settings.ArchiveSetupFolder = m_dir.filePath(QStringLiteral("OrvaSetup"));
        Settings.DBFile = m_dir.filePath(QStringLiteral("Vesk.ovd"));
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        // Binding to port 0 lets the system pick a free port. The standard BOOTP and TFTP ports
        // lie below 1024 and normally need privileges, and another server on the machine might
        // hold them.
        frmBootp::BootpPort = 0;
        frmBootp::TftpPort = 0;
        m_f = std::make_unique<Fixture>(m_dir.path());
        m_main = std::make_unique<frmMain>(m_f->inv);
        m_main->SetupCommands();
        mTranslate::TranslateForm(m_main.get());
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get(), 30000));
        // The selection is made once, before the first row. Openers such as
        // frmCommand::PrepareCommand(mode) name no device themselves, so the two selected rows are
        // in place before they run.
        selectNode(*m_main, m_f->siteA);
        selectRows(*m_main, {m_f->wake, m_f->plain});
    }
    // The window goes first, while the fixture that it was built on still exists.
    void cleanupTestCase() { m_main.reset(); }

    // Each entry must bring up at least one new window, at once or from a timer, since window()
    // waits for one and fails without it. The lambdas run later, one per row, and not while the
    // table is filled.
    void window_data()
    {
        QTest::addColumn<QString>("name");
        auto &o = openers();
        // The main window is already on screen, so there is nothing to open; window() knows this
        // name and checks m_main itself.
        o["frmMain"] = [](tst_WindowTexts &) {};
        o["frmAbout"] = [](tst_WindowTexts &) { frmAbout::Show(); };
        o["frmSearch"] = [](tst_WindowTexts &) { frmSearch::InitBox(QString(), 1, 1, 1, 0, 0, 1); };
        o["frmHelp"] = [](tst_WindowTexts &t) { frmHelp::DispHelp(t.m_main.get()); };
        o["frmImportAutoConf"] = [](tst_WindowTexts &t) {
            auto *w = new frmImportAutoConf(t.m_f->inv);
            // A window created here with new has no owner in the test. With this attribute the
            // close() at the end of the row also frees it, which is why the other entries that
            // construct their window in the same way set it too.
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmPwd"] = [](tst_WindowTexts &) {
            auto *w = new frmPwd;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->Form_Load();
            w->show();
        };
        o["frmSplash"] = [](tst_WindowTexts &) { frmSplash::ShowSplash(QIcon(), [](bool, const QIcon &) {}, 600000); };
        o["frmTunings"] = [](tst_WindowTexts &) { frmTunings::ShowTunings(); };
        o["frmAddObject"] = [](tst_WindowTexts &) { frmAddObject::InitBox(QStringLiteral("Add an Object"), nullptr); };
        o["frmChangeName"] = [](tst_WindowTexts &) {
            auto *w = new frmChangeName;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->Prepare(QStringLiteral("192.168.001.011"), kWake, QStringLiteral("A-wake"));
            w->show();
        };
        // The mode is captured by value because the lambda runs long after this loop has ended.
        // Each mode gets a row of its own, such as "frmCommand 11".
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11})
            o[QStringLiteral("frmCommand %1").arg(mode)] = [mode](tst_WindowTexts &) { frmCommand::PrepareCommand(mode); };
        o["frmAddDevice"] = [](tst_WindowTexts &) {
            auto *w = new frmAddDevice;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmChgIP"] = [](tst_WindowTexts &) {
            auto *w = new frmChgIP;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmDeviceNoIP"] = [](tst_WindowTexts &) {
            auto *w = new frmDeviceNoIP;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmDispFile"] = [](tst_WindowTexts &) {
            auto *w = new frmDispFile;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmDiscover"] = [](tst_WindowTexts &) { frmDiscover::Show(); };
        o["frmRefresh"] = [](tst_WindowTexts &) { frmRefresh::Show(); };
        o["frmListDiscover"] = [](tst_WindowTexts &t) {
            // One made-up reply gives the list a row to show without any discovery on the network.
            frmListDiscover::FillResultList({{QStringLiteral("ORVA:02:5E:71:0B:00:05 FW:QJ1 FQDN:a.lab"),
                                              QStringLiteral("127.000.000.005")}},
                                            t.m_main.get());
        };
        // Both addresses belong to the loopback network, so no other machine is involved.
        o["frmPing"] = [](tst_WindowTexts &) { frmPing::GoPing(2, QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}); };
        o["frmForShipping"] = [](tst_WindowTexts &) { frmForShipping::Show(); };
        o["frmStatus"] = [](tst_WindowTexts &) { frmStatus::InitBox(); };
        o["frmStore one"] = [](tst_WindowTexts &) { frmStore::InitBox(true); };
        o["frmStore many"] = [](tst_WindowTexts &) { frmStore::InitBox(false); };
        o["frmTelnet"] = [](tst_WindowTexts &) { frmTelnet::TelnetBox(QStringLiteral("192.168.001.011"), kWake); };
        o["frmWOL"] = [](tst_WindowTexts &) { frmWOL::PrepareCommand(); };
        o["frmExport"] = [](tst_WindowTexts &t) {
            auto *w = new frmExport(t.m_f->inv, QString());
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmImportV1"] = [](tst_WindowTexts &t) {
            auto *w = new frmImportV1(t.m_f->inv, QString());
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmImportV2"] = [](tst_WindowTexts &t) {
            auto *w = new frmImportV2(t.m_f->inv, QString());
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmLanguage"] = [](tst_WindowTexts &) {
            auto *w = new frmLanguage;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmProgress"] = [](tst_WindowTexts &) { frmProgress::Instance()->show(); };
        o["frmBootp"] = [](tst_WindowTexts &) {
            auto *w = new frmBootp;
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmVNCPassword"] = [](tst_WindowTexts &t) {
            auto *w = new frmVNCPassword(t.m_main.get());
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmSpyPwd"] = [](tst_WindowTexts &t) {
            auto *w = new frmSpyPwd(t.m_main.get(), {});
            w->setAttribute(Qt::WA_DeleteOnClose);
            // There is no show() here: GetPWD() has to bring the window up, or window() would run
            // into its timeout.
            w->GetPWD(QStringLiteral("Password"));
        };
        // The session windows before they connect.
        static QuietOpener opener;
        // The opener is static, so the lambda can use it without a capture and it is still there
        // when the row runs, after window_data() has returned.
        o["frmVNCScreen"] = [](tst_WindowTexts &) {
            auto *w = new frmVNCScreen(&opener);
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        o["frmSpyScreen"] = [](tst_WindowTexts &) {
            auto *w = new frmSpyScreen(&opener);
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
        };
        // Auto-configuration: the window on each tab (the service state from
        // the stand-in service manager), and its two group dialogs.
        static vesk::test::SystemctlStandin systemctl;
        o["frmAutoConfig"] = [](tst_WindowTexts &) { frmAutoConfig::StartAutoConfig(Inventory::RootKey); };
        o["frmAutoConfig service"] = [](tst_WindowTexts &) {
            frmAutoConfig *w = frmAutoConfig::StartAutoConfig(Inventory::RootKey);
            // The window opens with its first tab in front. The second page has to be the current
            // one for its controls to be visible while the texts are checked.
            w->SSTabMode->setCurrentIndex(1);
        };
        static vesk::test::RecordingGroupHost groupHost;
        for (int type = 0; type <= 5; ++type)
            o[QStringLiteral("frmAddEditGroup %1").arg(type)] = [type](tst_WindowTexts &) {
                // The edit buffer is global, so a fresh group is put in first; otherwise a row
                // would start with what the previous type left there. This happens when the row
                // runs, not when it is registered, so each row sees its own type.
                mAutoConf::GroupEditBuffer = mAutoConf::AutoConfGroup{};
                mAutoConf::GroupEditBuffer.Type = type;
                (new frmAddEditGroup(groupHost))->AddEditGroup(-1, QStringLiteral("Adding a New Group"));
            };
        o["frmNewSN"] = [](tst_WindowTexts &) {
            (new frmNewSN(groupHost))->EnterParam(QStringLiteral("02:5E:71:00:00:2A"), QStringLiteral("QJ42-2.10"));
        };
        QStringList names = o.keys();
        // QHash gives its keys in no fixed order, so they are sorted to keep the rows in the same
        // order from run to run. The order is that of strings: "frmCommand 11" comes between
        // "frmCommand 1" and "frmCommand 2".
        names.sort();
        for (const QString &n : names)
            QTest::newRow(qPrintable(n)) << n;
    }
    // Opens one window by name, collects the faults of everything that appeared, puts the screen
    // back as it was and judges last. That order matters because a failing QVERIFY2 returns at
    // once and would leave the window open for the next row.
    void window()
    {
        QFETCH(QString, name);
        // In place before the opener runs, so that a question asked while the window opens meets
        // the script and not a real box waiting for a click.
        ScriptedPrompt prompt;
        // The snapshot has to be taken before the opener runs. If it holds the main window and the
        // set afterwards holds the main window and frmAbout, the difference is frmAbout alone.
        const QSet<QWidget *> before = shownWindows();
        openers().value(name)(*this);
        QCoreApplication::processEvents();
        // This default serves the frmMain row, whose opener shows nothing new: the difference
        // would stay empty and the wait below would time out.
        QSet<QWidget *> opened = {m_main.get()};
        if (name != QLatin1String("frmMain")) {
            // Some windows show from a timer, once they are in order.
            QTRY_VERIFY_WITH_TIMEOUT(!(shownWindows() - before).isEmpty(), 30000);
            // The difference is taken afresh after the wait, so if an opener brings up several
            // windows, those visible by now are checked together.
            opened = shownWindows() - before;
        }
        QStringList faults;
        for (QWidget *w : opened) {
            faults << vesk::test::clippedTexts(w) << vesk::test::mnemonicFaults(w) << vesk::test::richTextLabels(w);
            for (QMenuBar *bar : w->findChildren<QMenuBar *>())
                for (QAction *a : bar->actions())
                    if (a->menu()) {
                        // The signal is sent by hand so that a menu which prepares its entries
                        // just before showing does so here, without popping up and grabbing the
                        // input.
                        emit a->menu()->aboutToShow();
                        faults << vesk::test::menuMnemonicFaults(a->menu());
                    }
        }
        for (QWidget *w : opened)
            if (w != m_main.get()) {
                // A window may refuse to close, so hide() follows to keep it out of the next row's
                // snapshot. Using w after close() is fine even with WA_DeleteOnClose, because Qt
                // then deletes the widget later and not inside the call.
                w->close();
                w->hide();
            }
        QCoreApplication::processEvents();
        // Some windows disable the main window while they are open, as frmWOL does. It is enabled
        // again here whether or not the closed window did so, so the next row does not start with
        // a disabled one.
        m_main->setEnabled(true);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The boxes of the prompt service, as the console shows them: each of
    // their labels is plain, whatever the caller hands them.
    void promptBoxes_data()
    {
        QTest::addColumn<bool>("input");
        QTest::newRow("message box") << false;
        QTest::newRow("input box") << true;
    }
    // The real prompt service is used here, and its calls do not return until the box is closed.
    // The box is therefore inspected from a timer, which fires inside the box's own event loop and
    // then dismisses it.
    void promptBoxes()
    {
        QFETCH(bool, input);
        MessageBoxPrompt boxes;
        QStringList faults;
        // Without this flag the test would pass with an empty fault list if no box ever came up.
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            // Null until the box is up; the timer then simply tries again 10 ms later.
            QWidget *box = QApplication::activeModalWidget();
            if (!box)
                return;
            // Stopped before the box is dismissed, so one box is inspected once.
            poll.stop();
            seen = true;
            faults << vesk::test::richTextLabels(box);
            // Ends the box's event loop, which lets the blocked call below return. It relies on
            // both boxes being QDialogs.
            qobject_cast<QDialog *>(box)->reject();
        });
        // Has to start before the call that opens the box, since nothing after that call runs
        // while the box is up.
        poll.start();
        const QString text = QStringLiteral("Name of the device");
        if (input)
            boxes.input(m_main.get(), text, QString(), QStringLiteral("desk"));
        else
            boxes.message(m_main.get(), text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information, QString());
        QVERIFY(seen);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The tooltip Qt shows for a control, the one it shows next included
    // (Qt keeps one tip label and hands it each text).
    void tooltip()
    {
        QWidget *tree = m_main->findChild<QWidget *>(QStringLiteral("tvNet"));
        QVERIFY(tree);
        for (const QString &tip : {QStringLiteral("first"), QStringLiteral("second")}) {
            QToolTip::showText(tree->mapToGlobal(QPoint(5, 5)), tip, tree);
            // In the second round the first tip may still be showing, so this can succeed at once;
            // the comparison of the text below is what proves that the label has taken the new
            // tip.
            QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 30000);
            QWidget *label = nullptr;
            // QToolTip offers no access to its label, so it is picked out of the top-level widgets
            // by window type, visibility and class.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->windowType() == Qt::ToolTip && w->isVisible() && qobject_cast<QLabel *>(w))
                    label = w;
            QVERIFY(label);
            QCOMPARE(qobject_cast<QLabel *>(label)->text(), tip);
            const QStringList faults = vesk::test::richTextLabels(label);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        }
        // Leaves no tip on the screen after the test.
        QToolTip::hideText();
    }
};

// The width of a caption depends on the font resolution, so results about cut texts can be
// compared between machines just when that is fixed.
VESK_TEST_MAIN_96DPI(tst_WindowTexts)
#include "tst_windowtexts.moc"
