#include "FakeSetupScreen.h"

namespace vesk::test::setupscreen {

namespace {
QByteArray num(int v) { return QByteArray::number(v); }
QByteArray csi(const QByteArray &body) { return QByteArray("\x1b[") + body; }
QByteArray at(int row, int col) { return csi(num(row) + ';' + num(col) + 'H'); }
}

QByteArray Page(int n)
{
    QByteArray out;
    out += csi("=" + num(n % 64) + "A");                       // border colour
    out += csi("<3;" + num(n % 17) + ';' + num((n * 7) % 64) + "G"); // colour table entry
    out += csi("0;37;44m") + csi("2J");
    out += csi("<0@");                                         // cursor off while drawing
    // Title bar of full blocks and half blocks.
    out += at(1, 1) + csi("1;33;44m");
    for (int c = 0; c < 80; ++c)
        out += char(c % 3 == 0 ? 219 : c % 3 == 1 ? 220 : 223);
    out += at(2, 20) + csi("1;37m") + "Set-Up Menu - page " + num(n) + csi("0m");
    // Menu lines: label, value in reverse video, some in the high half.
    for (int r = 0; r < 18; ++r) {
        out += at(4 + r, 3) + csi("0;3" + num(r % 8) + ";4" + num((r + n) % 8) + "m");
        out += "Option " + num(r + 1) + ": ";
        out += csi("7m") + "value_" + num((n * 31 + r) % 1000) + csi("7m");
        if (r % 4 == 0)
            out += csi("12m") + "\x48\x4d\x4e" + csi("10m"); // box glyphs 200, 205, 206
        if (r % 5 == 0)
            out += csi("4m") + " (changed)" + csi("0m");
        out += "\r\n";
    }
    // Cursor moves, a save and restore, a line deletion, the status line.
    out += at(23, 1) + csi("3A") + csi("5C") + csi("2B") + csi("4D") + "\x1b" "7" + at(25, 1);
    out += csi("0;30;47m") + "F1=Help  F2=Save  F3=Exit  F10=Reboot";
    out += "\x1b" "8" + csi("2M") + csi("?25h") + csi("=2;5C") + csi("<1@");
    out += at(4 + n % 18, 20);
    return out;
}

QByteArray Stream(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 8192);
    for (int n = 0; out.size() < size; ++n)
        out += Page(n);
    out.truncate(size);
    return out;
}

}
