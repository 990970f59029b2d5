// Files shared through the group: root starts first and makes the machine's
// settings, the database and its lock; then an operator of the group, another
// account, must be able to save the database and its own settings, and an
// account outside the group is told which file it cannot write and what to
// do. Neither changes what only the administrator sets.
#include "DatabaseLockFile.h"
#include "Inventory.h"
#include "OtherAccount.h"
#include "ScriptedPrompt.h"
#include "VeskGroup.h"
#include "SettingsFile.h"
#include "SharedFile.h"
#include "frmMain.h"
#include "mRegistry.h"
#include "mTranslate.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ids no account needs to exist for. The shared folder's group is not
// group vesk, which exists too (the machine's, or one the test adds in a
// namespace of its own): an administrator may keep the database in a folder
// of another group, and what is saved there stays usable by that group.
constexpr gid_t kGroup = 47311;
constexpr gid_t kVesk = 47314;
constexpr uid_t kOperator = 47312;
constexpr uid_t kOutsider = 47313;

// Another member of the group, whose links the savers must not follow.
constexpr uid_t kHostile = 47315;
constexpr gid_t kHostileGroup = 47316;

// Every entry below folder, as lstat and its content give it.
QStringList snapshot(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString line = QStringLiteral("%1 %2:%3 %4").arg(path).arg(st.st_uid).arg(st.st_gid).arg(st.st_mode, 0, 8);
        QFile f(path);
        if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
            line += QStringLiteral(" [%1]").arg(QString::fromLatin1(f.readAll().toHex()));
        out << line;
    }
    out.sort();
    return out;
}

enum class SharedPath {
    Database,
    DatabaseLock,
    Settings,
    SettingsLock,
    Transaction,
    TransactionLock,
    Environment,
    Archive,
    RunnerOutput
};

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace

class TestSharedAccounts : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QTemporaryDir m_etc;
    QTemporaryDir m_settings; // root's folder of the machine's settings
    QTemporaryDir m_homes;    // each account's own settings file
    QString m_conf, m_db;

    // An account's own settings file, in a folder of its own.
    QString ownSettings(uid_t uid, gid_t gid)
    {
        const QString home = m_homes.filePath(QString::number(uid));
        QDir().mkpath(home);
        (void)::chown(QFile::encodeName(home).constData(), uid, gid);
        return home + QStringLiteral("/Vesk V2.conf");
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as a second account of the group (CI runs as root)");
        QVERIFY(m_dir.isValid());
        QString why;
        QVERIFY2(vesk::test::privateVeskGroup(m_etc.path(), kVesk, &why) != gid_t(-1), qPrintable(why));
        mTranslate::LanguagePath = qEnvironmentVariable("VESK_LANG_DIR") + QStringLiteral("/ENGLISH.LNG");
        // The shared folder as the machine's set-up makes it.
        const QByteArray dir = QFile::encodeName(m_dir.path());
        QCOMPARE(::chown(dir.constData(), 0, kGroup), 0);
        QCOMPARE(::chmod(dir.constData(), 02775), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_settings.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_homes.path()).constData(), 0755), 0);
        m_conf = m_settings.filePath(QStringLiteral("Vesk V2.conf"));
        m_db = m_dir.filePath(QStringLiteral("Vesk2.ovd"));
        qputenv("VESK_SETTINGS", QFile::encodeName(m_conf));

        // Root's first start, under the common umask.
        const mode_t old = ::umask(022);
        ScriptedPrompt prompt;
        QCOMPARE(vesk::settings::writeText(QStringLiteral("DBFile"), m_db), 0);
        Inventory &inv = Inventory::instance();
        inv.addFreshRoot();
        QVERIFY(inv.SaveDatabase(m_db));
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, QStringLiteral("root"), QStringLiteral("127.0.0.1")),
                 DatabaseLockFile::Outcome::Taken);
        QVERIFY(DatabaseLockFile::ReleaseLock());
        ::umask(old);
        QCOMPARE(prompt.messages(), QStringList());
    }

    void modesOfWhatRootMade_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<uint>("gid");
        QTest::newRow("settings") << m_conf << 0644 << 0u;
        QTest::newRow("settings lock") << m_conf + QStringLiteral(".lck") << 0600 << 0u;
        QTest::newRow("database") << m_dir.filePath(QStringLiteral("Vesk2.ovd")) << 0660 << uint(kGroup);
        QTest::newRow("database lock") << m_dir.filePath(QStringLiteral("Vesk2.ovd.lock")) << 0660 << uint(kGroup);
    }
    void modesOfWhatRootMade()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(uint, gid);
        QCOMPARE(modeOf(path), mode_t(mode));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, gid_t(gid));
    }

    // The same steps as another account: a member of the group saves its own
    // settings and the database; an outsider reads the settings and saves
    // its own, is refused the database and told which file and what to do.
    // Neither may change a value only the administrator sets.
    void anotherAccountSaves_data()
    {
        QTest::addColumn<uint>("gid");
        QTest::addColumn<uint>("uid");
        QTest::addColumn<bool>("member");
        QTest::newRow("operator of the group") << uint(kGroup) << uint(kOperator) << true;
        QTest::newRow("account outside the group") << uint(kOutsider) << uint(kOutsider) << false;
    }
    void anotherAccountSaves()
    {
        QFETCH(uint, gid);
        QFETCH(uint, uid);
        QFETCH(bool, member);
        const QString db = m_db;
        const QString own = ownSettings(uid, gid);
        QFile machine(m_conf);
        QVERIFY(machine.open(QIODevice::ReadOnly));
        const QByteArray machineBefore = machine.readAll();
        machine.close();
        const QString got = vesk::test::asAccount(uid, gid, [db, own] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(own));
            QStringList r;
            ScriptedPrompt prompt;
            prompt.answers.enqueue(vesk::prompt::Answer::Ok);
            vesk::settings::StoredValue v;
            r << QString::number(int(vesk::settings::readValue(QStringLiteral("DBFile"), v)));
            r << QString::number(vesk::settings::writeText(QStringLiteral("XMLPort"), QStringLiteral("8080")));
            r << QString::number(vesk::settings::writeText(QStringLiteral("HostIP"), QStringLiteral("10.1.2.3")));
            // As the program saves a setting (Preferences): a box when it cannot.
            mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("HostIP"), QStringLiteral("10.1.2.3"));
            r << QString::number(frmMain::DatabaseSavable(db));
            r << QString::number(int(DatabaseLockFile::TakeLock(db, 1, QStringLiteral("op"), QString())));
            Inventory &inv = Inventory::instance();
            inv.addFreshRoot();
            r << QString::number(inv.SaveDatabase(db));
            if (DatabaseLockFile::LockTaken())
                r << QString::number(DatabaseLockFile::ReleaseLock());
            r << prompt.messages();
            return r.join(u'|');
        });
        QStringList parts = got.split(u'|');
        QVERIFY2(parts.size() >= 6, qPrintable(got));
        QCOMPARE(parts[0], QString::number(int(vesk::settings::ReadStatus::Ok)));
        QCOMPARE(parts.mid(1, 2), (QStringList{QStringLiteral("0"), QString::number(EPERM)}));
        // Its own settings are its own; the machine's are as root left them.
        QCOMPARE(modeOf(own), mode_t(0600));
        QVERIFY(machine.open(QIODevice::ReadOnly));
        QCOMPARE(machine.readAll(), machineBefore);
        const QString hostBox = parts.size() > 6 ? parts[member ? 7 : 6] : QString();
        // The refusal alone, without a word of a file that cannot be written.
        QVERIFY2(hostBox.contains(QStringLiteral("HostIP is a setting of the machine, kept in %1").arg(m_conf)),
                 qPrintable(got));
        QVERIFY2(hostBox.contains(QStringLiteral("only the administrator")), qPrintable(got));
        QVERIFY2(!hostBox.contains(QStringLiteral("cannot be written")), qPrintable(got));
        if (member) {
            const QStringList expected{QStringLiteral("1"), QString::number(int(DatabaseLockFile::Outcome::Taken)),
                                       QStringLiteral("1"), QStringLiteral("1")};
            QCOMPARE(parts.mid(3, 4), expected);
            QCOMPARE(parts.size(), 8);
            QCOMPARE(modeOf(m_db), mode_t(0660));
        } else {
            QCOMPARE(parts[3], QStringLiteral("0"));
            QCOMPARE(parts[4], QString::number(int(DatabaseLockFile::Outcome::ReadOnlyError)));
            QCOMPARE(parts[5], QStringLiteral("0"));
            const QStringList boxes = parts.mid(7);
            QCOMPARE(boxes.size(), 2);
            QVERIFY2(boxes[0].startsWith(QStringLiteral("Lock File error 13: ")), qPrintable(boxes[0]));
            QVERIFY2(boxes[0].contains(m_db + QStringLiteral(".lock")), qPrintable(boxes[0]));
            QVERIFY2(boxes[1].startsWith(QStringLiteral("ERROR ")), qPrintable(boxes[1]));
            QVERIFY2(boxes[1].contains(m_db), qPrintable(boxes[1]));
            // Each advice names the command that adds this very account.
            for (const QString &b : boxes)
                QVERIFY2(b.contains(QStringLiteral("sudo scripts/setup-machine.sh %1 ").arg(uid)), qPrintable(b));
        }
    }

    // Another member of the group plants a link at a shared path, pointing
    // at a file of the saver's (a new one, a private one, one in its home).
    // Whoever saves next, root or an operator, changes nothing outside the
    // shared folder and is told: the console's own files refuse the link and
    // name it; the files that never follow one replace it and say so.
    void hostileLinkAtASharedPath_data()
    {
        QTest::addColumn<int>("shared");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("root");
        const struct {
            const char *name;
            SharedPath path;
        } paths[] = {{"database", SharedPath::Database},
                     {"database lock", SharedPath::DatabaseLock},
                     {"settings", SharedPath::Settings},
                     {"settings lock", SharedPath::SettingsLock},
                     {"transaction file", SharedPath::Transaction},
                     {"transaction lock", SharedPath::TransactionLock},
                     {"environment file", SharedPath::Environment},
                     {"archive", SharedPath::Archive},
                     {"runner output", SharedPath::RunnerOutput}};
        // Only root writes the machine's settings: an operator's go to its own file.
        for (const auto &p : paths)
            for (const char *target : {"new", "private", "home/.profile"})
                for (const bool root : {true, false})
                    if (root || (p.path != SharedPath::Settings && p.path != SharedPath::SettingsLock))
                        QTest::addRow("%s -> %s, %s saves", p.name, target, root ? "root" : "operator")
                        << int(p.path) << QString::fromLatin1(target) << root;
    }
    void hostileLinkAtASharedPath()
    {
        QFETCH(int, shared);
        QFETCH(QString, target);
        QFETCH(bool, root);
        const uid_t saver = root ? 0 : kOperator;
        const gid_t saverGroup = root ? 0 : kGroup;
        QTemporaryDir base;
        const auto make = [](const QString &path, mode_t mode, uid_t uid, gid_t gid) {
            const QByteArray p = QFile::encodeName(path);
            return ::chown(p.constData(), uid, gid) == 0 && ::chmod(p.constData(), mode) == 0;
        };
        QVERIFY(make(base.path(), 0755, 0, 0));
        // The shared folder, and the saver's own files outside it.
        const QString dir = base.filePath(QStringLiteral("shared"));
        const QString outside = base.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(dir) && QDir().mkpath(outside + QStringLiteral("/home")));
        QVERIFY(make(dir, 02775, 0, kGroup));
        QVERIFY(make(outside, 0755, saver, saverGroup));
        QVERIFY(make(outside + QStringLiteral("/home"), 0755, saver, saverGroup));
        for (const auto &[name, mode] : {std::pair{QStringLiteral("private"), 0600}, {QStringLiteral("home/.profile"), 0644}}) {
            QFile f(outside + u'/' + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("PATH=/usr/bin\n") > 0);
            f.close();
            QVERIFY(make(f.fileName(), mode_t(mode), saver, saverGroup));
        }
        const QStringList before = snapshot(outside);

        const QString db = dir + QStringLiteral("/Vesk2.ovd");
        const QString conf = dir + QStringLiteral("/Vesk V2.conf");
        const QString transaction = dir + QStringLiteral("/Vesk2_Transaction.txt");
        QString at;
        switch (SharedPath(shared)) {
        case SharedPath::Database: at = db; break;
        case SharedPath::DatabaseLock: at = db + QStringLiteral(".lock"); break;
        case SharedPath::Settings: at = conf; break;
        case SharedPath::SettingsLock: at = conf + QStringLiteral(".lck"); break;
        case SharedPath::Transaction: at = transaction; break;
        case SharedPath::TransactionLock: at = transaction + QStringLiteral(".lock"); break;
        case SharedPath::Environment: at = dir + QStringLiteral("/AutoConf.ini"); break;
        case SharedPath::Archive: at = dir + QStringLiteral("/02-5E-71-0B-00-02.txt"); break;
        case SharedPath::RunnerOutput: at = dir + QStringLiteral("/version.txt"); break;
        }
        const QString pointed = outside + u'/' + target;
        QCOMPARE(vesk::test::asAccount(kHostile, kHostileGroup, [&] {
            return ::symlink(QFile::encodeName(pointed).constData(), QFile::encodeName(at).constData()) == 0
                       ? QStringLiteral("planted") : QStringLiteral("not planted");
        }, {kGroup}), QStringLiteral("planted"));

        const QString told = vesk::test::asAccount(saver, saverGroup, [&] {
            ScriptedPrompt prompt;
            qputenv("VESK_SETTINGS", QFile::encodeName(conf));
            QString why, note;
            using vesk::sharedfile::Kind;
            const auto replace = [&](Kind kind) {
                if (!vesk::sharedfile::replaceFile(at, "written\r\n", kind, &why, &note))
                    return QStringLiteral("failed: ") + why;
                return note;
            };
            QString result;
            switch (SharedPath(shared)) {
            case SharedPath::Database:
                Inventory::instance().addFreshRoot();
                result = QStringLiteral("saved %1: ").arg(Inventory::instance().SaveDatabase(db));
                return result + prompt.messages().join(u'|');
            case SharedPath::DatabaseLock:
                result = QStringLiteral("lock %1: ")
                             .arg(int(DatabaseLockFile::TakeLock(db, 1, QStringLiteral("op"), QString())));
                return result + prompt.messages().join(u'|');
            case SharedPath::Settings:
            case SharedPath::SettingsLock:
                mRegistry::ErrorShown = false;
                result = QStringLiteral("written %1: ")
                             .arg(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("HostIP"),
                                                        QStringLiteral("10.9.8.7")));
                return result + prompt.messages().join(u'|');
            case SharedPath::TransactionLock: {
                vesk::sharedfile::LockOpening how;
                const int fd = vesk::sharedfile::openLockFile(at, Kind::Transaction, how);
                if (fd >= 0)
                    ::close(fd);
                return QStringLiteral("opened %1: ").arg(fd >= 0) + how.why;
            }
            case SharedPath::Transaction: return replace(Kind::Transaction);
            case SharedPath::Environment: return replace(Kind::Environment);
            case SharedPath::Archive: return replace(Kind::SetupArchive);
            case SharedPath::RunnerOutput: return replace(Kind::RunnerOutput);
            }
            return QString();
        });
        QCOMPARE(snapshot(outside), before);
        QVERIFY2(told.contains(at), qPrintable(told));
        const bool replaces = SharedPath(shared) == SharedPath::Transaction || SharedPath(shared) == SharedPath::Environment
                              || SharedPath(shared) == SharedPath::Archive || SharedPath(shared) == SharedPath::RunnerOutput;
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(at).constData(), &st), 0);
        if (replaces) {
            // The link went; the file in its place is the group's.
            QVERIFY2(told.contains(QStringLiteral("the link is replaced")), qPrintable(told));
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_gid, kGroup);
        } else {
            // Refused: the link stays, nothing was written, and it is named.
            QVERIFY2(told.contains(QStringLiteral("is not followed")), qPrintable(told));
            QVERIFY(S_ISLNK(st.st_mode));
            QVERIFY2(told.startsWith(QStringLiteral("saved 0")) || told.startsWith(QStringLiteral("written 0"))
                         || told.startsWith(QStringLiteral("opened 0"))
                         || told.startsWith(QStringLiteral("lock %1").arg(int(DatabaseLockFile::Outcome::ReadOnlyError))),
                     qPrintable(told));
        }
    }

    // An account outside the group cannot read the database: it starts on an
    // empty one, and is told why and that the file itself is untouched.
    void outsiderCannotReadTheDatabase()
    {
        QCOMPARE(::chmod(QFile::encodeName(m_db).constData(), 0660), 0);
        QFile f(m_db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        const QString db = m_db;
        const QString got = vesk::test::asAccount(kOutsider, kOutsider, [db] {
            ScriptedPrompt prompt;
            Inventory inv;
            inv.LoadDatabase(db, false);
            return prompt.messages().join(u'|');
        });
        QVERIFY2(got.startsWith(QStringLiteral("Can not open this file: ") + m_db
                                + QStringLiteral("\r\nAn empty Orva database is created\r\n")),
                 qPrintable(got));
        QVERIFY2(got.contains(QStringLiteral("Permission denied")), qPrintable(got));
        QVERIFY2(got.contains(QStringLiteral("the file on disk is left untouched")), qPrintable(got));
        QVERIFY2(got.contains(QStringLiteral("sudo scripts/setup-machine.sh %1 ").arg(kOutsider)), qPrintable(got));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // The database is writable to the group but its folder is not: no save
    // can be made (it goes through a new file and a rename), and the start
    // says so.
    void writableFileInAClosedFolder()
    {
        const QByteArray dir = QFile::encodeName(m_dir.path());
        QCOMPARE(::chmod(dir.constData(), 02755), 0);
        const QString db = m_db;
        const QString got = vesk::test::asAccount(kOperator, kGroup, [db] {
            ScriptedPrompt prompt;
            QStringList r;
            r << QString::number(::access(QFile::encodeName(db).constData(), W_OK) == 0);
            r << QString::number(frmMain::DatabaseSavable(db));
            Inventory inv;
            inv.addFreshRoot();
            r << QString::number(inv.SaveDatabase(db));
            r << prompt.messages();
            return r.join(u'|');
        });
        QCOMPARE(::chmod(dir.constData(), 02775), 0);
        const QStringList parts = got.split(u'|');
        QCOMPARE(parts.mid(0, 3), (QStringList{"1", "0", "0"}));
        QVERIFY2(parts.size() == 4 && parts[3].contains(QStringLiteral("setup-machine.sh")), qPrintable(got));
    }
};

QTEST_GUILESS_MAIN(TestSharedAccounts)
#include "tst_sharedaccounts.moc"
