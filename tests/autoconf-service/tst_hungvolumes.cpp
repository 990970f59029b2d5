// The current service beside volumes that stop answering (FUSE mounts whose
// opens are never answered, in a mount namespace of the test's own): a hung
// volume holds only the devices whose files are on it, whatever path
// reaches it (a link from another volume included) and however many hang at
// once, and a hung mount the administrator replaced is read anew.
#include "FakeAutoConfDevice.h"
#include "HungMount.h"
#include "LoopbackPort.h"
#include "NetNamespace.h"
#include "ServiceHost.h"
#include "ServiceThread.h"
#include "SettingsFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray kSetup = "BEGIN_OV_SETUP V1.1\r\nethernet_ipaddr=3.3.3.3\r\nEND_OV_SETUP\r\n";
// Rounds of the service's protocol: a read is given up after 30 of them.
constexpr int kSecondMs = 400;

// Devices booting at once, each from an address of its own (127.0.net.first
// and on) and on a thread of its own, until the service closes their
// connection.
class Devices {
public:
    Devices(int count, int net, quint16 port, int first = 1) : m_devices(size_t(count))
    {
        for (int i = 0; i < count; ++i) {
            FakeAutoConfDevice &d = m_devices[size_t(i)];
            d.sourceAddress = QStringLiteral("127.0.%1.%2").arg(net).arg(first + i);
            d.mac = QStringLiteral("02:5E:71:0C:%1:%2").arg(net, 2, 16, QLatin1Char('0')).arg(first + i, 2, 16, QLatin1Char('0')).toUpper();
            m_threads.emplace_back([&d, port] { d.run(QStringLiteral("127.0.0.1"), port, 180000); });
        }
    }
    ~Devices() { join(); }
    void join()
    {
        for (auto &t : m_threads)
            t.join();
        m_threads.clear();
    }
    int commanded() const
    {
        return int(std::count_if(m_devices.begin(), m_devices.end(), [](const FakeAutoConfDevice &d) { return d.commandCount > 0; }));
    }
    int count() const { return int(m_devices.size()); }

private:
    std::vector<FakeAutoConfDevice> m_devices;
    std::vector<std::thread> m_threads;
};

} // namespace

class TestHungVolumes : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_env, m_log, m_local;
    quint16 m_port = 0;
    bool m_ownMounts = false;

    void setText(const char *name, const QString &v) { QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), v), 0); }
    QString logText() { return QString::fromLatin1(vesk::test::readFile(m_log)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

    // The groups in order, the last one every other device's.
    void environment(const QList<QPair<QString, QString>> &byNet)
    {
        m_port = vesk::test::freeLoopbackPort();
        QByteArray text = "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\nNbGroup="
                          + QByteArray::number(byNet.size() + 1) + "\r\n";
        int i = 0;
        for (const auto &[item, setup] : byNet) {
            text += "[Group" + QByteArray::number(i) + "]\r\nName=Hung" + QByteArray::number(i + 1) + "\r\nType=5\r\nNbItem=1\r\nItem0="
                    + item.toLatin1() + "\r\nSetup=" + QFile::encodeName(setup) + "\r\n";
            ++i;
        }
        text += "[Group" + QByteArray::number(i) + "]\r\nName=Good\r\nType=4\r\nSetup=" + QFile::encodeName(m_local) + "\r\n";
        vesk::test::writeFile(m_env, text);
    }

    // Served, every one, before any read on a hung volume was given up for
    // its device: what waits on those reads held none of them.
    bool servedBeforeAnyGivenUp(Devices &good)
    {
        (void)QTest::qWaitFor(
            [&] { return good.commanded() == good.count() || logText().contains(QStringLiteral("was not read within")); },
            120000);
        return good.commanded() == good.count();
    }

    // Served, every one, before a read of the local set-up was given up.
    bool servedBeforeLocalGivenUp(Devices &good)
    {
        const QString givenUp = m_local + QStringLiteral(" was not read within");
        (void)QTest::qWaitFor([&] { return good.commanded() == good.count() || logText().contains(givenUp); }, 120000);
        return good.commanded() == good.count();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount file systems that hang");
        // Mounts of the test's own, gone with it.
        m_ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!m_ownMounts)
            QSKIP("no mount namespace of the test's own");
        QVERIFY(m_dir.isValid());
        qputenv("VESK_DATA_DIR", QFile::encodeName(m_dir.path()));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("settings"))));
        qputenv("VESK_SETTINGS", QFile::encodeName(m_dir.filePath(QStringLiteral("settings/Vesk V2.conf"))));
        qputenv("VESK_USER_SETTINGS", QFile::encodeName(m_dir.filePath(QStringLiteral("settings/own.conf"))));
        ServiceHost::RaiseFileLimit();
        ServiceHost::SetEventSink([](ServiceHost::EventType, unsigned, const QString &) {});
        m_env = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        m_log = m_dir.filePath(QStringLiteral("AutoConfLog.txt"));
        m_local = m_dir.filePath(QStringLiteral("local-setup.txt"));
        vesk::test::writeFile(m_local, kSetup);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("archive"))));
    }
    void init()
    {
        vesk::test::resetServiceStop();
        QFile::remove(m_log);
        QFile::remove(vesk::settings::machineSettingsPath());
        setText("AutoConfFile", m_env);
        setText("AutoConfLogFile", m_log);
        setText("HostIP", QStringLiteral("127.0.0.1"));
        setText("DBTransactionFile", m_dir.filePath(QStringLiteral("Transaction.txt")));
        setText("ArchiveSetupFolder", m_dir.filePath(QStringLiteral("archive")));
    }

    // Set-ups named through a root-made link folder to a volume that hangs
    // hold that volume, not the one the link is on: devices whose set-up is
    // a local file are served while those reads hang, and again once they
    // were given up; the log names the hung mount, never "/".
    void linkToHungVolumeHoldsOnlyThatVolume()
    {
        const QString nfs = m_dir.filePath(QStringLiteral("nfs"));
        vesk::test::HungMount hung(nfs, {QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt"),
                                         QStringLiteral("f3.txt")},
                                   kSetup);
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        const QString links = m_dir.filePath(QStringLiteral("links"));
        QVERIFY(QDir().mkpath(links));
        QFile::remove(links + QStringLiteral("/setups"));
        QVERIFY(QFile::link(nfs, links + QStringLiteral("/setups")));
        QList<QPair<QString, QString>> groups;
        for (int i = 0; i < 4; ++i)
            groups.append({QStringLiteral("127.0.%1.0/24").arg(40 + i), links + QStringLiteral("/setups/f%1.txt").arg(i)});
        environment(groups);
        vesk::test::ServiceThread s(ServiceThreadOptions());
        QVERIFY(s.port != 0);
        auto end = qScopeGuard([&] { hung.release(); });
        std::vector<std::unique_ptr<Devices>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<Devices>(1, 40 + i, m_port));
        QTRY_VERIFY_WITH_TIMEOUT(hung.heldOpens() == 4, 60000);

        Devices good(20, 0x34, m_port);
        QVERIFY2(servedBeforeAnyGivenUp(good), qPrintable(logText()));
        good.join();
        // Given up for their devices: the mount, not "/", is set aside.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("The mount %1 does not answer").arg(nfs)), 120000);
        QVERIFY2(!logText().contains(QStringLiteral("The mount / does not answer")), qPrintable(logText()));
        Devices later(20, 0x35, m_port);
        QVERIFY2(servedBeforeLocalGivenUp(later), qPrintable(logText()));
        QCOMPARE(hung.heldOpens(), 4); // no read more was started there
    }

    // Eight hung volumes of four set-ups each, their devices asking again
    // as terminals do: each holds its own reads only, and devices whose
    // set-up is a local file are served during the hang and after.
    void manyHungVolumesLeaveThreadsForOthers()
    {
        constexpr int Mounts = 8, Files = 4;
        std::vector<std::unique_ptr<vesk::test::HungMount>> hung;
        QList<QPair<QString, QString>> groups;
        for (int m = 0; m < Mounts; ++m) {
            QStringList names;
            for (int f = 0; f < Files; ++f)
                names << QStringLiteral("s%1.txt").arg(f);
            hung.push_back(std::make_unique<vesk::test::HungMount>(m_dir.filePath(QStringLiteral("share%1").arg(m)), names, kSetup));
            if (!hung.back()->mounted())
                QSKIP("no FUSE mount can be made here");
            for (int f = 0; f < Files; ++f)
                groups.append({QStringLiteral("127.0.%1.0/24").arg(60 + m * Files + f), hung.back()->filePath(f)});
        }
        environment(groups);
        vesk::test::ServiceThread s(ServiceThreadOptions());
        QVERIFY(s.port != 0);
        auto end = qScopeGuard([&] {
            for (const auto &h : hung)
                h->release();
        });
        // Each group's device, and once more (a newer request of the same device).
        const auto ask = [&] {
            std::vector<std::unique_ptr<Devices>> wave;
            for (int g = 0; g < Mounts * Files; ++g)
                wave.push_back(std::make_unique<Devices>(1, 60 + g, m_port));
            return wave;
        };
        auto first = ask();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(hung.begin(), hung.end(), [](const auto &h) { return h->heldOpens() == Files; }),
                                 60000);
        Devices good(20, 0x34, m_port);
        QVERIFY2(servedBeforeAnyGivenUp(good), qPrintable(logText()));
        auto again = ask();
        Devices good2(20, 0x35, m_port);
        QVERIFY2(servedBeforeLocalGivenUp(good2), qPrintable(logText()));
        // Past the bound of the hung reads: still served.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("was not read within")), 120000);
        Devices good3(20, 0x36, m_port);
        QVERIFY2(servedBeforeLocalGivenUp(good3), qPrintable(logText()));
        for (const auto &h : hung)
            QCOMPARE(h->heldOpens(), Files); // one read each, joined by the devices that asked again
    }

    // A hung mount the administrator detached and replaced with a healthy
    // one at the same place: the group's next device reads the new one at
    // once, not the read stuck on the old.
    void replacedHungMountIsReadAnew()
    {
        const QString place = m_dir.filePath(QStringLiteral("place"));
        vesk::test::HungMount hung(place, QStringLiteral("setup.txt"), kSetup);
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        environment({{QStringLiteral("127.0.44.0/24"), hung.filePath()}});
        vesk::test::ServiceThread s(ServiceThreadOptions());
        QVERIFY(s.port != 0);
        const QByteArray at = QFile::encodeName(place);
        bool replaced = false;
        auto end = qScopeGuard([&] {
            if (replaced)
                ::umount2(at.constData(), MNT_DETACH);
            hung.release();
        });
        Devices first(1, 44, m_port);
        QTRY_VERIFY_WITH_TIMEOUT(hung.heldOpens() == 1, 60000);
        QCOMPARE(::umount2(at.constData(), MNT_DETACH), 0);
        QCOMPARE(::mount("fresh", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
        replaced = true;
        vesk::test::writeFile(hung.filePath(), kSetup);
        Devices next(1, 44, m_port, 2);
        QVERIFY2(servedBeforeAnyGivenUp(next), qPrintable(logText()));
        QCOMPARE(hung.heldOpens(), 1);
    }

private:
    static CurrentService::Options ServiceThreadOptions()
    {
        CurrentService::Options o;
        o.secondMs = kSecondMs;
        o.postPauseMs = 20;
        return o;
    }
};

VESK_NETNS_TEST_MAIN(TestHungVolumes)
#include "tst_hungvolumes.moc"
