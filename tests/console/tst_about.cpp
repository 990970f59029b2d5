// The About box: texts, the web pages by language, OK giving the main window
// back, and the hidden switch of the factory-settings key.
#include "Inventory.h"
#include "ConsoleSetup.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "mRegistry.h"
#include "mTranslate.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

// The tests share one main window, the global Settings and the static addresses and hooks of
// frmAbout and frmMain. A test that changes more than cleanup resets must restore it itself.
class tst_About : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared before m_main, so it is destroyed after the window built from it.
    Inventory m_inv;
    std::unique_ptr<frmMain> m_main;
    // Addresses the box asked to open, in order of the clicks.
    QStringList m_opened;

private slots:
    void initTestCase()
    {
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
        m_inv.LoadDatabase(m_dir.filePath("none.ovd"), true);
        m_main = std::make_unique<frmMain>(m_inv);
        frmAbout::SiteAddress = "https://site.example/";
        frmAbout::SiteAddressFrench = "https://site.example/fr/";
        frmAbout::ProductAddress = "https://site.example/vesk";
        frmAbout::ProductAddressFrench = "https://site.example/fr/vesk";
        // Stands in for the desktop's opener, so clicks are recorded and no browser starts.
        frmMain::OpenDocument = [this](const QString &url) { m_opened << url; };
    }
    void cleanup()
    {
        // A test may end, or fail, with the box still open. Closing it through OK also enables the
        // main window again for the next test.
        if (frmAbout::instance())
            frmAbout::instance()->cmdOK_Click();
        // The closed box is deleted through a posted event. Running it here makes sure the old box
        // is gone before the next test shows one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        Settings.DHCPServer = 0;
        m_opened.clear();
    }

    void texts()
    {
        frmAbout::Show();
        frmAbout *w = frmAbout::instance();
        QVERIFY(!m_main->isEnabled());
        QCOMPARE(w->windowTitle(), QStringLiteral("About Vesk"));
        QVERIFY(w->lblProg->text().startsWith("Orva Remote Management\r\nVersion: "));
        // Accepts one or more blanks before the day, so a one-digit day padded with a second blank
        // also matches.
        QVERIFY(w->lblProg->text().contains(QRegularExpression("Version: \\d+\\.\\d+\\.\\d+ - \\w{3} +\\d+ \\d{4}\r\n\r\n")));
        QCOMPARE(w->lblVisit1->text(), QStringLiteral("Visit the Orva Web Site:"));
        QCOMPARE(w->lblUrl2->text(), QStringLiteral("Click here"));
        QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
    }

    void webPagesByLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("English") << "ENGLISH.LNG"
                                 << QStringList{"https://site.example/", "https://site.example/vesk"};
        QTest::newRow("French") << "FRANCAIS.LNG"
                                << QStringList{"https://site.example/fr/", "https://site.example/fr/vesk"};
        QTest::newRow("French, other case") << "Francais.lng"
                                            << QStringList{"https://site.example/fr/", "https://site.example/fr/vesk"};
    }
    void webPagesByLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, opened);
        // Set before Show, since the first link's text already depends on the language.
        Settings.LanguageFile = language;
        frmAbout::Show();
        frmAbout *w = frmAbout::instance();
        // The first label shows its address. The second just says Click here, so its address can
        // be checked only through what was opened.
        QCOMPARE(w->lblUrl1->text(), opened.first());
        QTest::mouseClick(w->lblUrl1, Qt::LeftButton);
        QTest::mouseClick(w->lblUrl2, Qt::LeftButton);
        QCOMPARE(m_opened, opened);
    }

    // A build without addresses of its own shows and opens the maker's
    // server; with no program to open an address, a box names it.
    void addressesWithoutBuildSettings()
    {
        // Copies of the addresses, which are static and would otherwise stay empty for the tests
        // that follow.
        const QStringList kept{frmAbout::SiteAddress, frmAbout::ProductAddress};
        frmAbout::SiteAddress.clear();
        frmAbout::ProductAddress.clear();
        const auto opener = frmMain::OpenDocument;
        frmMain::OpenDocument = {};
        // No browser or opener to be found on this desktop.
        const QByteArray path = qgetenv("PATH");
        // Points the program search at a folder without programs, so opening an address fails and
        // the message box path is taken.
        qputenv("PATH", QFile::encodeName(m_dir.path()));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        ScriptedPrompt prompt;
        frmAbout::Show();
        frmAbout *w = frmAbout::instance();
        const QString site = w->lblUrl1->text();
        QTest::mouseClick(w->lblUrl1, Qt::LeftButton);
        QTest::mouseClick(w->lblUrl2, Qt::LeftButton);
        const QString help = frmMain::HelpOnlineAddress(Settings.LanguageFile);
        m_main->OpenHelpOnline();
        // Everything is put back before the first comparison. QCOMPARE and QVERIFY return from the
        // function on failure, which would skip a restore placed after them.
        qputenv("PATH", path);
        frmMain::OpenDocument = opener;
        frmAbout::SiteAddress = kept[0];
        frmAbout::ProductAddress = kept[1];
        QCOMPARE(site, frmMain::ManualServer());
        QVERIFY(!site.isEmpty());
        // One message for each of the two clicks and one for the online help. With no product
        // address set, the second click falls back to the same server as the first, so both
        // messages end alike.
        QCOMPARE(prompt.messages().size(), 3);
        QVERIFY2(prompt.messages()[0].endsWith(site), qPrintable(prompt.messages()[0]));
        QVERIFY2(prompt.messages()[1].endsWith(site), qPrintable(prompt.messages()[1]));
        QVERIFY2(prompt.messages()[2].endsWith(help), qPrintable(prompt.messages()[2]));
    }

    // OK gives the main window back and binds the DHCP listener again.
    void okGivesBackTheMainWindow()
    {
        if (!QUdpSocket().bind(QHostAddress::LocalHost, 0))
            QSKIP("no loopback");
        Settings.DHCPServer = 1;
        // Port 0 lets the system choose a free port, so the test needs no rights to the fixed one
        // and cannot collide with a running service.
        frmMain::DHCPPort = 0;
        frmMain::DHCPBindAddress = QStringLiteral("127.0.0.1");
        frmAbout::Show();
        QPointer<frmAbout> w = frmAbout::instance();
        QVERIFY(!m_main->isEnabled());
        // The listener is unbound while the box is open, even though the setting is on.
        QCOMPARE(m_main->sckDHCP()->state(), QAbstractSocket::UnconnectedState);
        w->cmdOK->click();
        QVERIFY(m_main->isEnabled());
        QCOMPARE(m_main->sckDHCP()->state(), QAbstractSocket::BoundState);
        // Runs the pending deletion; the QPointer then turns null, which proves that OK really
        // disposes of the box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        // The socket is released before port and address go back to their usual values, so no
        // later test meets a bound listener.
        m_main->CloseDHCPListener();
        frmMain::DHCPPort = 67;
        frmMain::DHCPBindAddress.clear();
    }

    // The switch: the answer is written unless it is the current value.
    void shippingSwitch_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("answer"); // vesk::prompt::Answer
        QTest::addColumn<int>("stored"); // -1: nothing written
        using A = vesk::prompt::Answer;
        // Yes stands for 6 and No for 7 in the stored setting. A current value of 0 equals
        // neither, so both answers are written; Cancel writes nothing in the row that tries it.
        QTest::newRow("missing, No") << 0 << int(A::No) << 7;
        QTest::newRow("missing, Yes") << 0 << int(A::Yes) << 6;
        QTest::newRow("missing, Cancel") << 0 << int(A::Cancel) << -1;
        QTest::newRow("on, Yes") << 6 << int(A::Yes) << -1;
        QTest::newRow("on, No") << 6 << int(A::No) << 7;
        QTest::newRow("off, No") << 7 << int(A::No) << -1;
        QTest::newRow("off, Yes") << 7 << int(A::Yes) << 6;
    }
    void shippingSwitch()
    {
        QFETCH(int, current);
        QFETCH(int, answer);
        QFETCH(int, stored);
        // Removes what an earlier row stored. Otherwise ReadValue could find an old value in a row
        // that expects nothing written.
        QFile::remove(qEnvironmentVariable("VESK_SETTINGS"));
        Settings.EnabledShipping = current;
        ScriptedPrompt prompt;
        // Queued before the double click, because the prompt is answered while that click is being
        // handled.
        prompt.answers << vesk::prompt::Answer(answer);
        frmAbout::Show();
        QTest::mouseDClick(frmAbout::instance()->Picture1, Qt::LeftButton);
        QCOMPARE(prompt.shown.first().text, QStringLiteral("Click 'yes' to activate it, 'No' to de-activate it"));
        QCOMPARE(prompt.shown.first().title, QStringLiteral("'Prepare for shipping' option"));
        QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoCancel);
        QVariant v;
        const bool written = mRegistry::ReadValue("EnabledShipping", mRegistry::REG_DWORD, v);
        // With current 6 and answer No, stored is 7: the value must be found and a second message
        // follows. With current 6 and answer Yes, stored is -1: nothing may be found and the
        // question stays the only message.
        QCOMPARE(written, stored >= 0);
        if (stored >= 0) {
            QCOMPARE(v.toInt(), stored);
            QCOMPARE(Settings.EnabledShipping, stored);
            QCOMPARE(prompt.messages().last(), QStringLiteral("This modification will take effect after exiting Vesk"));
        } else {
            // The setting in memory must stay as it was too, not just the stored one.
            QCOMPARE(Settings.EnabledShipping, current);
            QCOMPARE(prompt.messages().size(), 1);
        }
    }
};

QTEST_MAIN(tst_About)
#include "tst_about.moc"
