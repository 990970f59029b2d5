/*
 * Runs the SQL copy of the network tree, folders in T_NODES and devices in T_LEAFS, through
 * opening, writing, moving, deleting and refusing. Most tests run once per database backend: the
 * row names the backend, the shared target t holds how to reach it, and the test opens that target
 * and then checks both the stored rows and the boxes shown. A ScriptedPrompt records those boxes,
 * so an empty message list proves a quiet success and a refusal can be checked word for word. The
 * connection belongs to mSQL and not to the test object, so it is closed after every row. The last
 * tests check pure text building and need no server.
 */
#include "ScriptedPrompt.h"
#include "mSQL.h"
#include "mProgress.h"
#include "SqlBackend.h"
#include <QtTest>

using vesk::prompt::Icon;

// Records the positions the progress box is moved to (0: opened).
struct ProgressRecorder : mProgress::Box {
    // In order of arrival, with -1 for a close; a 0 in the middle would mean the box was opened a
    // second time.
    QList<int> positions;
    // Registers itself as the box mSQL reports to, so it must exist before the OpenDatabase call
    // whose steps are wanted.
    ProgressRecorder() { mProgress::SetBox(this); }
    // Leaves no box set rather than putting back an earlier one, so recorders must not be nested.
    // It also runs when a failed check returns from the test early, so no pointer to a dead
    // recorder stays behind.
    ~ProgressRecorder() override { mProgress::SetBox(nullptr); }
    void open(const QString &, int) override { positions << 0; }
    void step(const QString &, int p) override { positions << p; }
    void close() override { positions << -1; }
};

class TestSqlMirror : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Handed to the backend helpers by each test and then read for server, login, password and
    // database; a test must prepare its backend before using these.
    sqltest::Target t;

    // False has two meanings: the backend cannot be used here, or it can but the open failed. A
    // caller that must tell them apart has to ask useBackend again, as missingLeafTableIsCreated
    // does.
    bool openFresh(const QString &backend)
    {
        if (!sqltest::useBackend(backend, dir, t))
            return false;
        return mSQL::OpenDatabase(t.server, t.login, t.password, t.database);
    }
    // Sorted so that a comparison does not hang on the order in which a backend returns rows. The
    // order is that of text: "L10" comes before "L9".
    QStringList leafKeys(const QString &parent)
    {
        QList<mSQL::LeafRow> rows;
        mSQL::SelectLeafsOf(parent, rows);
        QStringList keys;
        for (const auto &r : rows)
            keys << r.key;
        keys.sort();
        return keys;
    }
    // Gives -1 when the query fails, for instance because the table is missing, so a failure can
    // never pass for a count of 0. The table name goes into the statement as it is: pass only
    // fixed names.
    int rowCount(const QString &table)
    {
        if (mSQL::ExecuteQuery(QStringLiteral("SELECT COUNT(*) FROM ") + table) != 0)
            return -1;
        // The answer is a single cell, and it sits in the shared LastResults, so it is read before
        // anything else is queried.
        return mSQL::LastResults.GetColumnString(1, 1).toInt();
    }

private slots:
    // Qt Test calls this after each data row, also after a failed or skipped one, so no row
    // inherits the connection of the one before.
    void cleanup() { mSQL::CloseDatabase(); }

    void openCreatesDatabaseTablesAndRoot_data() { sqltest::addBackendRows(); }
    void openCreatesDatabaseTablesAndRoot()
    {
        QFETCH(QString, backend);
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        ScriptedPrompt prompt;
        ProgressRecorder rec;
        // A reference, not a copy: clearing it further down empties the recorder itself before the
        // second open.
        QList<int> &positions = rec.positions;
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        QCOMPARE(prompt.messages(), QStringList());
        // The open that has to create things goes up to 6, then starts again at 1 without a new 0,
        // so the box stays open throughout. Its tail 1, 2, 4, 7 is the whole course of an open
        // that finds everything in place; 3, 5 and 6 appear only when something is made.
        QCOMPARE(positions, (QList<int>{0, 1, 2, 3, 4, 5, 6, 1, 2, 4, 7}));
        QCOMPARE(mSQL::GetDatabaseName(), t.database);
        QString parent, name;
        QVERIFY(mSQL::ReadNode(QStringLiteral("Root"), parent, name));
        // "0" is the parent of the top folder; no folder has that key, and the count below shows
        // Root is the only row.
        QCOMPARE(parent, QStringLiteral("0"));
        QCOMPARE(name, QStringLiteral("Orva Network"));
        QCOMPARE(rowCount(QStringLiteral("T_NODES")), 1);

        // Opening again finds everything and adds no second root.
        positions.clear();
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        QCOMPARE(positions, (QList<int>{0, 1, 2, 4, 7}));
        QCOMPARE(rowCount(QStringLiteral("T_NODES")), 1);

        mSQL::CloseDatabase();
        QCOMPARE(mSQL::GetDatabaseName(), QString());
    }

    void openRefusesMissingSettings_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("refused");
        QTest::newRow("no server") << "" << "sa" << "db" << true;
        QTest::newRow("no login") << "srv" << "" << "db" << true;
        QTest::newRow("no database") << "srv" << "sa" << "" << true;
    }
    void openRefusesMissingSettings()
    {
        QFETCH(QString, server);
        QFETCH(QString, login);
        QFETCH(QString, database);
        // A working connection comes first, so that the last check can show that a refused open
        // leaves it in use. SQLite serves here because it needs no server.
        QVERIFY(openFresh(QStringLiteral("sqlite")));
        ScriptedPrompt prompt;
        ProgressRecorder rec;
        QVERIFY(!mSQL::OpenDatabase(server, login, QString(), database));
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("SQL: not enough param for opening database")});
        // No position at all, not even 0: the settings are checked before the progress box is
        // opened.
        QCOMPARE(rec.positions, QList<int>());
        // The open connection was not touched.
        QCOMPARE(mSQL::GetDatabaseName(), t.database);
    }

    void connectFailureIsReported_data()
    {
        sqltest::addBackendRows();
        // Only this test has a row for SQL Server, since a connection that fails needs no server
        // to answer.
        QTest::newRow("sqlserver") << QStringLiteral("sqlserver");
    }
    void connectFailureIsReported()
    {
        QFETCH(QString, backend);
        if (backend == QLatin1String("sqlserver")) {
            // No server of that kind here: the FreeTDS driver must still load and fail at once.
            mSQL::SetServerConfig({});
            // The "host,port" form, with a port on loopback where no server is expected.
            t = {QStringLiteral("127.0.0.1,1"), QStringLiteral("sa"), QString(), QStringLiteral("inv")};
        } else {
            SQL_BACKEND_OR_SKIP(backend, dir, t);
        }
        ScriptedPrompt prompt;
        const int before = mSQL::LastSqlError;
        QString server = t.server;
        if (backend == QLatin1String("sqlite")) {
            // For SQLite the server is a folder, so one that does not exist plays the part of a
            // server that cannot be reached.
            server = dir.path() + QStringLiteral("/missing");
        } else if (backend == QLatin1String("postgresql")) {
            // Changes a copy of the current configuration, so everything but the port stays as the
            // backend set it up.
            auto c = mSQL::Server().config;
            c.port = 1; // nothing listens there on loopback
            mSQL::SetServerConfig(c);
        }
        // The password holds a semicolon, which separates the parts of an ODBC connection string.
        // The check below looks only for "s3cret", the part before it, so a text that cut the
        // password there would still be caught.
        QVERIFY(!mSQL::OpenDatabase(server, QStringLiteral("nobody"), QStringLiteral("s3cret;x"), t.database));
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.at(0).title, QStringLiteral("SQL ERROR"));
        QVERIFY(prompt.shown.at(0).text.startsWith(
            QStringLiteral("Can't connect to SQL server '%1' (user: nobody)\n\nError number : ").arg(server)));
        QVERIFY2(!prompt.shown.at(0).text.contains(QStringLiteral("s3cret")), "the password must never be shown");
        if (backend == QLatin1String("sqlserver"))
            QVERIFY2(prompt.shown.at(0).text.contains(QStringLiteral("FreeTDS")), qPrintable(prompt.shown.at(0).text));
        QVERIFY(mSQL::LastSqlError != 0 || before != 0);
    }

    void databaseThatCannotBeMadeIsReported()
    {
        QVERIFY(sqltest::useBackend(QStringLiteral("sqlite"), dir, t));
        ScriptedPrompt prompt;
        // The server can be reached but the database cannot be made. The name would lead out of
        // the test's folder, hence the last check that no file appeared beside it.
        QVERIFY(!mSQL::OpenDatabase(t.server, t.login, QString(), QStringLiteral("../outside")));
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("SQL ERROR"));
        QVERIFY(prompt.shown[0].text.startsWith(QStringLiteral("Can't create the ../outside database.\n\nError number : ")));
        // A half-finished open must leave nothing behind: neither a database name nor a live
        // connection.
        QCOMPARE(mSQL::GetDatabaseName(), QString());
        QVERIFY(!mSQL::Server().isConnected());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("../outside.sqlite"))));
    }

    void missingLeafTableIsCreated_data() { sqltest::addBackendRows(); }
    void missingLeafTableIsCreated()
    {
        QFETCH(QString, backend);
        // Passes in two cases: the open worked, or the backend is not available. If the open
        // failed though the backend is there, the second useBackend returns true and the test
        // fails here. The unavailable case goes on to the skip below, known by its empty database
        // name.
        QVERIFY(openFresh(backend) || !sqltest::useBackend(backend, dir, t));
        if (mSQL::GetDatabaseName().isEmpty())
            QSKIP("VESK_TEST_PG is not set");
        ScriptedPrompt prompt;
        QVERIFY(mSQL::SQLAddFolder(QStringLiteral("Root"), QStringLiteral("N1"), QStringLiteral("Site A")));
        QCOMPARE(mSQL::ExecuteQuery(QStringLiteral("DROP TABLE T_LEAFS")), 0);
        // Opens again without closing, and must notice that one table of an existing database is
        // gone.
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        QCOMPARE(prompt.messages(), QStringList());
        // 0 and not -1: the table is there again, and empty. That N1 is still found below shows
        // the other table was kept, not made anew.
        QCOMPARE(rowCount(QStringLiteral("T_LEAFS")), 0);
        QString parent, name;
        QVERIFY(mSQL::ReadNode(QStringLiteral("N1"), parent, name));
        QCOMPARE(name, QStringLiteral("Site A"));
    }

    void valuesAreStoredUnchanged_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("value");
        // Each backend is crossed with each value, giving eight rows.
        for (const char *b : {"sqlite", "postgresql"}) {
            QTest::addRow("%s apostrophe", b) << QString::fromLatin1(b) << QStringLiteral("O'Brien's desk");
            QTest::addRow("%s injection", b) << QString::fromLatin1(b) << QStringLiteral("x'); DROP TABLE T_LEAFS;--");
            QTest::addRow("%s accents", b) << QString::fromLatin1(b) << QStringLiteral("Caf\u00e9 \u20ac");
            // A null QString; it compares equal to an empty one, so the checks hold whichever of
            // the two comes back.
            QTest::addRow("%s empty", b) << QString::fromLatin1(b) << QString();
        }
    }
    void valuesAreStoredUnchanged()
    {
        QFETCH(QString, backend);
        QFETCH(QString, value);
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        ScriptedPrompt prompt;
        QVERIFY(mSQL::SQLAddFolder(QStringLiteral("Root"), QStringLiteral("N1"), value));
        // The value goes into name, address, fw and comment alike; left(40) cuts none of these,
        // the longest having 26 characters. The MAC stays empty because its column takes at most
        // 17.
        QVERIFY(mSQL::SQLAddDevice(QStringLiteral("N1"), QStringLiteral("L2"), value, value.left(40), QString(),
                                   value, value));
        QVERIFY(mSQL::SQLRenameNode(QStringLiteral("Root"), value));
        // The added mark tells the changed comment from the one stored with the device, so the
        // check below proves the update and not the insert.
        QVERIFY(mSQL::SQLModifyDeviceComment(QStringLiteral("L2"), value + QStringLiteral("!")));
        QCOMPARE(prompt.messages(), QStringList());
        QList<mSQL::LeafRow> rows;
        QVERIFY(mSQL::SelectLeaf(QStringLiteral("L2"), rows));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].parent, QStringLiteral("N1"));
        QCOMPARE(rows[0].name, value);
        QCOMPARE(rows[0].ip, value.left(40));
        QCOMPARE(rows[0].fw, value);
        QCOMPARE(rows[0].comment, value + QStringLiteral("!"));
        QString parent, name;
        QVERIFY(mSQL::ReadNode(QStringLiteral("N1"), parent, name));
        QCOMPARE(name, value);
        QVERIFY(mSQL::ReadNode(QStringLiteral("Root"), parent, name));
        QCOMPARE(name, value);
    }

    void writesReportRefusals_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("textStart");
        const QStringList ops{"modify vanished", "comment vanished", "delete vanished", "duplicate key",
                              "orphan folder", "long name", "long comment", "long mac", "move vanished"};
        // Read by index together with ops and starts, so the three lists must keep the same order
        // and length. Index 4, for example, joins "orphan folder", "SQL Error : parent doesn't
        // exist" and "Function: SQLAddFolder".
        const QStringList titles{"SQL Error : Query Returns 0", "SQL Error : Query Returns 0",
                                 "SQL Error : Query Returns 0", "SQL QUERY ERROR", "SQL Error : parent doesn't exist",
                                 "SQL ERROR", "SQL ERROR", "SQL ERROR", "SQL Error : Query Returns 0"};
        const QStringList starts{"Function: SQLModifyDevice\nQuery: UPDATE", "Function: SQLModifyDeviceComment",
                                 "Function: SQLDelLeaf", "Query: INSERT INTO T_LEAFS", "Function: SQLAddFolder",
                                 "Function: SQLAddDevice\nValue too long for column leaf_name (at most 45",
                                 "Function: SQLModifyDevice\nValue too long for column leaf_comment (at most 80",
                                 "Function: SQLAddDevice\nValue too long for column leaf_MAC (at most 17",
                                 "Function: SqlChangeParent"};
        for (const char *b : {"sqlite", "postgresql"})
            for (int i = 0; i < ops.size(); ++i)
                QTest::addRow("%s %s", b, qPrintable(ops[i]))
                    << QString::fromLatin1(b) << ops[i] << titles[i] << starts[i];
    }
    void writesReportRefusals()
    {
        QFETCH(QString, backend);
        QFETCH(QString, operation);
        QFETCH(QString, title);
        QFETCH(QString, textStart);
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        // The one device every case must leave alone. It is added before the prompt is set up, so
        // the single box counted later can only come from the refused write.
        QVERIFY(mSQL::SQLAddDevice(QStringLiteral("Root"), QStringLiteral("L1"), QStringLiteral("a"),
                                   QStringLiteral("10.0.0.1"), QString(), QString(), QStringLiteral("c")));
        ScriptedPrompt prompt;
        const QString L1 = QStringLiteral("L1"), L9 = QStringLiteral("L9"), root = QStringLiteral("Root");
        // Starts as true so that an operation name matching no branch fails the check below
        // instead of passing untested.
        bool ok = true;
        // L9 is never added. An UPDATE or DELETE that matches no row is no error to the database,
        // so the refusal has to come from the number of rows changed.
        if (operation == QLatin1String("modify vanished"))
            ok = mSQL::SQLModifyDevice(L9, "n", "ip", "", "", "");
        else if (operation == QLatin1String("comment vanished"))
            ok = mSQL::SQLModifyDeviceComment(L9, "c");
        else if (operation == QLatin1String("delete vanished"))
            ok = mSQL::SQLDelLeaf(L9);
        else if (operation == QLatin1String("duplicate key"))
            ok = mSQL::SQLAddDevice(root, L1, "b", "10.0.0.2", "", "", "");
        else if (operation == QLatin1String("orphan folder"))
            ok = mSQL::SQLAddFolder(QStringLiteral("N77"), QStringLiteral("N2"), "x");
        else if (operation == QLatin1String("long name"))
            ok = mSQL::SQLAddDevice(root, L9, QString(46, QLatin1Char('n')), "ip", "", "", "");
        else if (operation == QLatin1String("long comment"))
            ok = mSQL::SQLModifyDevice(L1, "a", "ip", "", "", QString(81, QLatin1Char('c')));
        else if (operation == QLatin1String("long mac"))
            ok = mSQL::SQLAddDevice(root, L9, "n", "ip", QStringLiteral("02:5E:71:0B:12:345"), "", "");
        else if (operation == QLatin1String("move vanished"))
            ok = mSQL::SqlChangeParent(QStringLiteral("N9"), root);
        // The values that are too long exceed their column by exactly one character: 46 for 45, 81
        // for 80 and 18 for 17. SQLite does not enforce declared widths, so the code has to
        // measure them itself.
        QVERIFY(!ok);
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, title);
        QCOMPARE(prompt.shown[0].icon, Icon::Critical);
        QVERIFY2(prompt.shown[0].text.startsWith(textStart), qPrintable(prompt.shown[0].text));
        // Nothing was stored: one device, the root folder, unchanged values.
        QCOMPARE(leafKeys(root), QStringList{L1});
        QCOMPARE(rowCount(QStringLiteral("T_NODES")), 1);
        QList<mSQL::LeafRow> rows;
        QVERIFY(mSQL::SelectLeaf(L1, rows));
        QCOMPARE(rows.value(0).comment, QStringLiteral("c"));
        // Only the duplicate key is refused by the database itself, so only there must an error
        // number be left.
        if (title == QLatin1String("SQL QUERY ERROR"))
            QVERIFY(mSQL::LastSqlError != 0);
    }

    void widthsAtTheLimitAreStored_data() { sqltest::addBackendRows(); }
    void widthsAtTheLimitAreStored()
    {
        QFETCH(QString, backend);
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        ScriptedPrompt prompt;
        // The counterpart of the refusals above: 45 characters of name, 17 of MAC and 80 of
        // address, fw and comment are just allowed, which pins the limits from both sides.
        QVERIFY(mSQL::SQLAddDevice(QStringLiteral("Root"), QStringLiteral("L19999"), QString(45, QLatin1Char('n')),
                                   QString(80, QLatin1Char('i')), QStringLiteral("02:5E:71:0B:12:34"),
                                   QString(80, QLatin1Char('f')), QString(80, QLatin1Char('c'))));
        QCOMPARE(prompt.messages(), QStringList());
    }

    void deleteTreeRemovesEverythingBelow_data() { sqltest::addBackendRows(); }
    void deleteTreeRemovesEverythingBelow()
    {
        QFETCH(QString, backend);
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        ScriptedPrompt prompt;
        // Root > N1 > N2 > N3, devices at every level, and N4 beside N1.
        QVERIFY(mSQL::SQLAddFolder("Root", "N1", "A"));
        // N1 gets two child folders, N2 and later N8, and N2 one of its own, so the delete has to
        // follow branches as well as depth.
        QVERIFY(mSQL::SQLAddFolder("N1", "N2", "B"));
        QVERIFY(mSQL::SQLAddFolder("N2", "N3", "C"));
        QVERIFY(mSQL::SQLAddFolder("Root", "N4", "D"));
        QVERIFY(mSQL::SQLAddFolder("N1", "N8", "E"));
        for (auto [parent, key] : {std::pair{"N1", "L5"}, {"N2", "L6"}, {"N3", "L7"}, {"N4", "L9"}, {"Root", "L10"}})
            QVERIFY(mSQL::SQLAddDevice(parent, key, key, "10.0.0.1", "", "", ""));
        // Of six folders and five devices, this takes N1, N2, N3 and N8 with L5, L6 and L7. What
        // stays is Root and N4, with L9 and L10: two rows in each table.
        QVERIFY(mSQL::SQLDelTree("N1"));
        QCOMPARE(rowCount("T_NODES"), 2);
        QCOMPARE(rowCount("T_LEAFS"), 2);
        QVERIFY(mSQL::NodeExists("N4"));
        // NodeExists answers for device keys as well as for folder keys.
        QVERIFY(mSQL::NodeExists("L9"));
        QVERIFY(!mSQL::NodeExists("L7"));
        // Deleting Root empties the tree but keeps the Root row itself, so one folder and no
        // device remain.
        QVERIFY(mSQL::SQLDelTree("Root"));
        QCOMPARE(rowCount("T_NODES"), 1);
        QCOMPARE(rowCount("T_LEAFS"), 0);
        QVERIFY(mSQL::NodeExists("Root"));
        QCOMPARE(prompt.messages(), QStringList());
    }

    void moveAndDeleteLeaf_data() { sqltest::addBackendRows(); }
    void moveAndDeleteLeaf()
    {
        QFETCH(QString, backend);
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        ScriptedPrompt prompt;
        QVERIFY(mSQL::SQLAddFolder("Root", "N1", "A"));
        QVERIFY(mSQL::SQLAddFolder("Root", "N2", "B"));
        QVERIFY(mSQL::SQLAddDevice("N1", "L3", "dev", "10.0.0.1", "", "", ""));
        QVERIFY(mSQL::SqlChangeParent("L3", "N2"));
        // The same call moves a folder. Only the parent of N2 changes; L3 still names N2 as its
        // parent and so comes along, which the next check shows.
        QVERIFY(mSQL::SqlChangeParent("N2", "N1"));
        QCOMPARE(leafKeys("N2"), QStringList{"L3"});
        QList<mSQL::NodeRow> nodes;
        QVERIFY(mSQL::SelectNodesOf("N1", nodes));
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0].key, QStringLiteral("N2"));
        QVERIFY(mSQL::SQLDelLeaf("L3"));
        QCOMPARE(leafKeys("N2"), QStringList());
        QVERIFY(!mSQL::NodeExists("L3"));
        QCOMPARE(prompt.messages(), QStringList());
    }

    void sqlServerConnectionString_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << "db1" << "pw"
                              << "DRIVER={FreeTDS};SERVER=db1;TDS_Version=7.4;DATABASE=inv;UID=sa;PWD=pw";
        // A comma in the server name splits off the port, which becomes a PORT entry of its own.
        QTest::newRow("name and port") << "db1,1444" << "pw"
                                       << "DRIVER={FreeTDS};SERVER=db1;PORT=1444;TDS_Version=7.4;DATABASE=inv;UID=sa;PWD=pw";
        // An instance name stays part of SERVER. The password needs braces: its own closing brace
        // is doubled and the whole is then wrapped, so a;b} becomes {a;b}}}.
        QTest::newRow("instance") << "db1\\SQLEXPRESS" << "a;b}"
                                  << "DRIVER={FreeTDS};SERVER=db1\\SQLEXPRESS;TDS_Version=7.4;DATABASE=inv;UID=sa;PWD={a;b}}}";
    }
    void sqlServerConnectionString()
    {
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        // The empty braces stand for a default configuration, so the driver and TDS version
        // expected in the rows are the defaults.
        QCOMPARE(vesk::sql::SqlServer::connectionString({}, server, QStringLiteral("sa"), password, QStringLiteral("inv")),
                 expected);
    }

    void quoteTextDoublesApostrophes()
    {
        // Each apostrophe is doubled, three becoming six here, but no quotes are put around the
        // result: the caller has to add those.
        QCOMPARE(mSQL::QuoteText(QStringLiteral("it's 'x'")), QStringLiteral("it''s ''x''"));
        QCOMPARE(mSQL::QuoteText(QString()), QString());
    }

    void odbcValuesAreBraced_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "secret" << "secret";
        // Without the braces the text after the semicolon would be read as a second PWD entry.
        QTest::newRow("semicolon") << "a;PWD=b" << "{a;PWD=b}";
        // A closing brace alone is enough to call for wrapping, even with no semicolon; inside, it
        // is doubled so that it does not end the value early.
        QTest::newRow("brace") << "a}b" << "{a}}b}";
        // An empty value stays empty and does not become a pair of braces.
        QTest::newRow("empty") << "" << "";
    }
    void odbcValuesAreBraced()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(vesk::sql::odbcValue(value), expected);
    }
};

// Starts a QCoreApplication without any GUI, so no real message box can be shown here.
QTEST_GUILESS_MAIN(TestSqlMirror)
#include "tst_sqlmirror.moc"
