/*
 * Checks the expansion of %NAME% variables in paths and the default data folder. initTestCase
 * fixes the environment that the expected texts are built from, so it has to run before the rows.
 * ProgramData stands for the data folder, other names come from the environment in any case, and
 * unknown ones stay as written.
 */
#include "Paths.h"
#include <QtTest>

class tst_Paths : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("VESK_DATA_DIR", "/srv/vesk-data");
        qputenv("VESK_TEST_HOME", "/home/admin");
        qunsetenv("VESK_NOT_SET");
        // Were these set on the machine, the rows that expect %SystemRoot% and %windir% to stay
        // could depend on it.
        qunsetenv("SystemRoot");
        qunsetenv("WinDir");
    }

    void expand_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("no variable") << "/var/lib/x.ovd" << "/var/lib/x.ovd";
        QTest::newRow("program data") << "%ProgramData%/Vesk2.ovd" << "/srv/vesk-data/Vesk2.ovd";
        QTest::newRow("program data, any case") << "%PROGRAMDATA%" << "/srv/vesk-data";
        QTest::newRow("system root stays") << "%SystemRoot%\\AutoConfLog.txt" << "%SystemRoot%\\AutoConfLog.txt";
        QTest::newRow("windir stays") << "%windir%" << "%windir%";
        QTest::newRow("process environment") << "%VESK_TEST_HOME%/fw" << "/home/admin/fw";
        QTest::newRow("environment, other case") << "%vesk_test_home%" << "/home/admin";
        QTest::newRow("unknown kept") << "a%VESK_NOT_SET%b" << "a%VESK_NOT_SET%b";
        // The second of the two adjoining percent signs must still open a variable after the
        // unknown name was kept.
        QTest::newRow("unknown then known") << "%VESK_NOT_SET%%VESK_TEST_HOME%" << "%VESK_NOT_SET%/home/admin";
        QTest::newRow("two") << "%ProgramData%:%VESK_TEST_HOME%" << "/srv/vesk-data:/home/admin";
        QTest::newRow("empty name") << "100%% sure" << "100%% sure";
        QTest::newRow("lone percent") << "50% off" << "50% off";
        QTest::newRow("long text") << QString(600, QLatin1Char('x')) + "%ProgramData%"
                                   << QString(600, QLatin1Char('x')) + "/srv/vesk-data";
    }
    void expand()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(vesk::paths::expandEnvironment(in), out);
    }

    void dataDirDefault()
    {
        // A variable that is set but empty counts as not set.
        qputenv("VESK_DATA_DIR", "");
        QCOMPARE(vesk::paths::dataDir(), QStringLiteral("/var/lib/vesk"));
        qputenv("VESK_DATA_DIR", "/srv/vesk-data");
    }
};

QTEST_GUILESS_MAIN(tst_Paths)
#include "tst_paths.moc"
