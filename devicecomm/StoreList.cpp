/*
 * Turns a device's store list into rows and a total of used bytes, and formats the usage label
 * from such totals. Parsing stops at the first malformed line and returns what was gathered until
 * then with formatError set, so callers must check the flag even when rows are present.
 */
#include "StoreList.h"
#include "mString.h"

#include <QLocale>
#include <QStringList>
#include <limits>

namespace StoreList {

Result Parse(const QString &text, const std::array<QString, MaxType + 1> &typeNames)
{
    Result r;
    if (text.isEmpty()) {
        r.empty = true;
        return r;
    }
    QString body = text;
    // With a closing CR LF ensured, the split always ends in one empty piece to drop: "4096" and
    // "4096\r\n" both give one line.
    if (!body.endsWith(QLatin1String("\r\n")))
        body += QLatin1String("\r\n");
    QStringList lines = body.split(QStringLiteral("\r\n"));
    lines.removeLast(); // after the final CR LF
    r.storeSize = mString::LeadingInteger(lines.value(0), NumberCap);
    if (r.storeSize <= 0) {
        r.storeSize = 0;
        r.formatError = true;
        return r;
    }
    for (qsizetype li = 1; li < lines.size(); ++li) {
        const QString &line = lines[li];
        const qsizetype first = line.indexOf(u';');
        if (first < 1) {
            r.formatError = true;
            return r;
        }
        Row row;
        row.typeField = line.left(first);
        const qint64 type = mString::LeadingInteger(row.typeField, NumberCap);
        if (type < 1 || type > MaxType) {
            r.formatError = true;
            return r;
        }
        row.type = int(type);
        row.name = typeNames[size_t(type)];
        const QString rest = line.mid(first + 1);
        const qsizetype second = rest.indexOf(u';');
        // A missing or empty size ends the parse, but the row stays listed with complete false and
        // adds nothing to used.
        if (second < 1) {
            r.rows.append(row);
            r.formatError = true;
            return r;
        }
        row.size = rest.left(second);
        row.info = rest.mid(second + 1);
        row.complete = true;
        // Sizes are the device's word: a long list of huge rows must not wrap the total.
        const qint64 size = mString::LeadingInteger(row.size, NumberCap);
        // The sum can only overflow when both numbers have the same sign, so the sign of size
        // tells at which limit to hold the total.
        if (__builtin_add_overflow(r.used, size, &r.used))
            r.used = size < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        r.rows.append(row);
    }
    return r;
}

QString UsageLabel(const QString &heading, qint64 used, qint64 storeSize)
{
    // Division truncates towards zero, so negatives are handled apart to round down as well: 2047
    // gives 1, -1 gives -1.
    const qint64 usedK = used >= 0 ? used / 1024 : -((-used + 1023) / 1024);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return heading + QStringLiteral(" (") + QString::number(usedK) + QStringLiteral("K/")
           + locale.toString(double(storeSize) / 1024.0, 'g', 15) + QStringLiteral("K)");
}

} // namespace StoreList
