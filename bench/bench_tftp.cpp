// Times the console's TFTP server against in.tftpd (tftpd-hpa): both serve
// the same 16,000,000-byte file on loopback to the same tftp-hpa client.
//   bench_tftp [runs]
#include "Pump.h"
#include "mCmdRSH.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr qint64 FileSize = 16000000;
const char *Name = "ORVAORVAORVA";

// The remote name is the bare file name, so each server has to map it to the source file itself.
QStringList clientArgs(quint16 port, const QString &out)
{
    return {QStringLiteral("-m"), QStringLiteral("binary"), QStringLiteral("127.0.0.1"), QString::number(port),
            QStringLiteral("-c"), QStringLiteral("get"), QLatin1String(Name), out};
}

// Reads both files whole into memory; one that cannot be opened counts as different.
bool sameFile(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

// A loopback UDP port that is free now.
quint16 freePort()
{
    mCmdRSH::TftpServer server;
    mCmdRSH::Context ctx;
    ctx.tftp = &server;
    if (!mCmdRSH::OpenTftpServer(ctx, QStringLiteral("127.0.0.1"), true, 0))
        return 0;
    return mCmdRSH::TftpServerPort(server);
}

// Returns the seconds taken, or -1 when the server does not open, the client does not finish or
// the copy differs from the source. The client's launch is inside the clock here and in theirs(),
// so both figures carry that cost.
double ours(const QString &src, const QString &out)
{
    // A copy left by the previous run would still match the source and hide a failed transfer.
    QFile::remove(out);
    mCmdRSH::TftpServer server;
    mCmdRSH::Context ctx;
    ctx.tftp = &server;
    if (!mCmdRSH::OpenTftpServer(ctx, QStringLiteral("127.0.0.1"), true, 0))
        return -1;
    QProcess client;
    QElapsedTimer t;
    t.start();
    client.start(QStringLiteral("tftp"), clientArgs(mCmdRSH::TftpServerPort(server), out));
    // The client runs as its own process, so it is started first and this thread then serves it.
    const bool ok = client.waitForStarted() && mCmdRSH::ServeTftpDownload(ctx, false, src, QStringLiteral("127.0.0.1"))
                    && client.waitForFinished(120000);
    // Read before the comparison, which loads both files and must not count.
    const double s = t.nsecsElapsed() / 1e9;
    mCmdRSH::CloseTftpServer(server);
    return ok && sameFile(src, out) ? s : -1;
}

double theirs(const QString &dir, const QString &src, const QString &out)
{
    QFile::remove(out);
    const quint16 port = freePort();
    QProcess daemon;
    // -L keeps the daemon in the foreground, so QProcess holds the real server and terminate()
    // reaches it.
    QStringList args{QStringLiteral("-L"), QStringLiteral("-a"), QStringLiteral("127.0.0.1:%1").arg(port)};
    // Started by root, in.tftpd switches to another account unless -u names one.
    if (::geteuid() == 0)
        args << QStringLiteral("-u") << QStringLiteral("root");
    // -s makes the folder the server's root, where the client's bare file name is found.
    args << QStringLiteral("-s") << dir;
    daemon.start(QStringLiteral("in.tftpd"), args);
    if (!daemon.waitForStarted())
        return -1;
    // waitForStarted() only tells that the process runs, not that its socket is bound; this pause
    // falls outside the clock.
    QThread::msleep(300);
    QProcess client;
    QElapsedTimer t;
    t.start();
    client.start(QStringLiteral("tftp"), clientArgs(port, out));
    const bool ok = client.waitForStarted() && client.waitForFinished(120000);
    const double s = t.nsecsElapsed() / 1e9;
    daemon.terminate();
    if (!daemon.waitForFinished(3000)) {
        daemon.kill();
        daemon.waitForFinished(3000);
    }
    return ok && sameFile(src, out) ? s : -1;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // No window: the server's waits are the process's.
    vesk::WaitScope waits{vesk::WaitScope::Process{}};
    // Text that is not a number gives 0 from atoi and is raised to one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    for (const char *exe : {"tftp", "in.tftpd"})
        if (QStandardPaths::findExecutable(QLatin1String(exe)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(exe), {QStringLiteral("/usr/sbin")}).isEmpty()) {
            std::fprintf(stderr, "%s is not installed\n", exe);
            return 2;
        }
    QTemporaryDir dir;
    // QTemporaryDir opens its folder to the owner alone; a daemon under another account must be
    // able to enter it.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString src = dir.filePath(QLatin1String(Name));
    {
        QFile f(src);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        // 16,000,000 bytes take 16 passes: 15 full blocks make 15,728,640 and the last writes
        // 271,360.
        for (qint64 done = 0; done < FileSize; done += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 4)
                *reinterpret_cast<quint32 *>(block.data() + i) = QRandomGenerator::global()->generate();
            f.write(block.constData(), std::min<qint64>(block.size(), FileSize - done));
        }
        // in.tftpd by default refuses files that are not readable by everyone.
        f.setPermissions(f.permissions() | QFile::ReadOther);
    }
    const QString out = dir.filePath(QStringLiteral("received.bin"));
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(ours(src, out));
        b.push_back(theirs(dir.path(), src, out));
        std::printf("run %d: ours %.3f s, in.tftpd %.3f s\n", i + 1, a.back(), b.back());
        std::fflush(stdout);
    }
    // A failed run stays in the list as -1 and would sort first as the best time, so one failure
    // drops the summary.
    if (std::any_of(a.begin(), a.end(), [](double x) { return x < 0; })
        || std::any_of(b.begin(), b.end(), [](double x) { return x < 0; })) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // The middle of the sorted times: index 1 of 3 runs; for 4 runs index 2, the upper of the two
    // middle ones.
    const double ma = a[a.size() / 2], mb = b[b.size() / 2];
    std::printf("%lld bytes, median of %d runs: ours %.3f s, in.tftpd %.3f s, ratio ours/in.tftpd %.2f\n",
                static_cast<long long>(FileSize), runs, ma, mb, ma / mb);
    std::printf("best runs: ours %.3f s, in.tftpd %.3f s, ratio %.2f\n", a.front(), b.front(), a.front() / b.front());
    return 0;
}
