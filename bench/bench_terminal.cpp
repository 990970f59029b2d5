// Times the set-up terminal on 10 MB of a device's set-up screen output
// (text, colour, border and cursor sequences of the device's subset): the
// byte reader with the screen buffer alone, then with every changed cell
// painted into the back image, the block size being what a socket read gives.
// Beside the first, where the build found libvterm (libvterm-dev, needed by
// this benchmark only), the same stream through libvterm's screen layer at
// the same size, by turns: the floor the emulation is held to (aim: half
// its time).
#include "FakeSetupScreen.h"
#include "TerminalEmulation.h"
#include "TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>
#if defined(VESK_HAVE_VTERM)
extern "C" {
#include <vterm.h>
}
#endif

namespace {
constexpr qsizetype kBytes = 10 * 1024 * 1024;
constexpr qsizetype kBlock = 4096;
constexpr int kRuns = 5;

double mbPerSecond(qint64 ns) { return double(kBytes) / (1024.0 * 1024.0) / (double(ns) / 1e9); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double median(F run)
{
    std::vector<double> v;
    for (int i = 0; i < kRuns; ++i)
        v.push_back(run());
    return median(std::move(v));
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray stream = vesk::test::setupscreen::Stream(kBytes);

    const auto ours = [&] {
        vesk::remote::TerminalScreen screen;
        vesk::remote::TerminalEmulation emu(screen);
        QElapsedTimer t;
        t.start();
        for (qsizetype at = 0; at < stream.size(); at += kBlock)
            emu.Process(stream.constData() + at, std::min(kBlock, stream.size() - at));
        return mbPerSecond(t.nsecsElapsed());
    };
#if defined(VESK_HAVE_VTERM)
    const auto vterm = [&] {
        VTerm *vt = vterm_new(vesk::remote::TerminalScreen::FirstLastRow + 1, vesk::remote::TerminalScreen::Columns);
        vterm_set_utf8(vt, 0); // the device's bytes are one character each
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        QElapsedTimer t;
        t.start();
        for (qsizetype at = 0; at < stream.size(); at += kBlock)
            vterm_input_write(vt, stream.constData() + at, size_t(std::min(kBlock, stream.size() - at)));
        const double mb = mbPerSecond(t.nsecsElapsed());
        vterm_free(vt);
        return mb;
    };
    std::vector<double> oursRuns, vtermRuns;
    for (int i = 0; i < kRuns; ++i) {
        oursRuns.push_back(ours());
        vtermRuns.push_back(vterm());
    }
    const double emulation = median(oursRuns);
    const double floor = median(vtermRuns);
    const double ratio = floor / emulation; // our time over libvterm's
    std::printf("emulation and buffer:          %8.1f MB/s; libvterm %s screen %8.1f MB/s, ratio %.2f   "
                "(time over libvterm's, by turns; aim < 0.5)%s\n",
                emulation, VESK_VTERM_VERSION, floor, ratio, ratio < 0.5 ? "" : "   OVER AIM");
#else
    const double emulation = median(ours);
    std::printf("emulation and buffer:          %8.1f MB/s; libvterm row skipped: libvterm-dev (needed by this "
                "benchmark only) was not installed when it was built\n",
                emulation);
#endif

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
