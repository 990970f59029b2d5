#pragma once
#include <QByteArray>

// What a device's set-up server writes to its terminal: pages of its set-up
// menu drawn with the device's escape subset (border and colour-table
// changes, clears, cursor addressing and moves, attributes, the high half,
// block characters, line deletions), the way the tests and the benchmark
// feed the terminal.
namespace vesk::test::setupscreen {

// One menu page; n varies the page's titles, values and colours.
QByteArray Page(int n);

// Pages one after another, cut to exactly size bytes (the cut may fall
// inside a sequence, as a block boundary does).
QByteArray Stream(qsizetype size);

}
