// Times the set-up terminal on 10 MB of a device's set-up screen output
// (text, colour, border and cursor sequences of the device's subset): the
// byte reader with the screen buffer alone, then with every changed cell
// painted into the back image, the block size being what a socket read gives.
#include "FakeSetupScreen.h"
#include "TerminalEmulation.h"
#include "TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr qsizetype kBytes = 10 * 1024 * 1024;
constexpr qsizetype kBlock = 4096;
constexpr int kRuns = 5;

double mbPerSecond(qint64 ns) { return double(kBytes) / (1024.0 * 1024.0) / (double(ns) / 1e9); }

template <typename F>
double median(F run)
{
    std::vector<double> v;
    for (int i = 0; i < kRuns; ++i)
        v.push_back(run());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray stream = vesk::test::setupscreen::Stream(kBytes);

    const double emulation = median([&] {
        vesk::remote::TerminalScreen screen;
        vesk::remote::TerminalEmulation emu(screen);
        QElapsedTimer t;
        t.start();
        for (qsizetype at = 0; at < stream.size(); at += kBlock)
            emu.Process(stream.constData() + at, std::min(kBlock, stream.size() - at));
        return mbPerSecond(t.nsecsElapsed());
    });
    std::printf("emulation and buffer:          %8.1f MB/s\n", emulation);

    for (int font = 0; font <= 2; ++font) {
        const double painted = median([&] {
            vesk::remote::TerminalScreen screen;
            TerminalView view(screen, font);
            vesk::remote::TerminalEmulation emu(screen);
            QElapsedTimer t;
            t.start();
            for (qsizetype at = 0; at < stream.size(); at += kBlock) {
                emu.Process(stream.constData() + at, std::min(kBlock, stream.size() - at));
                view.Flush();
            }
            return mbPerSecond(t.nsecsElapsed());
        });
        std::printf("with painting, font size %d:    %8.1f MB/s\n", font, painted);
    }
    return 0;
}
