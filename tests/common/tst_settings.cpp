/*
 * Tests how LoadSettings fills the global Settings record from a settings file, and what it writes
 * back there. A case seeds stored values or leaves the file absent, runs the start-up reading,
 * then compares memory with the file. The executable has two roles: with "--dump" or "--load" it
 * is a helper that prints one view of the values, otherwise it runs the Qt tests, some of which
 * start it again as that helper. Environment variables select the settings file, data folder and
 * machine key, and the helper inherits them. Since these and the Settings record are shared by the
 * whole process, init must set them again before each case.
 */
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmTuningsPasswd.h"
#include "mRegistry.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <sys/stat.h>
#include <variant>

using mRegistry::REG_DWORD;
using mRegistry::REG_SZ;

namespace {
using Field = std::variant<int SettingsRecord::*, QString SettingsRecord::*>;

// Every value start-up reads, in the order it reads them.
const QList<QPair<QString, Field>> &startupFields()
{
    // The order is part of the test: firstStartWritesInReadingOrder compares the written names
    // with this list. A new entry also needs a row in firstStartWritesDefaults_data, and a value
    // that a first start does not store must be left out of the expected write order.
    static const QList<QPair<QString, Field>> fields = {
        {"DBFile", &SettingsRecord::DBFile},
        {"DBTransactionFile", &SettingsRecord::DBTransactionFile},
        {"DontNotifyChangeIP", &SettingsRecord::DontNotifyChangeIP},
        {"IPAutoUpdate", &SettingsRecord::IPAutoUpdate},
        {"HostIP", &SettingsRecord::HostIP},
        {"EnabledRSH", &SettingsRecord::EnabledRSH},
        {"LocalRSHPort", &SettingsRecord::LocalRSHPort},
        {"XMLPort", &SettingsRecord::XMLPort},
        {"XMLTimer", &SettingsRecord::XMLTimer},
        {"RemoteControlPort", &SettingsRecord::RemoteControlPort},
        {"VNCControlPort", &SettingsRecord::VNCControlPort},
        {"VNCExitModifier", &SettingsRecord::VNCExitModifier},
        {"VNCExitKey", &SettingsRecord::VNCExitKey},
        {"DHCPServer", &SettingsRecord::DHCPServer},
        {"DBAutoUpdate", &SettingsRecord::DBAutoUpdate},
        {"DBUseLock", &SettingsRecord::DBUseLock},
        {"DBUseAlwaysIP", &SettingsRecord::DBUseAlwaysIP},
        {"DBKeepName", &SettingsRecord::DBKeepName},
        {"FirmwareFolder", &SettingsRecord::FirmwareFolder},
        {"SetupFolder", &SettingsRecord::SetupFolder},
        {"InfoStatFolder", &SettingsRecord::InfoStatFolder},
        {"OvViewerUseDB", &SettingsRecord::OvViewerUseDB},
        {"TelnetThirdParty", &SettingsRecord::TelnetThirdParty},
        {"TelnetCommand", &SettingsRecord::TelnetCommand},
        {"TelnetOption", &SettingsRecord::TelnetOption},
        {"TelnetFont", &SettingsRecord::TelnetFont},
        {"RemoteControlEncrypt", &SettingsRecord::RemoteControlEncrypt},
        {"RemoteControlTimer", &SettingsRecord::RemoteControlTimer},
        {"EnabledShipping", &SettingsRecord::EnabledShipping},
        {"MoreSendSetupInfo", &SettingsRecord::MoreSendSetupInfo},
        {"UseArchiveSetup", &SettingsRecord::UseArchiveSetup},
        {"UseHookMenu", &SettingsRecord::UseHookMenu},
        {"ArchiveSetupFolder", &SettingsRecord::ArchiveSetupFolder},
        {"DBType", &SettingsRecord::DBType},
        {"SQLServer", &SettingsRecord::SQLServer},
        {"SQLUsername", &SettingsRecord::SQLUsername},
        {"SQLPassword", &SettingsRecord::SQLPassword},
        {"SQLDatabaseName", &SettingsRecord::SQLDatabaseName},
        {"AutoConfFile", &SettingsRecord::AutoConfFile},
        {"AllowNotRebootAfterSetUp", &SettingsRecord::AllowNotRebootAfterSetUp},
        {"MaxWaitForRebooted", &SettingsRecord::MaxWaitForRebooted},
        {"ListNICLegacyMethod", &SettingsRecord::ListNICLegacyMethod},
        {"CheckDNSCache", &SettingsRecord::CheckDNSCache},
    };
    return fields;
}

// Looks a value up in the Settings record by its table name. Numbers become decimal text, so both
// kinds of field can be compared as strings and printed by the helper.
QString inMemory(const QString &name)
{
    for (const auto &[n, f] : startupFields())
        if (n == name) {
            // get_if yields a pointer to the stored member pointer, hence the two stars: one
            // reaches the member pointer, the other applies it to Settings. For a text field it
            // yields null and the next return is taken.
            if (auto p = std::get_if<int SettingsRecord::*>(&f))
                return QString::number(Settings.**p);
            return Settings.*std::get<QString SettingsRecord::*>(f);
        }
    // Reached only for a name that is not in the table.
    return QStringLiteral("?");
}

// One value as the file holds it: "text:..", "number:..", or "missing".
QString stored(const QString &name)
{
    vesk::settings::StoredValue v;
    // A read that ends in any status but Ok counts as missing, so this word alone does not tell an
    // absent value from one that could not be read.
    if (vesk::settings::readValue(name, v) != vesk::settings::ReadStatus::Ok)
        return QStringLiteral("missing");
    if (v.type == vesk::settings::ValueType::Number)
        return QStringLiteral("number:%1").arg(v.number);
    // The prefix keeps an empty text apart from an absent value: a stored empty FirmwareFolder
    // gives "text:", not "missing".
    if (v.type == vesk::settings::ValueType::Text)
        return QStringLiteral("text:") + v.text;
    // Any further type, such as the raw expand_sz value that valueOfAnotherTypeReadsAsOne writes.
    return QStringLiteral("other");
}

// The second program: "--dump" prints every value as stored, one a line;
// "--load" runs the start-up reading and prints what it holds in memory.
int helperMain(const QStringList &args)
{
    // The stream is flushed when it is destroyed on return, so the parent receives the whole
    // output. Indexing args[1] relies on main, which comes here only with exactly two arguments.
    QTextStream out(stdout);
    if (args[1] == QLatin1String("--dump")) {
        for (const auto &[name, f] : startupFields())
            out << name << '=' << stored(name) << '\n';
        return 0;
    }
    if (args[1] == QLatin1String("--load")) {
        LoadSettings();
        // This extra line makes a "--load" result one entry longer than the table, which
        // secondStartReadsWhatTheFirstWrote counts on.
        out << "FirstRun=" << int(FirstRun) << '\n';
        for (const auto &[name, f] : startupFields())
            out << name << '=' << inMemory(name) << '\n';
        return 0;
    }
    return 1;
}

// Starts this same executable in the given mode and turns its "name=value" lines into a map. A
// helper that fails to start leaves the map empty, and the caller notices through its comparisons,
// since the exit status is not looked at.
QMap<QString, QString> runHelper(const QString &mode)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {mode});
    // Also false when the process could not be started; kill then has nothing to do.
    if (!p.waitForFinished(30000))
        p.kill();
    QMap<QString, QString> result;
    // Only the first '=' separates: "DBFile=text:/a=b" gives the name DBFile and the value
    // "text:/a=b". A value holding a line break would be cut here, so the cases must not use one.
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return result;
}
}

class tst_Settings : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString data;
    // Outlives init, because one test object serves all rows. The rows of firstStartWritesDefaults
    // can therefore share one first start and one helper run.
    QMap<QString, QString> firstStartDump;

    void write(const QString &name, const QVariant &value)
    {
        // An int is stored as a number and anything else as text. QVERIFY returns only from this
        // function, so after a failed write the failure is recorded but the calling test goes on.
        QVERIFY(mRegistry::WriteValue(value.typeId() == QMetaType::Int ? REG_DWORD : REG_SZ, name, value));
    }

private slots:
    void init()
    {
        // Qt Test calls init before every test function and every data row. Removing the file
        // means a case begins with no stored values; the data folder and the key file stay from
        // case to case.
        const QString file = dir.filePath(QStringLiteral("cfg/Vesk V2.conf"));
        QFile::remove(file);
        // Set every time because some cases point the settings file or the machine key elsewhere
        // and do not put them back.
        qputenv("VESK_SETTINGS", file.toLocal8Bit());
        data = dir.filePath(QStringLiteral("data"));
        qputenv("VESK_DATA_DIR", data.toLocal8Bit());
        qputenv("VESK_MACHINE_KEY", dir.filePath(QStringLiteral("machine.key")).toLocal8Bit());
        // LoadSettings works on these globals. Clearing them keeps a value from an earlier case
        // from satisfying a later check.
        Settings = SettingsRecord{};
        FirstRun = false;
    }

    void firstStartWritesDefaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // A data slot runs before init has been called for its rows, so the path is built from
        // dir, which exists from construction.
        const QString d = dir.filePath(QStringLiteral("data"));
        // Each row is "name=expected", with the expectation in the form that stored() returns. The
        // three "missing" rows are the same names that firstStartWritesInReadingOrder leaves out,
        // so the two must change together.
        const QStringList rows = {
            "DBFile=text:" + d + "/Vesk2.ovd",
            "DBTransactionFile=text:" + d + "/Vesk2_Transaction.txt",
            "DontNotifyChangeIP=number:1", "IPAutoUpdate=number:0",
            "HostIP=missing", // settled by the console's own start-up step
            "EnabledRSH=number:0", // first start
            "LocalRSHPort=number:1024", "XMLPort=number:80", "XMLTimer=number:10",
            "RemoteControlPort=number:4098", "VNCControlPort=number:5900", "VNCExitModifier=number:0",
            "VNCExitKey=number:0", "DHCPServer=number:0", "DBAutoUpdate=number:1", "DBUseLock=number:0",
            "DBUseAlwaysIP=number:0", "DBKeepName=number:0", "FirmwareFolder=text:", "SetupFolder=text:",
            "InfoStatFolder=text:", "OvViewerUseDB=number:0", "TelnetThirdParty=number:0", "TelnetCommand=text:",
            "TelnetOption=text:", "TelnetFont=number:1", "RemoteControlEncrypt=number:1",
            "RemoteControlTimer=number:0",
            "EnabledShipping=missing", // kept in memory only
            "MoreSendSetupInfo=number:0", "UseArchiveSetup=number:1", "UseHookMenu=number:1",
            "ArchiveSetupFolder=text:" + d + "/OrvaSetup",
            "DBType=number:0", "SQLServer=text:", "SQLUsername=text:", "SQLPassword=text:",
            "SQLDatabaseName=text:",
            "AutoConfFile=missing", // written by the auto-configuration window
            "AllowNotRebootAfterSetUp=number:0", "MaxWaitForRebooted=number:51", "ListNICLegacyMethod=number:1",
            "CheckDNSCache=number:1",
        };
        // Makes the test fail when the table gains or loses a field without a matching row here.
        // It compares counts, not names.
        QCOMPARE(rows.size(), startupFields().size());
        for (const QString &r : rows)
            QTest::newRow(qPrintable(r.section('=', 0, 0))) << r.section('=', 0, 0) << r.section('=', 1);
    }
    // Read back by another program, which shares nothing but the file.
    void firstStartWritesDefaults()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Whichever row runs first does the work, so a single row can also be run alone. Later
        // rows only look into the kept map, although init has removed the file in the meantime.
        if (firstStartDump.isEmpty()) {
            ScriptedPrompt prompt;
            LoadSettings();
            QVERIFY(FirstRun);
            QVERIFY(prompt.shown.isEmpty());
            QVERIFY(QFileInfo(dir.filePath(QStringLiteral("data/OrvaSetup"))).isDir());
            firstStartDump = runHelper(QStringLiteral("--dump"));
        }
        // A name absent from the dump yields an empty string, which matches none of the
        // expectations, so a failed helper cannot pass.
        QCOMPARE(firstStartDump.value(name), expected);
    }

    // The defaults are written back in the order they are read, the table's.
    void firstStartWritesInReadingOrder()
    {
        ScriptedPrompt prompt;
        QStringList written;
        {
            // An outer batch around the whole start-up collects the names across its steps. They
            // are copied out while the batch is still open, hence the inner scope.
            vesk::settings::WriteBatch all;
            LoadSettings();
            written = vesk::settings::WriteBatch::names();
        }
        QStringList expected;
        for (const auto &[name, field] : startupFields())
            if (name != QLatin1String("HostIP") && name != QLatin1String("EnabledShipping")
                && name != QLatin1String("AutoConfFile"))
                expected << name;
        QCOMPARE(written, expected);
    }

    // Each start-up step puts what it writes back into the file at once: one
    // replacement for the paths, one for the notices, one for the rest, not
    // one (synced) per value.
    void firstStartReplacesTheFileOncePerStep()
    {
        const QString folder = dir.filePath(QStringLiteral("cfg"));
        // inotify can only watch a folder that exists, and when this test runs alone nothing has
        // made it yet.
        QVERIFY(QDir().mkpath(folder));
        // Non-blocking, so that the read loop below ends with an error once the queue is empty
        // instead of waiting for another event.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // Counted by the temporary files moved away, whose names differ (the
        // kernel folds identical events into one).
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_MOVED_FROM) >= 0);
        ScriptedPrompt prompt;
        LoadSettings();
        QVERIFY(FirstRun);
        int renames = 0;
        // One read can return several events packed together. The alignment is needed because the
        // bytes are accessed in place as inotify_event structures.
        alignas(struct inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
            for (char *at = buf; at < buf + n;) {
                const auto *e = reinterpret_cast<const struct inotify_event *>(at);
                // The name is absent when len is 0, and is otherwise padded with zero bytes, where
                // QByteArray stops. The trailing dot in the prefix matches the temporary files but
                // not "Vesk V2.conf" itself.
                if (e->len && QByteArray(e->name).startsWith("Vesk V2.conf."))
                    ++renames;
                // len includes the padding, so this lands exactly on the next event: a 16-byte
                // header with a len of 32 advances 48 bytes.
                at += sizeof(struct inotify_event) + e->len;
            }
        ::close(watch);
        QCOMPARE(renames, 3);
        // CheckDNSCache is the last value in the table, so finding it in the file shows that the
        // final replacement carried the values through to the end.
        QCOMPARE(runHelper(QStringLiteral("--dump")).value(QStringLiteral("CheckDNSCache")), QStringLiteral("number:1"));
    }

    void secondStartReadsWhatTheFirstWrote()
    {
        LoadSettings();
        QVERIFY(FirstRun);
        // The first start ran in this process and the second runs in the helper, so the values can
        // reach it only through the file, or as defaults worked out anew, as with EnabledShipping,
        // which is not stored.
        const auto second = runHelper(QStringLiteral("--load"));
        QCOMPARE(second.value("FirstRun"), QStringLiteral("0"));
        QCOMPARE(second.value("EnabledRSH"), QStringLiteral("0")); // as the first start stored it
        QCOMPARE(second.value("DBFile"), Settings.DBFile);
        QCOMPARE(second.value("EnabledShipping"), QStringLiteral("0"));
        QCOMPARE(second.value("ArchiveSetupFolder"), Settings.ArchiveSetupFolder);
        // The additional entry is FirstRun.
        QCOMPARE(second.size(), startupFields().size() + 1);
    }

    void derivedDefaults_data()
    {
        QTest::addColumn<QString>("dbFile");
        QTest::addColumn<QString>("transaction");
        QTest::addColumn<QString>("archive");
        const QString db = dir.filePath(QStringLiteral("db"));
        const QString d = dir.filePath(QStringLiteral("data"));
        // The transaction file and the archive folder follow the folder of DBFile: "<db>/inv.ovd"
        // leads to "<db>/Vesk2_Transaction.txt" and "<db>/OrvaSetup".
        QTest::newRow("folder") << db + "/inv.ovd" << db + "/Vesk2_Transaction.txt" << db + "/OrvaSetup";
        // Without a folder in DBFile the transaction file stays a bare name too, while the archive
        // folder falls back to the data folder.
        QTest::newRow("bare name") << "inv.ovd" << "Vesk2_Transaction.txt" << d + "/OrvaSetup";
        // The backslash counts as a separator when the folder is derived. To the Linux file
        // system, however, the result is a relative name, so it is created under the current
        // directory.
        QTest::newRow("windows path") << "C:\\ProgramData\\Vesk2.ovd" << "C:\\ProgramData\\Vesk2_Transaction.txt"
                                      << "C:\\ProgramData\\OrvaSetup";
    }
    void derivedDefaults()
    {
        QFETCH(QString, dbFile);
        QFETCH(QString, transaction);
        QFETCH(QString, archive);
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(dir.path()); // a relative folder is made here
        write("DBFile", dbFile);
        // Under this mask a plain mkdir gives at most 0755, so group write permission can only
        // appear if it is set explicitly.
        const mode_t mask = ::umask(022); // root's usual one
        LoadSettings();
        ::umask(mask);
        // The mask and the directory are restored before the first check, because a failing
        // QVERIFY or QCOMPARE returns at once and would leave them changed for later cases.
        QDir::setCurrent(cwd);
        QVERIFY(!FirstRun);
        // With DBFile stored but EnabledRSH absent, the default is 1 and is written back; a first
        // start stores 0 instead.
        QCOMPARE(Settings.EnabledRSH, 1);
        QCOMPARE(stored("EnabledRSH"), QStringLiteral("number:1"));
        QCOMPARE(Settings.DBTransactionFile, transaction);
        QCOMPARE(stored("DBTransactionFile"), "text:" + transaction);
        QCOMPARE(Settings.ArchiveSetupFolder, archive);
        // absoluteFilePath leaves an absolute path alone and resolves a relative one against the
        // temporary folder, where the start-up ran.
        QVERIFY(QFileInfo(QDir(dir.path()).absoluteFilePath(archive)).isDir());
        // Operators of the group archive set-ups there too.
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(QDir(dir.path()).absoluteFilePath(archive)).constData(), &st), 0);
        // Shared with group vesk only: a folder of any other group is not group-writable.
        const group *g = ::getgrnam("vesk");
        // The mask drops the file type and keeps the permission and special bits. The result is
        // 02775 if the group exists and owns the folder, where the setgid bit makes new entries
        // inherit that group, and 0755 otherwise. getgrnam returns null on a machine without the
        // group.
        QCOMPARE(st.st_mode & 07777, g && st.st_gid == g->gr_gid ? mode_t(S_ISGID | 0775) : mode_t(0755));
    }

    // What start-up holds in memory and leaves in the file for stored values.
    void storedValuesAndCorrections_data()
    {
        // "given" is stored before the start-up; "memory" and "file" are what "name" must hold
        // afterwards, the latter in the form of stored(). They differ where a correction is not
        // written back.
        QTest::addColumn<QVariantMap>("given");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<QString>("file");
        // A timer below 10 is raised to 10 both in memory and in the file.
        QTest::newRow("XMLTimer below 10") << QVariantMap{{"XMLTimer", 3}} << "XMLTimer" << "10" << "number:10";
        QTest::newRow("XMLTimer 25") << QVariantMap{{"XMLTimer", 25}} << "XMLTimer" << "25" << "number:25";
        // With port 0 and RSH off no protocol would be left, so memory gets port 80. Unlike the
        // timer, the file keeps its 0.
        QTest::newRow("no protocol") << QVariantMap{{"XMLPort", 0}, {"EnabledRSH", 0}} << "XMLPort" << "80"
                                     << "number:0";
        // With RSH enabled, port 0 is accepted as it stands.
        QTest::newRow("RSH only") << QVariantMap{{"XMLPort", 0}, {"EnabledRSH", 1}} << "XMLPort" << "0"
                                  << "number:0";
        // A stored value below the default of 51 is kept; no minimum is applied.
        QTest::newRow("MaxWaitForRebooted 5") << QVariantMap{{"MaxWaitForRebooted", 5}} << "MaxWaitForRebooted"
                                              << "5" << "number:5";
        // This and the next two rows catch narrowing to 16 bits: as signed values 65535 would turn
        // into -1 and 40000 into -25536, and 70000 would wrap to 4464.
        QTest::newRow("port 65535") << QVariantMap{{"RemoteControlPort", 65535}} << "RemoteControlPort"
                                    << "65535" << "number:65535";
        QTest::newRow("port 40000") << QVariantMap{{"LocalRSHPort", 40000}} << "LocalRSHPort" << "40000"
                                    << "number:40000";
        QTest::newRow("beyond 16 bits") << QVariantMap{{"VNCControlPort", 70000}} << "VNCControlPort" << "70000"
                                        << "number:70000";
        // A first start does not write this value, but one that is already in the file is read and
        // left there.
        QTest::newRow("shipping shown") << QVariantMap{{"EnabledShipping", 6}} << "EnabledShipping" << "6"
                                        << "number:6";
        QTest::newRow("auto-configuration file") << QVariantMap{{"AutoConfFile", "/srv/AutoConfEnv.ini"}}
                                                 << "AutoConfFile" << "/srv/AutoConfEnv.ini"
                                                 << "text:/srv/AutoConfEnv.ini";
        // The file name alone has 304 characters, so a fixed-size path buffer on the way would
        // show up as a shortened value.
        const QString longPath = dir.filePath(QString(300, QLatin1Char('d')) + ".ovd");
        QTest::newRow("DBFile of 300+ characters") << QVariantMap{{"DBFile", longPath}} << "DBFile" << longPath
                                                   << "text:" + longPath;
        QTest::newRow("text of 255 characters") << QVariantMap{{"TelnetOption", QString(255, 'o')}}
                                                << "TelnetOption" << QString(255, 'o')
                                                << "text:" + QString(255, 'o');
    }
    void storedValuesAndCorrections()
    {
        QFETCH(QVariantMap, given);
        QFETCH(QString, name);
        QFETCH(QString, memory);
        QFETCH(QString, file);
        for (auto it = given.cbegin(); it != given.cend(); ++it)
            write(it.key(), it.value());
        ScriptedPrompt prompt;
        LoadSettings();
        QCOMPARE(inMemory(name), memory);
        QCOMPARE(stored(name), file);
        // The corrections are made silently, without a message box.
        QVERIFY(prompt.shown.isEmpty());
    }

    void valueOfAnotherTypeReadsAsOne()
    {
        // Written raw because write() can only produce numbers and texts; 0 means success.
        QCOMPARE(vesk::settings::writeRaw("TelnetFont", "expand_sz:%ProgramData%"), 0);
        QCOMPARE(vesk::settings::writeRaw("DHCPServer", "hex:00,00"), 0);
        LoadSettings();
        QCOMPARE(Settings.TelnetFont, 1);
        // This is the telling check: the first-start default of DHCPServer is 0, so the 1 cannot
        // be a default, whereas TelnetFont defaults to 1 anyway.
        QCOMPARE(Settings.DHCPServer, 1);
        QCOMPARE(stored("TelnetFont"), QStringLiteral("other")); // read, so not replaced
    }

    void existingArchiveFolderSettingIsNotCreated()
    {
        const QString folder = dir.filePath(QStringLiteral("elsewhere/OrvaSetup"));
        write("ArchiveSetupFolder", folder);
        LoadSettings();
        QCOMPARE(Settings.ArchiveSetupFolder, folder);
        // Only a derived default folder is created by start-up, as derivedDefaults checks; a
        // stored one is taken over without touching the disk.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void hostIPStepRunsAfterIPAutoUpdateBeforeEnabledRSH()
    {
        write("IPAutoUpdate", 1);
        write("HostIP", "192.0.2.7");
        bool ran = false;
        LoadSettings([&] {
            // Set first, because a failing check in the lambda returns from the lambda alone. The
            // test then continues after LoadSettings with the step marked as run.
            ran = true;
            QCOMPARE(Settings.IPAutoUpdate, 1);
            // The notices are already in the file when the step runs, and EnabledRSH, from the
            // following group, is not. The step can thus rely on the former and act before the
            // latter.
            QCOMPARE(stored("DontNotifyChangeIP"), QStringLiteral("number:1"));
            QCOMPARE(stored("EnabledRSH"), QStringLiteral("missing"));
            QString ip;
            QVERIFY(ReadStoredHostIP(ip));
            QCOMPARE(ip, QStringLiteral("192.0.2.7"));
            StoreHostIP(QStringLiteral("192.0.2.8"));
        });
        QVERIFY(ran);
        QCOMPARE(Settings.HostIP, QStringLiteral("192.0.2.8"));
        QCOMPARE(stored("HostIP"), QStringLiteral("text:192.0.2.8"));
        // Two values were stored here, yet EnabledRSH gets the first-start 0. In derivedDefaults,
        // where DBFile is stored, it gets 1.
        QCOMPARE(stored("EnabledRSH"), QStringLiteral("number:0"));
    }

    void withoutStepHostIPIsReadAsStored()
    {
        write("HostIP", "192.0.2.9");
        LoadSettings();
        QCOMPARE(Settings.HostIP, QStringLiteral("192.0.2.9"));
    }

    void sqlPasswordForms_data()
    {
        QTest::addColumn<bool>("keyUsable");
        QTest::newRow("machine key usable") << true;
        QTest::newRow("no machine key can be made") << false;
    }
    // A password left in clear by an older installation is used as it is and
    // protected as soon as it is read, when a machine key can be had.
    void sqlPasswordForms()
    {
        QFETCH(bool, keyUsable);
        // /dev/null is not a directory, so nothing can be created below it, even by root, whom
        // mere permissions would not stop.
        if (!keyUsable)
            qputenv("VESK_MACHINE_KEY", "/dev/null/x/machine.key");
        write("SQLPassword", "clearSecret");
        ScriptedPrompt prompt;
        LoadSettings();
        QCOMPARE(Settings.SQLPassword, QStringLiteral("clearSecret"));
        // With a usable key the clear text must be gone from the file; without one it must still
        // be there, or the password would be lost.
        QCOMPARE(stored("SQLPassword").contains("clearSecret"), !keyUsable);
        QVERIFY(prompt.shown.isEmpty());
        // The helper inherits the same key path, so it must arrive at the clear password from
        // either stored form.
        const auto second = runHelper(QStringLiteral("--load"));
        QCOMPARE(second.value("SQLPassword"), QStringLiteral("clearSecret"));
    }

    void protectedSqlPasswordNeedsTheKey()
    {
        write("SQLPassword", frmTuningsPasswd::EncodeSQLPasswd("s3cret"));
        LoadSettings();
        QCOMPARE(Settings.SQLPassword, QStringLiteral("s3cret"));
        // Points to a key file other than the one the password was encoded with, as if the
        // settings had been copied to another machine.
        qputenv("VESK_MACHINE_KEY", dir.filePath(QStringLiteral("other.key")).toLocal8Bit());
        const QString before = stored("SQLPassword");
        LoadSettings();
        // The first load left "s3cret" in memory, so an empty value shows that the second load
        // replaced it rather than skipping the field.
        QCOMPARE(Settings.SQLPassword, QString());
        QCOMPARE(stored("SQLPassword"), before); // kept for the machine that can read it
    }

    void unwritableSettingsShowOneBox()
    {
        qputenv("VESK_SETTINGS", "/dev/null/x/Vesk V2.conf");
        ScriptedPrompt prompt;
        // Set on purpose: a flag left true must not keep the box from appearing during start-up.
        mRegistry::ErrorShown = true; // left over from the language choice
        LoadSettings();
        // One box, which names the file and what to do.
        QCOMPARE(prompt.messages().size(), 1);
        // Many defaults fail to be written in this start-up, but only the first failure may reach
        // the user.
        QVERIFY(prompt.messages().first().startsWith(QStringLiteral("Error Creating Registry Key Entry. DLL Returned=20\r\n")));
        QVERIFY(prompt.messages().first().contains(QStringLiteral("The settings file /dev/null/x/Vesk V2.conf cannot be written")));
        QVERIFY(FirstRun);
        // The first-start defaults still apply in memory when none of them can be stored.
        QCOMPARE(Settings.EnabledRSH, 0);
        QCOMPARE(Settings.XMLPort, 80);
        QCOMPARE(Settings.MaxWaitForRebooted, 51);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Decided before Qt Test sees the arguments, since it would reject these options as unknown.
    // Any other command line goes to qExec unchanged, so the usual test options keep working.
    if (args.size() == 2 && (args[1] == QLatin1String("--dump") || args[1] == QLatin1String("--load")))
        return helperMain(args);
    tst_Settings t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_settings.moc"
