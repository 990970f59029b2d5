/*
 * Checks how mRegistry stores named values and reads them back, with the settings file named by
 * VESK_SETTINGS as the store. Before each test function and data row, init() deletes that file and
 * clears the global ErrorShown flag, so no test sees values or a silenced error box left by
 * another. Tests store through WriteValue, or through writeRaw for hand-made forms, then read with
 * ReadValue and look at the result, the type and the value. A ScriptedPrompt on the stack collects
 * the boxes shown meanwhile, so silence can be tested as well as wording.
 */
#include "ScriptedPrompt.h"
#include "SettingsFile.h"
#include "mRegistry.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using mRegistry::REG_DWORD;
using mRegistry::REG_SZ;

class tst_mRegistry : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString file;

private slots:
    void init()
    {
        file = dir.filePath(QStringLiteral("Vesk V2.conf"));
        QFile::remove(file);
        // Set again for each test because writeFailuresShowOneBoxPerRun() points the variable at a
        // path that cannot exist.
        qputenv("VESK_SETTINGS", file.toLocal8Bit());
        mRegistry::ErrorShown = false;
    }

    void missingValueIsSilentAndLeavesOut()
    {
        ScriptedPrompt prompt;
        // A value can be missing in two ways: there is no settings file yet, or the file holds
        // only other values. Both must be equally quiet.
        for (bool fileThere : {false, true}) {
            if (fileThere)
                QVERIFY(mRegistry::WriteValue(REG_SZ, QStringLiteral("Other"), QStringLiteral("x")));
            // The out argument starts with a value of its own, so a read that fails but still
            // overwrites it is noticed.
            QVariant text = QStringLiteral("caller's");
            QVERIFY(!mRegistry::ReadValue(QStringLiteral("DBFile"), REG_SZ, text));
            QCOMPARE(text, QVariant(QStringLiteral("caller's")));
            QVariant number = 42;
            QVERIFY(!mRegistry::ReadValue(QStringLiteral("XMLPort"), REG_DWORD, number, false));
            QCOMPARE(number, QVariant(42));
        }
        QVERIFY(prompt.shown.isEmpty());
    }

    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // A stored empty text counts as found: ReadValue must return true here, unlike for a
        // missing value.
        QTest::newRow("empty") << QString();
        QTest::newRow("path") << QStringLiteral("/var/lib/vesk/Vesk2.ovd");
        QTest::newRow("254") << QString(254, QLatin1Char('p'));
        // Longer texts used to fail to read, and the caller then replaced them
        // by the default: they read whole.
        QTest::newRow("255") << QString(255, QLatin1Char('q'));
        // 5 characters of path and 1995 of filler make 2000.
        QTest::newRow("2000") << QStringLiteral("/srv/") + QString(1995, QLatin1Char('r'));
    }
    void textRoundTrip()
    {
        QFETCH(QString, text);
        QVERIFY(mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), text));
        QVariant out;
        QVERIFY(mRegistry::ReadValue(QStringLiteral("DBFile"), REG_SZ, out));
        // The variant goes in without a type, so the type checked here can only come from
        // ReadValue.
        QCOMPARE(out.typeId(), QMetaType::QString);
        QCOMPARE(out.toString(), text);
    }

    void numberRoundTrip_data()
    {
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<int>("read");
        QTest::newRow("0") << QVariant(0) << 0;
        QTest::newRow("80") << QVariant(80) << 80;
        // This row and the next three sit on both sides of the signed and unsigned 16-bit limits.
        // A value narrowed to 16 bits on the way would come back changed, 32768 as -32768 for
        // example.
        QTest::newRow("32767") << QVariant(32767) << 32767;
        QTest::newRow("32768") << QVariant(32768) << 32768;
        QTest::newRow("65535") << QVariant(65535) << 65535;
        QTest::newRow("65536") << QVariant(65536) << 65536;
        QTest::newRow("int max") << QVariant(2147483647) << 2147483647;
        QTest::newRow("-1") << QVariant(-1) << -1;
        // Numbers keep 32 bits and are read back signed: 4294967295 has all 32 bits set, which is
        // -1 as an int.
        QTest::newRow("dword max") << QVariant(4294967295u) << -1;
        QTest::newRow("numeric text") << QVariant(QStringLiteral("5900")) << 5900;
    }
    void numberRoundTrip()
    {
        QFETCH(QVariant, written);
        QFETCH(int, read);
        QVERIFY(mRegistry::WriteValue(REG_DWORD, QStringLiteral("VNCControlPort"), written));
        QVariant out;
        QVERIFY(mRegistry::ReadValue(QStringLiteral("VNCControlPort"), REG_DWORD, out));
        QCOMPARE(out.typeId(), QMetaType::Int);
        QCOMPARE(out.toInt(), read);
    }

    // What a value reads as, by the form it is stored in and the type asked.
    void storedFormsAndAskedType_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("value");
        // Expandable and binary values do not give their content: the read succeeds with the
        // number 1, even where text is asked for.
        QTest::newRow("expandable as number") << "expand_sz:%ProgramData%" << REG_DWORD << true << QVariant(1);
        QTest::newRow("expandable as text") << "expand_sz:%ProgramData%" << REG_SZ << true << QVariant(1);
        QTest::newRow("binary as number") << "hex:00,01" << REG_DWORD << true << QVariant(1);
        // The digits after "dword:" are hexadecimal: 50 is 5 * 16 = 80, given as decimal text
        // because REG_SZ is asked.
        QTest::newRow("number as text") << "dword:00000050" << REG_SZ << true << QVariant(QStringLiteral("80"));
        QTest::newRow("hand-typed number") << "8080" << REG_DWORD << true << QVariant(8080);
        // 0x1F90 = 4096 + 3840 + 144 = 8080, the same number as the row above.
        QTest::newRow("hand-typed hex") << "0x1F90" << REG_DWORD << true << QVariant(8080);
        QTest::newRow("words as number") << "eighty" << REG_DWORD << false << QVariant(QStringLiteral("untouched"));
        // Beyond 4294967295, the largest 32-bit number, the read fails instead of cutting the
        // value down.
        QTest::newRow("too big as number") << "99999999999" << REG_DWORD << false << QVariant(QStringLiteral("untouched"));
    }
    void storedFormsAndAskedType()
    {
        QFETCH(QString, raw);
        QFETCH(int, asked);
        QFETCH(bool, ok);
        QFETCH(QVariant, value);
        QCOMPARE(vesk::settings::writeRaw(QStringLiteral("Value"), raw), 0);
        ScriptedPrompt prompt;
        QVariant out = QStringLiteral("untouched");
        QCOMPARE(mRegistry::ReadValue(QStringLiteral("Value"), asked, out), ok);
        // In the rows that fail, the expected value is the text put in beforehand.
        QCOMPARE(out, value);
        QVERIFY(prompt.shown.isEmpty());
    }

    void readBoxesWhenAsked()
    {
        ScriptedPrompt prompt;
        QVariant out;
        QVERIFY(!mRegistry::ReadValue(QStringLiteral("DBFile"), REG_SZ, out, true));
        QVERIFY(mRegistry::WriteValue(REG_SZ, QStringLiteral("Other"), QStringLiteral("x")));
        // The file exists by now, so the failure moves from opening the file to finding the value,
        // and the box names the key instead of the path. The first box does not hold back this
        // second one, unlike the boxes for failed writes.
        QVERIFY(!mRegistry::ReadValue(QStringLiteral("DBFile"), REG_SZ, out, true));
        QCOMPARE(prompt.shown.size(), 2);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("ODBC Registry"));
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Warning);
        QCOMPARE(prompt.shown[0].text, QStringLiteral("Error Opening Registry Key Entry:\r\nKey/Path=") + file
                                           + QStringLiteral("\r\nDLL Returned=2"));
        QCOMPARE(prompt.shown[1].title, QStringLiteral("ODBC Registry"));
        QCOMPARE(prompt.shown[1].text,
                 QStringLiteral("Error Retrieving Registry Key Entry:\r\nKey=DBFile\r\nDLL Returned=2"));
    }

    void writeFailuresShowOneBoxPerRun()
    {
        // /dev/null is not a folder, so nothing can be created below it, not even by root.
        qputenv("VESK_SETTINGS", "/dev/null/x/Vesk V2.conf");
        ScriptedPrompt prompt;
        QVERIFY(!mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), QStringLiteral("a")));
        // Another value of another type fails here, yet adds no box: the limit is shared by all
        // writes through ErrorShown.
        QVERIFY(!mRegistry::WriteValue(REG_DWORD, QStringLiteral("XMLPort"), 80));
        // One box, which names the file and what to do.
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().startsWith(QStringLiteral("Error Creating Registry Key Entry. DLL Returned=20\r\n")));
        QVERIFY(prompt.messages().first().contains(QStringLiteral("The settings file /dev/null/x/Vesk V2.conf cannot be written")));
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Vesk"));
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Warning);
        QVERIFY(mRegistry::ErrorShown);
        // start-up clears the flag before it reads the settings
        mRegistry::ErrorShown = false;
        // With the flag cleared, the first of these two failures shows a box and the second is
        // silent, which makes two in total.
        QVERIFY(!mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), QStringLiteral("a")));
        QVERIFY(!mRegistry::WriteValue(REG_SZ, QStringLiteral("DBFile"), QStringLiteral("a")));
        QCOMPARE(prompt.shown.size(), 2);
    }

    void notANumberIsAWriteFailure()
    {
        ScriptedPrompt prompt;
        QVERIFY(!mRegistry::WriteValue(REG_DWORD, QStringLiteral("XMLPort"), QStringLiteral("eighty")));
        QVERIFY(!mRegistry::WriteValue(REG_DWORD, QStringLiteral("XMLPort"), QStringLiteral("eighty")));
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Type mismatch")});
        QVariant out = 7;
        // The refused text was not stored in any form, so the value is still missing and the
        // caller's 7 stays.
        QVERIFY(!mRegistry::ReadValue(QStringLiteral("XMLPort"), REG_DWORD, out));
        QCOMPARE(out, QVariant(7));
    }
};

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_mRegistry)
#include "tst_mregistry.moc"
