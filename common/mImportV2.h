#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <array>

class Inventory;

// The device list import without its window: splitting a line, guessing its
// columns, and putting the chosen rows into the inventory.
namespace mImportV2 {

constexpr int MaxFields = 11;
constexpr int BoxCount = 7; // name, IP, MAC, serial, version, product, comment
enum Box { BoxName = 0, BoxIP, BoxMAC, BoxSerial, BoxVersion, BoxProduct, BoxComment };

// The three separators of the separator list, by its index.
QChar Separator(int index);

// A MAC address in the stored form: six upper-case hex pairs joined by ":".
bool IsMacText(const QString &mac);
// The index the first line proposes: TAB, else ";", else ",".
int GuessSeparator(const QString &firstLine);

struct Split {
    QStringList fields;     // always MaxFields entries
    int separatorCount = 0; // 0 to 10
};
// At most eleven fields; separators after the tenth stay in the last field.
Split SplitLine(const QString &line, QChar separator);

// The boxes 0..6 the first line suggests (box 0 always ticked).
std::array<bool, BoxCount> DetectFields(const QString &firstLine, QChar separator);

// The text a long first line is shown as.
QString FirstLineLabel(const QString &line);

// Reads the file's lines (Windows-1252, CR, LF or CR LF), as the account's
// own file (vesk::readOwnFile: beside the window, bounded, no FIFO or device
// opened). False when it cannot be read, with why naming the file and the
// reason (empty when the window's close ended the wait).
bool ReadLines(const QString &path, QStringList &lines, QString *why = nullptr);

// One preview row: the fields for the ticked boxes, name first.
struct Row {
    QStringList values; // one per ticked box, in box order
    int lineNumber = 0; // 1-based line of the file
    int separators = 0; // separators on the line
    bool blank = false; // nothing but separators and blanks
};
Row MakeRow(const QString &line, QChar separator, const std::array<bool, BoxCount> &ticked, int lineNumber);

struct Result {
    int total = 0;
    int added = 0;
    int modified = 0;
    int unchanged = 0;         // already known, overwrite off
    struct Rejection {
        int line = 0;
        QString reason;
    };
    QList<Rejection> rejected; // rows that could not be imported, with why
    QList<int> rejectedLines() const;
};

// Imports the rows into the inventory below targetKey (or the root for a
// name that begins with "\").
Result ImportRows(Inventory &inv, const QList<Row> &rows, const std::array<bool, BoxCount> &ticked,
                  const QString &targetKey, bool overwrite);

// The text of the result box.
QString ResultText(const Result &r);
}
