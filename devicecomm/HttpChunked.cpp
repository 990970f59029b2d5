/*
 * Undoes chunked transfer on a whole message already held in memory. decodeChunked turns the bytes
 * into text, chunkedBodyStart finds the empty line and asks namesChunked about the headers before
 * it, and joinChunks strings the chunk data together, with chunkSize reading each size line.
 * Nothing is reported as an error: a malformed body gives the chunks joined so far.
 */
#include "HttpChunked.h"
#include <QList>
#include <QStringView>

namespace vesk::http {
namespace {
const QString kCrLf = QStringLiteral("\r\n");

// 1 to 8 hexadecimal digits, or -1.
qint64 chunkSize(QStringView line)
{
    if (const qsizetype semi = line.indexOf(u';'); semi >= 0)
        line.truncate(semi);
    line = line.trimmed();
    // Eight digits give at most 4294967295, so the sum below cannot overflow a qint64.
    if (line.isEmpty() || line.size() > 8)
        return -1;
    qint64 size = 0;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return -1;
        size = size * 16 + digit;
    }
    return size;
}
} // namespace

bool namesChunked(QStringView headers)
{
    for (const QStringView line : headers.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0)
            continue;
        const QStringView name = line.left(colon).trimmed();
        if ((name.compare(QLatin1StringView("transfer-coding"), Qt::CaseInsensitive) == 0
             || name.compare(QLatin1StringView("transfer-encoding"), Qt::CaseInsensitive) == 0)
            && line.sliced(colon + 1).contains(QLatin1StringView("chunked"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

qsizetype chunkedBodyStart(const QString &message)
{
    const qsizetype headEnd = message.indexOf(QStringLiteral("\r\n\r\n"));
    if (headEnd < 0 || !namesChunked(QStringView(message).left(headEnd)))
        return -1;
    return headEnd + 4;
}

QString joinChunks(const QString &message, qsizetype bodyStart)
{
    QString out;
    qsizetype pos = bodyStart;
    while (pos >= 0 && pos < message.size()) {
        const qsizetype eol = message.indexOf(kCrLf, pos);
        if (eol < 0)
            break;
        const qint64 size = chunkSize(QStringView(message).sliced(pos, eol - pos));
        if (size <= 0)
            break;
        const qsizetype start = eol + 2;
        const qsizetype have = message.size() - start;
        // Compared in 64 bits, before size is narrowed to qsizetype.
        if (size >= have) {
            out += QStringView(message).sliced(start, have); // cut short: what arrived
            break;
        }
        // With "4", CR LF, "Wiki", CR LF, "0", CR LF read from position 0, start is 3, pos becomes
        // 7 and then 9, where the size 0 ends the loop.
        out += QStringView(message).sliced(start, qsizetype(size));
        pos = start + qsizetype(size);
        if (QStringView(message).sliced(pos).left(2) != kCrLf)
            break;
        pos += 2;
    }
    return out;
}

QByteArray decodeChunked(const QByteArray &message)
{
    // Latin-1 gives one character per byte, so the chunk sizes, which count bytes, can be used as
    // character counts.
    const QString text = QString::fromLatin1(message);
    const qsizetype body = chunkedBodyStart(text);
    return body < 0 ? message : joinChunks(text, body).toLatin1();
}
} // namespace vesk::http
