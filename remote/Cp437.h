#pragma once
#include <QChar>
#include <QtGlobal>

// The device's screen is code page 437: each byte is one glyph, the control
// codes 1 to 31 and 127 included (they show as their pictures). Our own
// table, so that the glyphs do not depend on the system's converters.
namespace vesk::remote::cp437 {

// The character that shows the glyph of the code; 0 shows as a blank.
QChar toUnicode(quint8 code);

}
