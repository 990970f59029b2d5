#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using vesk::settings::Contents;
using vesk::settings::parseContents;
using vesk::settings::ReadStatus;
using vesk::settings::StoredValue;

// scripts/setup-machine.sh runs as root before anything is built, so it
// reads a settings file with a reader of its own; that reader must find the
// names, sections and values the programs' reader finds, or say that it
// cannot name one (it then never takes that line over on its own). Both
// read the same files: hand-made shapes, and generated ones. And the move
// it makes as root compares names as the programs compare them.
class tst_SettingsSplit : public QObject {
    Q_OBJECT

    struct ScriptRead {
        QMap<QString, QString> values; // name -> value; a null string: a value it does not decode
        bool unread = false;           // a value whose name it could not tell
    };
    static inline QByteArray s_scriptErrors; // what the last read said on its standard error

    static QString script()
    {
        return QDir(qEnvironmentVariable("VESK_TEST_DATA")).absoluteFilePath(QStringLiteral("../../scripts/setup-machine.sh"));
    }

    // UTF-8 as it stands: a byte-order mark that opens it stays.
    static QString utf8(const QByteArray &bytes)
    {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decode(bytes);
    }

    // What the script reads in each file, in order.
    static QList<ScriptRead> readByScript(const QStringList &files)
    {
        QProcess p;
        p.start(QStringLiteral("bash"), QStringList{script(), QStringLiteral("--read-as-programs")} + files);
        const bool ended = p.waitForFinished(600000);
        s_scriptErrors = p.readAllStandardError();
        if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        QList<ScriptRead> out;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            if (line == "F") {
                out.append(ScriptRead{});
            } else if (line == "U" && !out.isEmpty()) {
                out.last().unread = true;
            } else if (line.startsWith("K ") && !out.isEmpty()) {
                const QList<QByteArray> f = line.split(' ');
                const QString name = utf8(QByteArray::fromHex(f.value(1)));
                out.last().values.insert(name, f.value(2) == "-" ? QString() : utf8(QByteArray::fromHex(f.value(2))));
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

    // The names the move sets aside: those that steer root's programs to a
    // file, a folder, a program or a server, and the machine's own.
    static QStringList setAsideNames()
    {
        return {QStringLiteral("HostIP"), QStringLiteral("DBTransactionFile"), QStringLiteral("ArchiveSetupFolder"),
                QStringLiteral("AutoConfFile"), QStringLiteral("AutoConfLogFile"), QStringLiteral("AutoConfPort"),
                QStringLiteral("DBFile"), QStringLiteral("FirmwareFolder"), QStringLiteral("SetupFolder"),
                QStringLiteral("InfoStatFolder"), QStringLiteral("TelnetCommand"), QStringLiteral("TelnetOption"),
                QStringLiteral("SQLServer"), QStringLiteral("LanguageFile"), QStringLiteral("ShippingFirmware"),
                QStringLiteral("COM1")};
    }

    // A code point as a member writes it in a name: "%UXXXX", or its UTF-8
    // bytes where four digits cannot hold it.
    static QByteArray written(char32_t c)
    {
        if (c > 0xffff)
            return QString::fromUcs4(&c, 1).toUtf8();
        return QByteArrayLiteral("%U") + QByteArray::number(uint(c), 16).rightJustified(4, '0').toUpper();
    }

    // Every code point that Qt's case mappings (folding, lower, upper case)
    // turn into an ASCII letter, with that letter: a comparison of names
    // built on any of them would take the code point for the letter.
    static QList<QPair<char32_t, char>> foldingToAscii()
    {
        QList<QPair<char32_t, char>> out;
        for (char32_t c = 0x80; c <= 0x10ffff; ++c) {
            if (c >= 0xd800 && c <= 0xdfff)
                continue;
            const QString one = QString::fromUcs4(&c, 1);
            for (const QString &mapped : {one.toCaseFolded(), one.toLower(), one.toUpper()}) {
                if (mapped.size() == 1 && mapped[0].unicode() < 0x80 && mapped[0].isLetter()) {
                    out.append({c, char(mapped[0].toLower().unicode())});
                    break;
                }
            }
        }
        return out;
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
            "[%53ec]", "[]", "[", "\x0b[General]", "[A]x=1", "[General];n", "[%General]", "[ Sec\t]", "[S\"ec]",
            "[\x0cGeneral\x0b]", "[\x0cSec]"};
        static const QList<QByteArray> names{
            "HostIP", "hostip", "DBFile", "AutoConfLogFile", "A", "B", "%48ostIP", "%U0041utoConfLogFile",
            "E1\\sub", "Host IP", "a%zzb", "x%+1", "\\B", "A\\", "K\x0b", "\xc3\x9cn", "Lat\xe9", "%", "a%4",
            "%u0041", "\"q\"k", "k\"", "A/B", "%2F", "A\x0c", "\x0c\x0b" "B", "Ho%U017FtIP", "%U212A"};
        static const QList<QByteArray> equals{"=", " = ", "\t=", " =\t", "=  "};
        static const QList<QByteArray> values{
            "1", "dword:0000001e", "sz:/x", "\"quoted\"", "\"q;r\"", "a,b", "C:\\Vesk\\", "C:\\Vesk\\x", "\"open",
            "close\"", "a\\", "@Invalid()", "  spaced  ", "\"a\" b", "x;note", "\xc3\xa9", "\xe9", "", "10.0.0.1",
            "a\"b", "\"\"", "x\x0c", "a\\\"b", "\"a\\nb\"", "@@at", "\"x\" ", "\xef\xbb\xbf/x", "\"\xef\xbb\xbfq\"",
            "\xef\xbb\xbf  x"};
        static const QList<QByteArray> notes{"# note", "# the 24\" screen", "# ends in \\", ";x", "; \"q", "  # in",
                                             "#", ";", "\t;a=b"};
        static const QList<QByteArray> others{"", "  ", "\t", "no equals", "\"=\"", "=v", "\x0c", "a\x00=b"};
        static const QList<QByteArray> ends{"\n", "\n", "\r\n", "\r", "\n\r", "\r\r\n"};
        const auto pick = [&r](const QList<QByteArray> &from) { return from.at(r.bounded(qsizetype(from.size()))); };
        QByteArray out = r.bounded(10) == 0 ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        if (!out.isEmpty() && r.bounded(2) == 0)
            out += pick({" ", "\t", " \t "});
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
        QTest::newRow("byte-order mark, blanks before the first name")
            << QByteArray("\xEF\xBB\xBF  DBFile=/x\n  DBFile=/y\n");
        QTest::newRow("name ending in a form feed")
            << QByteArray("XMLPort=dword:00000050\nXMLPort\x0c=dword:00000051\nDBType\x0b = dword:00000001\n");
        QTest::newRow("name behind a form feed") << QByteArray("A=1\n\x0c\x0b" "A=2\n");
        QTest::newRow("heading in form feeds") << QByteArray("[\x0cGeneral\x0b]\nA=1\n[\x0cSec]\nB=2\n");
        QTest::newRow("byte-order mark opening a value")
            << QByteArray("DBFile=\xEF\xBB\xBF/x\nA=\"\xEF\xBB\xBF/y\"\nB=\xEF\xBB\xBF  z\nC= \xEF\xBB\xBF\n");
        QTest::newRow("names Unicode folds to ASCII letters") << QByteArray("Ho%U017FtIP=1\nDB%U212AeepName=2\n");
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
        QVERIFY2(s_scriptErrors.isEmpty(), s_scriptErrors.constData());
        QVERIFY2(!read[0].unread, "the script could not name a value");
        const QString why = disagreement(bytes, read[0]);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // Values the script uses itself (DBFile, ArchiveSetupFolder) in their
    // plain forms: it decodes each, as the programs read it, however long.
    void decodesPlainValues_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("UTF-8") << QByteArray("ArchiveSetupFolder=/srv/Archiv-\xc3\x9c""bersicht\n")
                               << QStringLiteral("ArchiveSetupFolder");
        QTest::newRow("UTF-8 over 64 KB")
            << QByteArray("ArchiveSetupFolder=/srv/") + QByteArray(70000, 'x').replace("x", "\xc3\x9c") + "\n"
            << QStringLiteral("ArchiveSetupFolder");
        QTest::newRow("byte-order mark opening it") << QByteArray("DBFile=\xEF\xBB\xBF/var/lib/vesk/a.ovd\n")
                                                    << QStringLiteral("DBFile");
        QTest::newRow("quoted, byte-order mark opening it")
            << QByteArray("DBFile=\"\xEF\xBB\xBF/var/lib/vesk/a b.ovd\"\n") << QStringLiteral("DBFile");
    }
    void decodesPlainValues()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("a.conf"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        const QList<ScriptRead> read = readByScript({file});
        QCOMPARE(read.size(), 1);
        QVERIFY2(s_scriptErrors.isEmpty(), s_scriptErrors.constData());
        QVERIFY2(!read[0].values.value(name).isNull(), "the script did not decode it");
        QCOMPARE(read[0].values.value(name), parseContents(bytes).value(name).toString());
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
        QVERIFY2(s_scriptErrors.isEmpty(), s_scriptErrors.constData());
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

    // The move from the shared layout and the administrator's keep, as root
    // runs them, on a member's file that spells each name set aside in
    // every way a member can write it: root's programs read none of the
    // member's values for those names after the move, and after root has
    // set them and kept what waits, the administrator's. Spellings that
    // only look like a name (a case mapping of Unicode's) are names of
    // their own to the programs and to the move alike; the scan takes every
    // code point Qt maps to an ASCII letter, so that a comparison that
    // folds more than ASCII letters is caught whichever Qt it is built on.
    void noSpellingGetsPastTheMove_data()
    {
        QTest::addColumn<QList<QByteArray>>("spellings"); // per name set aside, as the file writes it
        const auto each = [](const std::function<QByteArray(const QString &)> &spell) {
            QList<QByteArray> out;
            for (const QString &n : setAsideNames())
                if (const QByteArray s = spell(n); !s.isEmpty())
                    out << s;
            return out;
        };
        // The name with its first letter c (either case) written as w.
        const auto swap = [](char c, const QByteArray &w) {
            return [c, w](const QString &n) {
                const qsizetype at = n.indexOf(QLatin1Char(c), 0, Qt::CaseInsensitive);
                return at < 0 ? QByteArray() : n.left(at).toLatin1() + w + n.mid(at + 1).toLatin1();
            };
        };
        const auto hex = [](QChar c) { return QByteArray::number(c.unicode(), 16).rightJustified(2, '0'); };
        QTest::newRow("lower case") << each([](const QString &n) { return n.toLower().toLatin1(); });
        QTest::newRow("upper case") << each([](const QString &n) { return n.toUpper().toLatin1(); });
        QTest::newRow("%XX") << each([&](const QString &n) { return "%" + hex(n[0]).toUpper() + n.mid(1).toLatin1(); });
        QTest::newRow("%xx, last letter, lower case")
            << each([&](const QString &n) { return n.chopped(1).toLatin1() + "%" + hex(n.back().toLower()); });
        QTest::newRow("%UXXXX") << each([&](const QString &n) { return "%U00" + hex(n[0]) + n.mid(1).toLatin1(); });
        QTest::newRow("U+017F for s") << each(swap('s', "%U017F"));
        QTest::newRow("U+017F for s, as UTF-8") << each(swap('s', "\xc5\xbf"));
        QTest::newRow("U+0130 for i") << each(swap('i', "%U0130"));
        QTest::newRow("U+0131 for i") << each(swap('i', "%U0131"));
        QList<QByteArray> scan;
        for (const auto &[c, letter] : foldingToAscii())
            scan += each(swap(letter, written(c)));
        QTest::newRow("every code point Qt maps to an ASCII letter") << scan;
    }
    void noSpellingGetsPastTheMove()
    {
        QFETCH(QList<QByteArray>, spellings);
        if (::geteuid() != 0)
            QSKIP("the move runs as root");
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("no mount namespace can be made here");
        // The machine the script prepares: a copy of /etc and an empty
        // /var/lib, bound over the real ones in a namespace of its own.
        QTemporaryDir machine;
        QVERIFY(machine.isValid());
        QProcess::execute(QStringLiteral("cp"),
                          {QStringLiteral("-a"), QStringLiteral("/etc"), machine.filePath(QStringLiteral("etc"))});
        QVERIFY(QFile::exists(machine.filePath(QStringLiteral("etc/group"))));
        QVERIFY(QDir().mkpath(machine.filePath(QStringLiteral("varlib"))));
        const QString folder = machine.filePath(QStringLiteral("etc/xdg/Orva"));
        const QString conf = folder + QStringLiteral("/Vesk V2.conf");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02777), 0);
        // The member's file of the earlier shared layout.
        QByteArray member;
        QStringList spelt;
        for (const QByteArray &name : spellings) {
            member += name + "=member " + QByteArray::number(spelt.size()) + "\n";
            spelt << show(name);
        }
        {
            QFile f(conf);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(member) == member.size());
        }
        QCOMPARE(::chown(QFile::encodeName(conf).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(conf).constData(), 0664), 0);
        const auto run = [&](const QStringList &args, QByteArray &out) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("SUDO_USER"));
            env.remove(QStringLiteral("VESK_SETTINGS"));
            env.insert(QStringLiteral("USER"), QStringLiteral("root"));
            p.setProcessEnvironment(env);
            p.setStandardInputFile(QProcess::nullDevice());
            p.start(QStringLiteral("unshare"),
                    QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                QStringLiteral("bash"), QStringLiteral("-c"),
                                QStringLiteral("r=$1 s=$2; shift 2; mount --bind \"$r/etc\" /etc && "
                                               "mount --bind \"$r/varlib\" /var/lib && exec bash \"$s\" \"$@\""),
                                QStringLiteral("move"), machine.path(), script()}
                        + args);
            // Only a guard: the script asks nothing.
            const bool ended = p.waitForFinished(600000);
            out = p.readAll();
            return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        // What root's programs read for a name: the value, or "-".
        qputenv("VESK_SETTINGS", QFile::encodeName(conf));
        const auto read = [](const QString &name) {
            StoredValue v;
            return vesk::settings::readValue(name, v) == ReadStatus::Ok ? v.text : QStringLiteral("-");
        };
        const auto leaked = [&](const QString &value) {
            const QString n = value.section(QLatin1Char(' '), 1, 1);
            return value.startsWith(QLatin1String("member ")) ? spelt.value(n.toInt()) : QString();
        };
        QByteArray out;
        QCOMPARE(run({QStringLiteral("root")}, out), 0);
        for (const QString &name : setAsideNames()) {
            const QString v = read(name);
            QVERIFY2(leaked(v).isEmpty(), qPrintable(QStringLiteral("after the move root's programs read %1 from the "
                                                                     "member's %2\n%3")
                                                         .arg(name, leaked(v), QString::fromUtf8(out))));
        }
        // The administrator sets every one of them, then keeps what waits.
        {
            vesk::settings::WriteBatch together;
            for (const QString &name : setAsideNames())
                vesk::settings::writeText(name, QStringLiteral("admin's ") + name);
            QCOMPARE(together.commit(), 0);
        }
        QVERIFY(run({QStringLiteral("--keep-set-aside")}, out) >= 0);
        for (const QString &name : setAsideNames())
            QVERIFY2(read(name) == QStringLiteral("admin's ") + name,
                     qPrintable(QStringLiteral("after keep root's programs read %1 as \"%2\" (%3)\n%4")
                                    .arg(name, read(name), leaked(read(name)), QString::fromUtf8(out))));
        qunsetenv("VESK_SETTINGS");
    }
};

QTEST_GUILESS_MAIN(tst_SettingsSplit)
#include "tst_settingssplit.moc"
