// The viewer's start: its command line, its usage box, and the language
// choice under the viewer's title.
#include "CommandLine.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "ViewerStart.h"
#include "frmLanguage.h"
#include "viewer/frmTelnet.h"
#include "mRegistry.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace ovviewer;

// commandLine exercises ParseCommandLine alone, while usageBox and languageChoice go through
// StartViewer with a ScriptedPrompt that records the boxes. The settings file, the language folder
// variable and Options are shared by the whole process, so the order of the steps inside a test
// matters.
class tst_ViewerStart : public QObject {
    Q_OBJECT

    static void makeFile(const QString &path, qint64 size)
    {
        // The content is only semicolons, size of them. A failed check in this helper marks the
        // test as failed but returns only from the helper; the caller runs on.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(QByteArray(size, ';')), size);
    }

private slots:
    // StartViewer passes no title with its usage box, so the title that usageBox expects comes
    // from here.
    void initTestCase() { vesk::prompt::setProgramTitle(QStringLiteral("OvViewer")); }
    void init()
    {
        // Runs before every test function and every data row, so a language stored by one cannot
        // decide the start of another. Removing a file that is not there just returns false, which
        // is ignored.
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        QDir().mkpath(QFileInfo(settings).path());
        QFile::remove(settings);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        // Holds the number of a SessionKind: 0 telnet, 2 remote control (the default), 3 VNC. Rows
        // with goesOn false fill the remaining columns only because a row must be complete; they
        // are not compared.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("autoMode");

        QTest::newRow("no arguments") << QStringList{} << true << "" << "" << 2 << false;
        QTest::newRow("every option") << QStringList{"-h", "term-1", "-p", "4100", "-a"} << true << "term-1" << "4100"
                                      << 2 << true;
        QTest::newRow("-t") << QStringList{"-t"} << true << "" << "" << 0 << false;
        QTest::newRow("-v") << QStringList{"-v"} << true << "" << "" << 3 << false;
        QTest::newRow("-t then -v") << QStringList{"-t", "-v"} << true << "" << "" << 3 << false;
        QTest::newRow("-v then -t") << QStringList{"-v", "-t"} << true << "" << "" << 0 << false;
        QTest::newRow("empty words skipped") << QStringList{"-a", "", "-v"} << true << "" << "" << 3 << true;
        // After -h the index moves onto "-x" and takes it unread, then -p does the same with "-5";
        // neither value is tested as an option.
        QTest::newRow("value beginning with a minus") << QStringList{"-h", "-x", "-p", "-5"} << true << "-x" << "-5"
                                                      << 2 << false;
        // The host becomes "-p", which leaves "4098" to be read as an option of its own, and that
        // is an unknown word.
        QTest::newRow("-h takes -p as its value") << QStringList{"-h", "-p", "4098"} << false << "" << "" << 2 << false;
        QTest::newRow("-h alone") << QStringList{"-h"} << false << "" << "" << 2 << false;
        // The earlier -t is accepted, yet the missing value still fails the whole line.
        QTest::newRow("-p at the end") << QStringList{"-t", "-p"} << false << "" << "" << 2 << false;
        QTest::newRow("capitals") << QStringList{"-T"} << false << "" << "" << 2 << false;
        // Words are compared whole, so this is not taken as -h with something attached; it ends in
        // the branch for unknown words.
        QTest::newRow("-help") << QStringList{"-help"} << false << "" << "" << 2 << false;
        QTest::newRow("unknown word") << QStringList{"-a", "host"} << false << "" << "" << 2 << false;
    }
    void commandLine()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, goesOn);
        // Values of an earlier parse never leak into the next one.
        Options = CommandLine{QStringLiteral("old"), QStringLiteral("1"), 0, true};
        QCOMPARE(ParseCommandLine(words), goesOn);
        // A refused line leaves Options partly filled: "-a host" has already set AutoMode when
        // "host" fails. The fields therefore count only after a true result.
        if (!goesOn)
            return;
        QTEST(Options.CommandLineHost, "host");
        QTEST(Options.CommandLinePort, "port");
        // The field is a short and the column an int; QTEST needs the same type on both sides.
        QTEST(int(Options.CommandLineSessionKind), "kind");
        QTEST(Options.AutoMode, "autoMode");
    }

    // A bad command line shows the usage box and ends before any window.
    void usageBox()
    {
        ScriptedPrompt prompt;
        frmLanguage language;
        QVERIFY(!StartViewer({QStringLiteral("-x")}, QStringLiteral("OvViewer"), language));
        // StartViewer returns before it connects handOver or calls Form_Load, so the language
        // window is never shown.
        QVERIFY(!language.isVisible());
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("OvViewer"));
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Information);
        // Compared to the last character, including the CR LF that also follows the final line.
        QCOMPARE(prompt.shown[0].text,
                 QStringLiteral("Usage: OvViewer [-h hostname] [-p port] [-t] [-v] [-a]\r\n"
                                "\r\n"
                                "Option:\r\n"
                                "  -h hostname: IP address or DNS name of the Orva terminal\r\n"
                                "  -p port: TCP port of the remote control service\r\n"
                                "  -t: use telnet protocol\r\n"
                                "  -v: use VNC protocol\r\n"
                                "  -a: take automatically remote control\r\n"
                                "  -help: this help\r\n"));
    }

    // The language window under the viewer's name; the stored name is the
    // file's own, so the next start finds it.
    void languageChoice()
    {
        QTemporaryDir dir;
        // The name has two dots, so the comparison below would notice a stored name cut at the
        // first one.
        makeFile(dir.filePath(QStringLiteral("EN.US.LNG")), 10);
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        ScriptedPrompt prompt;
        {
            // First start: no language is stored, so the window stays open for a choice. The click
            // on cmdGo stores the name and leads through handOver to OpenConnectionWindow.
            frmLanguage language;
            QVERIFY(StartViewer({}, QStringLiteral("OvViewer"), language));
            QVERIFY(language.isVisible());
            QCOMPARE(language.windowTitle(), QStringLiteral("OvViewer Language Selection"));
            language.cmdGo->click();
            QVariant stored;
            QVERIFY(mRegistry::ReadValue(QStringLiteral("LanguageFile"), mRegistry::REG_SZ, stored));
            QCOMPARE(stored.toString(), QStringLiteral("EN.US.LNG"));
            // The connection window took over.
            QVERIFY(frmTelnet::instance() && frmTelnet::instance()->isVisible());
            // Removed so that the second start has to open a connection window of its own.
            delete frmTelnet::instance();
        }
        {
            // Second start: the stored name is found, and the connection window opens without the
            // language window being shown. A new frmLanguage is needed because StartViewer
            // connects handOver on every call; reusing the first would open two connection
            // windows.
            frmLanguage language;
            QVERIFY(StartViewer({}, QStringLiteral("OvViewer"), language));
            QVERIFY(!language.isVisible());
            QVERIFY(frmTelnet::instance());
            delete frmTelnet::instance();
        }
        QVERIFY(prompt.shown.isEmpty());

        QTemporaryDir empty;
        qputenv("VESK_LANG_DIR", empty.path().toLocal8Bit());
        // The stored name goes as well, so this start has neither a choice nor a file to choose
        // from, and Form_Load reports Ended.
        QFile::remove(qEnvironmentVariable("VESK_SETTINGS"));
        frmLanguage language;
        QVERIFY(!StartViewer({}, QStringLiteral("OvViewer"), language));
        QCOMPARE(prompt.messages(),
                 QStringList{QStringLiteral("Language files are missing in %1\r\nOvViewer ended").arg(empty.path())});
    }
};

QTEST_MAIN(tst_ViewerStart)
#include "tst_viewerstart.moc"
