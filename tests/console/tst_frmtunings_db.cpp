// The database switch of the preferences: text file to text file, text file
// to SQL and back, with the lock file, and what a failure leaves behind.
#include "frmTunings.h"
#include "tst_frmtunings_fixture.h"
#include "SqlBackend.h"
#include "MemberLease.h"

#include "SqlStore.h"
#include "frmMain.h"
#include "Pump.h"

#include <QAction>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tunings_test;
using vesk::prompt::Answer;

// Drives the preferences form through its database switch and checks the console's inventory, the
// settings, the lock files and the database files on disk afterwards. A typical test builds its
// files in a folder of its own, loads them into the shared Inventory::instance(), queues answers
// in a ScriptedPrompt, fills the fields of a freshly loaded form and calls cmdClose_Click(). The
// inventory, Settings, the lock and the SQL connection are global to the process, so init() and
// cleanup() reset what they can and tests that take the lock release it themselves. Files are read
// back through a separate Inventory, which keeps what is on disk apart from what the console holds
// in memory.
class tst_frmTuningsDb : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Folder of the running test or data row, below m_dir; init() sets it before each run, and
    // path() builds every name from it.
    QString m_data;

    QString path(const QString &name) const { return m_data + QLatin1Char('/') + name; }

    // A database file holding one device of that name.
    void makeDatabase(const QString &file, const QString &device)
    {
        // A separate inventory is filled here, so the console's own one is not touched. It gets
        // its root between clearForLoad() and loaderFinish(), because the device is added under
        // RootKey.
        Inventory other;
        other.clearForLoad();
        other.addFreshRoot();
        other.loaderFinish();
        // AddDevice returns the key of the new node; an empty key means the device was not added.
        QVERIFY(!other.AddDevice(Inventory::RootKey, device, QStringLiteral("10.0.0.9"),
                                 QStringLiteral("02:5E:71:00:00:09"), QString(), QString())
                     .isEmpty());
        QVERIFY(other.SaveDatabase(file));
    }

    // The console's inventory: the current database with device "Mine",
    // changed since it was saved when modified.
    void startOn(const QString &file, bool modified)
    {
        // The file is built and loaded first, and the extra device added only afterwards.
        // "Unsaved" is therefore in memory and not on disk, which is how later checks tell a saved
        // database from an unsaved one.
        makeDatabase(file, QStringLiteral("Mine"));
        Settings.DBFile = file;
        Inventory::instance().LoadDatabase(file);
        if (modified)
            Inventory::instance().AddDevice(Inventory::RootKey, QStringLiteral("Unsaved"), QStringLiteral("10.0.0.8"),
                                            QStringLiteral("02:5E:71:00:00:08"), QString(), QString());
        // Checks the starting point: the questions a switch asks depend on this flag, so a wrong
        // value here would make the later checks meaningless.
        QCOMPARE(Inventory::instance().DatabaseModified(), modified);
    }

    // Walks all nodes below the root and keeps the devices only, by the form of their key. The
    // names are sorted, so expected lists must be in alphabetical order, such as "Mine",
    // "Unsaved", whatever the order in the tree.
    static QStringList deviceNames(const Inventory &inv)
    {
        QStringList names;
        for (const QString &k : inv.subtreeKeys(Inventory::RootKey))
            if (Inventory::IsDeviceKey(k))
                names << inv.nodeText(k);
        names.sort();
        return names;
    }
    // Loads the file into a temporary inventory, so the answer is what was written to disk and the
    // console's state stays as it is. It opens the file, so a test must first let go of anything
    // that keeps others from opening it.
    static QStringList devicesIn(const QString &file)
    {
        Inventory inv;
        inv.LoadDatabase(file);
        return deviceNames(inv);
    }

    // Form_Load() is called by hand because the form is normally not shown here. Global settings
    // and connections must be in place before this call, and fields are edited after it.
    std::unique_ptr<frmTunings> loaded()
    {
        auto d = std::make_unique<frmTunings>();
        d->Form_Load();
        return d;
    }

private slots:
    // Runs once, before any init(). The fake systemctl and the machine key both point into the
    // temporary folder, so the tests do not work on those of the machine they run on.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        installFakeSystemctl(m_dir.filePath(QStringLiteral("svc")));
        qputenv("VESK_MACHINE_KEY", m_dir.filePath(QStringLiteral("machine.key")).toLocal8Bit());
    }

    // QtTest calls this before each data row, not just before each test function, so rows cannot
    // see each other's files or settings.
    void init()
    {
        // The row "new path" gets the folder "data-new_path". A test without rows has no tag and
        // gets "data-".
        m_data = m_dir.filePath(QStringLiteral("data-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        // Different tests can end up with the same folder name, those without rows for example, so
        // what an earlier one left is removed first.
        QDir(m_data).removeRecursively();
        QDir().mkpath(m_data);
        resetSettings(m_data);
    }

    // Runs after a failed test too. The inventory is taken off its SQL store before the connection
    // is closed, so the next test starts in text mode. The database lock is not released here.
    void cleanup()
    {
        Inventory::instance().setStore(nullptr);
        mSQL::CloseDatabase();
    }

    // Text file to text file: questions, files written, file loaded.
    void textToText_data()
    {
        // Each row names the kind of file typed into the path field, the answers given, and three
        // results: whether the path was accepted, what the console shows and what the target file
        // holds.
        QTest::addColumn<QString>("target");  // "same", "new", "foreign", "database"
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QList<int>>("answers"); // Answer values, in order
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("taken");        // the path became the database
        QTest::addColumn<QStringList>("shown");  // the inventory afterwards
        QTest::addColumn<QStringList>("inTarget");
        using A = Answer;
        const QStringList mine{"Mine"}, mineUnsaved{"Mine", "Unsaved"}, other{"Other"};
        // Closing with an unchanged path is no switch: nothing is asked and nothing saved, so
        // "Unsaved" stays in memory while the file still holds "Mine" alone.
        QTest::newRow("same path") << "same" << true << QList<int>{} << 0 << true << mineUnsaved << mine;
        // A path with no file behind it receives the whole inventory as it is in memory, the
        // unsaved device included, without a question.
        QTest::newRow("new path") << "new" << true << QList<int>{} << 0 << true << mineUnsaved << mineUnsaved;
        QTest::newRow("foreign file, Yes") << "foreign" << false << QList<int>{int(A::Yes)} << 1 << true << mine << mine;
        // The empty last column is not compared for this row; textToText() checks the bytes of the
        // file instead, since it never became a database.
        QTest::newRow("foreign file, No") << "foreign" << false << QList<int>{int(A::No)} << 1 << false << mine
                                          << QStringList{};
        // The first Yes loads the other database, the second saves the current one before it is
        // replaced. An unmodified inventory, as in the next row, skips the second question.
        QTest::newRow("database, Yes, save first") << "database" << true << QList<int>{int(A::Yes), int(A::Yes)} << 2
                                                   << true << other << other;
        QTest::newRow("database, Yes, unmodified") << "database" << false << QList<int>{int(A::Yes)} << 1 << true
                                                   << other << other;
        // No means overwrite, not refuse: "Other" is replaced in the file by the console's two
        // devices. The inventory lives on under the new name, so no save question follows.
        QTest::newRow("database, No overwrites") << "database" << true << QList<int>{int(A::No)} << 1 << true
                                                 << mineUnsaved << mineUnsaved;
        // Cancel is the answer that leaves both sides alone: the path is not taken, the file keeps
        // "Other" and the unsaved device stays in memory.
        QTest::newRow("database, Cancel") << "database" << true << QList<int>{int(A::Cancel)} << 1 << false
                                          << mineUnsaved << other;
    }
    void textToText()
    {
        QFETCH(QString, target);
        QFETCH(bool, modified);
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        QFETCH(bool, taken);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, inTarget);
        const QString current = path(QStringLiteral("current.ovd"));
        startOn(current, modified);
        // The path stays the current one for the row with target "same"; the other targets replace
        // it below.
        QString file = current;
        if (target == QLatin1String("new"))
            file = path(QStringLiteral("new.ovd"));
        else if (target == QLatin1String("foreign")) {
            file = path(QStringLiteral("notes.txt"));
            writeFile(file, "not a database\r\n");
        } else if (target == QLatin1String("database")) {
            file = path(QStringLiteral("other.ovd"));
            makeDatabase(file, QStringLiteral("Other"));
        }
        ScriptedPrompt prompt;
        // Answers are taken in the order they are queued, so they must follow the order of the
        // boxes.
        for (int a : answers)
            prompt.answers.enqueue(Answer(a));
        auto d = loaded();
        d->txtDBFile->setText(file);
        d->cmdClose_Click();

        QCOMPARE(prompt.messages().size(), questions);
        // The order of the conditions matters: answers can be empty for other targets, and first()
        // may only be called on a list with an element. Each "database" row has at least one.
        if (target == QLatin1String("database") && modified && answers.first() == int(Answer::Yes)) {
            // The current database is offered for saving first, titled with its path.
            QCOMPARE(prompt.shown[1].text, QStringLiteral("Would you like to save the current database?"));
            // Entry 0 is the question about the chosen file, entry 1 the offer to save. The save
            // must have reached the old file, although the console has moved on to the other one
            // by now.
            QCOMPARE(prompt.shown[1].title, current);
            QCOMPARE(devicesIn(current), (QStringList{"Mine", "Unsaved"}));
        }
        if (target == QLatin1String("database"))
            QCOMPARE(prompt.shown[0].text, QStringLiteral("This file is an Vesk database. Select: \r\n"
                                                          "   - 'Yes' to load it,\r\n   - 'No' to overwrite."));
        QCOMPARE(Settings.DBFile, taken ? file : current);
        // The path is written to the settings file only when it changes. After a refused switch,
        // or with the same path, there is no stored value at all.
        QCOMPARE(sz(QStringLiteral("DBFile")).isValid(), taken && file != current);
        if (taken && file != current)
            QCOMPARE(sz(QStringLiteral("DBFile")).toString(), file);
        QCOMPARE(deviceNames(Inventory::instance()), shown);
        // A refused foreign file must be unchanged byte by byte; loading it as a database would
        // not show that.
        if (target == QLatin1String("foreign") && !taken)
            QCOMPARE(readFile(file), QByteArray("not a database\r\n"));
        else
            QCOMPARE(devicesIn(file), inTarget);
        // Every other value is saved whatever the database did.
        QCOMPARE(dw(QStringLiteral("VNCControlPort")).toInt(), 5900);
    }

    // A failed write of the path leaves the console on its own database: it
    // never saves over, or shows, another one under the old name.
    void pathNotStored_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("new file") << "new";
        QTest::newRow("other database, load") << "database";
    }
    // Both rows start with a modified inventory, so a wrong order of steps would show up either as
    // lost changes or as a file that was written too early.
    void pathNotStored()
    {
        QFETCH(QString, target);
        const QString current = path(QStringLiteral("current.ovd"));
        startOn(current, true);
        const QString file = path(target + QStringLiteral(".ovd"));
        if (target == QLatin1String("database"))
            makeDatabase(file, QStringLiteral("Other"));
        // The settings file cannot be written: its folder is a file.
        writeFile(path(QStringLiteral("blocker")), "x");
        const QByteArray saved = qgetenv("VESK_SETTINGS");
        // Since "blocker" is an ordinary file, no path below it can be created. Unlike missing
        // write permission, this also stops a test that runs as root.
        qputenv("VESK_SETTINGS", path(QStringLiteral("blocker/Vesk.conf")).toLocal8Bit());
        ScriptedPrompt prompt;
        prompt.answers.append(QList<Answer>{Answer::Yes, Answer::No});
        auto d = loaded();
        d->txtDBFile->setText(file);
        d->cmdClose_Click();
        // Put back before the checks, because a failing QCOMPARE returns from the function at once
        // and later tests would be left with the unusable path.
        qputenv("VESK_SETTINGS", saved);

        QCOMPARE(Settings.DBFile, current);
        QCOMPARE(deviceNames(Inventory::instance()), (QStringList{"Mine", "Unsaved"}));
        // With a new path, not even an empty database may remain. With an existing one, the file
        // must still hold its own device.
        if (target == QLatin1String("new"))
            QVERIFY(!QFile::exists(file));
        else
            QCOMPARE(devicesIn(file), QStringList{"Other"});
        // The write failure was reported (once).
        QVERIFY(!prompt.messages().isEmpty());
    }

    // The switch has to give up the old lock, take the new one and move LockFilePath along, all
    // without a box.
    void lockFollowsTheSwitch()
    {
        const QString current = path(QStringLiteral("current.ovd"));
        startOn(current, false);
        Settings.DBUseLock = 1;
        QCOMPARE(DatabaseLockFile::TakeLock(current, 1, QStringLiteral("me"), QString()),
                 DatabaseLockFile::Outcome::Taken);
        const QString file = path(QStringLiteral("next.ovd"));
        ScriptedPrompt prompt;
        auto d = loaded();
        d->txtDBFile->setText(file);
        d->cmdClose_Click();
        QCOMPARE(Settings.DBFile, file);
        // A lock file is a header line followed by a line for the owner. With nobody holding it
        // the second line is empty, so the file ends in the header and two line ends; a held one
        // has text in between.
        QVERIFY(readFile(current + QStringLiteral(".lock")).endsWith("V1.0\r\n\r\n"));
        QVERIFY(!readFile(file + QStringLiteral(".lock")).endsWith("V1.0\r\n\r\n"));
        QCOMPARE(LockFilePath, file + QStringLiteral(".lock"));
        QVERIFY(DatabaseLockFile::LockTaken());
        QVERIFY(prompt.messages().isEmpty());
        // cleanup() does not give the lock back, so each test that ends up holding one does so
        // itself.
        DatabaseLockFile::ReleaseLock();
    }

    // Another console is between its check of the new database's lock and
    // its rewrite when Close switches to that database: a close of the window
    // meanwhile is held, ends the wait at once with no error box, and the
    // window goes once the switch has gone back to the console's database.
    void closeDuringTheLockWait()
    {
        const QString current = path(QStringLiteral("current.ovd"));
        startOn(current, false);
        Settings.DBUseLock = 1;
        QCOMPARE(DatabaseLockFile::TakeLock(current, 1, QStringLiteral("me"), QString()),
                 DatabaseLockFile::Outcome::Taken);
        const QString file = path(QStringLiteral("busy.ovd"));
        makeDatabase(file, QStringLiteral("Other"));
        // The file must exist beforehand, as the open() below does not create it. It is empty, so
        // it names no owner: only the flock stands in the way.
        writeFile(file + QStringLiteral(".lock"), QByteArray());
        const int held = ::open(QFile::encodeName(file + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);
        const auto letGo = qScopeGuard([held] { ::close(held); });
        // An flock belongs to the open file description, not to the process. This descriptor
        // therefore blocks a second open of the same file in this very process, and plays the
        // other console. The guard above ends the lock by closing it.
        QCOMPARE(::flock(held, LOCK_EX), 0);
        ScriptedPrompt prompt;
        prompt.answers.enqueue(Answer::Yes); // load the other database
        auto d = loaded();
        d->show();
        d->txtDBFile->setText(file);
        // As the console pumps its waits.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        // Runs in the first round of a wait: the lock's, the only one here.
        bool heldClose = false;
        // A zero timer fires as soon as events are handled, which here first happens inside the
        // wait. The state is recorded in the callback, because by the time cmdClose_Click()
        // returns the held close has been carried out.
        QTimer::singleShot(0, d.get(), [&] {
            d->close();
            heldClose = vesk::WaitScope::closing(d.get());
        });
        d->cmdClose_Click();
        QVERIFY2(heldClose, "the close during the lock wait was not held");
        QVERIFY(!d->isVisible());
        // Other messages would be accepted; only the lock error box must not appear, since the
        // wait was ended by the close and did not fail.
        for (const QString &m : prompt.messages())
            QVERIFY2(!m.startsWith(QStringLiteral("Lock File error")), qPrintable(m));
        QCOMPARE(Settings.DBFile, current);
        QCOMPARE(deviceNames(Inventory::instance()), QStringList{"Mine"});
        // The console gave up its lock for the switch and must hold it again on its own database,
        // not merely show the old path.
        QVERIFY(DatabaseLockFile::LockTaken());
        QCOMPARE(LockFilePath, current + QStringLiteral(".lock"));
        DatabaseLockFile::ReleaseLock();
    }

    // The other database is held by another console.
    void heldDatabase_data()
    {
        // The number of answers is also the expected number of boxes. "overwrite refused" has only
        // two, since overwriting does not replace the inventory and so asks nothing about saving.
        QTest::addColumn<QList<int>>("answers"); // the database question, the save question, the lock box
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("shown");
        using A = Answer;
        QTest::newRow("overwrite refused") << QList<int>{int(A::No), int(A::Ok)} << false
                                           << QStringList{"Mine", "Unsaved"};
        // The save happens before the lock is tried. Cancel then brings the console back to its
        // own database with both devices.
        QTest::newRow("load, lock box Cancel") << QList<int>{int(A::Yes), int(A::Yes), int(A::Cancel)} << false
                                               << QStringList{"Mine", "Unsaved"};
        // Saving is declined and Ok accepts the held database read-only, so the unsaved device is
        // given up and only "Other" is shown.
        QTest::newRow("load read-only") << QList<int>{int(A::Yes), int(A::No), int(A::Ok)} << true
                                        << QStringList{"Other"};
    }
    void heldDatabase()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, taken);
        QFETCH(QStringList, shown);
        const QString current = path(QStringLiteral("current.ovd"));
        startOn(current, true);
        Settings.DBUseLock = 1;
        QCOMPARE(DatabaseLockFile::TakeLock(current, 1, QStringLiteral("me"), QString()),
                 DatabaseLockFile::Outcome::Taken);
        const QString file = path(QStringLiteral("held.ovd"));
        makeDatabase(file, QStringLiteral("Other"));
        // The owner line is filled in, which is what marks the database as held; there is no flock
        // on this file.
        writeFile(file + QStringLiteral(".lock"), "ORVA DATABASE LOCK FILE V1.0\r\nsomeone@elsewhere\r\n");
        ScriptedPrompt prompt;
        for (int a : answers)
            prompt.answers.enqueue(Answer(a));
        auto d = loaded();
        d->txtDBFile->setText(file);
        d->cmdClose_Click();
        QCOMPARE(prompt.messages().size(), answers.size());
        // Holds for all rows: neither the database nor the owner line of somebody else's lock may
        // change, whatever was answered.
        QCOMPARE(devicesIn(file), QStringList{"Other"});
        QVERIFY(readFile(file + QStringLiteral(".lock")).contains("someone@elsewhere"));
        QCOMPARE(deviceNames(Inventory::instance()), shown);
        QCOMPARE(Settings.DBFile, taken ? file : current);
        QCOMPARE(LockFilePath, (taken ? file : current) + QStringLiteral(".lock"));
        // Back on its own database the console holds its lock again; on the
        // held one it works read-only.
        QCOMPARE(DatabaseLockFile::LockTaken(), !taken);
        QCOMPARE(Inventory::instance().DatabaseReadOnly(), taken);
        // The old lock file has an empty owner line only if the console really moved away;
        // otherwise its own entry is back in it.
        QCOMPARE(readFile(current + QStringLiteral(".lock")).endsWith("V1.0\r\n\r\n"), taken);
        DatabaseLockFile::ReleaseLock();
    }

    // The database chosen is an operator's file with a lease it holds on
    // it: the switch says so at once, naming the file and the lease, and
    // neither loads it nor saves over it; the console stays on its own.
    void leasedDatabase_data()
    {
        QTest::addColumn<bool>("lockUsed");
        QTest::newRow("without the lock") << false;
        QTest::newRow("with the lock") << true;
    }
    // Run with and without the lock file in use, because the lease must stop the switch in both
    // cases.
    void leasedDatabase()
    {
        QFETCH(bool, lockUsed);
        // Only root may give a file to another account with chown(), so the test is skipped for
        // other users.
        if (::geteuid() != 0)
            QSKIP("needs root: the file is another account's, which holds the lease");
        constexpr uid_t kOperator = 47622;
        constexpr gid_t kOperatorGroup = 47623;
        // QTemporaryDir creates its folder for the owner alone. Without these rights the other
        // account could not reach its file through it.
        for (const QString &d : {m_dir.path(), m_data})
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 0755) == 0);
        const QString current = path(QStringLiteral("current.ovd"));
        startOn(current, true);
        Settings.DBUseLock = lockUsed ? 1 : 0;
        if (lockUsed)
            QCOMPARE(DatabaseLockFile::TakeLock(current, 1, QStringLiteral("me"), QString()),
                     DatabaseLockFile::Outcome::Taken);
        const QString file = path(QStringLiteral("operators.ovd"));
        makeDatabase(file, QStringLiteral("Other"));
        const QByteArray name = QFile::encodeName(file);
        QVERIFY(::chown(name.constData(), kOperator, kOperatorGroup) == 0 && ::chmod(name.constData(), 0664) == 0);
        auto lease = std::make_unique<vesk::test::MemberLease>(file, kOperator, kOperatorGroup);
        // A lease may be unavailable on the system or file system in use; the test then skips with
        // the reason instead of failing.
        if (!lease->held())
            QSKIP(qPrintable(lease->why));
        ScriptedPrompt prompt;
        auto d = loaded();
        d->txtDBFile->setText(file);
        d->cmdClose_Click();
        // One box in all: although the inventory is modified, neither the load question nor the
        // save question comes before the refusal.
        QCOMPARE(prompt.messages().size(), 1);
        QCOMPARE(prompt.shown[0].text, file + QStringLiteral(": another program holds a lease on it: not opened"));
        QCOMPARE(Settings.DBFile, current);
        QCOMPARE(deviceNames(Inventory::instance()), (QStringList{"Mine", "Unsaved"}));
        QCOMPARE(DatabaseLockFile::LockTaken(), lockUsed);
        // The lease has to go before the file is read back, since devicesIn() opens it.
        lease.reset();
        QCOMPARE(devicesIn(file), QStringList{"Other"});
        DatabaseLockFile::ReleaseLock();
    }

    // Text file to SQL and back.
    void sqlRoundTrip_data() { sqltest::addBackendRows(); }
    void sqlRoundTrip()
    {
        QFETCH(QString, backend);
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        // The SQL database holds one device of its own.
        QVERIFY(mSQL::OpenDatabase(t.server, t.login, t.password, t.database));
        // Written through mSQL directly, so the tables have content that no text file has. Seeing
        // "InSql" later proves that the inventory came from SQL.
        QVERIFY(mSQL::SQLAddDevice(Inventory::RootKey, QStringLiteral("L40"), QStringLiteral("InSql"),
                                   QStringLiteral("010.000.000.040"), QStringLiteral("02:5E:71:00:00:40"), QString(),
                                   QString()));
        // Closed again so that the form has to make the connection from its own fields.
        mSQL::CloseDatabase();

        const QString file = path(QStringLiteral("current.ovd"));
        startOn(file, true);
        {
            ScriptedPrompt prompt;
            prompt.answers.append(QList<Answer>{Answer::Yes}); // save the modified text database first
            auto d = loaded();
            d->cbxTypeDB->setCurrentIndex(1);
            // The form is never shown, so isVisible() would be false for every field. isHidden()
            // tells whether the field itself was hidden.
            QVERIFY(!d->txtSQLServer->isHidden());
            d->txtSQLServer->setText(t.server);
            d->txtSQLUser->setText(t.login);
            d->txtSQLPassword->setText(t.password);
            d->txtSQLDBName->setText(t.database);
            d->cmdClose_Click();
            QCOMPARE(prompt.messages().value(0), QStringLiteral("Would you like to save the current database?"));
        }
        // The text file got the unsaved device before SQL replaced the inventory; the way back
        // below relies on this.
        QCOMPARE(devicesIn(file), (QStringList{"Mine", "Unsaved"}));
        QCOMPARE(Settings.DBType, 1);
        QCOMPARE(dw(QStringLiteral("DBType")).toInt(), 1);
        QCOMPARE(mSQL::GetDatabaseName(), t.database);
        QVERIFY(Inventory::instance().sqlMode());
        QCOMPARE(deviceNames(Inventory::instance()), QStringList{"InSql"});
        QVERIFY(!Inventory::instance().DatabaseModified());
        // Checked only when the backend uses a password: what is stored must be the protected
        // form, not the text typed.
        if (!t.password.isEmpty())
            QVERIFY(frmTunings::IsProtectedSQLPasswd(sz(QStringLiteral("SQLPassword")).toString()));

        // Reopened in SQL mode on its database: connected, fields locked.
        {
            auto d = loaded();
            QCOMPARE(d->cbxTypeDB->currentIndex(), 1);
            QCOMPARE(d->cmdSQL->text(), QStringLiteral("DisConnect"));
            QVERIFY(!d->txtSQLDBName->isEnabled());
            // An edit in SQL mode goes to the tables, never to the file.
            QVERIFY(!Inventory::instance()
                         .AddDevice(Inventory::RootKey, QStringLiteral("SqlOnly"), QStringLiteral("10.0.0.41"),
                                    QStringLiteral("02:5E:71:00:00:41"), QString(), QString())
                         .isEmpty());
            // No answers are queued: going back to the text file has nothing to save, as SQL edits
            // are already in the tables.
            ScriptedPrompt prompt;
            d->cbxTypeDB->setCurrentIndex(0);
            d->cmdClose_Click();
            QVERIFY(prompt.messages().isEmpty());
        }
        QCOMPARE(Settings.DBType, 0);
        QCOMPARE(dw(QStringLiteral("DBType")).toInt(), 0);
        QVERIFY(mSQL::GetDatabaseName().isEmpty());
        QVERIFY(!Inventory::instance().sqlMode());
        // "SqlOnly" is missing from both the inventory and the file, so the edit did not leak into
        // the text database.
        QCOMPARE(deviceNames(Inventory::instance()), (QStringList{"Mine", "Unsaved"}));
        QCOMPARE(devicesIn(file), (QStringList{"Mine", "Unsaved"}));

        // The edit made in SQL mode is in the tables.
        Inventory reread;
        // A store of its own makes this inventory read the tables afresh, independent of the
        // console's store. The path given to LoadDatabase() is empty because the store supplies
        // the data.
        SqlStore store;
        store.server = t.server;
        store.login = t.login;
        store.password = t.password;
        store.database = t.database;
        reread.setStore(&store);
        reread.LoadDatabase(QString());
        QCOMPARE(deviceNames(reread), (QStringList{"InSql", "SqlOnly"}));
        mSQL::CloseDatabase();
    }

    // Leaving SQL for a path that cannot be stored: the stored text database
    // is loaded, never an empty inventory under a name that is not stored.
    void leavingSqlWhenPathNotStored()
    {
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(QStringLiteral("sqlite"), dir, t);
        const QString current = path(QStringLiteral("current.ovd"));
        makeDatabase(current, QStringLiteral("Mine"));
        const QString other = path(QStringLiteral("other.ovd"));
        makeDatabase(other, QStringLiteral("Other"));
        Settings.DBFile = current;
        Settings.DBType = 1;
        Settings.SQLServer = t.server;
        Settings.SQLUsername = t.login;
        Settings.SQLDatabaseName = t.database;
        // The console's shared store copies the connection values with takeSettings(), so Settings
        // must be filled before that call, and the store attached before the load.
        SqlStore &store = frmTunings::ConsoleSqlStore();
        store.takeSettings();
        Inventory::instance().setStore(&store);
        Inventory::instance().LoadDatabase(QString());
        QVERIFY(!mSQL::GetDatabaseName().isEmpty());
        writeFile(path(QStringLiteral("blocker")), "x");
        const QByteArray saved = qgetenv("VESK_SETTINGS");
        qputenv("VESK_SETTINGS", path(QStringLiteral("blocker/Vesk.conf")).toLocal8Bit());
        ScriptedPrompt prompt;
        auto d = loaded();
        d->cbxTypeDB->setCurrentIndex(0);
        d->txtDBFile->setText(other);
        d->cmdClose_Click();
        qputenv("VESK_SETTINGS", saved);
        // The two halves of the switch part ways: leaving SQL succeeds, while the new path is
        // dropped. The console ends on "Mine" from the stored path, and the typed database is
        // neither loaded nor changed.
        QCOMPARE(Settings.DBType, 0);
        QVERIFY(!Inventory::instance().sqlMode());
        QCOMPARE(Settings.DBFile, current);
        QCOMPARE(deviceNames(Inventory::instance()), QStringList{"Mine"});
        QCOMPARE(devicesIn(other), QStringList{"Other"});
    }

    // After the switch the main window checks for an empty inventory.
    void emptySqlDatabaseOffersTheStartingHelp()
    {
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(QStringLiteral("sqlite"), dir, t);
        frmMain w(Inventory::instance());
        int helps = 0;
        // The hook is replaced by a counter, so the help does not open and the test can require
        // exactly one call.
        w.ShowStartingHelp = [&] { ++helps; };
        ScriptedPrompt prompt;
        auto d = loaded();
        d->txtSQLServer->setText(t.server);
        d->txtSQLUser->setText(t.login);
        d->txtSQLDBName->setText(t.database);
        d->cbxTypeDB->setCurrentIndex(1);
        d->cmdClose_Click();
        QVERIFY(Inventory::instance().sqlMode());
        QCOMPARE(helps, 1);
        QVERIFY(w.action(QStringLiteral("mnuConvertV2"))->isEnabled());
        QVERIFY(w.isEnabled());
    }

    void connectButton_data() { sqltest::addBackendRows(); }
    // Follows the button through its states: disabled, ready to connect, connected, and back, with
    // two forms in turn on one connection.
    void connectButton()
    {
        QFETCH(QString, backend);
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        ScriptedPrompt prompt;
        auto d = loaded();
        d->cbxTypeDB->setCurrentIndex(1);
        QVERIFY(!d->cmdSQL->isEnabled());
        d->txtSQLServer->setText(t.server);
        d->txtSQLUser->setText(t.login);
        d->txtSQLPassword->setText(t.password);
        // Server, user and password are not enough; the button waits for the database name as
        // well.
        QVERIFY(!d->cmdSQL->isEnabled());
        d->txtSQLDBName->setText(t.database);
        QVERIFY(d->cmdSQL->isEnabled());
        QCOMPARE(d->cmdSQL->text(), QStringLiteral("Connect to SQL Server"));
        d->cmdSQL->click();
        QCOMPARE(prompt.messages(), QStringList{"OK, SQL server and Orva database are available."});
        QCOMPARE(d->cmdSQL->text(), QStringLiteral("DisConnect"));
        QVERIFY(!d->txtSQLServer->isEnabled());
        // Discard writes nothing but leaves the connection open.
        d->cmdDiscard_Click();
        QCOMPARE(mSQL::GetDatabaseName(), t.database);
        QVERIFY(!QFile::exists(qEnvironmentVariable("VESK_SETTINGS")));
        auto again = loaded();
        again->txtSQLServer->setText(t.server);
        again->txtSQLUser->setText(t.login);
        again->txtSQLDBName->setText(t.database);
        again->cbxTypeDB->setCurrentIndex(1);
        // The connection belongs to mSQL and not to the form, so a second form with the same
        // values finds it open and offers to end it.
        QCOMPARE(again->cmdSQL->text(), QStringLiteral("DisConnect"));
        again->cmdSQL->click();
        QVERIFY(mSQL::GetDatabaseName().isEmpty());
        QCOMPARE(again->cmdSQL->text(), QStringLiteral("Connect to SQL Server"));
        QVERIFY(again->txtSQLServer->isEnabled());
    }

    // The modified inventory cannot be saved when another database is to
    // replace it: the switch is off and the changes stay.
    void failedSaveKeepsTheChanges_data()
    {
        QTest::addColumn<QString>("target"); // "sql" or "database"
        QTest::newRow("to SQL") << "sql";
        QTest::newRow("to another database") << "database";
    }
    void failedSaveKeepsTheChanges()
    {
        QFETCH(QString, target);
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(QStringLiteral("sqlite"), dir, t);
        // The inventory is loaded from a good path first, and the path swapped for an unusable one
        // afterwards. The load thus succeeds and only the later save can fail.
        startOn(path(QStringLiteral("current.ovd")), true);
        // The database in use can no longer be written: its folder is a file.
        writeFile(path(QStringLiteral("blocker")), "x");
        const QString current = path(QStringLiteral("blocker/current.ovd"));
        Settings.DBFile = current;
        const QString other = path(QStringLiteral("other.ovd"));
        makeDatabase(other, QStringLiteral("Other"));
        ScriptedPrompt prompt;
        if (target == QLatin1String("database"))
            prompt.answers.enqueue(Answer::Yes); // load the other database
        // Queued second for the "database" target, after the load question. On the way to SQL it
        // is the only question, hence the condition above.
        prompt.answers.enqueue(Answer::Yes);     // save the current one first
        auto d = loaded();
        if (target == QLatin1String("sql")) {
            d->cbxTypeDB->setCurrentIndex(1);
            d->txtSQLServer->setText(t.server);
            d->txtSQLUser->setText(t.login);
            d->txtSQLDBName->setText(t.database);
        } else {
            d->txtDBFile->setText(other);
        }
        d->cmdClose_Click();
        QVERIFY(prompt.messages().contains(QStringLiteral("Would you like to save the current database?")));
        QVERIFY(!Inventory::instance().sqlMode());
        QCOMPARE(deviceNames(Inventory::instance()), (QStringList{"Mine", "Unsaved"}));
        // The flag must survive the failed save, or the changes would no longer count as unsaved
        // and could be lost without a question.
        QVERIFY(Inventory::instance().DatabaseModified());
        QCOMPARE(Settings.DBFile, current);
        QCOMPARE(Settings.DBType, 0);
        QCOMPARE(dw(QStringLiteral("DBType")).toInt(), 0);
        QCOMPARE(devicesIn(other), QStringList{"Other"});
    }

    // An SQL server that cannot be reached: the console stays on its text
    // database, with its inventory, and DBType stays 0.
    void unreachableSqlKeepsTheFile_data() { sqltest::addBackendRows(); }
    void unreachableSqlKeepsTheFile()
    {
        QFETCH(QString, backend);
        QTemporaryDir dir;
        sqltest::Target t;
        SQL_BACKEND_OR_SKIP(backend, dir, t);
        if (backend == QLatin1String("sqlite")) {
            // For SQLite the server field is a folder, so a folder that does not exist stands for
            // an unreachable server.
            t.server = path(QStringLiteral("no/such/folder"));
        } else {
            // The same server on a loopback port that nothing listens on.
            QTcpServer probe;
            // Listening without a port number lets the system choose a free one. Once the probe is
            // closed nothing answers there, and a connection is refused quickly instead of running
            // into a timeout.
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 closed = probe.serverPort();
            probe.close();
            // Takes the driver name out of the connection string, with or without braces:
            // "DRIVER={PostgreSQL Unicode};PORT=1" gives "PostgreSQL Unicode". The driver must be
            // the real one, so that it is the server that fails and not the driver lookup.
            const QRegularExpression driver(QStringLiteral("(?:^|;)DRIVER=\\{?([^;}]*)"),
                                            QRegularExpression::CaseInsensitiveOption);
            vesk::sql::ServerConfig c;
            c.backend = vesk::sql::Backend::PostgreSql;
            c.port = closed;
            c.odbcDriver = driver.match(qEnvironmentVariable("VESK_TEST_PG")).captured(1);
            mSQL::SetServerConfig(c);
            t.server = QStringLiteral("127.0.0.1");
        }
        const QString file = path(QStringLiteral("current.ovd"));
        startOn(file, true);
        ScriptedPrompt prompt;
        auto d = loaded();
        d->cbxTypeDB->setCurrentIndex(1);
        d->txtSQLServer->setText(t.server);
        d->txtSQLUser->setText(t.login);
        // A fixed, unusual password instead of the target's own, which may be empty, so that it
        // can be searched for in the messages.
        d->txtSQLPassword->setText(QStringLiteral("S3cretSql"));
        d->txtSQLDBName->setText(t.database);
        d->cmdClose_Click();
        // The connection failure was reported, never with the password in it.
        QVERIFY(!prompt.messages().isEmpty());
        for (const QString &m : prompt.messages())
            QVERIFY2(!m.contains(QStringLiteral("S3cretSql")), qPrintable(m));
        QVERIFY(mSQL::GetDatabaseName().isEmpty());
        QCOMPARE(Settings.DBType, 0);
        QCOMPARE(dw(QStringLiteral("DBType")).toInt(), 0);
        QVERIFY(!Inventory::instance().sqlMode());
        QCOMPARE(deviceNames(Inventory::instance()), (QStringList{"Mine", "Unsaved"}));
        // Still modified: the failed connection must neither replace the inventory nor mark the
        // changes as saved.
        QVERIFY(Inventory::instance().DatabaseModified());
        QCOMPARE(Settings.DBFile, file);
        // What was typed is kept for the next try.
        QCOMPARE(sz(QStringLiteral("SQLDatabaseName")).toString(), t.database);
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(tst_frmTuningsDb)
#include "tst_frmtunings_db.moc"
