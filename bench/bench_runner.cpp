// The job runner against 200 fake devices on loopback (127.0.0.2 to
// 127.0.0.201, one port), one version step each. Prints the time per device.
//   bench_runner [--real-pauses] [devices]
// Without --real-pauses the runner's fixed pauses (500 ms before a device's
// first XML request, 200 ms after an answer) are left out, so the figure is
// the work of the runner, the client and the connection; with them, the
// figure is what a user waits.
#include "FakeDevice.h"
#include "RunAllCmd.h"
#include "Settings.h"
#include "mTranslate.h"
#include "mXML.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool realPauses = false;
    int count = 200;
    for (const QString &a : app.arguments().mid(1)) {
        if (a == QLatin1String("--real-pauses"))
            realPauses = true;
        else if (a.toInt() > 0)
            count = qMin(a.toInt(), 250);
    }

    std::vector<std::unique_ptr<FakeDevice>> devices;
    quint16 port = 0;
    for (int i = 0; i < count; ++i) {
        const QString address = QStringLiteral("127.0.0.%1").arg(i + 2);
        const QString mac = QStringLiteral("02:5E:71:0B:%1:%2").arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        auto d = std::make_unique<FakeDevice>(mac, address, port);
        if (!d->start()) {
            std::fprintf(stderr, "cannot listen on %s:%u\n", qPrintable(address), port);
            return 1;
        }
        port = d->port();
        devices.push_back(std::move(d));
    }

    mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
    Settings.XMLPort = port;
    Settings.XMLTimer = 10;
    Settings.HostIP = QStringLiteral("127.0.0.1");
    Settings.DBAutoUpdate = 0;
    Settings.EnabledRSH = 0;
    RunAllCmd::InitCommandNames();
    RunAllCmd::InitCommandLabels();
    RunAllCmd::setTimeScale(realPauses ? 100 : 0);
    // The fakes are up; the ICMP echo is measured by the ping's own tests.
    RunAllCmd::defaultHooks().PingWithRetry = [](const QString &t, QString &r, bool, int) {
        r = t;
        return 0;
    };

    RunAllCmd::Run run;
    for (int i = 0; i < count; ++i) {
        CommandJob j;
        j.Target = devices[size_t(i)]->address();
        j.CommandCode = RunAllCmd::CMD_VERSION;
        j.TargetNumber = qint16(i + 1);
        run.AddJob(j);
    }
    QElapsedTimer t;
    t.start();
    RunAllCmd::RunCommandList(run);
    const qint64 ms = t.elapsed();

    int answered = 0;
    for (const auto &d : devices)
        answered += d->requests().size();
    const int versions = int(run.StatusBox.Text().count(QStringLiteral("Version: QJ42-1.2.3")));
    std::printf("devices: %d, answered: %d, versions written: %d, pauses: %s\n", count, answered, versions,
                realPauses ? "real" : "none");
    std::printf("total: %lld ms, per device: %.2f ms\n", static_cast<long long>(ms), double(ms) / count);
    std::printf("status text: %lld characters\n", static_cast<long long>(run.StatusBox.Text().size()));
    return versions == count ? 0 : 2;
}
