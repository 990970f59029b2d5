// The job runner against 200 fake devices on loopback (127.0.0.2 to
// 127.0.0.201, one port), one version step each, by turns with its floor: a
// minimal blocking client that sends each device the same bytes the runner
// sent it, one connection after the other, and reads each answer to its end
// tag. Prints the medians, the time per device and their ratio.
//   bench_runner [--real-pauses] [--runs N] [devices]
// Without --real-pauses the runner's fixed pauses (500 ms before a device's
// first XML request, 200 ms after an answer) are left out, so the figure is
// the work of the runner, the client and the connection; with them, the
// figure is what a user waits (and the floor, which has no pauses, is far).
#include "FakeDevice.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "Settings.h"
#include "mTranslate.h"
#include "mXML.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floor: each request on a connection of its own, blocking calls, the
// answer read until its end tag; false when a device did not answer so.
bool blockingClient(const std::vector<QByteArray> &addresses, quint16 port,
                    const std::vector<std::vector<QByteArray>> &requests)
{
    char buf[8192];
    for (size_t d = 0; d < addresses.size(); ++d) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, addresses[d].constData(), &addr.sin_addr);
        for (const QByteArray &wire : requests[d]) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
                || ::send(fd, wire.constData(), size_t(wire.size()), MSG_NOSIGNAL) != ssize_t(wire.size())) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            QByteArray got;
            bool whole = false;
            while (!whole) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, n);
                whole = got.contains("</OrvaAdmin>");
            }
            ::close(fd);
            if (!whole)
                return false;
        }
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // No window: the runner's waits are the process's.
    vesk::WaitScope waits{vesk::WaitScope::Process{}};
    bool realPauses = false;
    int count = 200;
    int runs = 5;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--real-pauses"))
            realPauses = true;
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args[++i].toInt());
        else if (args[i].toInt() > 0)
            count = qMin(args[i].toInt(), 250);
    }

    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::vector<QByteArray> addresses;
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
        addresses.push_back(address.toLatin1());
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
    RunAllCmd::defaultHooks().PingWithRetry = [](const QString &t, QString &r, bool, int, const vesk::CancelFn &) {
        r = t;
        return 0;
    };

    std::vector<double> ours, floor;
    std::vector<std::vector<QByteArray>> wire(static_cast<size_t>(count));
    int answered = 0, versions = 0;
    qsizetype statusChars = 0;
    for (int r = 0; r < runs; ++r) {
        for (const auto &d : devices)
            d->clearRequests();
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
        ours.push_back(double(t.nsecsElapsed()) / 1e6);

        answered = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            const QList<FakeDevice::Request> reqs = devices[i]->requests();
            answered += int(reqs.size());
            if (r == 0)
                for (const FakeDevice::Request &q : reqs)
                    wire[i].push_back(q.head + "\r\n\r\n" + q.document.toLatin1());
        }
        versions = int(run.StatusBox.Text().count(QStringLiteral("Version: QJ42-1.2.3")));
        statusChars = run.StatusBox.Text().size();
        if (versions != count) {
            std::fprintf(stderr, "the runner wrote %d versions of %d\n", versions, count);
            return 2;
        }
        if (wire.front().front().contains("Transfer-Coding")) {
            std::fprintf(stderr, "the floor sends whole requests only\n");
            return 2;
        }

        t.start();
        if (!blockingClient(addresses, port, wire)) {
            std::fprintf(stderr, "the blocking client did not get every answer\n");
            return 2;
        }
        floor.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::printf("devices: %d, answered: %d, versions written: %d, pauses: %s, status text: %lld characters\n", count,
                answered, versions, realPauses ? "real" : "none", static_cast<long long>(statusChars));
    const double ms = median(ours), fms = median(floor);
    std::printf("version step on %d devices (%d runs by turns): median %.1f ms, %.2f ms per device; "
                "floor (blocking client, same bytes) median %.1f ms, %.2f ms per device, ratio %.2f   (aim < 1.5x)%s\n",
                count, runs, ms, ms / count, fms, fms / count, ms / fms, ms / fms < 1.5 ? "" : "   OVER AIM");
    return 0;
}
