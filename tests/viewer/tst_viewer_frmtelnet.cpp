// The viewer's connection window: its settings, host history, buttons, the
// one address rule, the restriction to the inventory's devices (text
// database and SQL tables), the device picker and the ends of automatic mode.
#include "Mnemonics.h"
#include "CommandLine.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SqlBackend.h"
#include "ViewerDeviceList.h"
#include "frmDBList.h"
#include "viewer/frmTelnet.h"
#include "frmTuningsPasswd.h"
#include "mRegistry.h"
#include "mSQL.h"
#include "HangGuard.h"
#include "HungMount.h"
#include "MemberLease.h"
#include "WaitHold.h"
#include "Pump.h"
#include "Inventory.h"
#include "SharedFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ovviewer;

namespace {
// An invalid QVariant means that the name is not stored, which lets the tests tell "not written"
// from a value that is empty.
QVariant stored(const QString &name)
{
    QVariant v;
    return mRegistry::ReadValue(name, mRegistry::REG_SZ, v) ? v : QVariant();
}
// The type of the value picks the registry type: an int goes in as REG_DWORD, everything else as
// REG_SZ. A flag is therefore passed as int(flag), since a bool would be stored as text.
void store(const QString &name, const QVariant &value)
{
    QVERIFY(mRegistry::WriteValue(value.typeId() == QMetaType::Int ? mRegistry::REG_DWORD : mRegistry::REG_SZ, name,
                                  value));
}
// The list's load as a start-up or a window makes it: inside a wait scope.
bool load(const QString &path)
{
    vesk::WaitScope scope{vesk::WaitScope::Process{}};
    return LoadDeviceList(nullptr, path);
}

// A text database: the root, one folder, then the given device lines.
QString writeDatabase(const QTemporaryDir &dir, const QStringList &devices, const QString &header = {})
{
    // A null header, the default, stands for the right one; a test that wants a wrong header
    // passes its text. The same file name is used and truncated each time, so a second call with
    // the same folder replaces the first database.
    QStringList lines = {header.isNull() ? QStringLiteral("ORVA DATABASE V2.0") : header,
                         QStringLiteral(";Root;Orva Network;;;;;;;;"), QStringLiteral("Root;N1;Hall;;;;;;;;")};
    lines += devices;
    const QString path = dir.filePath(QStringLiteral("inv.ovd"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    return path;
}
// An SQL server that takes every connection and never says a word.
class SilentServer {
public:
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, the constructor returns with port() still 0 and no thread, which is
    // what the test checks.
    SilentServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_listener, POLLIN, 0};
                // The wait is cut into 50 ms pieces so that the thread notices m_stop without
                // needing a connection to wake it.
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                // The connection is kept open, unread and unanswered. Closing it would give the
                // client an error at once instead of the silence that is wanted.
                const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    m_peers.push_back(peer);
                    ++m_accepted;
                }
            }
        });
    }
    ~SilentServer()
    {
        // The thread is stopped and joined before the sockets are closed: m_peers has no lock, so
        // it may be read here only once the thread no longer adds to it.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int peer : m_peers)
            ::close(peer);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_peers;
    std::atomic<bool> m_stop{false};
    // Atomic because the thread counts while the test's pump reads it through accepted().
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// Makes a record of exactly eleven fields, so one more ";x" makes it too long. The number also
// sets the last two bytes of the MAC: n = 300 is 0x012C and gives L300, dev300 and
// 02:5E:71:00:01:2c. The address goes in as given, not padded.
QString device(int n, const QString &ip, const QString &name = {})
{
    return QStringLiteral("N1;L%1;%2;02:5E:71:00:%3:%4;%5;;;;;;").arg(n).arg(name.isEmpty() ? QStringLiteral("dev%1").arg(n) : name)
        .arg((n >> 8) & 0xFF, 2, 16, QLatin1Char('0')).arg(n & 0xFF, 2, 16, QLatin1Char('0')).arg(ip);
}
}

class tst_ViewerFrmTelnet : public QObject {
    Q_OBJECT
    QStringList m_pinged;
    int m_pingStatus = 1; // no session opens unless a test asks
    // Shared by the tests of the class, which write their databases over each other's inv.ovd.
    QTemporaryDir m_dir;

    // For tests in which the window closes and so deletes itself. Those that own it through a
    // unique_ptr make it directly, without the attribute, or it could be deleted twice.
    frmTelnet *window()
    {
        auto *w = new frmTelnet;
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    }

private slots:
    void initTestCase()
    {
        // No test sends a real ping: the host is noted and the status the test has set is
        // returned. What m_pinged holds is thus the exact text that a connection would use.
        frmTelnet::PingDevice = [this](const QString &host, const vesk::CancelFn &) {
            m_pinged << host;
            return m_pingStatus;
        };
    }
    void init()
    {
        // Runs before every test and every data row. The settings file is removed, so no value
        // stored by an earlier row is found, and the globals Settings, Options and
        // ViewerDeviceList are put back because they outlive a test.
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        QDir().mkpath(QFileInfo(settings).path());
        QFile::remove(settings);
        store(QStringLiteral("LanguageFile"), QStringLiteral("ENGLISH.LNG"));
        Settings = SettingsRecord{};
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        Options = CommandLine{};
        ViewerDeviceList.clear();
        m_pinged.clear();
        m_pingStatus = 1;
    }
    void cleanup()
    {
        // Takes away a window that a failed check left behind; deleting a null pointer does
        // nothing.
        delete frmTelnet::instance();
    }

    // Missing values take their defaults; the session values are written
    // back, the inventory's are only read.
    void settingsAtLoad()
    {
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        QCOMPARE(w->txtPort->text(), QStringLiteral("4098"));
        QVERIFY(w->optSetup[2]->isChecked());
        // These names were absent before the window was made, since init removes the file, so
        // their presence shows that loading wrote the defaults.
        for (const char *name : {"RemoteControlPort", "VNCControlPort", "VNCExitModifier", "VNCExitKey",
                                 "RemoteControlEncrypt", "RemoteControlTimer", "TelnetFont", "OvViewerUseDB"})
            QVERIFY2(stored(QString::fromLatin1(name)).isValid(), name);
        QCOMPARE(stored(QStringLiteral("RemoteControlEncrypt")).toInt(), 1);
        QCOMPARE(stored(QStringLiteral("TelnetFont")).toInt(), 1);
        for (const char *name : {"DBType", "SQLServer", "SQLUsername", "SQLPassword", "SQLDatabaseName", "DBFile",
                                 "OvViewerList"})
            QVERIFY2(!stored(QString::fromLatin1(name)).isValid(), name);
        QCOMPARE(w->windowTitle(), QStringLiteral("ORVA: Remote Access - V2.0.0"));
        QCOMPARE(vesk::ui::WithoutMnemonic(w->optSetup[2]->text()), QStringLiteral("Text-only Remote Control "));
        QCOMPARE(vesk::ui::WithoutMnemonic(w->optSetup[0]->text()), QStringLiteral("Set-Up via telnet "));
        // The window has not been shown, so isVisible would be false for all its widgets.
        // isVisibleTo asks whether the box would show along with the window.
        QVERIFY(!w->chkTrueColor->isVisibleTo(w.get()));
        QCOMPARE(w->cbxIP->currentText(), QString());
        // With no stored history and no -h the host is empty, and both buttons wait for one.
        QVERIFY(!w->cmdConnect->isEnabled());
        QVERIFY(!w->cmdPing->isEnabled());

        // Stored values are used; the options set the port of their kind.
        store(QStringLiteral("RemoteControlPort"), 4100);
        store(QStringLiteral("VNCControlPort"), 5901);
        // Stored values are read when a window is made, so a second window is needed to see the
        // new ports.
        w.reset(new frmTelnet);
        QCOMPARE(w->txtPort->text(), QStringLiteral("4100"));
        // Each kind has its own port: 2 has shown the stored 4100, 3 brings the stored 5901, and 0
        // brings 4096. The true colour box shows with kind 3 and is hidden with 0 and 2.
        w->optSetup[3]->click();
        QCOMPARE(w->txtPort->text(), QStringLiteral("5901"));
        QVERIFY(w->chkTrueColor->isVisibleTo(w.get()));
        w->optSetup[0]->click();
        QCOMPARE(w->txtPort->text(), QStringLiteral("4096"));
        QVERIFY(!w->chkTrueColor->isVisibleTo(w.get()));
    }

    // A settings file the user may not write: the window works with the
    // values it has and says so once, not again for the history at close.
    void settingsNotWritable()
    {
        QTemporaryDir dir;
        // A plain file stands where the settings' folder should be, so nobody can create Vesk.conf
        // below it. Taking away write permission would not do, as it does not stop root.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray settings = qgetenv("VESK_SETTINGS");
        qputenv("VESK_SETTINGS", dir.filePath(QStringLiteral("blocker/Vesk.conf")).toLocal8Bit());
        ScriptedPrompt prompt;
        // A successful ping puts the host into the history, which gives the window something to
        // save at close.
        m_pingStatus = 0;
        frmTelnet *w = window();
        QCOMPARE(w->txtPort->text(), QStringLiteral("4098"));
        w->cbxIP->setEditText(QStringLiteral("10.0.0.1"));
        w->cmdPing->click();
        w->close();
        // Put back before the checks: a failed check returns at once, and the tests after it would
        // then run with the unusable path.
        qputenv("VESK_SETTINGS", settings);
        // The failed write at load gives the first box and the ping the second. The history's
        // write at close fails too, but without a third box.
        QCOMPARE(prompt.messages().size(), 2);
        QVERIFY(prompt.messages()[0].startsWith(QStringLiteral("Error Creating Registry Key Entry")));
        QCOMPARE(prompt.messages()[1], QStringLiteral("Ping successful"));
    }

    void commandLineValues_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("host");
        // Without -h the host shown is the first of the stored history, h1. Without -p the port is
        // the default of the kind: 5900 for VNC (3), 4098 for kind 2.
        QTest::newRow("-p with -t") << QStringList{"-t", "-p", "4200"} << 0 << "4200" << "h1";
        QTest::newRow("-v") << QStringList{"-v"} << 3 << "5900" << "h1";
        QTest::newRow("-h over the history") << QStringList{"-h", "10.0.0.9"} << 2 << "4098" << "10.0.0.9";
    }
    void commandLineValues()
    {
        QFETCH(QStringList, words);
        store(QStringLiteral("OvViewerList"), QStringLiteral("h1 h2 "));
        QVERIFY(ParseCommandLine(words));
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        // QTEST compares the value with the current row's column of that name.
        QTEST(w->SelectedKind(), "kind");
        QTEST(w->txtPort->text(), "port");
        QTEST(w->cbxIP->currentText(), "host");
        // A host from the command line is shown but is not in the history at this point; hosts get
        // there by a successful ping.
        QCOMPARE(w->HostHistory(), (QStringList{"h1", "h2"}));
        QVERIFY(w->cmdConnect->isEnabled());
    }

    // A name that does not resolve is named so; a silent host is not alive.
    void pingTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown name") << 11024 << "no-such-term: can not resolve hostname";
        QTest::newRow("no answer") << 11010 << "Device not alive";
    }
    void pingTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        ScriptedPrompt prompt;
        m_pingStatus = status;
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->cbxIP->setEditText(QStringLiteral("no-such-term"));
        w->cmdPing->click();
        w->cmdConnect->click();
        // The text is expected twice because Ping and Connect were both clicked: they report the
        // same failure in the same words.
        QCOMPARE(prompt.messages(), (QStringList{text, text}));
    }

    void buttons()
    {
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->cbxIP->setEditText(QStringLiteral("10.0.0.1"));
        QVERIFY(w->cmdConnect->isEnabled() && w->cmdPing->isEnabled());
        // A port of 0 stops Connect but not Ping, which needs a host and no port.
        w->txtPort->setText(QStringLiteral("0"));
        QVERIFY(!w->cmdConnect->isEnabled());
        QVERIFY(w->cmdPing->isEnabled());
        w->cbxIP->setEditText(QString());
        QVERIFY(!w->cmdConnect->isEnabled() && !w->cmdPing->isEnabled());
        // The last change decides.
        w->txtPort->setText(QStringLiteral("4100"));
        QVERIFY(w->cmdConnect->isEnabled());
    }

    void hostHistory_data()
    {
        QTest::addColumn<QString>("storedList");
        QTest::addColumn<QStringList>("hosts"); // pinged with success, in order
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("saved"); // "<none>": not written

        // Ten hosts, h1 to h10. With "new" in front, the first nine of them stay and h10 falls
        // out, so the length stays ten.
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten << QStringLiteral("h%1").arg(i);
        QTest::newRow("eleventh host drops the oldest")
            << ten.join(' ') << QStringList{"new"} << (QStringList{"new"} + ten.mid(0, 9))
            << (QStringList{"new"} + ten.mid(0, 9)).join(' ') + ' ';
        // The stored list is longer than ten and its names are two blanks apart. All twelve are
        // taken; pinging "a" puts it first and drops just h12, so twelve remain instead of a cut
        // to ten. The list is saved with one blank after each name.
        QStringList twelve = ten + QStringList{"h11", "h12"};
        QTest::newRow("longer stored list loses one at a time")
            << twelve.join("  ") << QStringList{"a"} << (QStringList{"a"} + twelve.mid(0, 11))
            << (QStringList{"a"} + twelve.mid(0, 11)).join(' ') + ' ';
        // The order does not change here, yet the list counts as changed and is saved.
        QTest::newRow("first host again is written again") << "x y z" << QStringList{"x"} << QStringList{"x", "y", "z"}
                                                            << "x y z ";
        QTest::newRow("a later host moves to the top") << "x y z" << QStringList{"z"} << QStringList{"z", "x", "y"}
                                                       << "z x y ";
        // No host is pinged, so the close must leave the stored value alone.
        QTest::newRow("no change, nothing written") << "x y" << QStringList{} << QStringList{"x", "y"} << "<none>";
        QTest::newRow("empty history") << "" << QStringList{"10.1.1.1"} << QStringList{"10.1.1.1"} << "10.1.1.1 ";
    }
    void hostHistory()
    {
        QFETCH(QString, storedList);
        QFETCH(QStringList, hosts);
        QFETCH(QStringList, history);
        QFETCH(QString, saved);
        if (!storedList.isEmpty())
            store(QStringLiteral("OvViewerList"), storedList);
        m_pingStatus = 0;
        ScriptedPrompt prompt;
        frmTelnet *w = window();
        // The list is read in whole when the window is made, even where it is longer than ten.
        QCOMPARE(w->HostHistory().size(), qsizetype(storedList.split(' ', Qt::SkipEmptyParts).size()));
        for (const QString &h : hosts) {
            w->cbxIP->setEditText(h);
            w->cmdPing->click();
        }
        QCOMPARE(w->HostHistory(), history);
        // The history's first host is also the one shown. In the row without pings that is x,
        // taken from the stored list.
        QCOMPARE(w->cbxIP->currentText(), history.first());
        // The stored value is replaced by a marker behind the window's back. Whatever is found
        // after the exit then tells a write from no write, even where the saved hosts would be the
        // same as before.
        if (!storedList.isEmpty())
            store(QStringLiteral("OvViewerList"), QStringLiteral("<untouched>"));
        w->cmdExit->click();
        const QVariant after = stored(QStringLiteral("OvViewerList"));
        if (saved == "<none>")
            QVERIFY(!after.isValid() || after.toString() == QStringLiteral("<untouched>"));
        else
            QCOMPARE(after.toString(), saved);
        QCOMPARE(prompt.messages(), QStringList(hosts.size(), QStringLiteral("Ping successful")));
    }

    // One rule for every step: the host that is checked, pinged and
    // connected is the plain address or the name; anything else is refused.
    void addresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("used"); // "": refused
        QTest::newRow("plain") << "192.168.1.10" << "192.168.1.10";
        // The zeros that pad a number to three digits are dropped before the address is used.
        QTest::newRow("padded") << "192.168.001.010" << "192.168.1.10";
        // Read as decimal: 010 is ten, not the eight that C's octal reading would make of it.
        QTest::newRow("octal-looking") << "010.001.002.009" << "10.1.2.9";
        // The classic inet_aton would take 10.1.2 as 10.1.0.2. Here an address needs all four
        // numbers.
        QTest::newRow("short form") << "10.1.2" << "";
        QTest::newRow("five numbers") << "1.2.3.4.5" << "";
        QTest::newRow("above 255") << "1.2.3.256" << "";
        QTest::newRow("empty") << "" << "";
        // The whole text is refused; it is not cut at the blank and used up to there.
        QTest::newRow("blank inside") << "10.0.0.1 -x" << "";
        QTest::newRow("name") << "term-12" << "term-12";
        QTest::newRow("dotted name") << "term12.example.lan" << "term12.example.lan";
    }
    void addresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, used);
        ScriptedPrompt prompt;
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->cbxIP->setEditText(typed);
        w->txtPort->setText(QStringLiteral("4098"));
        // Called directly and not through the button, which is disabled for the empty row and
        // would ignore a click.
        w->cmdConnect_Click();
        if (used.isEmpty()) {
            QVERIFY(m_pinged.isEmpty());
            // Nothing was pinged and the refusal quotes the text as typed, not a corrected form of
            // it.
            QCOMPARE(prompt.messages(), QStringList{QStringLiteral("%1 is not an IP address (four numbers 0-255) or a host name").arg(typed)});
            QCOMPARE(prompt.shown[0].title, vesk::prompt::programTitle());
        } else {
            // The ping gets the plain form. Its status is 1, set in init, so the attempt ends with
            // "Device not alive" and no session opens.
            QCOMPARE(m_pinged, QStringList{used});
            QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Device not alive")});
        }
        // The window must be usable again after both outcomes.
        QVERIFY(w->isEnabled());
    }

    void textDatabase_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("box"); // %1 = the path

        QTest::newRow("root and folders only") << QString() << QStringList{} << QStringList{} << "";
        // The numbers of an address are padded to three digits on load, whichever way they are
        // written in the file; a name is kept as it is.
        QTest::newRow("devices, padded on load")
            << QString() << QStringList{device(1, "192.168.1.10"), device(2, "010.000.000.002"), device(3, "term-3")}
            << QStringList{"192.168.001.010", "010.000.000.002", "term-3"} << "";
        // A record without an address, a line starting with "#", one starting with a blank and an
        // empty line are passed over with no box. Only device 2 is listed, and they do not stop
        // the reading.
        QTest::newRow("device without address, comments, blank-led lines")
            << QString() << QStringList{device(1, ""), "# N1;L9;x;02:5E:71:00:00:09;10.0.0.9", " " + device(8, "10.0.0.8"),
                                        "", device(2, "10.0.0.2")}
            << QStringList{"010.000.000.002"} << "";
        // The header must match to the last character. One blank too many refuses the file, and
        // not a single device is taken from it.
        QTest::newRow("header with a blank") << "ORVA DATABASE V2.0 " << QStringList{device(1, "10.0.0.1")}
                                             << QStringList{} << "bad header";
        // device() makes eleven fields, so ";x" adds the twelfth. Reading stops at that record
        // with a box: device 1, read before it, stays in the list, and device 3 is not reached.
        QTest::newRow("twelfth field") << QString() << QStringList{device(1, "10.0.0.1"), device(2, "10.0.0.2") + ";x",
                                                                   device(3, "10.0.0.3")}
                                       << QStringList{"010.000.000.001"} << "Read error on %1";
    }
    void textDatabase()
    {
        QFETCH(QString, header);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, addresses);
        QFETCH(QString, box);
        const QString path = writeDatabase(m_dir, lines, header);
        ScriptedPrompt prompt;
        load(path);
        QStringList got;
        for (const auto &e : ViewerDeviceList)
            got << e.Address;
        QCOMPARE(got, addresses);
        QCOMPARE(prompt.messages(), box.isEmpty() ? QStringList{} : QStringList{box.arg(path)});
    }

    void textDatabaseLimits()
    {
        ScriptedPrompt prompt;
        const QString empty = m_dir.filePath(QStringLiteral("empty.ovd"));
        QFile(empty).open(QIODevice::WriteOnly | QIODevice::Truncate);
        load(empty);
        QCOMPARE(ViewerDeviceCount(), 0);
        load(m_dir.filePath(QStringLiteral("missing.ovd")));
        // A FIFO at the database's name (the group's folder) is refused, not waited on.
        const QString fifo = m_dir.filePath(QStringLiteral("fifo.ovd"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0660) == 0);
        {
            // Opening a FIFO for reading normally blocks until somebody opens it for writing,
            // which nobody does here. The guard is there for a load that does not come back.
            const vesk::test::HangGuard guard("the viewer's load of a FIFO");
            load(fifo);
        }
        // A large file is read a piece at a time, as the console reads it,
        // and refused where the console refuses it: no line of it is a record.
        const QString huge = m_dir.filePath(QStringLiteral("huge.ovd"));
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(Inventory::DatabaseHeader.toLatin1() + "\r\n") > 0);
            // resize sets the length without writing the content, so the test need not produce
            // that much data. The header is right and the file is one byte longer than
            // MaxReadBytes.
            QVERIFY(f.resize(vesk::sharedfile::MaxReadBytes + 1));
        }
        load(huge);
        QCOMPARE(ViewerDeviceCount(), 0);
        // A file not taken is named with why on a line of its own.
        const QString missing = m_dir.filePath(QStringLiteral("missing.ovd"));
        const QStringList got = prompt.messages();
        // One box for each of the four loads, in their order: empty, missing, FIFO, huge.
        QCOMPARE(got.size(), 4);
        QCOMPARE(got[0], "Open error on " + empty + "\n" + empty + ": the file is empty");
        // For these two the check covers the first line and the path that opens the second; the
        // wording of the reason is left open.
        for (int i : {1, 2}) {
            const QString path = i == 1 ? missing : fifo;
            QCOMPARE(got[i].section(QLatin1Char('\n'), 0, 0), "Open error on " + path);
            QVERIFY2(got[i].section(QLatin1Char('\n'), 1).startsWith(path + QStringLiteral(": ")), qPrintable(got[i]));
        }
        // The file that is too long gets the plain "Read error", with no second line.
        QCOMPARE(got[3], "Read error on " + huge);
        prompt.clear();

        QStringList many;
        for (int i = 1; i <= MaxViewerDevices + 1; ++i)
            many << device(i, QStringLiteral("10.%1.%2.1").arg(i >> 8).arg(i & 0xFF));
        const QString path = writeDatabase(m_dir, many);
        load(path);
        // The console's table ends there too: its last slot is below it.
        QCOMPARE(ViewerDeviceCount(), Inventory::DeviceTableSize - 1);
        QCOMPARE(prompt.messages(), QStringList{"Read error on " + path});
    }

    // With the restriction on, a host is a device's address in either form;
    // the list is loaded at the first Connect.
    void restrictionTextDatabase_data()
    {
        QTest::addColumn<bool>("useDB");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("allowed");
        const QStringList devs = {device(1, "192.168.001.010"), device(2, "10.0.0.7"), device(3, "term-3")};
        QTest::newRow("off: anything") << false << QStringList{} << "10.9.9.9" << true;
        QTest::newRow("stored padded, typed plain") << true << devs << "192.168.1.10" << true;
        QTest::newRow("stored plain, typed padded") << true << devs << "010.000.000.007" << true;
        QTest::newRow("name stored as the address") << true << devs << "term-3" << true;
        // The comparison is with the address field alone: dev1 is the name of a listed device and
        // is refused all the same.
        QTest::newRow("device name is no address") << true << devs << "dev1" << false;
        QTest::newRow("not in the database") << true << devs << "192.168.1.11" << false;
        // A database without devices refuses every host; it does not switch the restriction off.
        QTest::newRow("empty database") << true << QStringList{} << "192.168.1.10" << false;
    }
    void restrictionTextDatabase()
    {
        QFETCH(bool, useDB);
        QFETCH(QStringList, devices);
        QFETCH(QString, typed);
        QFETCH(bool, allowed);
        store(QStringLiteral("OvViewerUseDB"), int(useDB));
        store(QStringLiteral("DBFile"), writeDatabase(m_dir, devices));
        ScriptedPrompt prompt;
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        // Making the window loads no devices. The list is filled by the Connect below.
        QCOMPARE(ViewerDeviceCount(), 0);
        w->cbxIP->setEditText(typed);
        w->cmdConnect_Click();
        // An allowed host is pinged once, a refused one not at all: true converts to 1 and false
        // to 0.
        QCOMPARE(m_pinged.size(), qsizetype(allowed));
        QCOMPARE(prompt.messages(), QStringList{allowed ? QStringLiteral("Device not alive")
                                                        : QStringLiteral("This host is not a device of the database: connection refused")});
        // Without the restriction the database is not even read, so the list stays empty.
        QCOMPARE(ViewerDeviceCount(), useDB ? int(devices.size()) : 0);
    }

    void restrictionSql_data() { sqltest::addBackendRows(); }
    void restrictionSql()
    {
        QFETCH(QString, backend);
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        ScriptedPrompt prompt;
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        QVERIFY(mSQL::SQLAddFolder(QStringLiteral("Root"), QStringLiteral("N1"), QStringLiteral("Hall")));
        // The address is stored padded and typed plain below, so the match has to hold across the
        // two forms for SQL as well.
        QVERIFY(mSQL::SQLAddDevice(QStringLiteral("N1"), QStringLiteral("L1"), QStringLiteral("one"),
                                   QStringLiteral("192.168.001.010"), QStringLiteral("02:5E:71:00:00:01"), {}, {}));
        QVERIFY(mSQL::SQLAddDevice(QStringLiteral("N1"), QStringLiteral("L2"), QStringLiteral("no address"), {},
                                   QStringLiteral("02:5E:71:00:00:02"), {}, {}));
        // The test's own connection is closed first, so that the window has to open the database
        // from the stored settings.
        mSQL::CloseDatabase();
        store(QStringLiteral("OvViewerUseDB"), 1);
        store(QStringLiteral("DBType"), 1);
        store(QStringLiteral("SQLServer"), t.server);
        store(QStringLiteral("SQLUsername"), t.login);
        // Starts as true because a backend without a password skips the encoding, and the check
        // below must pass for it too.
        bool ok = true;
        if (!t.password.isEmpty())
            store(QStringLiteral("SQLPassword"), frmTuningsPasswd::EncodeSQLPasswd(t.password, &ok));
        QVERIFY(ok);
        store(QStringLiteral("SQLDatabaseName"), t.database);
        prompt.clear();

        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->cbxIP->setEditText(QStringLiteral("192.168.1.10"));
        w->cmdConnect_Click();
        // The ping shows that the host was found in the tables; the second device, which has no
        // address, did not get in the way.
        QCOMPARE(m_pinged, QStringList{QStringLiteral("192.168.1.10")});
        // Rows are taken as they come, the one without an address too.
        QCOMPARE(ViewerDeviceCount(), 2);
        QCOMPARE(ViewerDeviceList[0].Name, QStringLiteral("one"));
        QCOMPARE(ViewerDeviceList[0].MAC, QStringLiteral("02:5E:71:00:00:01"));
        QCOMPARE(ViewerDeviceList[1].Address, QString());
        w->cbxIP->setEditText(QStringLiteral("192.168.1.11"));
        w->cmdConnect_Click();
        // Still the one ping from before: the second host was refused before it got that far.
        QCOMPARE(m_pinged.size(), 1);
        QCOMPARE(prompt.messages().last(), QStringLiteral("This host is not a device of the database: connection refused"));
        // Read only: the tables hold what they held.
        QVERIFY(mSQL::OpenExistingDatabase(t.server, t.login, t.password, t.database));
        QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("SELECT * FROM T_LEAFS")), 0);
        QCOMPARE(mSQL::LastResults.Rows, 2);

        // More rows than the list holds: the list is cut there, with a word.
        const bool filled = mSQL::InTransaction([] {
            // Two rows exist already, so counting from 3 to MaxViewerDevices + 1 leaves exactly
            // one row too many. The loop ends at the first insert that fails.
            for (int i = 3; i <= MaxViewerDevices + 1; ++i)
                if (mSQL::ExecuteQuery(QStringLiteral("INSERT INTO T_LEAFS VALUES (?, 'N1', 'd', '10.0.0.1', "
                                                      "'02:5E:71:00:00:03', '', '')"),
                                       {QStringLiteral("L%1").arg(i)})
                    != 0)
                    return false;
            return true;
        });
        QVERIFY(filled);
        mSQL::CloseDatabase();
        prompt.clear();
        // The path is left empty because the devices come from SQL: the window made above has read
        // DBType 1 and the server's values into Settings.
        load(QString());
        QCOMPARE(ViewerDeviceCount(), MaxViewerDevices);
        QCOMPARE(prompt.messages(),
                 QStringList{"The database holds more devices than the list can show: only the first 20000 are listed"});
    }

    void sqlOpenRefusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("box");
        QTest::newRow("no server") << "server" << "SQL: not enough param for opening database";
        QTest::newRow("no database") << "database" << "SQL Database not available";
        QTest::newRow("T_NODES missing") << "table" << "SQL Database table(s) not available";
    }
    void sqlOpenRefusals()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        sqltest::Target t;
        QVERIFY(sqltest::useBackend(QStringLiteral("sqlite"), dir, t));
        ScriptedPrompt prompt;
        // The database is made complete first, so that each row then spoils one thing: the
        // server's name, the database's name or a table.
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        if (what == "table")
            QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("DROP TABLE T_NODES")), 0);
        mSQL::CloseDatabase();
        prompt.clear();
        // Written to Settings directly, since no window is made here that would read stored
        // values.
        Settings.DBType = 1;
        Settings.SQLServer = what == "server" ? QString() : t.server;
        Settings.SQLUsername = t.login;
        // "other" names a database that does not exist. SQLite creates a missing file when it is
        // simply opened, hence the look for that file at the end.
        Settings.SQLDatabaseName = what == "database" ? QStringLiteral("other") : t.database;
        load(QString());
        QCOMPARE(ViewerDeviceCount(), 0);
        // value(0) gives an empty text when no box was shown, so the comparison fails instead of
        // reading past the end of the list.
        QTEST(prompt.messages().value(0), "box");
        // Nothing was created.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("other"))) && !QFile::exists(dir.filePath(QStringLiteral("other.db"))));
    }

    void picker()
    {
        // Put into the list directly, in an order that is sorted by neither name nor address, so
        // that both the unsorted start and the effect of a sort can be seen.
        ViewerDeviceList = {{QStringLiteral("b-term"), QStringLiteral("192.168.001.010"), QStringLiteral("02:5E:71:00:00:02")},
                            {QStringLiteral("a-term"), QStringLiteral("010.000.000.009"), QStringLiteral("02:5E:71:00:00:01")},
                            {QStringLiteral("c-term-of-the-hall"), QStringLiteral("term-c"), QStringLiteral("02:5E:71:00:00:03")}};
        std::unique_ptr<frmTelnet> main(new frmTelnet);
        Settings.DBFile = QStringLiteral("/srv/inv.ovd");
        frmDBList box(main.get());
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        // Asks for a place 5 pixels from the lower right corner, where the box cannot fit; it must
        // move itself inside the screen's free area.
        box.InitBox(avail.right() - 5, avail.bottom() - 5);
        QCOMPARE(box.windowTitle(), QStringLiteral("/srv/inv.ovd"));
        QVERIFY(avail.contains(box.geometry()));
        QCOMPARE(box.lsvNode->headerItem()->text(1), QStringLiteral("IP Address"));
        auto column = [&](int c) {
            QStringList out;
            for (int i = 0; i < box.lsvNode->topLevelItemCount(); ++i)
                out << box.lsvNode->topLevelItem(i)->text(c);
            return out;
        };
        QCOMPARE(column(0), (QStringList{"b-term", "a-term", "c-term-of-the-hall"}));
        // Whole names, addresses and MACs, and no need to scroll sideways.
        for (int c : {0, 1, 2})
            for (int i = 0; i < box.lsvNode->topLevelItemCount(); ++i) {
                const QString text = box.lsvNode->topLevelItem(i)->text(c);
                // 12 pixels more than the bare text, as room for the cell's margins.
                QVERIFY2(box.lsvNode->columnWidth(c) >= box.lsvNode->fontMetrics().horizontalAdvance(text) + 12,
                         qPrintable(text));
            }
        // The headings need room as well, and the three columns together must still fit between
        // the frame's edges, or a sideways scroll bar would appear.
        for (int c : {0, 1, 2})
            QVERIFY2(box.lsvNode->columnWidth(c) >= box.lsvNode->header()->sectionSizeHint(c),
                     qPrintable(box.lsvNode->headerItem()->text(c)));
        QVERIFY(box.lsvNode->columnWidth(0) + box.lsvNode->columnWidth(1) + box.lsvNode->columnWidth(2)
                <= box.lsvNode->width() - 2 * box.lsvNode->frameWidth());
        // Emits the header's signal as a click on it would. The first click on a column sorts
        // upwards, a second on the same column turns the order round, and changing to another
        // column starts upwards again.
        box.lsvNode->header()->sectionClicked(1);
        // Sorted as text. Numeric addresses still come in their numeric order because every part
        // has three digits: "010..." stands before "192...".
        QCOMPARE(column(1), (QStringList{"010.000.000.009", "192.168.001.010", "term-c"}));
        box.lsvNode->header()->sectionClicked(1);
        QCOMPARE(column(1), (QStringList{"term-c", "192.168.001.010", "010.000.000.009"}));
        box.lsvNode->header()->sectionClicked(0);
        QCOMPARE(column(0), (QStringList{"a-term", "b-term", "c-term-of-the-hall"}));

        // Enter with nothing selected does nothing; a click chooses the plain form.
        box.show();
        QTest::keyClick(box.lsvNode, Qt::Key_Return);
        QVERIFY(box.isVisible());
        QCOMPARE(box.ChosenAddress(), QString());
        // The click goes to the viewport because visualItemRect gives its coordinates, not those
        // of the whole widget with its header.
        auto clickRow = [&](int row) {
            QTreeWidgetItem *item = box.lsvNode->topLevelItem(row);
            const QRect r = box.lsvNode->visualItemRect(item);
            QTest::mouseClick(box.lsvNode->viewport(), Qt::LeftButton, {}, r.center());
        };
        clickRow(1);
        QCOMPARE(box.ChosenAddress(), QStringLiteral("192.168.1.10"));
        box.close(); // the close box keeps the choice
        QCOMPARE(box.ChosenAddress(), QStringLiteral("192.168.1.10"));
        box.show();
        clickRow(0);
        QTest::keyClick(box.lsvNode, Qt::Key_Escape); // as the close box
        QVERIFY(!box.isVisible());
        QCOMPARE(box.ChosenAddress(), QStringLiteral("10.0.0.9"));
        box.show();
        clickRow(2);
        QCOMPARE(box.ChosenAddress(), QStringLiteral("term-c"));
        // The Exit button drops the choice, unlike the close box and Escape, which keep it.
        box.cmdExit->click();
        QCOMPARE(box.ChosenAddress(), QString());
        // A second InitBox fills the rows anew, so the sort is gone and the top row is b-term
        // again.
        box.InitBox(10, 10);
        box.show();
        // This selects a row without a mouse click, so the choice can come only from the Enter
        // key.
        box.lsvNode->setCurrentItem(box.lsvNode->topLevelItem(0));
        QTest::keyClick(box.lsvNode, Qt::Key_Return);
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), int(QDialog::Accepted));
        // Filled again in the list's order.
        QCOMPARE(box.ChosenAddress(), QStringLiteral("192.168.1.10"));
    }

    // The picker's button and F2: the list is loaded first; an empty one
    // disables the button.
    void pickerButton()
    {
        store(QStringLiteral("DBFile"), writeDatabase(m_dir, {}));
        QPoint pickedAt(-1, -1);
        // The hook is static and shared by every window, so the former one is kept and put back at
        // the end.
        const auto keep = frmTelnet::PickDevice;
        frmTelnet::PickDevice = [&](frmTelnet &, const QPoint &at) {
            pickedAt = at;
            return QStringLiteral("10.0.0.5");
        };
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get(), 30000));
        w->cmdDBList->click();
        // The click did load the list. It has no devices, so the button goes off and the picker is
        // not opened: pickedAt still holds its start value.
        QVERIFY(!w->cmdDBList->isEnabled());
        QCOMPARE(pickedAt, QPoint(-1, -1));
        store(QStringLiteral("DBFile"), writeDatabase(m_dir, {device(1, "10.0.0.5")}));
        // The window has already read its settings, so the global is brought up to date as well.
        Settings.DBFile = stored(QStringLiteral("DBFile")).toString();
        // F2 works while the button is disabled and loads the list again, so a database that was
        // empty before can be picked from now.
        QTest::keyClick(w.get(), Qt::Key_F2);
        QCOMPARE(ViewerDeviceCount(), 1);
        QVERIFY(pickedAt != QPoint(-1, -1));
        QCOMPARE(w->cbxIP->currentText(), QStringLiteral("10.0.0.5"));
        frmTelnet::PickDevice = keep;
    }

    // Automatic mode ends the program on every refusal, with the reason in a box.
    void automaticModeEnds_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("box");
        QTest::newRow("refused address") << QStringList{"-a", "-h", "10.1.2"} << 24
                                         << "10.1.2 is not an IP address (four numbers 0-255) or a host name";
        QTest::newRow("no answer") << QStringList{"-a", "-h", "10.1.2.3"} << 24 << "Device not alive";
        QTest::newRow("VNC on 8 bits") << QStringList{"-a", "-v", "-h", "10.1.2.3"} << 8
                                       << "VNC remote control does not work at this display's colour depth (8)";
        // The one ending without a box: there is no host to name, so the window just closes.
        QTest::newRow("no host") << QStringList{"-a"} << 24 << "";
    }
    void automaticModeEnds()
    {
        QFETCH(QStringList, words);
        QFETCH(int, depth);
        QFETCH(QString, box);
        QVERIFY(ParseCommandLine(words));
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = window();
        // Counts the closings. It is connected before InitBox, because in automatic mode the
        // refusal and the close happen inside that call.
        QSignalSpy closed(w.data(), &frmTelnet::closed);
        // Set before InitBox for the same reason: the depth is looked at when the connection is
        // tried.
        w->CurrentColorResolution = depth;
        w->InitBox();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!w->SessionRan);
        QCOMPARE(prompt.messages(), box.isEmpty() ? QStringList{} : QStringList{box});
        // WA_DeleteOnClose deletes through the event loop, so the window may still exist for a
        // moment after closed was sent.
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    // The database on a volume that does not answer: Connect reads it beside
    // the window and says in its status what it waits for; the window's
    // close meanwhile ends the wait, with no box and no ping, and the window
    // closes once Connect has returned.
    void connectWhileTheDatabaseHangs()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        vesk::test::HungMount hung(m_dir.filePath(QStringLiteral("hung")), QStringLiteral("inv.ovd"),
                                   "ORVA DATABASE V2.0\r\n;Root;Net;;;;\r\nRoot;N1;Hall;;;;\r\n"
                                   "N1;L1;one;02:5E:71:00:00:01;10.0.0.1;;\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        store(QStringLiteral("OvViewerUseDB"), 1);
        store(QStringLiteral("DBFile"), hung.filePath());
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = window();
        w->show();
        w->cbxIP->setEditText(QStringLiteral("10.0.0.1"));
        bool closed = false;
        QString status;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // Closes once, and only when the volume is holding an open, so the close surely falls
            // into the wait for the database. The status is read first, while the window still
            // shows what it is waiting for.
            if (!closed && w && hung.heldOpens() > 0) {
                closed = true;
                status = w->txtTelnet->toPlainText();
                w->close();
            }
        });
        // The pump refers to variables of this function. The guard, made after them, is destroyed
        // before them, so the pump is gone in time even when a check fails and returns early.
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        {
            const vesk::test::HangGuard guard("Connect with the database on a volume that does not answer");
            w->cmdConnect_Click();
        }
        QVERIFY(closed);
        QVERIFY2(status.contains(QStringLiteral("Reading the device database ") + hung.filePath()), qPrintable(status));
        // Neither ping nor box: a wait ended by closing the window is not reported as a failure,
        // and the host is not tried.
        QVERIFY(m_pinged.isEmpty());
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        QCOMPARE(ViewerDeviceCount(), 0);
        // Lets the held open finish so that the thread stuck in it can end. The wait for a count
        // of 0 keeps that thread from running on into the next test.
        hung.release();
        QTRY_COMPARE(vesk::besideThreads(), 0);
    }

    // The text database on a volume that answers each read late: it is read
    // once, so the load ends within its bound and the device is found.
    void textDatabaseReadOnce()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that answers late");
        vesk::test::HungMount slow(m_dir.filePath(QStringLiteral("slow")), QStringLiteral("inv.ovd"),
                                   "ORVA DATABASE V2.0\r\n;Root;Net;;;;\r\nRoot;N1;Hall;;;;\r\n"
                                   "N1;L1;one;02:5E:71:00:00:01;10.0.0.1;;\r\n");
        if (!slow.mounted())
            QSKIP("no FUSE mount can be made here");
        // Every read reaches the volume, as on a share that keeps no cache.
        slow.readDirect();
        slow.delayReads(20000);
        // Opens are no longer held after this, so what remains slow is the reading.
        slow.release();
        store(QStringLiteral("OvViewerUseDB"), 1);
        store(QStringLiteral("DBFile"), slow.filePath());
        ScriptedPrompt prompt;
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->cbxIP->setEditText(QStringLiteral("10.0.0.1"));
        {
            const vesk::test::HangGuard guard("Connect with the database on a slow volume");
            w->cmdConnect_Click();
        }
        // This text comes from the ping with status 1. It shows that the host was found in the
        // list and passed the restriction.
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Device not alive")});
        QCOMPARE(m_pinged, QStringList{QStringLiteral("10.0.0.1")});
        QCOMPARE(ViewerDeviceCount(), 1);
        // A second pass over the file, for instance to check it before parsing, would start at its
        // beginning again and be counted here, and would double the delay.
        QCOMPARE(slow.readsFromStart(), 1);
    }

    // The SQL tables behind a server that takes the connection and never
    // answers: the log-in and the reads wait beside the window, which is
    // held (its controls refused) and goes on serving its events; its close
    // ends the wait with nothing said, and the wait's bound ends it with a
    // box naming the database; no host is checked or pinged meanwhile.
    void sqlServerSilent_data()
    {
        QTest::addColumn<bool>("connect"); // else the picker's button
        QTest::addColumn<bool>("closed");  // else the bound ends the wait
        QTest::newRow("Connect, the window closed") << true << true;
        QTest::newRow("the picker, the window closed") << false << true;
        QTest::newRow("the picker, past the bound") << false << false;
    }
    void sqlServerSilent()
    {
        QFETCH(bool, connect);
        QFETCH(bool, closed);
        SilentServer silent;
        QVERIFY(silent.port() != 0);
        // The server's configuration and DatabaseReadMs are global, so both are kept for the tests
        // that follow.
        const auto config = mSQL::Server().config;
        mSQL::SetServerConfig({}); // SQL Server, through ODBC and FreeTDS
        const qint64 bound = DatabaseReadMs;
        // Shorter than the driver's own log-in time-out, so that the wait's
        // bound is what ends it.
        if (!closed)
            DatabaseReadMs = 2000;
        // Runs on each way out, also after a failed check. The pump goes first, as it refers to
        // variables of this function.
        const auto restore = qScopeGuard([&] {
            vesk::setPump({});
            DatabaseReadMs = bound;
            mSQL::SetServerConfig(config);
        });
        // SQL Server's own notation puts a comma, not a colon, between host and port.
        const QString server = QStringLiteral("127.0.0.1,%1").arg(silent.port());
        store(QStringLiteral("OvViewerUseDB"), 1);
        store(QStringLiteral("DBType"), 1);
        store(QStringLiteral("SQLServer"), server);
        store(QStringLiteral("SQLUsername"), QStringLiteral("sa"));
        store(QStringLiteral("SQLDatabaseName"), QStringLiteral("inv"));
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = window();
        w->show();
        w->cbxIP->setEditText(QStringLiteral("10.0.0.1"));
        // refused starts as true and turns false for good if a control is found enabled in one
        // round. It would also stay true with no round at all, which is why rounds > 0 is checked
        // too.
        bool refused = true, asked = false;
        int rounds = 0; // served while the window was held
        QString status;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            // Rounds count only while the window is held and has not been asked to close; at other
            // times the pump just serves events.
            if (!w || asked || !vesk::ui::windowHeld(w))
                return;
            ++rounds;
            refused = refused && !w->cmdPing->isEnabled() && !w->cbxIP->isEnabled();
            // Once the server has the connection, the window waits for it.
            if (closed && silent.accepted() > 0 && rounds >= 3) {
                // Set before close, because closing may run events and enter the pump again; the
                // window must not be closed a second time from there.
                asked = true;
                status = w->txtTelnet->toPlainText();
                w->close();
            }
        });
        {
            const vesk::test::HangGuard guard("the device list's load from a server that never answers");
            if (connect)
                w->cmdConnect_Click();
            else
                w->cmdDBList_Click();
        }
        QVERIFY(rounds > 0);
        QVERIFY(refused);
        QVERIFY(m_pinged.isEmpty());
        QCOMPARE(ViewerDeviceCount(), 0);
        // A close ends the wait silently; a box is expected only where the bound ended it.
        if (closed) {
            QVERIFY(asked);
            QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
            if (connect)
                QVERIFY2(status.contains(QStringLiteral("Reading the device database inv on SQL server ") + server),
                         qPrintable(status));
            QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
        } else {
            // The 2 seconds are the 2000 ms set above, and the text names the database and the
            // server as they were stored.
            QCOMPARE(prompt.messages(), QStringList{"inv on SQL server " + server
                                                    + ": not read within 2 seconds (the server does not answer)"});
            // The box belongs to the window, which by now is released and can be used again.
            QCOMPARE(prompt.shown[0].owner, w.data());
            QVERIFY(!vesk::ui::windowHeld(w));
            QVERIFY(w->cmdPing->isEnabled());
            w->close();
        }
        // The driver gives the log-in up in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(vesk::besideThreads(), 0, 60000);
    }

    // A member's lease on the database: the window names the database and
    // the lease, and has no devices to offer.
    void leasedDatabase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the file is another account's, which holds the lease");
        constexpr uid_t kMember = 47622;
        constexpr gid_t kMemberGroup = 47623;
        QTemporaryDir dir;
        // QTemporaryDir makes a folder that its owner alone may enter. The other account must get
        // through it to reach the file.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString path = writeDatabase(dir, {device(1, "10.0.0.1")});
        const QByteArray name = QFile::encodeName(path);
        // Linux grants a lease on a file to its owner, or to a process with a special capability,
        // so the file is first given to the account that is to hold it.
        QVERIFY(::chown(name.constData(), kMember, kMemberGroup) == 0 && ::chmod(name.constData(), 0664) == 0);
        // Kept in a variable because the lease has to last until the load below has been refused.
        const vesk::test::MemberLease lease(path, kMember, kMemberGroup);
        if (!lease.held())
            QSKIP(qPrintable(lease.why));
        store(QStringLiteral("DBFile"), path);
        ScriptedPrompt prompt;
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        w->cmdDBList_Click();
        // The box has two lines: what could not be opened, then the path with the reason. A lease
        // is reported as such and is not waited for.
        QCOMPARE(prompt.messages(), QStringList{"Open error on " + path + "\n" + path
                                                + ": another program holds a lease on it: not opened"});
        QCOMPARE(prompt.shown[0].owner, w.get());
        QCOMPARE(ViewerDeviceCount(), 0);
        // An empty list switches the button off here just as a database without devices does in
        // pickerButton.
        QVERIFY(!w->cmdDBList->isEnabled());
    }

    // Outside automatic mode the 8-bit refusal is a line in the status box.
    void vncOnEightBits()
    {
        ScriptedPrompt prompt;
        std::unique_ptr<frmTelnet> w(new frmTelnet);
        // The depth is set by the test, so the screen it really runs on does not matter.
        w->CurrentColorResolution = 8;
        w->optSetup[3]->click();
        w->cbxIP->setEditText(QStringLiteral("10.0.0.1"));
        w->cmdConnect_Click();
        QCOMPARE(w->txtTelnet->toPlainText().trimmed(),
                 QStringLiteral("VNC remote control does not work at this display's colour depth (8)"));
        // The depth is checked before the host is tried, so there is no ping, and no box either.
        QVERIFY(prompt.shown.isEmpty() && m_pinged.isEmpty());
    }
};

QTEST_MAIN(tst_ViewerFrmTelnet)
#include "tst_viewer_frmtelnet.moc"
