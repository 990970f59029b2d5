#pragma once
// The store list that devices give in answer to every object command, read
// without a window: line 1 the store's total size in bytes, then one line per
// object, "type;size;info" (the info may itself hold ";"). Lines end with
// CR LF; the last may lack it.
#include <QList>
#include <QString>
#include <array>

namespace StoreList {

constexpr int MaxType = 15;

struct Row {
    QString typeField; // the type as received (the row's tag)
    int type = 0;      // 1..15
    QString name;      // the type's name
    QString size;      // the size column as received; empty when the line broke off
    QString info;      // the rest of the line
    bool complete = false; // both fields were present
    // The line as the device listed it, sent back to remove the object.
    QString line() const { return typeField + QLatin1Char(';') + size + QLatin1Char(';') + info; }
};

struct Result {
    bool empty = false;       // no text at all: nothing to show, nothing to say
    bool formatError = false; // "Incorrect Store Format!!!"; the rows before the fault are kept
    qint64 storeSize = 0;     // line 1 (0 when it holds no number)
    qint64 used = 0;          // sum of the complete rows' sizes
    QList<Row> rows;
};

// Sizes and types are read with mString::LeadingInteger, held at this cap.
constexpr qint64 NumberCap = qint64(1) << 52;

// typeNames[1..15]: the names of the object types.
Result Parse(const QString &text, const std::array<QString, MaxType + 1> &typeNames);

// heading + " (" + used K + "K/" + total K + "K)": used rounded down to whole
// kilobytes, the total as a plain number with its fraction (96, 0.5).
QString UsageLabel(const QString &heading, qint64 used, qint64 storeSize);

} // namespace StoreList
