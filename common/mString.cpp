/*
 * Searches text for the items of a comma-separated list and turns the number at the start of a
 * text into a value. The functions share no state. NumberInRange runs LeadingNumber, then
 * RoundHalfEven, then the clamp, while LeadingInteger scans by itself and stops at an inner blank
 * or a decimal point. Text without a number gives 0 before any range is applied.
 */
#include "mString.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace mString {

bool ContainsAny(const QString &text, const QString &list, int start, CompareMode mode)
{
    if (text.isEmpty() || list.isEmpty())
        return false;
    // A start of 0 or less searches from the first character; 3 becomes index 2.
    const int from = qMax(start, 1) - 1;
    if (from >= text.size())
        return false;
    const Qt::CaseSensitivity cs = mode == TextCompare ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // An empty item (a doubled or trailing ",") would match any text.
    for (const QString &item : list.split(u',', Qt::SkipEmptyParts))
        if (text.indexOf(item, from, cs) >= 0)
            return true;
    return false;
}

double LeadingNumber(const QString &text)
{
    // Blanks are skipped anywhere, as the old number conversion did.
    QString s;
    s.reserve(text.size());
    for (const QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            s.append(c);
    qsizetype i = 0;
    QString num;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        num += s[i++];
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isDigit() && c.unicode() < 128) {
            num += c;
            digits = true;
        } else if (c == QLatin1Char('.') && !dot) {
            num += c;
            dot = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    // An exponent counts only when digits follow it.
    if (i < s.size() && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E') || s[i] == QLatin1Char('d')
                         || s[i] == QLatin1Char('D'))) {
        qsizetype k = i + 1;
        QString exp = QStringLiteral("e");
        if (k < s.size() && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-')))
            exp += s[k++];
        bool expDigits = false;
        while (k < s.size() && s[k].isDigit() && s[k].unicode() < 128) {
            exp += s[k++];
            expDigits = true;
        }
        if (expDigits)
            num += exp;
    }
    bool ok = false;
    const double v = num.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

double RoundHalfEven(double v)
{
    if (!std::isfinite(v))
        return 0;
    return std::nearbyint(v); // the default rounding mode: halves to even
}

int NumberInRange(const QString &text, int lo, int hi)
{
    const double r = RoundHalfEven(LeadingNumber(text));
    // Clamped while still a double, since converting a value beyond int is undefined; "1e20" gives
    // hi. lo must not exceed hi.
    return int(qBound(double(lo), r, double(hi)));
}

qint64 LeadingInteger(const QString &text, qint64 cap)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 v = 0;
    // The cap applies after each digit, so cap * 10 + 9 must fit in qint64. With cap 100, "1234"
    // runs 1, 12, 100, 100.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        v = std::min(cap, v * 10 + (text[i].unicode() - u'0'));
    return negative ? -v : v;
}

} // namespace mString
