#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using vesk::settings::Contents;
using vesk::settings::parseContents;

// scripts/setup-machine.sh runs as root before anything is built, so it
// reads a settings file with a reader of its own; that reader must find the
// names, sections and values the programs' reader finds, or say that it
// cannot name one (it then never takes that line over on its own). Both
// read the same files: hand-made shapes, and generated ones.
class tst_SettingsSplit : public QObject {
    Q_OBJECT

    struct ScriptRead {
        QMap<QString, QString> values; // name -> value; a null string: a value it does not decode
        bool unread = false;           // a value whose name it could not tell
    };

    static QString script()
    {
        return QDir(qEnvironmentVariable("VESK_TEST_DATA")).absoluteFilePath(QStringLiteral("../../scripts/setup-machine.sh"));
    }

    // What the script reads in each file, in order.
    static QList<ScriptRead> readByScript(const QStringList &files)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("bash"), QStringList{script(), QStringLiteral("--read-as-programs")} + files);
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        QList<ScriptRead> out;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            if (line == "F") {
                out.append(ScriptRead{});
            } else if (line == "U" && !out.isEmpty()) {
                out.last().unread = true;
            } else if (line.startsWith("K ") && !out.isEmpty()) {
                const QList<QByteArray> f = line.split(' ');
                const QString name = QString::fromUtf8(QByteArray::fromHex(f.value(1)));
                out.last().values.insert(name, f.value(2) == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(f.value(2))));
            }
        }
        return out;
    }

    // Empty when the script read bytes as the programs do.
    static QString disagreement(const QByteArray &bytes, const ScriptRead &s)
    {
        const Contents c = parseContents(bytes);
        for (auto it = s.values.cbegin(); it != s.values.cend(); ++it) {
            if (!c.contains(it.key()))
                return QStringLiteral("the script reads %1, the programs do not").arg(it.key());
            if (!it.value().isNull() && c.value(it.key()).toString() != it.value())
                return QStringLiteral("%1: the script reads \"%2\", the programs \"%3\"")
                    .arg(it.key(), it.value(), c.value(it.key()).toString());
        }
        if (!s.unread)
            for (auto it = c.cbegin(); it != c.cend(); ++it)
                if (!s.values.contains(it.key()))
                    return QStringLiteral("the programs read %1, the script does not, and does not say so").arg(it.key());
        return {};
    }

    static QString show(QByteArray b)
    {
        QString out;
        for (const char c : b)
            out += (uchar(c) >= 0x20 && uchar(c) < 0x7f) ? QString(QLatin1Char(c))
                                                          : QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
        return out;
    }

    // A settings file of random lines, in the shapes hand-edited and
    // planted files take.
    static QByteArray generated(QRandomGenerator &r)
    {
        static const QList<QByteArray> headings{
            "[General]", "[ General ]", "[General", "[general]", "[Sec]", "[sec]", "[UserGUI]", "[E1\\sub]",
            "[%53ec]", "[]", "[", "\x0b[General]", "[A]x=1", "[General];n", "[%General]", "[ Sec\t]", "[S\"ec]"};
        static const QList<QByteArray> names{
            "HostIP", "hostip", "DBFile", "AutoConfLogFile", "A", "B", "%48ostIP", "%U0041utoConfLogFile",
            "E1\\sub", "Host IP", "a%zzb", "x%+1", "\\B", "A\\", "K\x0b", "\xc3\x9cn", "Lat\xe9", "%", "a%4",
            "%u0041", "\"q\"k", "k\"", "A/B", "%2F"};
        static const QList<QByteArray> equals{"=", " = ", "\t=", " =\t", "=  "};
        static const QList<QByteArray> values{
            "1", "dword:0000001e", "sz:/x", "\"quoted\"", "\"q;r\"", "a,b", "C:\\Vesk\\", "C:\\Vesk\\x", "\"open",
            "close\"", "a\\", "@Invalid()", "  spaced  ", "\"a\" b", "x;note", "\xc3\xa9", "\xe9", "", "10.0.0.1",
            "a\"b", "\"\"", "x\x0c", "a\\\"b", "\"a\\nb\"", "@@at", "\"x\" "};
        static const QList<QByteArray> notes{"# note", "# the 24\" screen", "# ends in \\", ";x", "; \"q", "  # in",
                                             "#", ";", "\t;a=b"};
        static const QList<QByteArray> others{"", "  ", "\t", "no equals", "\"=\"", "=v", "\x0c", "a\x00=b"};
        static const QList<QByteArray> ends{"\n", "\n", "\r\n", "\r", "\n\r", "\r\r\n"};
        const auto pick = [&r](const QList<QByteArray> &from) { return from.at(r.bounded(qsizetype(from.size()))); };
        QByteArray out = r.bounded(10) == 0 ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        const int lines = 1 + r.bounded(12);
        for (int i = 0; i < lines; ++i) {
            const int kind = r.bounded(10);
            if (kind < 2)
                out += pick(headings);
            else if (kind < 7)
                out += pick(names) + pick(equals) + pick(values);
            else if (kind < 9)
                out += pick(notes);
            else
                out += pick(others);
            if (i + 1 < lines || r.bounded(3) != 0)
                out += pick(ends);
        }
        return out;
    }

private slots:
    // Shapes a member wrote and an administrator edits by hand: the script
    // names every value in them as the programs read it.
    void namesWhatTheProgramsRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("lone CR") << QByteArray("XMLTimer=dword:0000001e\rAutoConfLogFile=/x\rTelnetCommand=/y\r");
        QTest::newRow("a ; note ended by CR") << QByteArray("[General]\nHostIP=1\n;x\rAutoConfLogFile=/x\n");
        QTest::newRow("values behind CR in one line")
            << QByteArray(";x\rHostIP=10.6.6.6\rTelnetCommand=/y\nNotes=site notes\rAutoConfLogFile=/x\n");
        QTest::newRow("heading behind CR") << QByteArray("[UserGUI]\nV=1\r[General]\rAutoConfLogFile=/x\n");
        QTest::newRow("[ General ], [General") << QByteArray("[UserGUI]\nV=1\n[ General ]\nA=1\n[General\nB=2\n");
        QTest::newRow("quote over lines") << QByteArray("[General]\nComment=\"\n[UserGUI]\n\"\nAutoConfLogFile=/x\n");
        QTest::newRow("%XX and %UXXXX") << QByteArray("AutoConf%4CogFile=/x\n%U0054elnetCommand=/y\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "AutoConfLogFile=/x\n[General]\nB=1\n");
        QTest::newRow("blanks around =") << QByteArray("  HostIP \t=\t 10.1.1.1  \n");
        QTest::newRow("vertical tab before a heading") << QByteArray("A=1\n\x0b[General]\nAutoConfLogFile=/x\n");
        QTest::newRow("value ending in \\") << QByteArray("Notes=a\\\nHostIP=10.1.1.1\nB=2\n");
        QTest::newRow("# note with a quote") << QByteArray("# the 24\" screen\nHostIP=10.1.1.1\nB=2\n");
        QTest::newRow("# note ending in \\") << QByteArray("# C:\\\nHostIP=10.1.1.1\n");
        QTest::newRow("section, \\ in a key") << QByteArray("[Sec]\nE1\\sub=x\n[General]\nA=1\n");
        QTest::newRow("the same name twice") << QByteArray("A=1\nA=2\n[Sec]\nB=1\n[sec]\nB=2\n[Sec]\nB=3\n");
        QTest::newRow("Latin-1 value") << QByteArray("A=caf\xe9\n");
        QTest::newRow("long value, heading behind CR")
            << QByteArray("Notes=") + QByteArray(1 << 20, 'x') + QByteArray("\r[General]\rAutoConfLogFile=/x\n");
    }
    void namesWhatTheProgramsRead()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("a.conf"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        const QList<ScriptRead> read = readByScript({file});
        QCOMPARE(read.size(), 1);
        QVERIFY2(!read[0].unread, "the script could not name a value");
        const QString why = disagreement(bytes, read[0]);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // Generated files: whatever the script names is what the programs
    // read; where it names everything, it names all they read.
    void agreesOnGeneratedFiles()
    {
        QRandomGenerator r(95);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QList<QByteArray> files;
        QStringList paths;
        for (int i = 0; i < 2000; ++i) {
            files << generated(r);
            paths << dir.filePath(QStringLiteral("%1.conf").arg(i));
            QFile f(paths.last());
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(files.last()) == files.last().size());
        }
        const QList<ScriptRead> read = readByScript(paths);
        QCOMPARE(read.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            const QString why = disagreement(files[i], read[i]);
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("%1 in \"%2\"").arg(why, show(files[i]))));
        }
    }
    // A name that is no file (a FIFO no one writes, a folder) is refused at
    // once, saying so; a FIFO would otherwise hold the read for ever.
    void readRefusesWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void readRefusesWhatIsNoFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(kind);
        if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
        else
            QVERIFY(QDir().mkdir(name));
        QProcess p;
        p.start(QStringLiteral("bash"), QStringList{script(), QStringLiteral("--read-as-programs"), name});
        // Only a guard: a refusal ends the script at once.
        const bool ended = p.waitForFinished(120000);
        if (!ended)
            p.kill();
        QVERIFY2(ended, "the script still reads");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains(name), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(tst_SettingsSplit)
#include "tst_settingssplit.moc"
