#pragma once
// Fake devices booting against an auto-configuration server of the console:
// they connect one after the other from a thread of their own once the
// server listens, so that the server keeps the test's thread. Groups for
// the server's table, with a password no status line may show.
#include "FakeAutoConfDevice.h"
#include "mAutoConf.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <thread>
#include <vector>

namespace vesk::test {

inline const QString GroupPassword = QStringLiteral("s3cret-pw");

// A group of the given rule type and values, with GroupPassword.
inline mAutoConf::AutoConfGroup autoConfGroup(const QString &name, int type, const QStringList &items = {})
{
    mAutoConf::AutoConfGroup g;
    g.Name = name;
    g.Type = type;
    g.NbItem = int(items.size());
    g.Items = items;
    g.Items << QString();
    g.Password = GroupPassword;
    return g;
}

// An environment table at its size's edge: count groups of items values
// each, every value a serial rule with a name and addresses (10 groups of
// 500, the per-group cap, make a file of about 340 KB).
inline std::vector<mAutoConf::AutoConfGroup> environmentTable(int count, int items)
{
    std::vector<mAutoConf::AutoConfGroup> out;
    for (int gi = 0; gi < count; ++gi) {
        QStringList values;
        for (int i = 0; i < items; ++i)
            values << QStringLiteral("4447K8%1,terminal-%2-floor-%3,010.%4.%5.%6,255.255.000.000,010.%4.000.001")
                          .arg(gi * 1000 + i, 6, 10, QLatin1Char('0'))
                          .arg(gi)
                          .arg(i % 7)
                          .arg(gi, 3, 10, QLatin1Char('0'))
                          .arg(i / 256, 3, 10, QLatin1Char('0'))
                          .arg(i % 256, 3, 10, QLatin1Char('0'));
        mAutoConf::AutoConfGroup g = autoConfGroup(QStringLiteral("Site %1").arg(gi), 1, values);
        g.Setup = QStringLiteral("/srv/setup/site%1.txt").arg(gi);
        g.Firmware = QStringLiteral("/srv/fw/%QJ%.bin");
        out.push_back(std::move(g));
    }
    return out;
}

class BootingDevices {
public:
    explicit BootingDevices(QList<FakeAutoConfDevice *> devices = {}) : devices(std::move(devices)) {}
    ~BootingDevices() { join(); }
    BootingDevices(const BootingDevices &) = delete;
    BootingDevices &operator=(const BootingDevices &) = delete;

    // Each device runs its whole exchange, then the next one starts. The
    // server closes its listener while it serves a device: a device that
    // finds none tries again, as a booting device does.
    void start(quint16 port, const QString &host = QStringLiteral("127.0.0.1"), int timeoutMs = 15000)
    {
        join();
        m_thread = std::thread([this, port, host, timeoutMs] {
            for (FakeAutoConfDevice *d : devices) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                while (!d->run(host, port, timeoutMs) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    QList<FakeAutoConfDevice *> devices;

private:
    std::thread m_thread;
};

} // namespace vesk::test
