#pragma once
#include <QByteArrayView>
#include <QString>

#include <array>
#include <memory>

class QIODevice;
class TextBlocks;

// The text database ("ORVA DATABASE V2.0") read record by record as the
// console's load takes it. Every program that reads the file (the console's
// load, the viewer's device list, the copy into the SQL tables) reads it
// through this one reader, so that all of them see the same devices and
// refuse the same files. The file is read a block at a time from its start,
// never whole.
class TextDatabaseReader {
public:
    // Reads file, open for reading and able to seek to its start (a file or
    // a buffer; not owned). The texts of an ASCII line go side by side into
    // blocks when they are given.
    explicit TextDatabaseReader(QIODevice &file, TextBlocks *blocks = nullptr);
    ~TextDatabaseReader();
    TextDatabaseReader(const TextDatabaseReader &) = delete;
    TextDatabaseReader &operator=(const TextDatabaseReader &) = delete;

    // The first line must be the header, and some line the root's (the one
    // line with no parent: the writer always writes it, so a file without it
    // was damaged after it was written). Reads the file through once, then
    // stands at its first record.
    enum class Start { Ready, Empty, BadHeader, NoRoot, ReadFailed };
    Start start();
    // The same with the file read once only, for a reader that keeps nothing
    // of an earlier load (on a slow volume each pass costs a full read):
    // only the header is checked here, and a file without its root line is
    // found at its end, where next() answers Refused. What it lists and
    // refuses is what start() and next() give.
    Start startOnce();

    struct Record {
        std::array<QByteArrayView, 11> fields; // as read; valid until the next call
        QString parent;                        // "" for the root
        QString key;
        int number = 0;              // the key's number
        int slot = -1;               // a device's slot in the table; -1 for a folder or the root
        bool parentChanged = false;  // another parent than the last record's
    };
    // The next record the load keeps (blank lines and those that start with
    // "#" or a blank are passed over). Refused at the first line the load
    // stops at: more than eleven fields, a key past the tables, a device's
    // slot taken, a parent that is no folder read before, a second root, a
    // key twice, a node past the tree's size, the file's end with no root
    // line read. End at the file's end.
    enum class Next { Record, End, Refused };
    Next next(Record &record);

    // A field of the last record as a text (Windows-1252).
    QString text(QByteArrayView field) const;
    // A device's address as the inventory holds it: the padded form.
    static QString storedAddress(QString ip);
    // A read error ended the lines early.
    bool readFailed() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
