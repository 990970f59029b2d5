// The console's start-up offscreen: settings, the console's address, the
// database question and lock, the inventory shown in the tree and the list.
#include "tst_startup_fixture.h"
#include "OtherAccount.h"
#include "TestFiles.h"
#include "EntryPoints.h"
#include "HangGuard.h"
#include "HungMount.h"
#include "Pump.h"
#include "Selection.h"

#include "ConsoleStartup.h"
#include "Paths.h"
#include "RunAllCmd.h"
#include "SqlStore.h"
#include "frmTunings.h"
#include "mVariable.h"

#include "SqlBackend.h"

#include <QAction>
#include <QTreeWidget>
#include <QScopeGuard>
#include <QTimer>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <optional>
#include <unistd.h>

using namespace startup;
using vesk::prompt::Answer;

namespace {
vesk::netif::Adapter adapter(int index, const char *ip, bool up = true, bool loopback = false)
{
    vesk::netif::Adapter a;
    a.index = index;
    a.up = up;
    a.loopback = loopback;
    if (ip)
        a.ipv4.append({::inet_addr(ip), 0});
    return a;
}
}

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // A console that ran here before starts into its populated inventory,
    // from the text file or from the SQL tables.
    void populatedInventory_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("text file") << QStringLiteral("text");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    void populatedInventory()
    {
        QFETCH(QString, backend);
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        w.settled(db);
        SqlStore store;
        if (backend == QLatin1String("text")) {
            writeTextDatabase(db);
        } else {
            sqltest::Target t;
            if (!sqltest::useBackend(backend, w.dir, t))
                QSKIP("VESK_TEST_PG is not set: no PostgreSQL server to run against");
            store.server = t.server;
            store.login = t.login;
            store.password = t.password;
            store.database = t.database;
            Inventory sql;
            sql.setStore(&store);
            sql.LoadDatabase(QString());
            fill(sql);
            mSQL::CloseDatabase();
            setNumber("DBType", 1);
            setText("SQLServer", t.server);
            setText("SQLUsername", t.login);
            setText("SQLDatabaseName", t.database);
            setText("SQLPassword", t.password); // as an older installation left it
        }
        bool ended = true;
        auto m = load(&ended);
        QVERIFY(!ended);
        QCOMPARE(prompt.messages(), QStringList());

        Inventory &inv = m->inventory();
        QCOMPARE(inv.sqlMode(), backend != QLatin1String("text"));
        QCOMPARE(inv.nodeCount(), 9);
        QCOMPARE(m->SelectedTreeKey(), Inventory::RootKey);
        // Every device of the tree is listed, sorted on the name, and the
        // folders start collapsed.
        QStringList names;
        for (int r = 0; r < m->ListRowCount(); ++r)
            names << m->ListText(r, 1);
        QCOMPARE(names, (QStringList{"a1", "a2", "b1", "g1", "top"}));
        QCOMPARE(m->ListText(names.indexOf("b1"), 8), QStringLiteral("hall"));
        QVERIFY(!m->treeItem(keyOf(inv, "Alpha"))->isExpanded());
        QVERIFY(m->treeItem(Inventory::RootKey)->isExpanded());
        QCOMPARE(m->windowTitle(), QStringLiteral("Vesk V2.0.0"));
        // Targets: the maker's devices with an address.
        QCOMPARE(TargetList.Count, 4);
        QVERIFY(!inv.DatabaseModified());
        QVERIFY(!inv.DatabaseReadOnly());
        if (backend == QLatin1String("text"))
            QCOMPARE(LockFilePath, db + QStringLiteral(".lock"));
        else
            QCOMPARE(LockFilePath, QString());
        QVERIFY(!m->action(QStringLiteral("mnuEditFindNext"))->isEnabled());
        QCOMPARE(mVariable::CommandTitles[1], QStringLiteral("Get Terminal Information"));
        QCOMPARE(mVariable::CommandTitles[10], QStringLiteral("Magasin d'objets"));
        QCOMPARE(RunAllCmd::CommandLabels[2], QStringLiteral("Obtaining set-up"));
        QVERIFY(mCmdRSH::ListenerPort(ConsoleRshListener()) != 0);
        QCOMPARE(RunAllCmd::defaultHooks().Listener, &ConsoleRshListener()); // the runs' listener
        QCOMPARE(frmMain::ConsoleHostName, w.host);
    }

    // A database held by another console: the user works read-only or leaves.
    void lockHeldByAnother_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ends");
        QTest::newRow("read-only") << int(Answer::Ok) << false;
        QTest::newRow("leave") << int(Answer::Cancel) << true;
    }
    void lockHeldByAnother()
    {
        QFETCH(int, answer);
        QFETCH(bool, ends);
        World w;
        ScriptedPrompt prompt;
        const QString db = w.settledDatabase();
        setNumber("DBUseLock", 1);
        const QByteArray held = "ORVA DATABASE LOCK FILE V1.0\r\nother@desk2 (10.0.0.2) - 01/01/2026 10:00:00\r\n";
        QVERIFY(vesk::test::writeFile(db + QStringLiteral(".lock"), held));
        prompt.answers.enqueue(Answer(answer));
        bool ended = false;
        auto m = load(&ended);
        QCOMPARE(ended, ends);
        QCOMPARE(prompt.shown.size(), 1);
        QVERIFY(prompt.shown.first().text.contains(QStringLiteral("other@desk2")));
        QCOMPARE(vesk::test::readFile(db + QStringLiteral(".lock")), held);
        if (ends)
            return;
        QVERIFY(m->windowTitle().endsWith(DatabaseLockFile::ReadOnlyCaption));
        QVERIFY(m->inventory().DatabaseReadOnly());
        QCOMPARE(m->inventory().nodeCount(), 9);
    }

    // A lock file that cannot be read leaves the console read-only, and
    // the caption says so from the start.
    void lockErrorShowsReadOnlyAtOnce()
    {
        World w;
        ScriptedPrompt prompt;
        const QString db = w.settledDatabase();
        setNumber("DBUseLock", 1);
        QVERIFY(vesk::test::writeFile(db + QStringLiteral(".lock"), "ORVA DATABASE LOCK FILE V1.0\r\n"));
        bool ended = false;
        auto m = load(&ended);
        QVERIFY(!ended);
        QVERIFY(prompt.messages().first().startsWith(QStringLiteral("Lock File error 62")));
        QVERIFY(m->inventory().DatabaseReadOnly());
        QVERIFY2(m->windowTitle().endsWith(DatabaseLockFile::ReadOnlyCaption), qPrintable(m->windowTitle()));
    }

    // The console's HostIP against the address its name stands for.
    void hostAddressRule_data()
    {
        QTest::addColumn<QString>("stored"); // "" = missing
        QTest::addColumn<int>("notify");
        QTest::addColumn<int>("autoUpdate");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("hostIP");
        QTest::addColumn<QString>("notifyAfter");
        QTest::addColumn<QString>("resolved");  // "" = the fixture's address
        const QString now = QStringLiteral("10.20.30.40"), old = QStringLiteral("10.9.9.9");
        QTest::newRow("first start takes it silently") << QString() << 1 << 0 << QList<int>{} << 0 << now << "1" << QString();
        QTest::newRow("same address") << now << 1 << 0 << QList<int>{} << 0 << now << "1" << QString();
        QTest::newRow("changed, Yes takes it") << old << 1 << 0 << QList<int>{int(Answer::Yes)} << 1 << now << "1" << QString();
        QTest::newRow("changed, No then Yes keeps it") << old << 1 << 0
                                                       << QList<int>{int(Answer::No), int(Answer::Yes)} << 2 << old
                                                       << "1" << QString();
        QTest::newRow("changed, No then No stops asking")
            << old << 1 << 0 << QList<int>{int(Answer::No), int(Answer::No)} << 2 << old << "0" << QString();
        QTest::newRow("not asked, automatic update") << old << 0 << 1 << QList<int>{} << 0 << now << "0" << QString();
        QTest::newRow("not asked, no update") << old << 0 << 0 << QList<int>{} << 0 << old << "0" << QString();
        // Only a loopback address known: used, never kept, no question.
        const QString lo = QStringLiteral("127.0.1.1");
        QTest::newRow("loopback at first start") << QString() << 1 << 0 << QList<int>{} << 0 << lo << "1" << lo;
        QTest::newRow("loopback kept before") << lo << 1 << 0 << QList<int>{} << 0 << now << "1" << now;
        QTest::newRow("loopback, stored kept") << old << 1 << 1 << QList<int>{} << 0 << old << "1" << lo;
    }
    void hostAddressRule()
    {
        QFETCH(QString, stored);
        QFETCH(int, notify);
        QFETCH(int, autoUpdate);
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        QFETCH(QString, hostIP);
        QFETCH(QString, notifyAfter);
        QFETCH(QString, resolved);
        World w;
        if (!resolved.isEmpty())
            w.address = resolved;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        setText("DBFile", db);
        if (!stored.isEmpty())
            setText("HostIP", stored);
        setNumber("DontNotifyChangeIP", notify);
        setNumber("IPAutoUpdate", autoUpdate);
        for (int a : answers)
            prompt.answers.enqueue(Answer(a));
        auto m = load();
        QVERIFY(m);
        QCOMPARE(prompt.shown.size(), questions);
        if (questions > 0) {
            QCOMPARE(prompt.shown.first().title, QStringLiteral("WARNING"));
            QVERIFY(prompt.shown.first().text.contains(QStringLiteral("Previous IP address was 10.9.9.9. ")));
            QVERIFY(prompt.shown.first().text.contains(QStringLiteral("New IP address is 10.20.30.40.")));
        }
        QCOMPARE(Settings.HostIP, hostIP);
        QCOMPARE(storedText("HostIP"), ConsoleAddress::IsLoopback(hostIP) ? QStringLiteral("<missing>") : hostIP);
        QCOMPARE(storedText("DontNotifyChangeIP"), notifyAfter);
    }

    // The console's own name looked up for real (no stand-in): the look-up
    // waits before the window is shown, and the start-up goes on with its answer.
    void hostNameLookedUp()
    {
        World w;
        w.host = QStringLiteral("localhost");
        frmMain::ResolveHostName = nullptr;
        ScriptedPrompt prompt;
        w.settledDatabase();
        auto m = load();
        QVERIFY(m);
        QVERIFY(!Settings.HostIP.isEmpty());
        QCOMPARE(prompt.messages(), QStringList());
    }

    // A host name that cannot be used ends the console before anything is opened.
    void unusableHostName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("leading blank") << QStringLiteral(" desk");
    }
    void unusableHostName()
    {
        QFETCH(QString, name);
        World w;
        ScriptedPrompt prompt;
        w.host = name;
        bool ended = false;
        QVERIFY(!load(&ended));
        QVERIFY(ended);
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.first().title, QStringLiteral("ERROR"));
        QVERIFY(prompt.shown.first().text.startsWith(QStringLiteral("Impossible to get the Windows hostname.")));
        QCOMPARE(mCmdRSH::ListenerPort(ConsoleRshListener()), quint16(0));
    }

    // DBFile names a file that is not a database.
    void notADatabase_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("chosen"); // "" = the dialog cancelled
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("nodes");
        QTest::newRow("Yes keeps it") << QList<int>{int(Answer::Yes)} << QString() << false << 1;
        QTest::newRow("No and a database") << QList<int>{int(Answer::No)} << QStringLiteral("good.ovd") << false << 9;
        QTest::newRow("No and the dialog cancelled") << QList<int>{int(Answer::No)} << QString() << true << 0;
        QTest::newRow("Cancel") << QList<int>{int(Answer::Cancel)} << QString() << true << 0;
    }
    void notADatabase()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QString, chosen);
        QFETCH(bool, ends);
        QFETCH(int, nodes);
        World w;
        ScriptedPrompt prompt;
        const QString notes = w.path(QStringLiteral("notes.txt"));
        {
            QFile f(notes);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("shopping list\r\n");
        }
        writeTextDatabase(w.path(QStringLiteral("good.ovd")));
        w.settled(notes);
        for (int a : answers)
            prompt.answers.enqueue(Answer(a));
        prompt.inputs.enqueue(chosen.isEmpty() ? std::optional<QString>() : std::optional<QString>(w.path(chosen)));
        bool ended = false;
        auto m = load(&ended);
        QCOMPARE(ended, ends);
        QCOMPARE(prompt.shown.first().title, notes);
        if (!ends && chosen.isEmpty()) // kept: the file is not read, nor ever overwritten unasked
            QVERIFY(prompt.messages().last().startsWith(QStringLiteral("Read error on")));
        QCOMPARE(prompt.shown.first().buttons, vesk::prompt::Buttons::YesNoCancel);
        if (!chosen.isEmpty())
            QCOMPARE(storedText("DBFile"), w.path(chosen));
        else
            QCOMPARE(storedText("DBFile"), notes);
        if (!ends)
            QCOMPARE(m->inventory().nodeCount(), nodes);
        QFile f(notes);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("shopping list\r\n"));
    }

    // The first start on a machine: defaults written, no question, the
    // starting help over the empty inventory.
    void firstStart()
    {
        World w;
        ScriptedPrompt prompt;
        setText("DBFile", w.path(QStringLiteral("first.ovd"))); // where this machine keeps it
        QVERIFY(QFile::remove(qEnvironmentVariable("VESK_SETTINGS")));
        auto m = std::make_unique<frmMain>(Inventory::instance());
        int helpShown = 0;
        m->ShowStartingHelp = [&] { ++helpShown; };
        QVERIFY(m->Form_Load());
        QCOMPARE(prompt.messages(), QStringList());
        QVERIFY(FirstRun);
        QCOMPARE(helpShown, 1);
        QCOMPARE(m->inventory().nodeCount(), 1);
        QCOMPARE(storedText("HostIP"), w.address);
        QCOMPARE(storedText("EnabledRSH"), QStringLiteral("0"));
        QVERIFY(storedText("DBFile") != QStringLiteral("<missing>"));
        QCOMPARE(storedText("DBUseLock"), QStringLiteral("0"));
    }

    // An operator's start writes nothing nobody asked for and shows no box:
    // before root's first start (no machine's file), and with a machine's
    // file that names another address it is not to be told of. The address
    // is kept in memory for the run.
    void operatorsStartShowsNoBox_data()
    {
        QTest::addColumn<QByteArray>("machine"); // empty: none
        QTest::addColumn<QString>("hostIP");
        QTest::newRow("before root's first start") << QByteArray() << QStringLiteral("10.20.30.40");
        QTest::newRow("another address, not told")
            << QByteArray("[General]\nHostIP=10.9.9.9\nDontNotifyChangeIP=dword:00000000\n") << QStringLiteral("10.9.9.9");
    }
    void operatorsStartShowsNoBox()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QString, hostIP);
        if (::geteuid() != 0)
            QSKIP("needs root to start as another account (CI runs as root)");
        constexpr uid_t kOperator = 47341;
        World w;
        const QString conf = qEnvironmentVariable("VESK_SETTINGS");
        const QString own = qEnvironmentVariable("VESK_USER_SETTINGS");
        QFile::remove(conf);
        if (!machine.isEmpty()) {
            QFile f(conf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(machine);
        }
        QVERIFY(::chown(QFile::encodeName(w.dir.path()).constData(), kOperator, kOperator) == 0);
        const QString got = vesk::test::asAccount(kOperator, kOperator, [own] {
            ScriptedPrompt prompt;
            auto m = load();
            const QStringList r{QString::number(bool(m)), Settings.HostIP, QString::number(QFile::exists(own))};
            return (r + prompt.messages()).join(u'|');
        });
        QCOMPARE(got, QStringLiteral("1|%1|0").arg(hostIP));
        QFile f(conf);
        QCOMPARE(f.exists(), !machine.isEmpty());
        if (f.exists()) {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), machine);
        }
    }

    // Values the move from the shared layout set aside: root's start says so
    // in one box, with the file, the names, the database used meanwhile and
    // the two commands, and writes no default in their place.
    void setAsideValuesAreNamedAtRootsStart()
    {
        if (::geteuid() != 0)
            QSKIP("root's start only");
        World w;
        ScriptedPrompt prompt;
        setNumber("DontNotifyChangeIP", 0);
        const QString aside = qEnvironmentVariable("VESK_SETTINGS") + QStringLiteral(".set-aside");
        {
            QFile f(aside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("DBFile=/srv/planted.ovd\nHostIP=10.0.0.1\n");
        }
        auto m = load();
        QVERIFY(m);
        const QStringList boxes = prompt.messages();
        QCOMPARE(boxes.size(), 1);
        for (const QString &part : {aside, QStringLiteral("DBFile, HostIP"), DefaultDBFile(),
                                    QStringLiteral("sudo scripts/setup-machine.sh --keep-set-aside"),
                                    QStringLiteral("sudo scripts/setup-machine.sh --drop-set-aside")})
            QVERIFY2(boxes[0].contains(part), qPrintable(boxes[0]));
        QCOMPARE(storedText("DBFile"), QStringLiteral("<missing>"));
        QCOMPARE(storedText("HostIP"), QStringLiteral("<missing>"));
        QCOMPARE(Settings.HostIP, w.address);
    }

    // A set-aside name is found as the settings file finds names: one that
    // only Unicode case folding makes "HostIP" is a name of its own, so it
    // holds back no default of the real one.
    void setAsideNameBeyondAsciiIsItsOwn()
    {
        if (::geteuid() != 0)
            QSKIP("root's start only");
        World w;
        w.address = QStringLiteral("10.20.30.40");
        ScriptedPrompt prompt;
        setNumber("DontNotifyChangeIP", 0);
        const QString aside = qEnvironmentVariable("VESK_SETTINGS") + QStringLiteral(".set-aside");
        {
            QFile f(aside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Ho%U017FtIP=10.0.0.1\n");
        }
        auto m = load();
        QVERIFY(m);
        QCOMPARE(storedText("HostIP"), w.address);
    }

    // The load shows the tree; the list is filled (and sorted) once, by the
    // start-up itself, not first by the load and then again.
    void listFilledOnce()
    {
        World w;
        ScriptedPrompt prompt;
        const QString db = w.path(QStringLiteral("net.ovd"));
        w.settled(db);
        writeTextDatabase(db);
        setNumber("DHCPServer", 0);
        // A listener that is off says nothing about its socket.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QUdpSocket")));
        auto m = std::make_unique<frmMain>(Inventory::instance());
        int fills = 0;
        QAbstractItemModel *model = m->lsvNode()->model();
        connect(model, &QAbstractItemModel::modelReset, this, [&] { fills += model->rowCount() > 0 ? 1 : 0; });
        QVERIFY(m->Form_Load());
        QCOMPARE(m->ListRowCount(), 5);
        QCOMPARE(fills, 1);
        QCOMPARE(TargetList.Count, 4);
    }

    // A first start as an account that cannot write the data folder: one
    // box names the database and what to do; the folder is made when it can be.
    void unwritableDatabaseIsNamed_data()
    {
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<bool>("warned");
        QTest::newRow("folder cannot be made") << QStringLiteral("/dev/null/data") << true;
        QTest::newRow("folder made") << QString() << false;
    }
    void unwritableDatabaseIsNamed()
    {
        QFETCH(QString, dataDir);
        QFETCH(bool, warned);
        World w;
        ScriptedPrompt prompt;
        if (!dataDir.isEmpty())
            qputenv("VESK_DATA_DIR", dataDir.toLocal8Bit());
        QVERIFY(QFile::remove(qEnvironmentVariable("VESK_SETTINGS")) || true);
        auto m = std::make_unique<frmMain>(Inventory::instance());
        m->ShowStartingHelp = [] {};
        QVERIFY(m->Form_Load());
        const QStringList boxes = prompt.messages().filter(QStringLiteral("cannot be written"));
        if (warned) {
            QCOMPARE(boxes.size(), 1);
            QVERIFY(boxes.first().contains(Settings.DBFile));
            // The advice names the command that adds this very account.
            const QString advice = QStringLiteral("sudo scripts/setup-machine.sh %1 ").arg(vesk::paths::accountName());
            QVERIFY2(boxes.first().contains(advice), qPrintable(boxes.first()));
        } else {
            QCOMPARE(boxes, QStringList());
            QVERIFY(QFileInfo(Settings.DBFile).absoluteDir().exists());
        }
    }

    // The console's own address: a name mapped to the loopback says
    // nothing, the interfaces do.
    void consoleAddress_data()
    {
        QTest::addColumn<QList<vesk::netif::Adapter>>("adapters");
        QTest::addColumn<int>("defaultRoute");
        QTest::addColumn<QString>("address");
        const auto lo = adapter(1, "127.0.0.1", true, true);
        QTest::newRow("the default route's interface")
            << QList<vesk::netif::Adapter>{lo, adapter(2, "192.168.5.7"), adapter(3, "10.1.1.1")} << 3
            << QStringLiteral("10.1.1.1");
        QTest::newRow("no default route: first one up")
            << QList<vesk::netif::Adapter>{lo, adapter(2, "192.168.5.7", false), adapter(3, "10.1.1.1")} << -1
            << QStringLiteral("10.1.1.1");
        QTest::newRow("default route down") << QList<vesk::netif::Adapter>{adapter(2, "192.168.5.7", false),
                                                                           adapter(3, "10.1.1.1")}
                                            << 2 << QStringLiteral("10.1.1.1");
        QTest::newRow("interface without address skipped")
            << QList<vesk::netif::Adapter>{adapter(2, nullptr), adapter(3, "10.1.1.1")} << 2
            << QStringLiteral("10.1.1.1");
        QTest::newRow("loopback only") << QList<vesk::netif::Adapter>{lo} << 1 << QString();
        QTest::newRow("none") << QList<vesk::netif::Adapter>{} << -1 << QString();
    }
    void consoleAddress()
    {
        QFETCH(QList<vesk::netif::Adapter>, adapters);
        QFETCH(int, defaultRoute);
        QFETCH(QString, address);
        QCOMPARE(ConsoleAddress::FromInterfaces(adapters, defaultRoute), address);
    }

    void loopback_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("debian host name") << "127.0.1.1" << true;
        QTest::newRow("any address") << "0.0.0.0" << true;
        QTest::newRow("lan") << "192.168.1.10" << false;
        QTest::newRow("v4-mapped loopback") << "::ffff:127.0.0.1" << true;
        QTest::newRow("v6") << "2001:db8::1" << false;
        QTest::newRow("not an address") << "desk" << false;
        QTest::newRow("empty") << "" << false;
    }
    void loopback()
    {
        QFETCH(QString, text);
        QFETCH(bool, loopback);
        QCOMPARE(ConsoleAddress::IsLoopback(text), loopback);
    }

    // SQL tables that cannot be reached: the console starts on an empty
    // root and offers to check the SQL settings instead of the starting help.
    void sqlUnreachable()
    {
        World w;
        ScriptedPrompt prompt;
        sqltest::Target t;
        QVERIFY(sqltest::useBackend(QStringLiteral("sqlite"), w.dir, t));
        w.settled(w.path(QStringLiteral("unused.ovd")));
        setNumber("DBType", 1);
        setText("SQLServer", w.path(QStringLiteral("no/such/folder")));
        setText("SQLUsername", t.login);
        setText("SQLDatabaseName", t.database);
        prompt.answers.enqueue(Answer::Ok); // why the connection failed
        prompt.answers.enqueue(Answer::No); // no check now
        auto m = std::make_unique<frmMain>(Inventory::instance());
        int helpShown = 0;
        m->ShowStartingHelp = [&] { ++helpShown; };
        QVERIFY(m->Form_Load());
        QCOMPARE(prompt.shown.size(), 2);
        QCOMPARE(prompt.shown.first().title, QStringLiteral("SQL ERROR"));
        QCOMPARE(prompt.shown.last().title, QStringLiteral("Vesk - SQL"));
        QCOMPARE(prompt.shown.last().text, QStringLiteral("Do you want to check the SQL server configuration?"));
        QCOMPARE(helpShown, 0);
        QVERIFY(!MainFollowsDialog);
        QCOMPARE(m->inventory().nodeCount(), 1);
        QCOMPARE(LockFilePath, QString());
    }

    // A waiting transaction file is read once the main window shows, never
    // during the start: on a volume that does not answer, the start ends and
    // its window shows, the read waits beside the shown window, which
    // answers meanwhile (its timers go on), and its close ends the wait
    // without a box; a file that answers opens the import window.
    void transactionFileAtStart_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("on a volume that does not answer") << true;
        QTest::newRow("a file that answers") << false;
    }
    void transactionFileAtStart()
    {
        QFETCH(bool, hangs);
        if (hangs && ::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        World w;
        ScriptedPrompt prompt;
        w.settledDatabase();
        const QByteArray content = "Vesk Transaction Header V1.0\r\n02:5E:71:0A:00:01,10.0.0.1,0,a,1/2,c\r\n";
        std::optional<vesk::test::HungMount> hung;
        QString file = w.path(QStringLiteral("transaction.txt"));
        if (hangs) {
            hung.emplace(w.path(QStringLiteral("hung")), QStringLiteral("transaction.txt"), content);
            if (!hung->mounted())
                QSKIP("no FUSE mount can be made here");
            file = hung->filePath();
        } else {
            QVERIFY(vesk::test::writeFile(file, content));
        }
        setText("DBTransactionFile", file);
        EntryPoints::clear();
        EntryPoints::quiet = true;
        const auto restore = qScopeGuard([] {
            EntryPoints::quiet = false;
            EntryPoints::clear();
            vesk::setPump({});
        });
        std::unique_ptr<frmMain> m;
        {
            const vesk::test::HangGuard guard("the start with a transaction file waiting");
            m = load();
        }
        QVERIFY(m);
        QVERIFY(EntryPoints::calls().isEmpty());
        if (hung)
            QCOMPARE(hung->heldOpens(), 0);
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(5);
        int ticksHeld = -1;
        bool closed = false;
        vesk::setPump([&] {
            QCoreApplication::processEvents();
            if (!hung || hung->heldOpens() == 0)
                return;
            if (ticksHeld < 0)
                ticksHeld = ticks;
            if (!closed && ticks > ticksHeld + 2 && m->isVisible()) {
                closed = true;
                m->close();
            }
        });
        m->show();
        const vesk::test::HangGuard guard("the transaction file read once the window shows");
        if (hangs) {
            QTRY_VERIFY(closed);
            QTRY_VERIFY(!m->isVisible());
            QVERIFY(EntryPoints::calls().isEmpty());
            QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
            hung->release();
            QTRY_COMPARE(vesk::besideThreads(), 0);
        } else {
            QTRY_COMPARE(EntryPoints::calls().size(), qsizetype(1));
            QCOMPARE(EntryPoints::calls().first().name, QStringLiteral("frmImportAutoConf.InitBox"));
            QCOMPARE(EntryPoints::calls().first().args, (QStringList{file, QStringLiteral("0")}));
        }
    }

    // A DHCP port that cannot be bound is reported and the start-up goes on
    // with the inventory loaded (the listener binds only once it is).
    void dhcpPortTaken()
    {
        World w;
        ScriptedPrompt prompt;
        w.settledDatabase();
        setNumber("DHCPServer", 1);
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
        frmMain::DHCPBindAddress = QStringLiteral("127.0.0.1");
        frmMain::DHCPPort = holder.localPort();
        auto m = load();
        frmMain::DHCPBindAddress.clear();
        frmMain::DHCPPort = 67;
        QVERIFY(m);
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().startsWith(QStringLiteral("Can't start DHCP server")));
        QCOMPARE(m->inventory().nodeCount(), 9);
        QCOMPARE(m->ListRowCount(), 5);
    }

    // The start-up's tree, its folders closed, is the inventory's whatever
    // happens to a closed folder's devices before it opens: each folder's
    // item holds its children's items in the inventory's order (a device
    // asked for by its key included), and a folder offers to open exactly
    // when it has children.
    void closedFoldersShowTheInventory_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << QStringLiteral("nothing");
        QTest::newRow("a device asked for") << QStringLiteral("ask");
        QTest::newRow("device added after a folder") << QStringLiteral("add");
        QTest::newRow("renamed past a folder") << QStringLiteral("rename");
        QTest::newRow("moved between closed folders") << QStringLiteral("move");
        QTest::newRow("last device removed") << QStringLiteral("remove");
        QTest::newRow("last device moved out") << QStringLiteral("move out");
        QTest::newRow("folder moved into a closed one") << QStringLiteral("move folder");
    }
    void closedFoldersShowTheInventory()
    {
        QFETCH(QString, change);
        World w;
        ScriptedPrompt prompt;
        w.settledDatabase();
        auto m = load();
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString alpha = keyOf(inv, "Alpha"), beta = keyOf(inv, "Beta"), gamma = keyOf(inv, "Gamma");
        if (change == QLatin1String("ask")) {
            QTreeWidgetItem *b1 = m->treeItem(keyOf(inv, "b1"));
            QVERIFY(b1);
            QCOMPARE(b1->parent(), m->treeItem(beta));
        } else if (change == QLatin1String("add")) {
            QVERIFY(!m->AddDevice(alpha, QStringLiteral("c3"), QStringLiteral("192.168.001.030"),
                                  QStringLiteral("02:5E:71:00:00:30"), QString(), QString())
                         .isEmpty());
        } else if (change == QLatin1String("rename")) {
            QVERIFY(inv.RenameNode(keyOf(inv, "a1"), QStringLiteral("c1")));
        } else if (change == QLatin1String("move")) {
            QVERIFY(inv.MoveNode(keyOf(inv, "a2"), gamma));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(m->DeleteNode(keyOf(inv, "g1")));
        } else if (change == QLatin1String("move out")) {
            QVERIFY(inv.MoveNode(keyOf(inv, "g1"), alpha));
        } else if (change == QLatin1String("move folder")) {
            QVERIFY(inv.MoveNode(beta, gamma));
        }
        // What the folders offer before they open, then what they hold.
        for (const QString &folder : {alpha, beta, gamma}) {
            QTreeWidgetItem *it = m->tvNet()->findItems(inv.nodeText(folder), Qt::MatchExactly | Qt::MatchRecursive)
                                      .value(0);
            QVERIFY2(it, qPrintable(inv.nodeText(folder)));
            const bool offersToOpen =
                it->childCount() > 0 || it->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
            QCOMPARE(offersToOpen, !inv.childKeys(folder).isEmpty());
        }
        for (const QString &folder : {alpha, beta, gamma})
            m->treeItem(folder)->setExpanded(true);
        for (const QString &folder : {Inventory::RootKey, alpha, beta, gamma}) {
            QTreeWidgetItem *it = m->treeItem(folder);
            QStringList shown;
            for (int i = 0; i < it->childCount(); ++i)
                shown << it->child(i)->data(0, Qt::UserRole).toString() + u'=' + it->child(i)->text(0);
            QStringList model;
            for (const QString &k : inv.childKeys(folder)) {
                model << k + u'=' + inv.nodeText(k);
                QCOMPARE(m->treeItem(k)->parent(), it);
            }
            QCOMPARE(shown, model);
        }
    }

    // A device's icon in the tree follows its image in the inventory (an
    // address shared with another device marks both), whether its folder
    // was open when the image changed or opens afterwards.
    void treeIconsFollowTheImages_data()
    {
        QTest::addColumn<bool>("openFirst");
        QTest::newRow("folder opened before") << true;
        QTest::newRow("folder opened after") << false;
    }
    void treeIconsFollowTheImages()
    {
        QFETCH(bool, openFirst);
        World w;
        ScriptedPrompt prompt;
        w.settledDatabase();
        auto m = load();
        QVERIFY(m);
        Inventory &inv = m->inventory();
        const QString alpha = keyOf(inv, "Alpha"), a1 = keyOf(inv, "a1"), a2 = keyOf(inv, "a2");
        const auto shows = [&](const QString &key) {
            return m->treeItem(key)->icon(0).cacheKey() == frmMain::NodeIcon(inv.nodeImage(key)).cacheKey();
        };
        if (openFirst)
            m->treeItem(alpha)->setExpanded(true);
        const QString before = inv.nodeImage(a2);
        QVERIFY(inv.ModifyDeviceIP(a2, inv.slot(Inventory::KeyNumber(a1)).IPAddress));
        QVERIFY(inv.nodeImage(a2) != before);
        m->treeItem(alpha)->setExpanded(true);
        QVERIFY(shows(a1));
        QVERIFY(shows(a2));
        QVERIFY(inv.ModifyDeviceIP(a2, QStringLiteral("192.168.001.099")));
        QCOMPARE(inv.nodeImage(a2), before);
        QVERIFY(shows(a1));
        QVERIFY(shows(a2));
    }

    // Remote access is refused to the device the session comes from.
    void remoteSessionClient()
    {
        World w;
        ScriptedPrompt prompt;
        w.settledDatabase();
        qputenv("SSH_CONNECTION", "10.0.0.1 52311 10.20.30.40 22");
        auto m = load();
        qunsetenv("SSH_CONNECTION");
        QVERIFY(m);
        QCOMPARE(RemoteSessionClientIP, QStringLiteral("010.000.000.001"));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
