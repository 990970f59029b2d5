// The current service beside volumes that stop answering (FUSE mounts whose
// opens are never answered, in a mount namespace of the test's own): a hung
// volume holds only the devices whose files are on it, whatever path
// reaches it (a link from another volume included) and however many hang at
// once (22 staged so as to take every thread they can, 40 in any order), a
// volume that answers slowly is served and never refused, and a hung mount
// the administrator replaced is read anew.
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
#include <optional>
#include <random>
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

    // The groups in order, by network, each with its set-up; the last one
    // every other device's.
    void environment(const QList<QPair<QString, QString>> &byNet)
    {
        QList<QPair<QString, QByteArray>> groups;
        for (const auto &[item, setup] : byNet)
            groups.append({item, "Setup=" + QFile::encodeName(setup) + "\r\n"});
        environmentOf(groups);
    }
    // The same with each group's lines as given.
    void environmentOf(const QList<QPair<QString, QByteArray>> &byNet)
    {
        m_port = vesk::test::freeLoopbackPort();
        QByteArray text = "[Global]\r\nTcpPort=" + QByteArray::number(m_port) + "\r\nNbGroup="
                          + QByteArray::number(byNet.size() + 1) + "\r\n";
        int i = 0;
        for (const auto &[item, lines] : byNet) {
            text += "[Group" + QByteArray::number(i) + "]\r\nName=Hung" + QByteArray::number(i + 1) + "\r\nType=5\r\nNbItem=1\r\nItem0="
                    + item.toLatin1() + "\r\n" + lines;
            ++i;
        }
        text += "[Group" + QByteArray::number(i) + "]\r\nName=Good\r\nType=4\r\nSetup=" + QFile::encodeName(m_local) + "\r\n";
        vesk::test::writeFile(m_env, text);
    }

    // Mounts that hang, each with files s0.txt... of a set-up, and their
    // groups (one a file, from net on); held from the start.
    struct HungSet {
        std::vector<std::unique_ptr<vesk::test::HungMount>> mounts;
        QList<QPair<QString, QString>> groups;
        bool made = true;
        ~HungSet() { answer(); }
        void answer()
        {
            for (const auto &h : mounts)
                h->release();
        }
    };
    void hungMounts(HungSet &set, int count, int files, int net, const QString &prefix)
    {
        for (int m = 0; m < count; ++m) {
            QStringList names;
            for (int f = 0; f < files; ++f)
                names << QStringLiteral("s%1.txt").arg(f);
            set.mounts.push_back(std::make_unique<vesk::test::HungMount>(m_dir.filePath(prefix + QString::number(m)), names, kSetup));
            if (!set.mounts.back()->mounted()) {
                set.made = false;
                return;
            }
            for (int f = 0; f < files; ++f)
                set.groups.append({QStringLiteral("127.0.%1.0/24").arg(net + m * files + f), set.mounts.back()->filePath(f)});
        }
    }
    // One device for each group of the list, in that order.
    std::vector<std::unique_ptr<Devices>> ask(const QList<int> &nets, int first = 1)
    {
        std::vector<std::unique_ptr<Devices>> wave;
        for (const int net : nets)
            wave.push_back(std::make_unique<Devices>(1, net, m_port, first));
        return wave;
    }
    static QList<int> nets(int from, int count)
    {
        QList<int> all;
        for (int i = 0; i < count; ++i)
            all << from + i;
        return all;
    }
    // Each mount from..to has reads that reached it and hang there.
    static bool eachHolds(const HungSet &set, size_t from, size_t to)
    {
        return std::all_of(set.mounts.begin() + qsizetype(from), set.mounts.begin() + qsizetype(to),
                           [](const auto &h) { return h->heldOpens() >= 1; });
    }
    // Reads that reached the mounts from..to and hang there, all told.
    static int heldOn(const HungSet &set, size_t from, size_t to)
    {
        int held = 0;
        for (size_t i = from; i < to; ++i)
            held += set.mounts[i]->heldOpens();
        return held;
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
        QTRY_VERIFY_WITH_TIMEOUT(hung.heldOpens() >= 1, 60000);

        Devices good(20, 0x34, m_port);
        QVERIFY2(servedBeforeAnyGivenUp(good), qPrintable(logText()));
        good.join();
        // One read under way on a mount that has not answered: the others wait for it.
        QCOMPARE(hung.heldOpens(), 1);
        // Given up for their devices: the mount, not "/", is set aside.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("The mount %1 does not answer").arg(nfs)), 120000);
        QVERIFY2(!logText().contains(QStringLiteral("The mount / does not answer")), qPrintable(logText()));
        Devices later(20, 0x35, m_port);
        QVERIFY2(servedBeforeLocalGivenUp(later), qPrintable(logText()));
        QCOMPARE(hung.heldOpens(), 1); // no read more was started there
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
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(hung.begin(), hung.end(), [](const auto &h) { return h->heldOpens() >= 1; }),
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
            QCOMPARE(h->heldOpens(), 1); // one first read each, joined by the devices that asked again
    }

    // Fourteen mounts that hang, four set-ups each, then eight more: the
    // arrivals that once took the threads kept for mounts that answer.
    // Devices whose set-up is on a mount that answers are served before any
    // hung read is given up.
    void stagedHungMountsLeaveThreadsForOthers()
    {
        constexpr int Files = 4;
        HungSet set;
        hungMounts(set, 22, Files, 60, QStringLiteral("staged"));
        if (!set.made)
            QSKIP("no FUSE mount can be made here");
        environment(set.groups);
        vesk::test::ServiceThread s(ServiceThreadOptions());
        QVERIFY(s.port != 0);
        std::vector<std::unique_ptr<Devices>> first, more;
        std::optional<Devices> good;
        auto answer = qScopeGuard([&] { set.answer(); }); // before the devices are waited for
        first = ask(nets(60, 14 * Files));
        QTRY_VERIFY_WITH_TIMEOUT(eachHolds(set, 0, 14), 60000);
        // As many hang there as the threads they may take: one a mount.
        more = ask(nets(60 + 14 * Files, 8 * Files));
        QTRY_VERIFY_WITH_TIMEOUT(heldOn(set, 14, 22) >= 8, 60000);
        good.emplace(20, 0x34, m_port);
        QVERIFY2(servedBeforeAnyGivenUp(*good), qPrintable(logText()));
    }

    // Forty mounts that hang, four set-ups each, their devices arriving in
    // an order of the row's: whatever the order, devices of a mount that
    // answers are served before any hung read is given up.
    void fortyHungMountsInAnyOrder_data()
    {
        QTest::addColumn<int>("order"); // 0 in order, -1 reversed, else a seed
        QTest::newRow("in order") << 0;
        QTest::newRow("reversed") << -1;
        QTest::newRow("shuffled") << 1;
    }
    void fortyHungMountsInAnyOrder()
    {
        QFETCH(int, order);
        constexpr int Files = 4;
        HungSet set;
        hungMounts(set, 40, Files, 60, QStringLiteral("forty"));
        if (!set.made)
            QSKIP("no FUSE mount can be made here");
        environment(set.groups);
        vesk::test::ServiceThread s(ServiceThreadOptions());
        QVERIFY(s.port != 0);
        QList<int> arrivals = nets(60, 40 * Files);
        if (order < 0)
            std::reverse(arrivals.begin(), arrivals.end());
        else if (order > 0)
            std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(unsigned(order)));
        std::vector<std::unique_ptr<Devices>> held;
        std::optional<Devices> good;
        auto answer = qScopeGuard([&] { set.answer(); });
        held = ask(arrivals);
        QTRY_VERIFY_WITH_TIMEOUT(heldOn(set, 0, 40) >= 40, 60000);
        good.emplace(20, 0x34, m_port);
        QVERIFY2(servedBeforeAnyGivenUp(*good), qPrintable(logText()));
    }

    // A mount that answers each read after 2 s, beside 56 reads that hang on
    // fourteen mounts that answered before (every thread but the kept ones):
    // each device whose set-up is on it is served, none refused (those that
    // come while a read there has been under way for seconds included), and
    // a firmware download of 100,000 bytes from it ends whole.
    void slowMountServedBesideHungReads()
    {
        constexpr int Hung = 14, Files = 4, Slow = 4;
        HungSet set;
        hungMounts(set, Hung, Files, 60, QStringLiteral("once"));
        if (!set.made)
            QSKIP("no FUSE mount can be made here");
        QStringList names;
        for (int i = 0; i < Slow; ++i)
            names << QStringLiteral("setup%1.txt").arg(i);
        names << QStringLiteral("fw.bin");
        const QString slowAt = m_dir.filePath(QStringLiteral("slow"));
        vesk::test::HungMount slow(slowAt, names, kSetup);
        if (!slow.mounted())
            QSKIP("no FUSE mount can be made here");
        QByteArray firmware(100000, '\0');
        for (int i = 0; i < firmware.size(); ++i)
            firmware[i] = char('A' + i % 23);
        slow.setContent(Slow, firmware);
        // The first set-up takes two reads of content (of 64 KiB, and the rest).
        QByteArray large = "BEGIN_OV_SETUP V1.1\r\n";
        while (large.size() < 100000)
            large += "term_comment=" + QByteArray(60, 'x') + "\r\n";
        slow.setContent(0, large + "END_OV_SETUP\r\n");
        slow.release();
        slow.readDirect();
        slow.delayReads(2000);

        QList<QPair<QString, QByteArray>> groups;
        for (const auto &[item, setup] : set.groups)
            groups.append({item, "Setup=" + QFile::encodeName(setup) + "\r\n"});
        constexpr int SlowNet = 60 + Hung * Files;
        for (int i = 0; i < Slow; ++i)
            groups.append({QStringLiteral("127.0.%1.0/24").arg(SlowNet + i), "Setup=" + QFile::encodeName(slow.filePath(i)) + "\r\n"});
        groups.append({QStringLiteral("127.0.%1.0/24").arg(SlowNet + Slow),
                       "Setup=" + QFile::encodeName(m_local) + "\r\nFirmware=" + QFile::encodeName(slow.filePath(Slow)) + "\r\n"});
        environmentOf(groups);
        // Rounds of a second: the slow reads, one at a time, end within a read's bound.
        CurrentService::Options o = ServiceThreadOptions();
        o.secondMs = 1000;
        vesk::test::ServiceThread s(o);
        QVERIFY(s.port != 0);

        // Each mount answers a first read, then hangs with four under way.
        for (const auto &h : set.mounts)
            h->release();
        QList<int> firstFiles;
        for (int m = 0; m < Hung; ++m)
            firstFiles << 60 + m * Files;
        {
            auto answered = ask(firstFiles);
            for (const auto &d : answered)
                d->join();
            for (const auto &d : answered)
                QCOMPARE(d->commanded(), 1);
        }
        for (const auto &h : set.mounts)
            h->hold();
        auto held = ask(nets(60, Hung * Files), 2);
        auto answer = qScopeGuard([&] { set.answer(); });
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(set.mounts.begin(), set.mounts.end(), [](const auto &h) { return h->heldOpens() == Files; }),
                                 60000);

        // A first set-up read, under way there for a whole answer and more
        // (its second read of content has come) when the next devices
        // come; then the download, and one more set-up once it is under way.
        auto first = ask({SlowNet});
        QTRY_VERIFY_WITH_TIMEOUT(slow.readers().size() >= 2, 60000);
        auto next = ask(nets(SlowNet + 1, Slow - 2));
        FakeAutoConfDevice download;
        download.sourceAddress = QStringLiteral("127.0.%1.1").arg(SlowNet + Slow);
        download.mac = QStringLiteral("02:5E:71:0D:00:01");
        std::thread downloading([&] { download.run(QStringLiteral("127.0.0.1"), m_port, 180000); });
        auto joinDownload = qScopeGuard([&] { downloading.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(download.commandCount >= 2, 60000);
        auto last = ask({SlowNet + Slow - 1});
        for (auto *wave : {&first, &next, &last})
            for (const auto &d : *wave) {
                d->join();
                QVERIFY2(d->commanded() == 1, qPrintable(logText()));
            }
        downloading.join();
        joinDownload.dismiss();
        // Every piece sent, whole and in order: 256, 3 x 32,768 and 1,440 bytes.
        int pieces = 0;
        QByteArray sent;
        for (const auto &c : download.commands)
            if (c.name == QLatin1String("ov_download")) {
                const QString pcdata = c.param(QStringLiteral("Firmware"));
                sent += QByteArray::fromHex(pcdata.section(u'>', 1).section(u'<', 0, 0).toLatin1());
                ++pieces;
            }
        QCOMPARE(pieces, 5);
        QVERIFY(sent == firmware);
        QVERIFY2(!logText().contains(QStringLiteral("Can't read %1").arg(slowAt)), qPrintable(logText()));
        QVERIFY2(!logText().contains(QStringLiteral("is not read: the mount %1").arg(slowAt)), qPrintable(logText()));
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
