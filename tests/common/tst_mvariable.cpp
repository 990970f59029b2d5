/*
 * Checks the helpers in mVariable (colour palette, values in a setup text, temporary files,
 * environment names in texts) and the list search mString::ContainsAny. Most tests run over a
 * table of rows from the _data function of the same name. The palette and the text colours are
 * global arrays that InitPalette() fills, so it has to run before they are read. The last tests
 * change the environment of the whole process: TMPDIR is put back afterwards, while the variables
 * for the expansion rows stay set.
 */
#include "mString.h"
#include "mVariable.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestVariable : public QObject {
    Q_OBJECT

private slots:
    void palette_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        // Names each row after its palette entry, so a failure report tells which colour is wrong.
        auto row = [](int e, int r, int g, int b) { QTest::addRow("%d", e) << e << r << g << b; };
        row(0, 0, 0, 0);
        row(1, 0, 0, 168);
        row(2, 0, 168, 0);
        row(4, 168, 0, 0);
        row(7, 168, 168, 168);
        row(8, 0, 0, 84);
        row(16, 0, 84, 0);
        row(20, 168, 84, 0);
        row(32, 84, 0, 0);
        row(56, 128, 128, 128);
        row(57, 84, 84, 252);
        row(63, 252, 252, 252);
        row(64, 0, 0, 0);
        row(79, 0, 0, 0);
        row(80, 128, 128, 128);
        row(83, 0, 0, 0);
        row(87, 84, 168, 252);
        row(94, 64, 0, 148);
        row(99, 252, 168, 0);
        row(103, 0, 48, 0);
        row(105, 60, 148, 60);
        row(108, 0, 128, 0);
        row(109, 0, 0, 0);
        row(127, 0, 0, 0);
    }
    void palette()
    {
        QFETCH(int, entry);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        // No colour has this value, since three bytes reach at most 0x00FFFFFF. An entry that
        // InitPalette() leaves alone therefore fails, even where black is expected.
        mVariable::Palette.fill(0xFFFFFFFF);
        mVariable::InitPalette();
        // Red is the lowest byte and blue the third. Entry 20, with 168, 84, 0, is 168 + 256 * 84
        // = 21672.
        QCOMPARE(mVariable::Palette[size_t(entry)], quint32(r + 256 * g + 65536 * b));
    }

    void textColors()
    {
        mVariable::InitPalette();
        // The palette entry behind each of the 16 text colours, by position: text colour 3 takes
        // entry 20 and text colour 8 takes entry 56, whose values are checked again below.
        const int from[16] = {0, 4, 2, 20, 1, 5, 3, 7, 56, 60, 58, 62, 57, 61, 59, 63};
        for (int i = 0; i < 16; ++i)
            QCOMPARE(mVariable::TextColors[size_t(i)], mVariable::Palette[size_t(from[i])]);
        QCOMPARE(mVariable::TextColors[3], mVariable::Rgb(168, 84, 0));  // brown
        QCOMPARE(mVariable::TextColors[8], mVariable::Rgb(128, 128, 128)); // dark grey
    }

    void setupValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString head = QStringLiteral("BEGIN_OV_SETUP V1.1\r\n");
        const QString tail = QStringLiteral("END_OV_SETUP\r\n");
        QTest::newRow("plain") << head + "tcp_ovname=T42\r\n" + tail << "tcp_ovname" << "T42";
        QTest::newRow("value with blanks") << head + "term_comment_string=Hall 2 left\r\n" + tail
                                           << "term_comment_string" << "Hall 2 left";
        QTest::newRow("absent") << head + tail << "tcp_ovname" << "";
        QTest::newRow("commented") << head + "#tcp_ovname=T42\r\n" + tail << "tcp_ovname" << "";
        // The search settles on the first place where the key stands. It is commented out there,
        // so the result is empty although an active line follows.
        QTest::newRow("first occurrence commented")
            << head + "#tcp_ovname=OLD\r\ntcp_ovname=T42\r\n" + tail << "tcp_ovname" << "";
        QTest::newRow("first occurrence active")
            << head + "tcp_ovname=T42\r\n#tcp_ovname=OLD\r\n" + tail << "tcp_ovname" << "T42";
        // Here the # is part of the key asked for and does not make the line a comment.
        QTest::newRow("key with #") << head + "#ethernet_ipaddr=10.0.0.5\r\n" + tail << "#ethernet_ipaddr"
                                    << "10.0.0.5";
        // Nothing stands before the key, so the check for a leading # must cope with the start of
        // the text.
        QTest::newRow("key at text start") << "tcp_ovname=T42\r\n" << "tcp_ovname" << "T42";
        // A value runs up to a CR; without one there is no value, even though T42 is present.
        QTest::newRow("last line without CR") << head + "tcp_ovname=T42" << "tcp_ovname" << "";
        QTest::newRow("empty value") << head + "tcp_ovname=\r\n" + tail << "tcp_ovname" << "";
        // The key has no = of its own, and the lookup must not run on to the next line and return
        // its 1.
        QTest::newRow("key ends its line") << head + "tcp_ovname\r\nnext=1\r\n" + tail << "tcp_ovname" << "";
        QTest::newRow("case-sensitive") << head + "tcp_ovname=T42\r\n" + tail << "TCP_OVNAME" << "";
        QTest::newRow("empty text") << "" << "tcp_ovname" << "";
        QTest::newRow("empty key") << head + tail << "" << "";
    }
    void setupValue()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(mVariable::GetSetupValue(text, key), expected);
    }

    void containsAny_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("expected");
        // The table holds the modes as plain int; containsAny() casts them back to CompareMode.
        const int T = mString::TextCompare, B = mString::BinaryCompare;
        QTest::newRow("one item") << "ERR 106" << "ERR" << 1 << T << true;
        QTest::newRow("second item other case") << "ERR 106" << "OK,err" << 1 << T << true;
        QTest::newRow("exact mode misses case") << "ERR 106" << "OK,err" << 1 << B << false;
        QTest::newRow("exact mode") << "ERR 106" << "OK,106" << 1 << B << true;
        QTest::newRow("none") << "ERR 106" << "OK,DONE" << 1 << T << false;
        QTest::newRow("empty list") << "ERR 106" << "" << 1 << T << false;
        QTest::newRow("empty text") << "" << "ERR" << 1 << T << false;
        // Positions count from 1, so the E of ERR is at 4. Starting exactly there still finds it.
        QTest::newRow("at start position") << "xx ERR" << "ERR" << 4 << B << true;
        // From position 2 only "RR xx" is searched.
        QTest::newRow("before start position") << "ERR xx" << "ERR" << 2 << B << false;
        QTest::newRow("start beyond text") << "ERR" << "ERR" << 9 << B << false;
        QTest::newRow("start 0 as 1") << "ERR" << "ERR" << 0 << B << true;
        // The comma leaves an empty item behind it. Such an item must be skipped, because an empty
        // text would be found in any text.
        QTest::newRow("trailing comma") << "all good" << "ERR," << 1 << T << false;
        QTest::newRow("only commas") << "all good" << ",," << 1 << T << false;
    }
    void containsAny()
    {
        QFETCH(QString, text);
        QFETCH(QString, list);
        QFETCH(int, start);
        QFETCH(int, mode);
        QFETCH(bool, expected);
        QCOMPARE(mString::ContainsAny(text, list, start, mString::CompareMode(mode)), expected);
    }

    void tempPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray old = qgetenv("TMPDIR");
        // However many slashes TMPDIR ends in, the result ends in exactly one, so a file name can
        // be appended directly.
        for (const QString &value : {dir.path(), dir.path() + "/", dir.path() + "//"}) {
            qputenv("TMPDIR", value.toLocal8Bit());
            QCOMPARE(mVariable::GetTempPath(), dir.path() + "/");
        }
        // A folder that does not exist: the system's temporary folder.
        qputenv("TMPDIR", dir.filePath("missing").toLocal8Bit());
        QCOMPARE(mVariable::GetTempPath(), QStringLiteral("/tmp/"));
        qputenv("TMPDIR", old);
    }

    void tempFileName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray old = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.path().toLocal8Bit());
        const QString a = mVariable::GetTempFileName();
        const QString b = mVariable::GetTempFileName();
        // Put back before the checks, because a failing QVERIFY leaves the function at once and
        // would skip a later restore.
        qputenv("TMPDIR", old);
        QVERIFY(!a.isEmpty());
        // The file of the first call still exists when the second call is made, so the second has
        // to find another name.
        QVERIFY(a != b);
        for (const QString &f : {a, b}) {
            const QFileInfo fi(f);
            // GetTempFileName creates the file, empty, and does not just propose a name. Both
            // files go away with the temporary folder.
            QVERIFY(fi.exists());
            QCOMPARE(fi.size(), 0);
            QCOMPARE(fi.absolutePath(), dir.path());
            QVERIFY2(fi.fileName().startsWith(QStringLiteral("tst")), qPrintable(f));
        }
    }

    void expandEnvironment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // QtTest calls this function before the rows run, so the variables are in place when
        // expandEnvironment() uses them. The two names are unset so that the rows do not depend on
        // the machine's own environment.
        qputenv("VESK_T_ONE", "abc");
        qputenv("VESK_T_DIR", "/srv/data");
        qunsetenv("VESK_T_UNSET");
        qunsetenv("SystemRoot");
        QTest::newRow("none") << "/var/lib/vesk" << "/var/lib/vesk";
        QTest::newRow("one") << "%VESK_T_DIR%/vesk.ovd" << "/srv/data/vesk.ovd";
        QTest::newRow("two together") << "%VESK_T_ONE%%VESK_T_ONE%" << "abcabc";
        // An unknown name stays in the text together with its percent signs; it does not turn into
        // nothing.
        QTest::newRow("unset stays") << "%VESK_T_UNSET%/x" << "%VESK_T_UNSET%/x";
        QTest::newRow("SystemRoot unset") << "%SystemRoot%" << "%SystemRoot%";
        // The variable is set in upper case only, so names between percent signs are matched
        // without regard to case.
        QTest::newRow("name in other case") << "%vesk_t_one%" << "abc";
        qputenv("VESK_DATA_DIR", "/srv/vesk-data");
        // ProgramData is not looked up like the other names: its value comes from VESK_DATA_DIR.
        QTest::newRow("program data folder") << "%ProgramData%/Vesk2.ovd" << "/srv/vesk-data/Vesk2.ovd";
        QTest::newRow("lone percent") << "100% sure" << "100% sure";
        // Two percent signs with nothing between them hold no name, and both are kept.
        QTest::newRow("empty name") << "a%%b" << "a%%b";
        QTest::newRow("empty") << "" << "";
        const QString longDir = QString(300, u'd');
        qputenv("VESK_T_LONG", longDir.toLatin1());
        QTest::newRow("long result not cut") << "%VESK_T_LONG%/f" << longDir + "/f";
    }
    void expandEnvironment()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(mVariable::ExpandEnvironment(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestVariable)
#include "tst_mvariable.moc"
