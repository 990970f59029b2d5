#include "SettingsFile.h"
#include "Pump.h"
#include <grp.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <algorithm>

using namespace vesk::settings;

// In a mount namespace of its own, on a 256 KB tmpfs holding the settings
// file and the temporary folder: the file system is filled, then freed a
// page at a time, with a write tried at each step. 0 when every failed
// write left the file as it was and said why, and the first write with
// room enough kept every value; 77 when no such file system can be made.
static int fillTest(const QString &mountPoint)
{
    QTextStream out(stdout);
    QDir().mkpath(mountPoint);
    const QByteArray mp = QFile::encodeName(mountPoint);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", mp.constData(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        out << "no mount namespace or tmpfs here";
        return 77;
    }
    const QString file = mountPoint + QStringLiteral("/cfg/Vesk V2.conf");
    qputenv("VESK_SETTINGS", QFile::encodeName(file));
    QDir().mkpath(mountPoint + QStringLiteral("/tmp"));
    qputenv("TMPDIR", QFile::encodeName(mountPoint + QStringLiteral("/tmp")));
    {
        WriteBatch together;
        for (int i = 0; i < 64; ++i)
            writeText(QStringLiteral("Value%1").arg(i), QStringLiteral("value number %1, as a start-up writes it").arg(i));
        if (together.commit() != 0) {
            out << "could not write the first file";
            return 1;
        }
    }
    const auto bytes = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    const Contents old = parseContents(before);
    // Fill what is left, then free it a page at a time.
    const QByteArray filler = QFile::encodeName(mountPoint + QStringLiteral("/filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const QByteArray page(4096, 'x');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, page.constData(), page.size())) > 0;)
        size += n;
    const QString big(3000, QLatin1Char('n'));
    for (int step = 0; size >= 0; ++step, size -= 4096) {
        if (::ftruncate(fd, std::max<off_t>(size, 0)) != 0)
            return 1;
        const int written = writeText(QStringLiteral("Value7"), big);
        const QByteArray now = bytes();
        if (written != 0) {
            if (now != before) {
                out << "step " << step << ": the file changed (" << before.size() << " -> " << now.size()
                    << " bytes) though the write failed";
                return 1;
            }
            const QString why = lastWriteFailure();
            if (!why.contains(QLatin1String("full")) && !why.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) {
                out << "step " << step << ": the failure is not named: " << why;
                return 1;
            }
            continue;
        }
        Contents expected = old;
        expected.insert(QStringLiteral("Value7"), big);
        if (parseContents(now) != expected) {
            out << "step " << step << ": the write succeeded but the file holds " << now.size() << " bytes";
            return 1;
        }
        return step > 0 ? 0 : (out << "the file system was never full", 1);
    }
    out << "no write succeeded";
    return 1;
}

// Run as a second program: "--write <prefix> <count>" writes count numbered
// values, "--read <name>" prints one value as type:content; "--mixed
// <prefix> <count> <uid>" writes count values and as many layout keys of
// its own file, in turns, as the account uid (root: itself); "--hold <lock>"
// holds the lock file until a line comes in. A program without windows: its
// writes wait in the process's scope.
static int helperMain(const QStringList &args)
{
    vesk::WaitScope scope{vesk::WaitScope::Process{}};
    if (args.size() == 5 && args[1] == QLatin1String("--mixed")) {
        const uid_t uid = args[4].toUInt();
        if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0
                                   || ::setresuid(uid, uid, uid) != 0))
            return 4;
        for (int i = 0; i < args[3].toInt(); ++i) {
            if (writeNumber(args[2] + QString::number(i), i) != 0)
                return 2;
            if (writeOwnFile({{QStringLiteral("UserGUI/") + args[2] + QString::number(i), QString::number(i)}}) != 0)
                return 3;
        }
        return 0;
    }
    if (args.size() == 3 && args[1] == QLatin1String("--hold")) {
        const int fd = ::open(QFile::encodeName(args[2]).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            return 2;
        QTextStream(stdout) << "held" << Qt::endl;
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 2;
        (void)in.readLine();
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("--write")) {
        for (int i = 0; i < args[3].toInt(); ++i)
            if (writeNumber(args[2] + QString::number(i), i) != 0) {
                QTextStream(stderr) << "write " << i << " failed: " << lastWriteFailure() << Qt::endl;
                return 2;
            }
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("--write-text"))
        return writeText(args[2], args[3]) == 0 ? 0 : 2;
    if (args.size() == 3 && args[1] == QLatin1String("--fill"))
        return fillTest(args[2]);
    // Every value the programs read in a file, one "name=value" a line, in
    // the order of the names (a value that is no text shows its type).
    if (args.size() == 3 && args[1] == QLatin1String("--dump")) {
        QFile f(args[2]);
        if (!f.open(QIODevice::ReadOnly))
            return 3;
        const vesk::settings::Contents c = vesk::settings::parseContents(f.readAll());
        QTextStream out(stdout);
        for (auto it = c.cbegin(); it != c.cend(); ++it)
            out << it.key() << '=' << (it.value().typeId() == QMetaType::QString ? it.value().toString() : QString::fromLatin1(it.value().typeName()))
                << '\n';
        return 0;
    }
    if (args.size() == 3 && args[1] == QLatin1String("--read")) {
        StoredValue v;
        if (readValue(args[2], v) != ReadStatus::Ok)
            return 3;
        QTextStream out(stdout);
        if (v.type == ValueType::Number)
            out << "number:" << v.number;
        else if (v.type == ValueType::Text)
            out << "text:" << v.text;
        else
            out << "other:";
        return 0;
    }
    return 1;
}

class tst_SettingsFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString file;

    QString runHelper(const QStringList &args, int *exitCode = nullptr)
    {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), args);
        if (!p.waitForFinished(30000))
            p.kill();
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    void init()
    {
        file = dir.filePath(QStringLiteral("cfg/Vesk V2.conf"));
        QFile::remove(file);
        qputenv("VESK_SETTINGS", file.toLocal8Bit());
    }

    void defaultPathIsSystemScope()
    {
        qunsetenv("VESK_SETTINGS");
        QCOMPARE(machineSettingsPath(), QStringLiteral("/etc/xdg/Orva/Vesk V2.conf"));
    }

    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("windows path") << QStringLiteral("c:\\windows\\Vesk2.ovd");
        QTest::newRow("looks like a number") << QStringLiteral("dword:00000050");
        QTest::newRow("looks like another type") << QStringLiteral("expand_sz:%ProgramData%");
        QTest::newRow("own prefix") << QStringLiteral("sz:abc");
        QTest::newRow("QSettings escape") << QStringLiteral("@ByteArray(x)");
        QTest::newRow("commas") << QStringLiteral("a, b,c");
        QTest::newRow("INI syntax") << QStringLiteral("[x]\n;y=\"z\" # \\");
        QTest::newRow("blanks kept") << QStringLiteral("  both ends  ");
        QTest::newRow("non-ASCII") << QStringLiteral("d\u00e9j\u00e0 \u20ac \u4e2d");
        QTest::newRow("digits") << QStringLiteral("8080");
        QTest::newRow("254") << QString(254, QLatin1Char('a'));
        QTest::newRow("255") << QString(255, QLatin1Char('b'));
        QTest::newRow("4000") << QString(4000, QLatin1Char('c'));
    }
    void textRoundTrip()
    {
        QFETCH(QString, text);
        QCOMPARE(writeText(QStringLiteral("Value"), text), 0);
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("Value"), v), ReadStatus::Ok);
        QCOMPARE(v.type, ValueType::Text);
        QCOMPARE(v.text, text);
        // and in a second program, which shares nothing but the file
        QCOMPARE(runHelper({QStringLiteral("--read"), QStringLiteral("Value")}), QStringLiteral("text:") + text);
    }

    void numberRoundTrip_data()
    {
        QTest::addColumn<qint32>("number");
        for (qint32 n : {0, 1, 80, 32767, 32768, 65535, 65536, 2147483647, -1, -2147483647 - 1})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void numberRoundTrip()
    {
        QFETCH(qint32, number);
        QCOMPARE(writeNumber(QStringLiteral("Port"), number), 0);
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("Port"), v), ReadStatus::Ok);
        QCOMPARE(v.type, ValueType::Number);
        QCOMPARE(v.number, number);
        QCOMPARE(runHelper({QStringLiteral("--read"), QStringLiteral("Port")}),
                 QStringLiteral("number:%1").arg(number));
    }

    // Values as an administrator or another tool may leave them in the file.
    void storedForms_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("plain text") << "Value=hello" << int(ValueType::Text) << "hello" << 0;
        QTest::newRow("plain digits") << "Value=80" << int(ValueType::Text) << "80" << 0;
        QTest::newRow("dword upper case") << "Value=DWORD:0000FFFF" << int(ValueType::Number) << "" << 65535;
        QTest::newRow("dword short") << "Value=dword:1f" << int(ValueType::Number) << "" << 31;
        QTest::newRow("dword too long") << "Value=dword:123456789" << int(ValueType::Other) << "" << 0;
        QTest::newRow("expandable") << "Value=expand_sz:%PATH%" << int(ValueType::Other) << "" << 0;
        QTest::newRow("binary") << "Value=hex:01,02" << int(ValueType::Other) << "" << 0;
        QTest::newRow("typed hex") << "Value=hex(7):41,00" << int(ValueType::Other) << "" << 0;
        QTest::newRow("multi") << "Value=multi_sz:a" << int(ValueType::Other) << "" << 0;
        QTest::newRow("qword") << "Value=qword:1" << int(ValueType::Other) << "" << 0;
        QTest::newRow("byte array") << "Value=@ByteArray(abc)" << int(ValueType::Other) << "" << 0;
        QTest::newRow("unquoted list") << "Value=-a, -b" << int(ValueType::Text) << "-a, -b" << 0;
    }
    void storedForms()
    {
        QFETCH(QString, line);
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(int, number);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\n" + line.toUtf8() + "\n");
        f.close();
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("Value"), v), ReadStatus::Ok);
        QCOMPARE(int(v.type), type);
        if (v.type == ValueType::Text)
            QCOMPARE(v.text, text);
        if (v.type == ValueType::Number)
            QCOMPARE(v.number, number);
    }

    void namesMatchWithoutCase()
    {
        QCOMPARE(writeText(QStringLiteral("DBFile"), QStringLiteral("one")), 0);
        QCOMPARE(writeText(QStringLiteral("dbfile"), QStringLiteral("two")), 0);
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("DBFILE"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("two"));
        QSettings s(file, QSettings::IniFormat);
        QCOMPARE(s.childKeys(), QStringList{QStringLiteral("DBFile")});
    }

    // A name in the file is the name asked for when the two differ at most
    // in the case of ASCII letters, however the file spells it; a name with
    // any other character is none the programs ask for, whatever Unicode's
    // case folding makes of it. A write of the name asked for then goes to
    // a line of its own, and the other line stays as it was.
    void namesMatchInAsciiCaseOnly_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the name as the file spells it
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        QTest::newRow("lower case") << QByteArray("hostip") << QStringLiteral("HostIP") << true;
        QTest::newRow("upper case") << QByteArray("DBKEEPNAME") << QStringLiteral("DBKeepName") << true;
        QTest::newRow("%XX") << QByteArray("%68ostIP") << QStringLiteral("HostIP") << true;
        QTest::newRow("%UXXXX") << QByteArray("%U0068ostip") << QStringLiteral("HostIP") << true;
        QTest::newRow("U+017F for s") << QByteArray("Ho%U017FtIP") << QStringLiteral("HostIP") << false;
        QTest::newRow("U+017F for S") << QByteArray("DBTran%U017FactionFile") << QStringLiteral("DBTransactionFile")
                                      << false;
        QTest::newRow("U+017F as UTF-8") << QByteArray("Ho\xc5\xbftIP") << QStringLiteral("HostIP") << false;
        QTest::newRow("U+212A for k") << QByteArray("DB%U212AeepName") << QStringLiteral("DBKeepName") << false;
        QTest::newRow("U+0130 for I") << QByteArray("Host%U0130P") << QStringLiteral("HostIP") << false;
        QTest::newRow("U+0131 for i") << QByteArray("Host%U0131P") << QStringLiteral("HostiP") << false;
        QTest::newRow("U+0130 for i") << QByteArray("Host%U0130P") << QStringLiteral("HostiP") << false;
        QTest::newRow("fullwidth H") << QByteArray("%UFF28ostIP") << QStringLiteral("HostIP") << false;
    }
    void namesMatchInAsciiCaseOnly()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, asked);
        QFETCH(bool, found);
        const QString path = writtenSettingsPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(f.write("[General]\n" + stored + "=theirs\n") > 0);
        }
        const QString storedName = parseContents(stored + "=x\n").firstKey();
        StoredValue v;
        QCOMPARE(readValue(asked, v), found ? ReadStatus::Ok : ReadStatus::NoValue);
        if (found)
            QCOMPARE(v.text, QStringLiteral("theirs"));
        QCOMPARE(writeText(asked, QStringLiteral("mine")), 0);
        QCOMPARE(readValue(asked, v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("mine"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Contents after = parseContents(f.readAll());
        if (found) {
            QCOMPARE(after.keys(), QStringList{storedName});
        } else {
            QCOMPARE(after.value(storedName).toString(), QStringLiteral("theirs"));
            QCOMPARE(after.value(asked).toString(), QStringLiteral("mine"));
        }
    }

    void missingFileAndValue()
    {
        StoredValue v;
        int error = 0;
        QCOMPARE(readValue(QStringLiteral("DBFile"), v, &error), ReadStatus::NoFile);
        QCOMPARE(error, ENOENT);
        QCOMPARE(writeNumber(QStringLiteral("Other"), 1), 0);
        QCOMPARE(readValue(QStringLiteral("DBFile"), v, &error), ReadStatus::NoValue);
    }

    // Every account reads the machine's file and only root writes it (its
    // lock only root can hold), whatever the umask of the writer and the mode
    // an older file was left with.
    void modeOnCreateAndRewrite_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("oldMode"); // -1: no file yet
        QTest::newRow("new, umask 022") << 022 << -1;
        QTest::newRow("new, umask 077") << 077 << -1;
        QTest::newRow("rewrite of an 0644 file") << 022 << 0644;
        QTest::newRow("rewrite of an 0600 file, umask 077") << 077 << 0600;
    }
    void modeOnCreateAndRewrite()
    {
        QFETCH(int, umask);
        QFETCH(int, oldMode);
        if (oldMode >= 0) {
            QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("a")), 0);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(oldMode)), 0);
        }
        const mode_t old = ::umask(mode_t(umask));
        const int written = writeText(QStringLiteral("A"), QStringLiteral("b"));
        ::umask(old);
        QCOMPARE(written, 0);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), ::geteuid() == 0 ? 0644 : 0600);
        if (oldMode < 0) {
            QCOMPARE(::stat(QFile::encodeName(file + QStringLiteral(".lck")).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 07777), 0600);
        }
    }

    void unwritablePlaceFails()
    {
        qputenv("VESK_SETTINGS", "/dev/null/x/Vesk.conf");
        QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("b")), ENOTDIR);
        QCOMPARE(writeNumber(QStringLiteral("A"), 1), ENOTDIR);
    }

    // The file holds what QSettings itself writes for the same values, byte
    // for byte, whether they came one at a time or together, and keys
    // spelled in another case keep their stored spelling.
    void writtenAsQSettingsWritesIt()
    {
        const QList<std::pair<QString, QString>> values{
            {QStringLiteral("DBFile"), QStringLiteral("/var/lib/vesk/Vesk2.ovd")},
            {QStringLiteral("XMLPort"), encodeNumber(80)},
            {QStringLiteral("TelnetOption"), QStringLiteral("-l root %host% %port%")},
            {QStringLiteral("Passwd"), QStringLiteral("sz:dword:1, \"quoted\"; é = ü")},
            {QStringLiteral("Key with blanks"), QStringLiteral("  padded  ")},
            {QStringLiteral("xmlport"), encodeNumber(8080)},
        };
        const QString reference = dir.filePath(QStringLiteral("reference.conf"));
        QFile::remove(reference);
        {
            QSettings q(reference, QSettings::IniFormat);
            for (const auto &[name, raw] : values)
                q.setValue(name.compare(QLatin1String("xmlport")) == 0 ? QStringLiteral("XMLPort") : name, raw);
        }
        const auto bytes = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
        };
        for (const auto &[name, raw] : values)
            QCOMPARE(writeRaw(name, raw), 0);
        QCOMPARE(bytes(file), bytes(reference));
        QVERIFY(QFile::remove(file));
        {
            WriteBatch together;
            for (const auto &[name, raw] : values)
                QCOMPARE(writeRaw(name, raw), 0);
            QCOMPARE(together.commit(), 0);
        }
        QCOMPARE(bytes(file), bytes(reference));
    }

    // A batch's writes reach the file when it closes, in one replacement;
    // reads meanwhile see them.
    void batchWritesOnce()
    {
        QCOMPARE(writeText(QStringLiteral("Before"), QStringLiteral("x")), 0);
        struct stat first {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &first), 0);
        {
            WriteBatch together;
            for (int i = 0; i < 40; ++i)
                QCOMPARE(writeNumber(QStringLiteral("V%1").arg(i), i), 0);
            StoredValue v;
            QCOMPARE(readValue(QStringLiteral("v7"), v), ReadStatus::Ok);
            QCOMPARE(v.number, 7);
            // Not yet in the file: another program sees the old one.
            QCOMPARE(runHelper({QStringLiteral("--read"), QStringLiteral("V7")}), QString());
            struct stat during {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &during), 0);
            QCOMPARE(during.st_ino, first.st_ino);
        }
        QCOMPARE(runHelper({QStringLiteral("--read"), QStringLiteral("V39")}), QStringLiteral("number:39"));
        QCOMPARE(runHelper({QStringLiteral("--read"), QStringLiteral("Before")}), QStringLiteral("text:x"));
    }

    // Four programs write defaults back at the same time: none may lose
    // another's values.
    void concurrentWritersLoseNothing()
    {
        const int perWriter = 40;
        QList<QProcess *> procs;
        for (int w = 0; w < 4; ++w) {
            auto *p = new QProcess(this);
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--write"), QStringLiteral("W%1_").arg(w), QString::number(perWriter)});
            procs << p;
        }
        for (QProcess *p : procs) {
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitCode(), 0);
        }
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < perWriter; ++i) {
                StoredValue v;
                QCOMPARE(readValue(QStringLiteral("W%1_%2").arg(w).arg(i), v), ReadStatus::Ok);
                QCOMPARE(v.number, i);
            }
    }

    // Another program's cached copy counts as current while the file keeps
    // its size and time: a write must always move the time on, even when the
    // clock has not (or the file's time lies ahead of it).
    void everyWriteMovesTheFileTimeForward()
    {
        QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("aaaa")), 0);
        const QByteArray native = QFile::encodeName(file);
        const qint64 ahead = QDateTime::currentSecsSinceEpoch() + 3600;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ahead), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("A"), v), ReadStatus::Ok);
        qint64 last = ahead * 1000;
        for (const char *text : {"bbbb", "cccc", "dddd"}) {
            QCOMPARE(runHelper({QStringLiteral("--write-text"), QStringLiteral("A"), QString::fromLatin1(text)}),
                     QString());
            struct stat st {};
            QCOMPARE(::stat(native.constData(), &st), 0);
            const qint64 now = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
            QVERIFY2(now > last, "the file's time did not move forward");
            last = now;
            QCOMPARE(readValue(QStringLiteral("A"), v), ReadStatus::Ok);
            QCOMPARE(v.text, QString::fromLatin1(text));
        }
    }

    // Files an administrator or an older build left, holding lines that
    // QSettings does not take: each can be written, the value written reads
    // back changed and every other value reads back as it was.
    void writesEveryFileItReads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("# note") << QByteArray("# the administrator's note\n[General]\nA=1\nB=two\n");
        QTest::newRow("; note") << QByteArray("; a note\n[General]\nA=1\nB=two\n");
        QTest::newRow("line without =") << QByteArray("[General]\nA=1\njust words\nB=two\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[General]\nA=1\nB=two\n");
        QTest::newRow("raw backslash in a key") << QByteArray("[General]\nA=1\nC\\D=3\nB=two\n");
        QTest::newRow("@Variant") << QByteArray("[General]\nA=1\nV=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)\n"
                                                "W=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5\\0)\nB=two\n");
        QTest::newRow("Latin-1") << QByteArray("[General]\nA=caf\xE9\nB=two\nC=na\xEFve\n");
        QTest::newRow("no section") << QByteArray("A=1\nB=two\n");
        QTest::newRow("empty value") << QByteArray("[General]\nA=\nB=two\n");
        QTest::newRow("other sections") << QByteArray("[General]\nA=1\nB=two\n[UserGUI]\nVerticalBar=2600\n"
                                                      "# note\n[AutoConf]\nx=y\n");
        QTest::newRow("everything") << QByteArray("\xEF\xBB\xBF# note\nA=1\nno equals\n[General]\nB=two\nE=\n"
                                                  "C\\D=caf\xE9\n");
    }
    void writesEveryFileItReads()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const Contents before = parseContents(content);
        QVERIFY(before.contains(QStringLiteral("B")));
        QCOMPARE(writeText(QStringLiteral("B"), QStringLiteral("three")), 0);
        QCOMPARE(writeNumber(QStringLiteral("New"), 7), 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        Contents after = parseContents(f.readAll());
        QCOMPARE(after.take(QStringLiteral("B")).toString(), QStringLiteral("three"));
        QCOMPARE(after.take(QStringLiteral("New")).toString(), encodeNumber(7));
        Contents expected = before;
        expected.remove(QStringLiteral("B"));
        QCOMPARE(after, expected);
        // What the programs read is what was written.
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("b"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("three"));
        QCOMPARE(runHelper({QStringLiteral("--read"), QStringLiteral("B")}), QStringLiteral("text:three"));
    }

    // The write lock is only root's (or the file owner's) to hold; a program
    // that keeps it is waited for a bounded while, then the write fails and
    // names the lock.
    void heldLockFailsTheWriteAndNamesIt()
    {
        QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("a")), 0);
        const QByteArray lock = QFile::encodeName(file + QStringLiteral(".lck"));
        const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        const int written = writeText(QStringLiteral("A"), QStringLiteral("b"));
        ::close(fd);
        QCOMPARE(written, EWOULDBLOCK);
        QVERIFY2(lastWriteFailure().contains(file + QStringLiteral(".lck")), qPrintable(lastWriteFailure()));
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("A"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("a"));
    }

    // A folder filled up by another account, at every point of a write: the
    // settings file is byte for byte what it was and the failure says why,
    // until there is room, when every value is there. The temporary folder
    // is on the same small file system: a write must not depend on it.
    void fullFolderLeavesTheFileAsItWas()
    {
        if (::geteuid() != 0)
            QSKIP("needs root for a mount namespace and a small tmpfs of its own");
        int code = -1;
        const QString out = runHelper({QStringLiteral("--fill"), dir.filePath(QStringLiteral("small"))}, &code);
        if (code == 77)
            QSKIP(qPrintable(out));
        QVERIFY2(code == 0, qPrintable(out));
    }

    // An operator's two programs at once, each saving settings and window
    // layout keys of their own: one writer of the operator's file, nothing
    // lost of either.
    void twoWritersOfAnOwnFileLoseNothing()
    {
        const uid_t uid = ::geteuid() == 0 ? 47331 : ::geteuid();
        const QString own = dir.filePath(QStringLiteral("operator/own.conf"));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(QFileInfo(own).absolutePath()));
        QVERIFY(::chown(QFile::encodeName(QFileInfo(own).absolutePath()).constData(), uid, uid) == 0);
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(own).absolutePath()).constData(), 0700) == 0);
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(own));
        const int count = 60;
        QList<QProcess *> procs;
        for (const char *prefix : {"A", "B"}) {
            auto *p = new QProcess(this);
            p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--mixed"), QString::fromLatin1(prefix),
                                                               QString::number(count), QString::number(uid)});
            procs << p;
        }
        for (QProcess *p : procs) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitCode(), 0);
        }
        QByteArray bytes;
        {
            QFile f(own);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        const Contents c = parseContents(bytes);
        QStringList lost;
        for (const char *prefix : {"A", "B"})
            for (int i = 0; i < count; ++i) {
                const QString name = QString::fromLatin1(prefix) + QString::number(i);
                if (c.value(name).toString() != encodeNumber(i))
                    lost << name;
                if (c.value(QStringLiteral("UserGUI/") + name).toString() != QString::number(i))
                    lost << QStringLiteral("UserGUI/") + name;
            }
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u' ')));
        qunsetenv("VESK_USER_SETTINGS");
    }

    // A lock file an earlier layout left, held through a descriptor opened
    // while others could open it: closed to others in place since, or not.
    // A write takes a new lock at once instead of waiting on that one, and
    // the new lock is this account's alone.
    void earlierLockHeldElsewhere_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("closedInPlace");
        QTest::newRow("0664, held") << 0664 << false;
        QTest::newRow("0644, held") << 0644 << false;
        QTest::newRow("0664 closed to 0600 in place, held") << 0664 << true;
    }
    void earlierLockHeldElsewhere()
    {
        QFETCH(int, mode);
        QFETCH(bool, closedInPlace);
        QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("a")), 0);
        const QByteArray lock = QFile::encodeName(file + QStringLiteral(".lck"));
        QVERIFY(::unlink(lock.constData()) == 0);
        const int made = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(made >= 0 && ::fchmod(made, mode_t(mode)) == 0);
        ::close(made);
        const int held = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX), 0);
        if (closedInPlace)
            QCOMPARE(::chmod(lock.constData(), 0600), 0);
        const int written = writeText(QStringLiteral("A"), QStringLiteral("b"));
        struct stat old {}, now {};
        QCOMPARE(::fstat(held, &old), 0);
        ::close(held);
        QVERIFY2(written == 0, qPrintable(lastWriteFailure()));
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("A"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("b"));
        QCOMPARE(::lstat(lock.constData(), &now), 0);
        QVERIFY(now.st_ino != old.st_ino);
        QCOMPARE(now.st_mode & 07777, mode_t(0600));
        QCOMPARE(now.st_uid, ::geteuid());
    }

    // Writers racing to replace an earlier lock held elsewhere: each takes
    // the one at the name in the end, and no two write at once (nothing of
    // theirs is lost).
    void writersRacingTheLocksReplacement()
    {
        const QByteArray lock = QFile::encodeName(file + QStringLiteral(".lck"));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        for (int round = 0; round < 4; ++round) {
            (void)::unlink(lock.constData());
            const int held = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            QVERIFY(held >= 0 && ::fchmod(held, 0664) == 0);
            QCOMPARE(::flock(held, LOCK_EX), 0);
            QList<QProcess *> procs;
            for (int w = 0; w < 4; ++w) {
                auto *p = new QProcess(this);
                p->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--write"), QStringLiteral("R%1W%2_").arg(round).arg(w), QStringLiteral("10")});
                procs << p;
            }
            for (QProcess *p : procs) {
                QVERIFY(p->waitForFinished(120000));
                QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
                delete p;
            }
            ::close(held);
            for (int w = 0; w < 4; ++w)
                for (int i = 0; i < 10; ++i) {
                    StoredValue v;
                    QCOMPARE(readValue(QStringLiteral("R%1W%2_%3").arg(round).arg(w).arg(i), v), ReadStatus::Ok);
                    QCOMPARE(v.number, i);
                }
        }
    }

    // A write on the application's thread waits for a lock another program
    // holds in rounds of its scope: the window's events go on meanwhile (one
    // of them lets the holder go), and the write is made.
    void waitForTheLockServesTheWindow()
    {
        QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("a")), 0);
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), file + QStringLiteral(".lck")});
        while (!holder.canReadLine())
            QVERIFY2(holder.waitForReadyRead(30000), "the holder never took the lock");
        QCOMPARE(holder.readLine(), QByteArray("held\n"));
        vesk::setPump([] { QCoreApplication::processEvents(); });
        bool served = false;
        QTimer::singleShot(0, this, [&] {
            served = true;
            holder.write("go\n");
        });
        int written = -1;
        {
            vesk::WaitScope scope{vesk::WaitScope::Process{}};
            written = writeText(QStringLiteral("A"), QStringLiteral("b"));
        }
        vesk::setPump({});
        QVERIFY(served);
        QVERIFY2(written == 0, qPrintable(lastWriteFailure()));
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(30000));
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("A"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("b"));
    }

    // A line that cannot be laid out again: the write fails, the file is as
    // it was, and the failure names the line; a note is dropped, not kept
    // as a key.
    void unwritableLineIsNamed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        QTest::newRow("[]") << QByteArray("[General]\nA=1\n[]\nB=2\n") << 3;
        QTest::newRow("lone [") << QByteArray("[General]\nA=1\n[\nB=2\n") << 3;
        QTest::newRow("key starting with /") << QByteArray("[General]\nA=1\n/B=2\nC=3\n") << 3;
        QTest::newRow("key starting with \\") << QByteArray("[General]\nA=1\nC=3\n\\B=2\n") << 4;
    }
    void unwritableLineIsNamed()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QVERIFY(writeText(QStringLiteral("A"), QStringLiteral("x")) != 0);
        const QString why = lastWriteFailure();
        const QString text = QString::fromUtf8(content.split('\n').at(line - 1));
        QVERIFY2(why.contains(QStringLiteral("line %1 of %2, \"%3\"").arg(line).arg(file, text)), qPrintable(why));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
    void noteIsDropped()
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("# DBFile=/old\n[General]\n  # XMLPort=dword:00000050\nA=1\n");
        }
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("DBFile"), v), ReadStatus::NoValue);
        QCOMPARE(writeText(QStringLiteral("B"), QStringLiteral("2")), 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[General]\nA=1\nB=2\n"));
    }

    // Notes are lines as QSettings' own reader splits them (CR, LF, CR LF; a
    // value ending in "\" goes on over the next line): a hand-edited file
    // loses no value through a read or a write, whatever its line ends.
    void notesLoseNoValue_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names"); // the values it holds; none of its notes
        const QStringList both{QStringLiteral("HostIP"), QStringLiteral("XMLPort")};
        QTest::newRow("lone CR, a note first") << QByteArray("# by hand\r[General]\rHostIP=10.1.1.1\rXMLPort=dword:00000050\r")
                                               << both;
        QTest::newRow("value ending in \\ above a note")
            << QByteArray("[General]\nSetupFolder=C:\\Vesk\\\n# a note\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n")
            << QStringList{QStringLiteral("SetupFolder"), QStringLiteral("HostIP"), QStringLiteral("XMLPort")};
        QTest::newRow("note ended by a lone CR")
            << QByteArray("[General]\n# a note\rHostIP=10.1.1.1\nXMLPort=dword:00000050\n") << both;
        QTest::newRow("CR LF") << QByteArray("# by hand\r\n[General]\r\nHostIP=10.1.1.1\r\n  # DBFile=/old\r\n"
                                             "XMLPort=dword:00000050\r\n")
                               << both;
        QTest::newRow("LF") << QByteArray("# by hand\n[General]\nHostIP=10.1.1.1\n# DBFile=/old\nXMLPort=dword:00000050\n")
                            << both;
    }
    void notesLoseNoValue()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        }
        // What QSettings itself reads of the file: the programs read the same.
        const QString copy = dir.filePath(QStringLiteral("plain.ini"));
        QFile::remove(copy);
        QVERIFY(QFile::copy(file, copy));
        QSettings plain(copy, QSettings::IniFormat);
        for (const QString &name : names) {
            StoredValue v;
            QVERIFY2(readValue(name, v) == ReadStatus::Ok, qPrintable(name));
            const StoredValue want = decode(plain.value(name).toString());
            QCOMPARE(v.type, want.type);
            QCOMPARE(v.text, want.text);
            QCOMPARE(v.number, want.number);
        }
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("DBFile"), v), ReadStatus::NoValue);
        QCOMPARE(writeText(QStringLiteral("B"), QStringLiteral("2")), 0);
        const QString written = dir.filePath(QStringLiteral("written.ini"));
        QFile::remove(written);
        QVERIFY(QFile::copy(file, written));
        QSettings after(written, QSettings::IniFormat);
        for (const QString &name : names)
            QCOMPARE(after.value(name).toString(), plain.value(name).toString());
        QCOMPARE(after.value(QStringLiteral("B")).toString(), QStringLiteral("2"));
        QCOMPARE(after.allKeys().size(), names.size() + 1);
    }

    // A "#" note ends at its line's end whatever it holds (an odd quote, a
    // "\" at its end): the values below it are read, and a save keeps them.
    void noteEndsAtItsLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("after"); // the file once B=2 is saved
        QTest::newRow("odd quote") << QByteArray("# the 24\" screen\n[General]\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n")
                                   << QByteArray("[General]\nB=2\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n");
        QTest::newRow("ends in \\") << QByteArray("[General]\n# C:\\Vesk\\\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n")
                                   << QByteArray("[General]\nB=2\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n");
        QTest::newRow("quote after a ; note, lone CR")
            << QByteArray("[General]\r; n\r# \"a\rHostIP=10.1.1.1\rXMLPort=dword:00000050\r")
            << QByteArray("[General]\nB=2\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n");
        QTest::newRow("a value's own quote is no note")
            << QByteArray("[General]\nText=\"a\n# b\"\nHostIP=10.1.1.1\nXMLPort=dword:00000050\n")
            << QByteArray("[General]\nB=2\nHostIP=10.1.1.1\nText=a\\n# b\nXMLPort=dword:00000050\n");
    }
    void noteEndsAtItsLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, after);
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        }
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("HostIP"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("10.1.1.1"));
        QCOMPARE(readValue(QStringLiteral("XMLPort"), v), ReadStatus::Ok);
        QCOMPARE(v.number, 80);
        QCOMPARE(writeText(QStringLiteral("B"), QStringLiteral("2")), 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), after);
    }

    // A start reads some forty values of the files it was given: each file
    // is parsed once, and again only once it changed.
    void eachFileParsedOnce()
    {
        QCOMPARE(writeText(QStringLiteral("A"), QStringLiteral("a")), 0);
        const quint64 before = fileParses();
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < 40; ++i) {
                StoredValue v;
                readValue(QStringLiteral("V%1").arg(i), v);
            }
        QVERIFY2(fileParses() - before <= 1, qPrintable(QString::number(fileParses() - before)));
        // Changed by another program: read anew.
        QCOMPARE(runHelper({QStringLiteral("--write-text"), QStringLiteral("A"), QStringLiteral("c")}), QString());
        StoredValue v;
        QCOMPARE(readValue(QStringLiteral("A"), v), ReadStatus::Ok);
        QCOMPARE(v.text, QStringLiteral("c"));
    }

    void userSettingsPathFromEnvironment()
    {
        const QString user = dir.filePath(QStringLiteral("user.conf"));
        qputenv("VESK_USER_SETTINGS", user.toLocal8Bit());
        QCOMPARE(writeOwnFile({{QStringLiteral("UserGUI/VerticalBar"), QStringLiteral("2600")}}), 0);
        QCOMPARE(QSettings(user, QSettings::IniFormat).value(QStringLiteral("UserGUI/VerticalBar")).toInt(), 2600);
        qunsetenv("VESK_USER_SETTINGS");
        QVERIFY(userSettingsPath().endsWith(QStringLiteral("/Orva/Vesk V2.conf")));
        QVERIFY(userSettingsPath() != machineSettingsPath());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1].startsWith(QLatin1String("--")) && !args[1].startsWith(QLatin1String("--help")))
        return helperMain(args);
    tst_SettingsFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_settingsfile.moc"
