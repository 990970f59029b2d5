/*
 * Converts between twips and pixels through one whole-number ratio, fixed at the first call.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>

#include <cmath>

namespace vesk::ui {

int TwipsPerPixel()
{
    static int tpp = 0;
    if (!tpp) {
        double dpi = 96;
        if (const QScreen *s = QGuiApplication::primaryScreen())
            dpi = s->logicalDotsPerInchX();
        // 96 dpi gives 15, 144 gives 10; the floor of 1 keeps TwipsToPixels from dividing by zero.
        tpp = dpi > 0 ? qMax(1, int(std::lround(1440.0 / dpi))) : 15;
    }
    return tpp;
}

int TwipsToPixels(double twips) { return int(std::lround(twips / TwipsPerPixel())); }
double PixelsToTwips(int pixels) { return double(pixels) * TwipsPerPixel(); }
}
