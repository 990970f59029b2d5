#pragma once

// Window sizes and positions in the settings and layout tables are in twips
// (1440 to the inch); the screen's logical resolution turns them into pixels.
namespace vesk::ui {
int TwipsPerPixel();
int TwipsToPixels(double twips);
double PixelsToTwips(int pixels);
}
