/*
 * Loads and saves the main window's layout as UserGUI keys in the program's own settings file.
 * Read takes the file's contents once and turns each text into a number through storedNumber, with
 * a default for a missing key. Write formats the same fields and passes them to writeOwnFile as
 * one list. Both directions find a column's width through its index in kStoredColumns.
 */
#include "MainLayout.h"

#include "SettingsFile.h"

#include <QRegularExpression>
#include <QString>

namespace MainLayout {
namespace {
const QString kUserGUI = QStringLiteral("UserGUI");

// The list's columns in display order with the key each width is stored
// under (named by the caption's message key) and the width when missing.
struct StoredColumn {
    const char *key;
    int defaultTwips;
};
// The position in this table is also the index into ColumnTwips and ColumnStored, so moving an
// entry gives its width to another column. Each key must also appear in kWidthWriteOrder, or Write
// leaves that width out.
constexpr StoredColumn kStoredColumns[8] = {
    {"ListViewCol1", 1800}, {"ListViewCol5", 1700}, {"ListViewCol3", 1500}, {"ListViewCol8", 1100},
    {"ListViewCol9", 3000}, {"ListViewCol2", 1600}, {"ListViewCol7", 1600}, {"ListViewCol6", 3200},
};

// Order of the width keys at exit.
constexpr const char *kWidthWriteOrder[8] = {"ListViewCol1", "ListViewCol2", "ListViewCol3", "ListViewCol5",
                                             "ListViewCol6", "ListViewCol7", "ListViewCol8", "ListViewCol9"};

// A stored layout value: the number at the start of its text (leading
// blanks skipped, none = 0), or def when the value is missing.
double storedNumber(const vesk::settings::Contents &s, const QString &key, double def)
{
    const QString full = kUserGUI + QLatin1Char('/') + key;
    // The default is for a missing key only; a value that is present but has no leading number
    // reads as 0.
    if (!s.contains(full))
        return def;
    // Reading stops at the first character that doesn't fit: " 2600,5" gives 2600, ".5e2" gives
    // 50, and "wide" doesn't match.
    static const QRegularExpression re(QStringLiteral("^\\s*([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)"));
    const QRegularExpressionMatch m = re.match(s.value(full).toString());
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

// Nine significant digits are enough to restore any float exactly; 2600 is written as "2600".
QString numberText(double v)
{
    // Whole twips as a rule; a fraction stays as a single-precision text.
    return QString::number(double(float(v)), 'g', 9);
}

// Stored inverted: Read takes 0 as visible, and so a missing key, which defaults to 0, shows the
// bar or bubble.
QString flagText(bool visible) { return visible ? QStringLiteral("0") : QStringLiteral("1"); }
} // namespace

double ReadVerticalBar()
{
    return storedNumber(vesk::settings::ownFile(), QStringLiteral("VerticalBar"), 2600);
}

Stored Read()
{
    const vesk::settings::Contents u = vesk::settings::ownFile();
    Stored l;
    l.VerticalBar = storedNumber(u, QStringLiteral("VerticalBar"), 2600);
    for (size_t c = 0; c < 8; ++c) {
        const QString key = QString::fromLatin1(kStoredColumns[c].key);
        l.ColumnTwips[c] = storedNumber(u, key, kStoredColumns[c].defaultTwips);
        // Kept apart from the width, because a stored 1800 and the default 1800 look the same in
        // ColumnTwips.
        l.ColumnStored[c] = u.contains(kUserGUI + QLatin1Char('/') + key);
    }
    l.WindowState = int(storedNumber(u, QStringLiteral("WindowState"), 0));
    l.WindowHeight = int(storedNumber(u, QStringLiteral("WindowHeight"), 0));
    l.WindowWidth = storedNumber(u, QStringLiteral("WindowWidth"), 0);
    l.WindowTop = storedNumber(u, QStringLiteral("WindowTop"), 0);
    l.WindowLeft = storedNumber(u, QStringLiteral("WindowLeft"), 0);
    const int column = int(storedNumber(u, QStringLiteral("ListViewSortKey"), 0));
    const int order = int(storedNumber(u, QStringLiteral("ListViewSortOrder"), 0));
    // The sort column counts from 1. Outside 1 to 8 the stored order is dropped too: column 9 with
    // order 1 becomes column 1 with order 0.
    if (column < 1 || column > 8) {
        l.SortColumn = 1;
        l.SortOrder = 0;
    } else {
        l.SortColumn = column;
        // Any stored order other than 1 counts as 0.
        l.SortOrder = order == 1 ? 1 : 0;
    }
    l.ToolBarVisible = storedNumber(u, QStringLiteral("ToolBarVisible"), 0) == 0;
    l.SetupBubbleVisible = storedNumber(u, QStringLiteral("SetupBubbleVisible"), 0) == 0;
    l.StatusBarVisible = storedNumber(u, QStringLiteral("StatusBarVisible"), 0) == 0;
    return l;
}

int Write(const Stored &l)
{
    // Through the own file's one writer, in one replacement.
    QList<QPair<QString, QString>> u;
    const auto setValue = [&u](const QString &key, const QString &value) {
        u.append({kUserGUI + QLatin1Char('/') + key, value});
    };
    setValue(QStringLiteral("VerticalBar"), numberText(l.VerticalBar));
    // The outer loop sets the order in the list, the inner one finds the width's index:
    // ListViewCol2 is written second but takes ColumnTwips[5].
    for (const char *key : kWidthWriteOrder)
        for (size_t c = 0; c < 8; ++c)
            if (qstrcmp(kStoredColumns[c].key, key) == 0)
                setValue(QString::fromLatin1(key), numberText(l.ColumnTwips[c]));
    setValue(QStringLiteral("ListViewSortOrder"), QString::number(l.SortOrder));
    setValue(QStringLiteral("ListViewSortKey"), QString::number(l.SortColumn));
    setValue(QStringLiteral("WindowState"), QString::number(l.WindowState));
    setValue(QStringLiteral("WindowHeight"), numberText(l.WindowHeight));
    setValue(QStringLiteral("WindowWidth"), numberText(l.WindowWidth));
    setValue(QStringLiteral("WindowTop"), numberText(l.WindowTop));
    setValue(QStringLiteral("WindowLeft"), numberText(l.WindowLeft));
    setValue(QStringLiteral("ToolBarVisible"), flagText(l.ToolBarVisible));
    setValue(QStringLiteral("SetupBubbleVisible"), flagText(l.SetupBubbleVisible));
    setValue(QStringLiteral("StatusBarVisible"), flagText(l.StatusBarVisible));
    // The writer's result goes back to the caller unchanged.
    return vesk::settings::writeOwnFile(u);
}

} // namespace MainLayout
