#pragma once
#include <QString>
#include <QStringList>
#include <QHash>
#include <QByteArray>
#include <utility>
#include <vector>

// Reader and writer of the INI files the programs share with their Windows
// predecessors (language files, the auto-configuration environment file).
// The rules are those the files were written for:
// - section and key names match without regard to case;
// - only the first section of a name is read (a later one of the same name
//   is ignored), and in it the first line with a given key counts;
// - the value is the text after the first "=", without surrounding blanks
//   (spaces and tabs) and without one pair of enclosing '...' or "...";
// - a line ends at CR, CR LF or LF; lines starting with ";" are comments;
// - the file is Windows-1252;
// - a lookup has a buffer of bufferChars characters, so the value (or the
//   default) comes back cut to bufferChars - 1 characters; the default loses
//   its trailing blanks, as it did on the old platform.
namespace vesk::ini {

QString readString(const QString &file, const QString &section, const QString &key, const QString &def,
                   int bufferChars = 255);

// Writes key=value into the section: an existing value is replaced in place,
// a missing key is added at the end of its section, a missing section at the
// end of the file, a missing file is created. Every other byte of the file is
// kept. New lines end in CR LF. The new file is written beside the old one and
// renamed over it, so a crash leaves either the old or the new file.
// Returns false (and leaves the file as it was) when the file cannot be
// written, or when a name is empty, or a name or the value holds a line break
// (which would add lines of its own), or the key holds "=", or the section "]".
bool writeString(const QString &file, const QString &section, const QString &key, const QString &value);
// The same on the file's bytes in memory, for a writer that builds a whole
// file before it replaces the old one.
bool setString(QByteArray &bytes, const QString &section, const QString &key, const QString &value);

// A new file laid out in one pass: the bytes that setString called for each
// key in turn on start would give, in time that grows with the file, not
// with its square. start holds no section (a blank line, say). Section and
// key names are Windows-1252 texts.
class Writer {
public:
    explicit Writer(QByteArray start = {}) : m_start(std::move(start)) {}
    // False (the file unchanged) where setString refuses.
    bool set(const QString &section, const QString &key, const QString &value);
    QByteArray bytes() const;

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> keys; // name as first spelt, value
        QHash<QString, size_t> find;                   // folded name -> place in keys
    };
    QByteArray m_start;
    std::vector<Section> m_sections;
    QHash<QString, size_t> m_find; // folded name -> place in m_sections
};

// One file parsed once, for readers that look up many keys (a group table
// of hundreds of items): each lookup is a hash look-up, not a scan of the
// file. Same rules as readString.
class Document {
public:
    // False when the file cannot be opened for reading (the document is then empty).
    bool load(const QString &file);
    bool loadBytes(const QByteArray &bytes);
    QString value(const QString &section, const QString &key, const QString &def, int bufferChars = 255) const;
    bool hasSection(const QString &section) const;

private:
    // lower-case section -> lower-case key -> value (the first one met)
    QHash<QString, QHash<QString, QString>> m_sections;
};

// The section names in file order (each name once, as first spelt).
QStringList sectionNames(const QString &file);
// The key names of a section in file order (each name once, as first spelt).
QStringList keyNames(const QString &file, const QString &section);
}
