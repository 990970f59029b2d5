/*
 * Maps a key press to device bytes in two steps: fixed keys are matched first by key code, and
 * what is left goes out by its text.
 */
#include "TerminalKeys.h"

#include "TextCodec.h"

#include <Qt>

namespace vesk::remote {

TerminalKey TerminalKeyBytes(int key, const QString &text)
{
    const auto esc = [](const char *tail) { return QByteArray("\x1b[") + tail; };
    switch (key) {
    case Qt::Key_Home: return {esc("H")};
    case Qt::Key_End: return {esc("F")};
    case Qt::Key_Insert: return {esc("L"), true};
    case Qt::Key_Delete: return {QByteArray(1, char(127))};
    case Qt::Key_Left: return {esc("D")};
    case Qt::Key_Right: return {esc("C")};
    case Qt::Key_Up: return {esc("A")};
    case Qt::Key_Down: return {esc("B")};
    case Qt::Key_Return:
    // The length is given because a plain C string would end at the zero byte.
    case Qt::Key_Enter: return {QByteArray("\r\0", 2)};
    default: break;
    }
    // F1 to F12 end in the consecutive letters M to X: F3 is two past F1, so it sends ESC [ O.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return {esc("") + char('M' + (key - Qt::Key_F1))};
    if (text.isEmpty())
        return {};
    if (text == QString(QChar(0x20AC)))
        return {QByteArray(1, char(164))};
    // A character the workstation's set cannot hold sends nothing.
    QByteArray out;
    for (QChar c : text) {
        const QByteArray b = vesk::codec::toAnsi(QString(c));
        // A "?" coming back for some other character marks one without a code, so it is left out;
        // a typed "?" is kept.
        if (b != "?" || c == QLatin1Char('?'))
            out += b;
    }
    return {out};
}

}
