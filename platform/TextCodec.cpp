#include "TextCodec.h"
#include <QHash>
#include <array>
#include <iconv.h>

namespace vesk::codec {
namespace {
// Windows-1252 is one byte per character: iconv fills a table once, and the
// conversions are lookups. The five unassigned bytes map to the C1 controls of
// the same value, as Windows itself maps them, so they survive a round trip.
struct Tables {
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;
    Tables()
    {
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1252");
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[4] = {};
            char *src = &in, *dst = out;
            size_t srcLeft = 1, dstLeft = sizeof out;
            char16_t u = static_cast<char16_t>(b);
            if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)
                && dst - out == 2)
                u = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
            toUnicode[static_cast<size_t>(b)] = u;
            fromUnicode.insert(u, in);
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}
}

QString fromAnsi(const QByteArray &bytes)
{
    const auto &t = tables();
    QString s(bytes.size(), Qt::Uninitialized);
    QChar *d = s.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(t.toUnicode[static_cast<unsigned char>(bytes[i])]);
    return s;
}

QByteArray toAnsi(const QString &text)
{
    const auto &t = tables();
    QByteArray out(text.size(), Qt::Uninitialized);
    char *d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text[i].unicode();
        if (u < 0x80) {
            d[i] = static_cast<char>(u);
            continue;
        }
        auto it = t.fromUnicode.constFind(u);
        d[i] = it == t.fromUnicode.constEnd() ? '?' : it.value();
    }
    return out;
}
}
