#include "IPv4Text.h"

#include <QtEndian>
#include <array>

namespace vesk::ipv4 {
namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The parts of a text made of digits and dots with exactly four parts; each
// part's value (held at 1000 once it passes 999, so nothing overflows) and
// its digit count. False for any other text.
struct Parts {
    std::array<int, 4> value{};
    std::array<int, 4> digits{};
};

bool split(QStringView text, Parts &out)
{
    out = {};
    int n = 0;
    for (QChar c : text) {
        if (c == u'.') {
            if (++n == 4)
                return false;
            continue;
        }
        if (!isDigit(c))
            return false;
        int &v = out.value[size_t(n)];
        v = std::min(1000, v * 10 + (c.unicode() - '0'));
        ++out.digits[size_t(n)];
    }
    return n == 3;
}

} // namespace

bool looksDotted(QStringView text)
{
    Parts p;
    return split(text, p) && p.digits[3] > 0;
}

QString normalize(const QString &text, bool plain)
{
    Parts p;
    if (!split(text, p))
        return text;
    for (int v : p.value)
        if (v > 999)
            return text;
    // Written in one piece, digit by digit: the target lists ask this of
    // every device of a folder.
    QString out(15, Qt::Uninitialized); // four parts of at most three digits
    QChar *at = out.data();
    for (size_t i = 0; i < 4; ++i) {
        const int v = p.value[i];
        if (i > 0)
            *at++ = u'.';
        if (!plain || v >= 100)
            *at++ = QChar(u'0' + v / 100);
        if (!plain || v >= 10)
            *at++ = QChar(u'0' + v / 10 % 10);
        *at++ = QChar(u'0' + v % 10);
    }
    out.truncate(at - out.constData());
    return out;
}

std::optional<quint32> parse(QStringView text)
{
    Parts p;
    if (!split(text, p))
        return std::nullopt;
    quint32 v = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (p.digits[i] < 1 || p.digits[i] > 3 || p.value[i] > 255)
            return std::nullopt;
        v = (v << 8) | quint32(p.value[i]);
    }
    return v;
}

QString plainForm(const QString &text)
{
    const auto v = parse(QStringView(text).trimmed());
    if (!v)
        return {};
    return QStringLiteral("%1.%2.%3.%4").arg(*v >> 24).arg((*v >> 16) & 0xff).arg((*v >> 8) & 0xff).arg(*v & 0xff);
}

std::optional<quint32> dottedValue(const QString &text)
{
    if (!looksDotted(text))
        return std::nullopt;
    return parse(normalize(text, true));
}

quint32 networkOrder(const QString &text)
{
    const auto v = parse(text);
    return v ? qToBigEndian(*v) : 0xffffffffu;
}

}
