// Whose settings steer a program. Root's programs read the machine's file
// alone; every other account reads it and, over it, its own file, where its
// changes go; what only the administrator sets is never taken from an
// account's own file nor changed by one; and no program takes its settings
// from a file another account could change.
#include "HangGuard.h"
#include "OtherAccount.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "VeskGroup.h"
#include "mRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr gid_t kGroup = 47320; // group vesk, in the test's own namespace
constexpr uid_t kOperator = 47321;
constexpr uid_t kMember = 47322; // a hostile member of the group
constexpr gid_t kOwnGroup = 47323;

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

bool own(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::lchown(p.constData(), uid, gid) == 0 && (S_ISLNK(mode) || ::chmod(p.constData(), mode) == 0);
}

// Every folder below folder that its group or others may write.
QStringList groupWritableFolders(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)))
            out << QStringLiteral("%1 %2").arg(path).arg(st.st_mode & 07777, 0, 8);
    }
    return out;
}

} // namespace

class TestSettingsAccounts : public QObject {
    Q_OBJECT
    QTemporaryDir m_namespace; // the group file of the test's namespace
    QTemporaryDir m_base;
    QString m_etc, m_conf, m_shared, m_homes, m_outside;
    QByteArray m_machine;

    // An account's own settings file, in a folder of its own.
    QString ownSettings(uid_t uid)
    {
        const QString home = m_homes + u'/' + QString::number(uid);
        QDir().mkpath(home);
        (void)own(home, uid, kOwnGroup, 0700);
        return home + QStringLiteral("/Vesk V2.conf");
    }

    // What the administrator set: everything the services and root's
    // console take a path, a program or a server from.
    QByteArray machineValues() const
    {
        return QStringLiteral("[General]\nDBFile=%1/Vesk2.ovd\nDBTransactionFile=%1/Vesk2_Transaction.txt\n"
                              "ArchiveSetupFolder=%1/OrvaSetup\nAutoConfFile=%1/AutoConf.ini\n"
                              "AutoConfLogFile=%1/AutoConfLog.txt\nHostIP=127.0.0.1\nXMLPort=dword:00000050\n"
                              "SQLServer=db.example.invalid\nAutoConfMaxSessions=dword:00000010\n")
            .arg(m_shared)
            .toUtf8();
    }

    // What a hostile member chooses, in the files it can write.
    QByteArray hostileValues() const
    {
        return QStringLiteral("[General]\nDBFile=%1/profile.d/zz-vesk.sh\nDBTransactionFile=%1/shadow\n"
                              "ArchiveSetupFolder=%1/archive\nAutoConfFile=%1/env.ini\nAutoConfLogFile=%1/victim\n"
                              "HostIP=127.0.0.99\nTelnetCommand=%1/run-me\nTelnetOption=-c %1/run-me\n"
                              "SQLServer=evil.example.invalid\nPasswd=\nAutoConfMaxSessions=dword:00000001\n"
                              "XMLPort=dword:00001f90\n")
            .arg(m_outside)
            .toUtf8();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as other accounts (CI runs as root)");
        QString why;
        QVERIFY2(vesk::test::privateVeskGroup(m_namespace.path(), kGroup, &why) != gid_t(-1), qPrintable(why));
        QVERIFY(own(m_base.path(), 0, 0, 0755));
        m_etc = m_base.filePath(QStringLiteral("etc"));
        m_shared = m_base.filePath(QStringLiteral("shared"));
        m_homes = m_base.filePath(QStringLiteral("homes"));
        m_outside = m_base.filePath(QStringLiteral("outside"));
        for (const QString &d : {m_etc, m_shared, m_homes, m_outside})
            QVERIFY(QDir().mkpath(d));
        QVERIFY(own(m_etc, 0, 0, 0755));
        QVERIFY(own(m_shared, 0, kGroup, 02775));
        QVERIFY(own(m_homes, 0, 0, 0755));
        QVERIFY(own(m_outside, 0, 0, 0755));
        m_conf = m_etc + QStringLiteral("/Vesk V2.conf");
        qputenv("VESK_SETTINGS", QFile::encodeName(m_conf));
        m_machine = machineValues();
    }

    // The set-up layout before each test: the machine's file root's, 0644.
    void init()
    {
        QVERIFY(own(m_base.path(), 0, 0, 0755));
        QVERIFY(own(m_etc, 0, 0, 0755));
        QFile::remove(m_conf);
        writeBytes(m_conf, m_machine);
        QVERIFY(own(m_conf, 0, 0, 0644));
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(m_base.filePath(QStringLiteral("root-own.conf"))));
        mRegistry::ErrorShown = false;
    }

    // Today's shared layout, and the ways a file or a folder on its way can
    // be another account's: every program refuses, naming the file and the
    // command that mends it; in the set-up layout none does.
    void refusesSettingsOthersCanChange_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("rootTold");     // empty: root's programs start
        QTest::addColumn<QString>("operatorTold"); // empty: the operator's start
        const QString machine = QStringLiteral("sudo scripts/setup-machine.sh");
        QTest::newRow("set-up layout") << "setup" << QString() << QString();
        QTest::newRow("file 0664 of group vesk") << "file-group" << machine << machine;
        QTest::newRow("folder of group vesk, group-writable") << "folder-group" << machine << machine;
        QTest::newRow("folder above it group-writable") << "base-group" << machine << machine;
        QTest::newRow("file an operator's") << "file-operator" << machine << QString();
        // The set-up script leaves links alone: the link is named for removal.
        const QString link = QStringLiteral("sudo rm '%1' (the link, not what it leads to), then ").arg(m_conf) + machine;
        QTest::newRow("file a link a member made") << "link-member" << link << link;
        QTest::newRow("file writable by all") << "file-all" << machine << machine;
        QTest::newRow("operator's own file 0664") << "own-group" << QString() << QStringLiteral("chmod go-w");
        QTest::newRow("operator's own folder 0777") << "own-folder" << QString() << QStringLiteral("chmod go-w");
    }
    void refusesSettingsOthersCanChange()
    {
        QFETCH(QString, layout);
        QFETCH(QString, rootTold);
        QFETCH(QString, operatorTold);
        const QString ownFile = ownSettings(kOperator);
        QFile::remove(ownFile);
        writeBytes(ownFile, "[General]\nXMLPort=dword:00001f90\n");
        QVERIFY(own(ownFile, kOperator, kOwnGroup, 0600));
        if (layout == QLatin1String("file-group"))
            QVERIFY(own(m_conf, 0, kGroup, 0664));
        else if (layout == QLatin1String("folder-group"))
            QVERIFY(own(m_etc, 0, kGroup, 02775));
        else if (layout == QLatin1String("base-group"))
            QVERIFY(own(m_base.path(), 0, kGroup, 02775));
        else if (layout == QLatin1String("file-operator"))
            QVERIFY(own(m_conf, kOperator, kOwnGroup, 0644));
        else if (layout == QLatin1String("file-all"))
            QVERIFY(own(m_conf, 0, 0, 0646));
        else if (layout == QLatin1String("link-member")) {
            const QString real = m_etc + QStringLiteral("/real.conf");
            QVERIFY(QFile::rename(m_conf, real));
            QVERIFY(QFile::link(real, m_conf));
            QVERIFY(own(m_conf, kMember, kGroup, S_IFLNK));
        } else if (layout == QLatin1String("own-group"))
            QVERIFY(own(ownFile, kOperator, kGroup, 0664));
        else if (layout == QLatin1String("own-folder"))
            QVERIFY(own(QFileInfo(ownFile).absolutePath(), kOperator, kOwnGroup, 0777));

        const QString asRoot = vesk::settings::unsafeSettings();
        const QString asOperator = vesk::test::asAccount(kOperator, kOwnGroup, [ownFile] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(ownFile));
            return vesk::settings::unsafeSettings();
        }, {kGroup});
        if (layout == QLatin1String("link-member"))
            QVERIFY(QFile::remove(m_conf));
        if (rootTold.isEmpty())
            QVERIFY2(asRoot.isEmpty(), qPrintable(asRoot));
        else
            QVERIFY2(asRoot.contains(m_conf) && asRoot.contains(rootTold), qPrintable(asRoot));
        const QString named = operatorTold == QLatin1String("chmod go-w") ? ownFile : m_conf;
        if (operatorTold.isEmpty())
            QVERIFY2(asOperator.isEmpty(), qPrintable(asOperator));
        else
            QVERIFY2(asOperator.contains(named) && asOperator.contains(operatorTold), qPrintable(asOperator));
    }

    // A hostile member of the group writes every file it can: its own
    // settings, and settings files in the shared folder. Root's start reads
    // the machine's values only, writes nothing there, and makes nothing
    // where the member pointed, even when its environment names the
    // member's file as its own.
    void rootTakesNothingFromAMember()
    {
        const QString memberFile = ownSettings(kMember);
        QFile::remove(memberFile);
        writeBytes(memberFile, hostileValues());
        QVERIFY(own(memberFile, kMember, kOwnGroup, 0600));
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(memberFile));
        ScriptedPrompt prompt;
        Settings = SettingsRecord{};
        LoadSettings();
        QCOMPARE(Settings.DBFile, m_shared + QStringLiteral("/Vesk2.ovd"));
        QCOMPARE(Settings.DBTransactionFile, m_shared + QStringLiteral("/Vesk2_Transaction.txt"));
        QCOMPARE(Settings.ArchiveSetupFolder, m_shared + QStringLiteral("/OrvaSetup"));
        QCOMPARE(Settings.AutoConfFile, m_shared + QStringLiteral("/AutoConf.ini"));
        QCOMPARE(Settings.HostIP, QStringLiteral("127.0.0.1"));
        QCOMPARE(Settings.TelnetCommand, QString());
        QCOMPARE(Settings.TelnetOption, QString());
        QCOMPARE(Settings.SQLServer, QStringLiteral("db.example.invalid"));
        QCOMPARE(Settings.XMLPort, 80);
        QCOMPARE(LoadAutoConfLogFile(), m_shared + QStringLiteral("/AutoConfLog.txt"));
        QCOMPARE(QDir(m_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(bytesOf(memberFile), hostileValues());
        // Its writes go to the machine's file, never to the member's.
        QCOMPARE(vesk::settings::writeText(QStringLiteral("XMLTimer"), QStringLiteral("12")), 0);
        QCOMPARE(bytesOf(memberFile), hostileValues());
        QVERIFY(bytesOf(m_conf).contains("XMLTimer=12"));
        QCOMPARE(prompt.messages(), QStringList());
    }

    // The same member's own programs: what it sets in its own file steers
    // them, but for the values only the administrator sets.
    void anAccountsOwnFileSteersOnlyWhatIsItsOwn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // as read by the member's program
        QTest::newRow("HostIP") << "HostIP" << "127.0.0.1";
        QTest::newRow("DBTransactionFile") << "DBTransactionFile" << "%s/Vesk2_Transaction.txt";
        QTest::newRow("ArchiveSetupFolder") << "ArchiveSetupFolder" << "%s/OrvaSetup";
        QTest::newRow("AutoConfFile") << "AutoConfFile" << "%s/AutoConf.ini";
        QTest::newRow("AutoConfLogFile") << "AutoConfLogFile" << "%s/AutoConfLog.txt";
        QTest::newRow("AutoConfMaxSessions") << "autoconfmaxsessions" << "dword:00000010";
        QTest::newRow("Passwd") << "Passwd" << "<none>";
        QTest::newRow("its own XMLPort") << "XMLPort" << "dword:00001f90";
        QTest::newRow("its own DBFile") << "DBFile" << "%o/profile.d/zz-vesk.sh";
        QTest::newRow("its own SQLServer") << "SQLServer" << "evil.example.invalid";
    }
    void anAccountsOwnFileSteersOnlyWhatIsItsOwn()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        expected.replace(QStringLiteral("%s"), m_shared).replace(QStringLiteral("%o"), m_outside);
        const QString memberFile = ownSettings(kMember);
        QFile::remove(memberFile);
        writeBytes(memberFile, hostileValues());
        QVERIFY(own(memberFile, kMember, kOwnGroup, 0600));
        const QString got = vesk::test::asAccount(kMember, kOwnGroup, [memberFile, name] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(memberFile));
            vesk::settings::StoredValue v;
            if (vesk::settings::readValue(name, v) != vesk::settings::ReadStatus::Ok)
                return QStringLiteral("<none>");
            return v.type == vesk::settings::ValueType::Number ? vesk::settings::encodeNumber(v.number) : v.text;
        }, {kGroup});
        QCOMPARE(got, expected);
    }

    // An operator saves its preferences after root's first start and reads
    // them back; root's programs do not see them. A change of a value only
    // the administrator sets is refused alone, at every save the operator
    // makes: the box names it and the machine's file, the other values of
    // the same save are written, and memory keeps what the file holds.
    void operatorSavesItsOwnPreferences_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::newRow("Network Interface") << "HostIP";
        QTest::newRow("console password ticked") << "Passwd";
    }
    void operatorSavesItsOwnPreferences()
    {
        QFETCH(QString, refused);
        const QString ownFile = ownSettings(kOperator);
        QFile::remove(ownFile);
        const QString got = vesk::test::asAccount(kOperator, kOwnGroup, [ownFile, refused] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(ownFile));
            QStringList r;
            ScriptedPrompt prompt;
            Settings = SettingsRecord{};
            LoadSettings();
            PreferenceValues v;
            v.HostIP = Settings.HostIP;
            v.LocalRSHPort = QString::number(Settings.LocalRSHPort);
            v.XMLPort = QStringLiteral("8081");
            v.MaxWaitForRebooted = QString::number(Settings.MaxWaitForRebooted);
            v.RemoteControlPort = QString::number(Settings.RemoteControlPort);
            v.VNCControlPort = QString::number(Settings.VNCControlPort);
            v.TelnetCommand = QStringLiteral("/usr/bin/telnet");
            v.ArchiveSetupFolder = Settings.ArchiveSetupFolder;
            v.SQLServer = Settings.SQLServer;
            r << QString::number(SavePreferences(v));
            r << QString::number(prompt.messages().size());
            Settings = SettingsRecord{};
            LoadSettings();
            r << QString::number(Settings.XMLPort) << Settings.TelnetCommand;
            // The administrator's value changed beside another, twice.
            for (const char *port : {"8082", "8083"}) {
                if (refused == QLatin1String("HostIP")) {
                    v.HostIP = QStringLiteral("10.9.8.7");
                } else {
                    v.PasswdOn = true;
                    v.Passwd1 = v.Passwd2 = QStringLiteral("secret");
                }
                v.XMLPort = QString::fromLatin1(port);
                SavePreferences(v);
                r << QString::number(Settings.XMLPort) << Settings.HostIP << Settings.Passwd;
                const SettingsRecord held = Settings;
                Settings = SettingsRecord{};
                LoadSettings();
                r << QString::number(Settings.XMLPort) << Settings.HostIP;
                Settings.Passwd = held.Passwd;
            }
            for (const ScriptedPrompt::Shown &box : prompt.shown)
                r << box.title + QStringLiteral(": ") + box.text;
            return r.join(u'|');
        }, {kGroup});
        const QStringList parts = got.split(u'|');
        QVERIFY2(parts.size() == 16, qPrintable(got));
        QCOMPARE(parts.mid(0, 4), (QStringList{"1", "0", "8081", "/usr/bin/telnet"}));
        QCOMPARE(parts.mid(4, 5), (QStringList{"8082", "127.0.0.1", "", "8082", "127.0.0.1"}));
        QCOMPARE(parts.mid(9, 5), (QStringList{"8083", "127.0.0.1", "", "8083", "127.0.0.1"}));
        // One box a save, saying the one thing that happened, under a title
        // that says what it is about.
        for (const QString &box : parts.mid(14))
            QCOMPARE(box, QStringLiteral("Machine setting not changed: %1 is a setting of the machine, kept in %2: "
                                         "only the administrator (root) changes it. The other values are written.")
                              .arg(refused, m_conf));
        QCOMPARE(bytesOf(m_conf), m_machine);
        // Root's programs see none of it.
        Settings = SettingsRecord{};
        LoadSettings();
        QCOMPARE(Settings.XMLPort, 80);
        QCOMPARE(Settings.TelnetCommand, QString());
    }

    // An operator's save that changes no value of the administrator's, with
    // a machine file that lacks one the dialog shows (the archive folder,
    // set aside by the move, shows its default): no box, every value written,
    // the machine's file untouched.
    void operatorsSaveRefusesOnlyWhatItChanged()
    {
        const QString ownFile = ownSettings(kOperator);
        QFile::remove(ownFile);
        const QByteArray machine = "[General]\nHostIP=127.0.0.1\nXMLPort=dword:00000050\n";
        writeBytes(m_conf, machine);
        QVERIFY(own(m_conf, 0, 0, 0644));
        const QString got = vesk::test::asAccount(kOperator, kOwnGroup, [ownFile] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(ownFile));
            ScriptedPrompt prompt;
            Settings = SettingsRecord{};
            LoadSettings();
            PreferenceValues v;
            v.HostIP = Settings.HostIP;
            v.LocalRSHPort = QString::number(Settings.LocalRSHPort);
            v.XMLPort = QStringLiteral("8081");
            v.MaxWaitForRebooted = QString::number(Settings.MaxWaitForRebooted);
            v.RemoteControlPort = QString::number(Settings.RemoteControlPort);
            v.VNCControlPort = QString::number(Settings.VNCControlPort);
            v.TelnetCommand = QStringLiteral("/usr/bin/telnet");
            v.ArchiveSetupFolder = Settings.ArchiveSetupFolder;
            QStringList r;
            for (int save = 0; save < 2; ++save)
                r << QString::number(SavePreferences(v));
            Settings = SettingsRecord{};
            LoadSettings();
            r << QString::number(Settings.XMLPort) << Settings.TelnetCommand << prompt.messages();
            return r.join(u'|');
        }, {kGroup});
        QCOMPARE(got, QStringLiteral("1|1|8081|/usr/bin/telnet"));
        QCOMPARE(bytesOf(m_conf), machine);
    }

    // An operator's start writes nothing it did not ask for: the defaults
    // of what its files lack stay in memory for the run, in neither file.
    void operatorsStartWritesNothing()
    {
        const QString ownFile = ownSettings(kOperator);
        QFile::remove(ownFile);
        writeBytes(m_conf, "[General]\nXMLTimer=30\n");
        QVERIFY(own(m_conf, 0, 0, 0644));
        const QString got = vesk::test::asAccount(kOperator, kOwnGroup, [ownFile] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(ownFile));
            ScriptedPrompt prompt;
            Settings = SettingsRecord{};
            LoadSettings();
            return QStringList{QString::number(Settings.XMLTimer), QString::number(Settings.XMLPort),
                               QString::number(QFile::exists(ownFile))}
                       .join(u'|')
                   + prompt.messages().join(u'|');
        }, {kGroup});
        QCOMPARE(got, QStringLiteral("30|80|0"));
        QCOMPARE(bytesOf(m_conf), QByteArray("[General]\nXMLTimer=30\n"));
    }

    // An operator's own file that is no file the programs read: a FIFO, or
    // one over the 16 MB bound. Refused at once and named with what mends
    // it; nothing waits on it, the window layout's read included.
    void ownFileOfAnotherKind_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("told");
        QTest::newRow("FIFO") << true << "a FIFO, not a regular file";
        QTest::newRow("over 16 MB") << false << "larger than 16777216 bytes";
    }
    void ownFileOfAnotherKind()
    {
        QFETCH(bool, fifo);
        QFETCH(QString, told);
        const QString ownFile = ownSettings(kOperator);
        QFile::remove(ownFile);
        const QByteArray path = QFile::encodeName(ownFile);
        if (fifo) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else {
            QFile f(ownFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(16 * 1024 * 1024 + 1));
        }
        QVERIFY(own(ownFile, kOperator, kOwnGroup, 0600));
        const QString got = vesk::test::asAccount(kOperator, kOwnGroup, [ownFile] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(ownFile));
            vesk::test::HangGuard guard("reading an own settings file of another kind");
            const QString refused = vesk::settings::unsafeSettings();
            (void)vesk::settings::ownFile();
            vesk::settings::StoredValue v;
            (void)vesk::settings::readValue(QStringLiteral("XMLPort"), v);
            return refused;
        }, {kGroup});
        QFile::remove(ownFile);
        QVERIFY2(got.contains(ownFile) && got.contains(told), qPrintable(got));
        QVERIFY2(got.contains(fifo ? QStringLiteral("rm '%1'").arg(ownFile) : QStringLiteral("mv '%1'").arg(ownFile)),
                 qPrintable(got));
    }

    // An own file kept in the group's data folder: the mend moves the file
    // to a folder of the operator's own, and never takes the folder from
    // the group.
    void ownFileInTheGroupsFolder()
    {
        const QString ownFile = m_shared + QStringLiteral("/op.conf");
        writeBytes(ownFile, "[General]\nXMLPort=dword:00001f90\n");
        QVERIFY(own(ownFile, kOperator, kOwnGroup, 0600));
        const QString got = vesk::test::asAccount(kOperator, kOwnGroup, [ownFile] {
            qputenv("VESK_USER_SETTINGS", QFile::encodeName(ownFile));
            return vesk::settings::unsafeSettings();
        }, {kGroup});
        QFile::remove(ownFile);
        QVERIFY2(got.contains(m_shared) && got.contains(QStringLiteral("mv '%1'").arg(ownFile)), qPrintable(got));
        QVERIFY2(!got.contains(QStringLiteral("chmod")), qPrintable(got));
    }

    // Root's first start with the database under a folder that is not there
    // and no archive folder named: the folders it makes on the way, the
    // archive folder among them, are root's alone.
    void rootStartMakesNoFolderTheGroupCanWrite()
    {
        const QString db = m_outside + QStringLiteral("/made/by/root/Vesk2.ovd");
        writeBytes(m_conf, QStringLiteral("[General]\nDBFile=%1\n").arg(db).toUtf8());
        QVERIFY(own(m_conf, 0, 0, 0644));
        ScriptedPrompt prompt;
        Settings = SettingsRecord{};
        const mode_t old = ::umask(002); // as on a machine with user private groups
        LoadSettings();
        ::umask(old);
        QCOMPARE(Settings.ArchiveSetupFolder, m_outside + QStringLiteral("/made/by/root/OrvaSetup"));
        QVERIFY(QFileInfo(Settings.ArchiveSetupFolder).isDir());
        QCOMPARE(groupWritableFolders(m_outside), QStringList());
        QVERIFY(QDir(m_outside + QStringLiteral("/made")).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestSettingsAccounts)
#include "tst_settingsaccounts.moc"
