/*
 * Drives NTServiceControl's DNS cache query and stop against a fake service manager and compares
 * both the returned codes and the commands it was sent. The script is written once and reached
 * through VESK_SYSTEMCTL; after that, files in the temporary directory carry all state between
 * test and script. A row plants unit states and failure markers, calls NTServiceControl, then
 * reads back the log. init() has to clear those files before each row, or one row's units and
 * calls would leak into the next.
 */
#include "NTServiceControl.h"
#include "ProcessWaits.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// systemctl is replaced by a script that answers from files: <dir>/units/<unit>
// holds the unit's ActiveState (no file: not installed); every call is logged.
class tst_NTService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Opened in init() and closed in cleanup(), so the pair brackets each data row rather than the
    // whole run.
    vesk::test::ProcessWaits waits;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Needs the units directory that init() creates. A failed QVERIFY here returns from this
    // helper only, so the calling test is marked failed but runs on.
    void setUnit(const QString &unit, const QString &state)
    {
        QFile f(path(QStringLiteral("units/") + unit));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(state.toUtf8());
    }

    // One entry per script run, its arguments joined by spaces, in the order they were made. A
    // missing log gives an empty list, which means the script was not run since init().
    QStringList calls() const
    {
        QFile f(path(QStringLiteral("calls.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString script = path(QStringLiteral("systemctl"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The call is logged before any exit, so failed commands show up in calls() too. The empty
        // for loop leaves the final argument in $last, which is how show finds its unit. The
        // marker files only need to exist: broken makes show exit 1, fail-disable gives exit 4 and
        // fail-stop exit 5, distinct codes that let stop() tell which one was returned.
        f.write("#!/bin/sh\n"
                "dir=$(dirname \"$0\")\n"
                "echo \"$*\" >> \"$dir/calls.log\"\n"
                "for last; do :; done\n"
                "case \"$1\" in\n"
                "show)\n"
                "  [ -f \"$dir/broken\" ] && exit 1\n"
                "  if [ -f \"$dir/units/$last\" ]; then\n"
                "    echo LoadState=loaded; echo \"ActiveState=$(cat \"$dir/units/$last\")\"\n"
                "  else\n"
                "    echo LoadState=not-found; echo ActiveState=inactive\n"
                "  fi ;;\n"
                "disable) [ -f \"$dir/fail-disable\" ] && exit 4; exit 0 ;;\n"
                "stop) [ -f \"$dir/fail-stop\" ] && exit 5; exit 0 ;;\n"
                "esac\n"
                "exit 0\n");
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("VESK_SYSTEMCTL", script.toLocal8Bit());
    }

    void init()
    {
        waits.open();
        QDir(path(QStringLiteral("units"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("units")));
        // The script appends to calls.log, so an old log would add earlier rows' calls. Removing a
        // file that is not there just returns false, which is ignored.
        for (const char *n : {"calls.log", "broken", "fail-disable", "fail-stop"})
            QFile::remove(path(QString::fromLatin1(n)));
    }
    void cleanup() { waits.close(); }

    void queryState_data()
    {
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("nscd");
        QTest::addColumn<int>("state");
        QTest::newRow("none installed") << QString() << QString() << 0;
        QTest::newRow("resolved running") << "active" << QString() << 4;
        QTest::newRow("resolved stopped") << "inactive" << QString() << 1;
        QTest::newRow("resolved failed") << "failed" << QString() << 1;
        QTest::newRow("resolved starting") << "activating" << QString() << 2;
        QTest::newRow("resolved stopping") << "deactivating" << QString() << 3;
        QTest::newRow("only nscd running") << QString() << "active" << 4;
        // A stopped first service must not hide a running second one: inactive and active together
        // give 4, not 1.
        QTest::newRow("resolved stopped, nscd running") << "inactive" << "active" << 4;
    }
    void queryState()
    {
        QFETCH(QString, resolved);
        QFETCH(QString, nscd);
        QFETCH(int, state);
        if (!resolved.isEmpty())
            setUnit(QStringLiteral("systemd-resolved.service"), resolved);
        if (!nscd.isEmpty())
            setUnit(QStringLiteral("nscd.service"), nscd);
        QCOMPARE(NTServiceControl::QueryDnsCacheState(), state);
    }

    void queryWithoutSystemctl()
    {
        // No service manager at all reads as "cannot be queried".
        setUnit(QStringLiteral("systemd-resolved.service"), QStringLiteral("active"));
        // The temporary QFile creates an empty marker and closes it at once. With it, show exits
        // before looking at the unit, so the active service planted above still reads as 0.
        QFile(path(QStringLiteral("broken"))).open(QIODevice::WriteOnly);
        QCOMPARE(NTServiceControl::QueryDnsCacheState(), 0);
        // The variable belongs to the whole process, and the stop tests that follow need it to
        // name the script again.
        const QByteArray saved = qgetenv("VESK_SYSTEMCTL");
        qputenv("VESK_SYSTEMCTL", path(QStringLiteral("no-such-program")).toLocal8Bit());
        QCOMPARE(NTServiceControl::QueryDnsCacheState(), 0);
        QCOMPARE(NTServiceControl::StopDnsCache(0), NTServiceControl::ERROR_SERVICE_DOES_NOT_EXIST);
        qputenv("VESK_SYSTEMCTL", saved);
    }

    void stop_data()
    {
        QTest::addColumn<int>("permanently");
        QTest::addColumn<bool>("failDisable");
        QTest::addColumn<bool>("failStop");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("actions");
        const QString unit = QStringLiteral("nscd.service");
        QTest::newRow("stop only") << 0 << false << false << 0 << QStringList{"stop -- " + unit};
        // Only the rows with -1 expect a disable; 1 behaves like 0 and just stops the unit.
        QTest::newRow("1 is not true") << 1 << false << false << 0 << QStringList{"stop -- " + unit};
        QTest::newRow("permanently") << -1 << false << false << 0
                                     << QStringList{"disable -- " + unit, "stop -- " + unit};
        QTest::newRow("stop fails") << 0 << false << true << 5 << QStringList{"stop -- " + unit};
        // A failed disable does not prevent the stop, and its code 4 is still reported when the
        // stop succeeds.
        QTest::newRow("disable fails, stop works") << -1 << true << false << 4
                                                   << QStringList{"disable -- " + unit, "stop -- " + unit};
        QTest::newRow("both fail: the stop's code") << -1 << true << true << 5
                                                    << QStringList{"disable -- " + unit, "stop -- " + unit};
    }
    void stop()
    {
        QFETCH(int, permanently);
        QFETCH(bool, failDisable);
        QFETCH(bool, failStop);
        QFETCH(int, result);
        QFETCH(QStringList, actions);
        setUnit(QStringLiteral("nscd.service"), QStringLiteral("active"));
        if (failDisable)
            QFile(path(QStringLiteral("fail-disable"))).open(QIODevice::WriteOnly);
        if (failStop)
            QFile(path(QStringLiteral("fail-stop"))).open(QIODevice::WriteOnly);
        QCOMPARE(NTServiceControl::StopDnsCache(permanently), result);
        // The show queries are dropped, so the row fixes the order of disable and stop but not how
        // often the state is asked.
        QStringList changes;
        for (const QString &c : calls())
            if (!c.startsWith(QLatin1String("show")))
                changes << c;
        QCOMPARE(changes, actions);
    }

    void stopWithoutService()
    {
        // init() left no units, so even a permanent stop may only query: a logged disable or stop
        // fails the test.
        QCOMPARE(NTServiceControl::StopDnsCache(-1), NTServiceControl::ERROR_SERVICE_DOES_NOT_EXIST);
        for (const QString &c : calls())
            QVERIFY2(c.startsWith(QLatin1String("show")), qPrintable(c));
    }
};

QTEST_GUILESS_MAIN(tst_NTService)
#include "tst_ntservice.moc"
