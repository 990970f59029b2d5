#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>

// The chunked HTTP body of a device's message, read the same way by the
// console, the legacy service and the current service.
//
// A message is chunked when a line of its header block (up to the first
// empty line) names "chunked" in a Transfer-Encoding or Transfer-Coding
// header (the devices write the second), in any case and in any place among
// the headers. The body after the empty line is a run of chunks: a size line
// of 1 to 8 hexadecimal digits (an extension after ";" and blanks around are
// left out), CR LF, that many characters, CR LF. The body ends at a size of
// 0, at a size line that is not one, at a size line without its CR LF, or
// at a chunk not followed by CR LF. A last chunk that runs past the data
// (the message cut short) gives the characters that are there.
namespace vesk::http {

// Whether a line of the header block names chunked transfer.
bool namesChunked(QStringView headers);
// Where the body of a chunked message starts (after its header block), or
// -1 when the message is not chunked.
qsizetype chunkedBodyStart(const QString &message);
// The joined chunks of the body from bodyStart on.
QString joinChunks(const QString &message, qsizetype bodyStart);

// The body of a chunked message, or the message unchanged when it is not
// chunked; bytes are read as Latin-1, one character each.
QByteArray decodeChunked(const QByteArray &message);
}
