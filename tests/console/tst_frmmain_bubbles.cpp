// Set-up bubbles of the device list: the summary read from a device's
// archived set-up, and when the bubble is made, kept or taken away.
#include "CTooltip.h"
#include "TestFiles.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "HangGuard.h"
#include "HungMount.h"
#include "ThreadLimit.h"
#include "Pump.h"
#include "mTranslate.h"

#include <QAction>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kFirst = QStringLiteral("02:5E:71:00:00:01");  // first family
const QString kSecond = QStringLiteral("02:5E:71:10:00:03"); // second family
const QString kOther = QStringLiteral("00:11:22:33:44:55");  // another maker

// The threads of this process.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The tests' slow-open library is preloaded (see main): opens of names that
// hold SLOWOPEN_MATCH wait while the file SLOWOPEN_GATE exists.
bool opensCanBeHeld() { return qgetenv("LD_PRELOAD").contains("vesk_slowsync"); }

QByteArray setup(const QStringList &lines, const char *begin = "BEGIN_OV", const char *end = "END_OV_SETUP")
{
    QByteArray out = QByteArray(begin) + "\r\n";
    for (const QString &l : lines)
        out += l.toLatin1() + "\r\n";
    return out + end + "\r\n";
}
}

class TestFrmMainBubbles : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString write(const QString &mac, const QByteArray &content)
    {
        const QString path = Inventory::ArchivedSetupPath(m_dir.path(), mac);
        vesk::test::writeFile(path, content);
        // A known time, so that the title can be checked.
        QFile g(path);
        g.open(QIODevice::ReadWrite);
        g.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
    }

    void init()
    {
        Settings.UseArchiveSetup = 1;
        Settings.ArchiveSetupFolder = m_dir.path();
        for (const QString &mac : {kFirst, kSecond, kOther})
            QFile::remove(Inventory::ArchivedSetupPath(m_dir.path(), mac));
    }

    void summary_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<bool>("dated");
        QTest::addColumn<QString>("text");
        QTest::newRow("never configured") << kFirst << QByteArray() << false << "Not available";
        QTest::newRow("not a set-up") << kFirst << QByteArray("hello\r\nEND_OV_SETUP\r\n") << false << "Not available";
        QTest::newRow("no end line") << kFirst << QByteArray("BEGIN_OV\r\ns1_predefined_setup=vt220\r\n") << false
                                     << "Not available";
        QTest::newRow("sessions undefined, ports none")
            << kFirst
            << setup({"s1_predefined_setup=Undefined", "s2_predefined_setup=Undefined", "aux1_service=none",
                      "usb4_service=none"})
            << true << "No session";
        QTest::newRow("3270 shows its device name, others not")
            << kFirst
            << setup({"s1_predefined_setup=3270", "s1_associate_devname=LU01", "s2_predefined_setup=vt220",
                      "s2_associate_devname=NOTSHOWN", "s5_predefined_setup=5250", "s5_associate_devname=P5"})
            << true << "Session 1: 3270 (DEVNAME='LU01')\r\nSession 2: vt220\r\nSession 5: 5250 (DEVNAME='P5')\r\n";
        QTest::newRow("ports in their order, commented keys empty")
            << kFirst
            << setup({"usb2_service=hid", "aux1_service=lpd", "parallel_service=none", "#net1_service=telnet",
                      "s3_predefined_setup=Undefined"})
            << true << "aux1 port: lpd\r\nusb2 port: hid\r\n";
        QTest::newRow("case counts") << kFirst << setup({"s1_predefined_setup=undefined", "aux2_service=None"}) << true
                                     << "Session 1: undefined\r\naux2 port: None\r\n";
        QTest::newRow("channels")
            << kSecond
            << setup({"ch1_service_mode=tcp", "ch1_service_type=raw", "ch1_speed=9600", "ch2_service_mode=none",
                      "ch8_service_mode=udp", "ch8_service_type=lpd"},
                     "BEGIN_OV8530", "END_OV8530_SETUP")
            << true << "ch1: tcp / raw (9600 bds)\r\nch8: udp / lpd ( bds)\r\n";
        QTest::newRow("every channel none")
            << kSecond << setup({"ch1_service_mode=none", "ch2_service_mode=none"}, "BEGIN_OV8530", "END_OV8530_SETUP")
            << true << "";
        QTest::newRow("another maker is read as channels")
            << kOther << setup({"ch3_service_mode=tcp", "ch3_service_type=raw", "ch3_speed=115200"}) << true
            << "ch3: tcp / raw (115200 bds)\r\n";
        QTest::newRow("not a MAC: no file is read") << "../../etc" << QByteArray() << false << "Not available";
    }

    // What another account planted at a listed device's archive name: the
    // bubble comes back at once with nothing to show, and reads nothing.
    void plantedArchiveAnswersAtOnce_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("folder") << "folder";
    }
    void plantedArchiveAnswersAtOnce()
    {
        QFETCH(QString, plant);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        const QByteArray at = QFile::encodeName(Inventory::ArchivedSetupPath(m_dir.path(), kFirst));
        if (plant == QLatin1String("fifo"))
            QVERIFY(::mkfifo(at.constData(), 0666) == 0);
        else if (plant == QLatin1String("zero"))
            QVERIFY(::symlink("/dev/zero", at.constData()) == 0);
        else
            QVERIFY(::mkdir(at.constData(), 0755) == 0);
        const auto removed = qScopeGuard([&] {
            if (::unlink(at.constData()) != 0)
                ::rmdir(at.constData());
        });
        const vesk::test::HangGuard guard("the set-up bubble over a planted archive");
        QCOMPARE(w.BuildSetupTooltip(kFirst), QStringLiteral("Not available"));
        QCOMPARE(w.tooltip()->Title(), QStringLiteral("Short Configuration"));
    }

    // The summary is made of the bytes the read beside the window took: the
    // window's thread reads nothing of the archived set-up, also on a share
    // whose every read reaches the volume (no page cache).
    void summaryOfTheBytesRead()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system");
        QTemporaryDir here;
        const QString share = here.filePath(QStringLiteral("share"));
        const QString name = QFileInfo(Inventory::ArchivedSetupPath(share, kFirst)).fileName();
        vesk::test::HungMount mount(share, name, setup({"s1_predefined_setup=vt220"}));
        if (!mount.mounted())
            QSKIP("no FUSE mount can be made here");
        mount.readDirect();
        mount.release();
        Settings.ArchiveSetupFolder = share;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        const vesk::test::HangGuard guard("the set-up bubble over a share without a page cache");
        QCOMPARE(w.BuildSetupTooltip(kFirst), QStringLiteral("Session 1: vt220\r\n"));
        const std::vector<int> readers = mount.readers();
        QVERIFY(!readers.empty());
        QVERIFY2(std::find(readers.begin(), readers.end(), int(::gettid())) == readers.end(),
                 "the window's thread read the file");
    }

    // The window closed and deleted while its bubble's read waits (no
    // thread can be had for the read): the wait ends, the window lives
    // until the handler has returned, and goes after.
    void closedWhileTheReadWaits()
    {
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        auto *w = new frmMain(inv);
        QPointer<frmMain> alive(w);
        write(kFirst, setup({"s1_predefined_setup=vt220"}));
        bool livedThrough = false;
        // The console's pump: the window's events go on during its waits.
        vesk::setPump([] { QCoreApplication::processEvents(); });
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        QTimer::singleShot(0, w, [w] {
            w->deleteLater();
            vesk::WaitScope::cancelWaits(w); // what its close does during a wait
        });
        const vesk::test::HangGuard guard("the set-up bubble's read closed while it waits");
        vesk::test::ThreadLimit limit;
        QVERIFY(limit.start());
        const QString text = w->BuildSetupTooltip(kFirst);
        livedThrough = !alive.isNull();
        limit.lift();
        QCOMPARE(text, QStringLiteral("Not available"));
        QVERIFY(livedThrough);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alive.isNull());
    }

    void summary()
    {
        QFETCH(QString, mac);
        QFETCH(QByteArray, file);
        QFETCH(bool, dated);
        QFETCH(QString, text);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        if (!file.isEmpty())
            write(mac, file);
        QCOMPARE(w.BuildSetupTooltip(mac), text);
        const QString title = w.tooltip()->Title();
        if (dated) {
            QVERIFY2(title.startsWith(QStringLiteral("Short Configuration - ")), qPrintable(title));
            QVERIFY2(title.endsWith(QStringLiteral("05:06")), qPrintable(title)); // seconds cut off
        } else {
            QCOMPARE(title, QStringLiteral("Short Configuration"));
        }
        QVERIFY(prompt.messages().isEmpty());
    }

    void followsThePointer()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        inv.AddDevice(Inventory::RootKey, QStringLiteral("A"), QStringLiteral("010.000.000.001"), kFirst, QString(),
                      QString());
        inv.AddDevice(Inventory::RootKey, QStringLiteral("B"), QStringLiteral("010.000.000.002"), kSecond, QString(),
                      QString());
        write(kFirst, setup({"s1_predefined_setup=vt220"}));
        write(kSecond, setup({"ch1_service_mode=tcp", "ch1_service_type=raw", "ch1_speed=9600"}, "BEGIN_OV8530",
                             "END_OV8530_SETUP"));
        frmMain w(inv);
        w.resize(900, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QTreeView *list = w.findChild<QTreeView *>(QStringLiteral("lsvNode"));
        CTooltip *tip = w.tooltip();
        auto rowCenter = [&](int r) { return list->visualRect(list->model()->index(r, 0)).center(); };

        QTest::mouseMove(list->viewport(), rowCenter(0));
        QCOMPARE(w.HoveredRow, 1);
        QTRY_VERIFY(tip->hasWindow());
        QTRY_COMPARE(tip->shownText(), QStringLiteral("Session 1: vt220\r\n"));
        QVERIFY(tip->balloon());
        QCOMPARE(tip->shownIcon(), 1);
        QCOMPARE(tip->tool(), list->viewport());

        // Within the same row the file is not read again.
        write(kFirst, setup({"s1_predefined_setup=telnet"}));
        QTest::mouseMove(list->viewport(), rowCenter(0) + QPoint(3, 1));
        QVERIFY(!w.bubbleReading());
        QCOMPARE(tip->shownText(), QStringLiteral("Session 1: vt220\r\n"));
        // Another row, then back: read afresh.
        QTest::mouseMove(list->viewport(), rowCenter(1));
        QCOMPARE(w.HoveredRow, 2);
        QTRY_COMPARE(tip->shownText(), QStringLiteral("ch1: tcp / raw (9600 bds)\r\n"));
        QTest::mouseMove(list->viewport(), rowCenter(0));
        QTRY_COMPARE(tip->shownText(), QStringLiteral("Session 1: telnet\r\n"));
        // Below the rows: the bubble goes.
        QTest::mouseMove(list->viewport(), QPoint(5, list->viewport()->height() - 3));
        QCOMPARE(w.HoveredRow, 0);
        QVERIFY(!tip->hasWindow());

        // Switched off by the menu: a bubble on screen goes at once, and no
        // new one comes.
        QTest::mouseMove(list->viewport(), rowCenter(1));
        QTRY_VERIFY(tip->hasWindow());
        QAction *off = w.findChild<QAction *>(QStringLiteral("mnuhideToolTip"));
        off->trigger();
        QVERIFY(off->isChecked());
        QVERIFY(!tip->hasWindow());
        QTest::mouseMove(list->viewport(), rowCenter(0));
        QVERIFY(!tip->hasWindow());
        off->trigger();
        QVERIFY(w.SetupBubblesShown());
        QTest::mouseMove(list->viewport(), rowCenter(1));
        QTRY_VERIFY(tip->hasWindow());

        // Archiving switched off in the preferences: the refill takes the bubble away.
        Settings.UseArchiveSetup = 0;
        w.RebuildScreen();
        QVERIFY(!tip->hasWindow());
    }

    void onlyWhileArchiving_data()
    {
        QTest::addColumn<int>("useArchive");
        QTest::addColumn<bool>("folderSet");
        QTest::addColumn<bool>("bubble");
        QTest::newRow("archiving on") << 1 << true << true;
        QTest::newRow("archiving off") << 0 << true << false;
        QTest::newRow("no archive folder") << 1 << false << false;
    }

    void onlyWhileArchiving()
    {
        QFETCH(int, useArchive);
        QFETCH(bool, folderSet);
        QFETCH(bool, bubble);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        inv.AddDevice(Inventory::RootKey, QStringLiteral("A"), QStringLiteral("010.000.000.001"), kFirst, QString(),
                      QString());
        frmMain w(inv);
        Settings.UseArchiveSetup = useArchive;
        Settings.ArchiveSetupFolder = folderSet ? m_dir.path() : QString();
        w.ListHover(0);
        QTRY_COMPARE(w.tooltip()->hasWindow(), bubble);
        QCOMPARE(w.HoveredRow, bubble ? 1 : 0);
    }

    // The archive on a volume that does not answer (its opens held): 2,000
    // hovers over different rows, each coming from the window's events as
    // the pointer's moves do, while the console's pump runs. One read runs
    // beside the window and every other row says it is not available yet:
    // no hover waits inside another's wait (the stack stays where it was),
    // the threads stay under the cap, and a close is handled at once. Once
    // the volume answers, the row under the pointer gets its bubble.
    void hoversOverAHungArchive()
    {
        if (!opensCanBeHeld())
            QSKIP("the slow-open library is not preloaded");
        QTemporaryDir gateDir;
        const QString gate = gateDir.filePath(QStringLiteral("gate"));
        QVERIFY(vesk::test::writeFile(gate, "held"));
        const QString hung = m_dir.filePath(QStringLiteral("hung-volume"));
        QVERIFY(QDir().mkpath(hung));
        Settings.ArchiveSetupFolder = hung;
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        constexpr int Rows = 40;
        for (int i = 0; i < Rows; ++i) {
            const QString mac = QStringLiteral("02:5E:71:0A:00:%1").arg(i + 16, 2, 16).toUpper();
            inv.AddDevice(Inventory::RootKey, QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0')),
                          QStringLiteral("010.000.001.%1").arg(i + 100),
                          mac, QString(), QString());
            vesk::test::writeFile(Inventory::ArchivedSetupPath(hung, mac),
                                  setup({QStringLiteral("s1_predefined_setup=row%1").arg(i)}));
        }
        vesk::setPump([] { QCoreApplication::processEvents(); });
        qputenv("SLOWOPEN_GATE", QFile::encodeName(gate));
        qputenv("SLOWOPEN_MATCH", "hung-volume");
        const auto opened = qScopeGuard([&] {
            QFile::remove(gate);
            vesk::setPump({});
        });
        frmMain w(inv);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        const int threadsBefore = threadCount();

        int hovers = 0, mostThreads = 0;
        qptrdiff deepest = 0;
        const char *top = nullptr;
        QTimer pointer;
        pointer.setInterval(0);
        connect(&pointer, &QTimer::timeout, &w, [&] {
            char here = 0;
            if (!top)
                top = &here;
            deepest = std::max(deepest, qptrdiff(top - &here));
            w.ListHover(hovers % Rows == w.HoveredRow - 1 ? (hovers + 1) % Rows : hovers % Rows);
            ++hovers;
            mostThreads = std::max(mostThreads, threadCount() - threadsBefore);
            // Stopped early where it would not end well: nested waits, or
            // one thread per hover.
            if (hovers == 2000 || deepest > 256 * 1024 || mostThreads > 2 * vesk::MaxBesideThreads)
                pointer.stop();
        });
        {
            const vesk::test::HangGuard guard("2,000 hovers over a hung archive", 600000);
            pointer.start();
            QTRY_VERIFY_WITH_TIMEOUT(!pointer.isActive(), 300000);
        }
        QCOMPARE(hovers, 2000);
        QVERIFY2(deepest < 64 * 1024, qPrintable(QStringLiteral("the stack grew by %1 bytes").arg(deepest)));
        QVERIFY2(mostThreads <= vesk::MaxBesideThreads, qPrintable(QStringLiteral("%1 more threads").arg(mostThreads)));
        QCOMPARE(vesk::besideThreads(), 1);
        QVERIFY(w.bubbleReading());
        QCOMPARE(w.tooltip()->shownText(), QStringLiteral("Not available yet"));

        // The volume answers: the row under the pointer gets its own bubble.
        const int row = w.HoveredRow - 1;
        QFile::remove(gate);
        QTRY_COMPARE_WITH_TIMEOUT(w.tooltip()->shownText(), QStringLiteral("Session 1: row%1\r\n").arg(row), 30000);
        QTRY_COMPARE(vesk::besideThreads(), 0);

        // Held again: a close while a read hangs goes through at once.
        QVERIFY(vesk::test::writeFile(gate, "held"));
        w.ListHover((row + 1) % Rows);
        QVERIFY(w.bubbleReading());
        prompt.answers.enqueue(vesk::prompt::Answer::No); // the devices added here are not saved
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    }
};

int main(int argc, char **argv)
{
    // The slow-open library comes in at the start: the program is started
    // again with it preloaded.
    if (!opensCanBeHeld()) {
        const QByteArray lib =
            QFile::encodeName(QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath())
            + "/vesk_slowsync.so";
        if (::access(lib.constData(), R_OK) == 0) {
            ::setenv("LD_PRELOAD", lib.constData(), 1);
            ::execv("/proc/self/exe", argv);
        }
    }
    QApplication app(argc, argv);
    TestFrmMainBubbles t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_frmmain_bubbles.moc"
