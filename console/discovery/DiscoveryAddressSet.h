#pragma once
// The addresses one discovery run visits, in their order: one broadcast
// address, a class C or class B range, or the entries of an address list
// file; and the remembered range (DiscoverIPRange).
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>

namespace discovery {

enum class Mode { Broadcast = 0, Range = 1, File = 2 };

inline constexpr int MaxFileAddresses = 32512;

class DiscoveryAddressSet {
public:
    Mode mode = Mode::Broadcast;
    bool classB = false;
    // Broadcast and range: index 0..3 the current address, 4 the bound.
    std::array<int, 5> numbers{255, 255, 255, 255, 255};
    QStringList fileList;
    int filePosition = 0;

    // Prepares the walk for a broadcast address a.b.c.255.
    void setBroadcast(int a, int b, int c);
    // Class C: a.b.c.d up to a.b.c.bound; class B: a.b.c.0 up to a.b.bound.254.
    void setRange(bool classB, int a, int b, int c, int d, int bound);
    void setFile(const QStringList &addresses);

    // The address the walk stands on, as text (a file entry as written).
    QString current() const;
    // Steps to the next address; false when the walk has ended.
    bool step();
    // Number of addresses the walk visits from where it stands.
    qint64 remaining() const;
    // The progress maximum of a run with retry index r.
    int progressMaximum(int r) const;
};

// Reading of an address list file.
struct ListFileResult {
    enum Error { None, CantOpen, ReadError, Empty, BadRangeAddress, Inconsistent, NotClassC, BadAddress, TooMany, Cancelled };
    Error error = None;
    QString line; // the offending line
    QString why;  // why the file could not be read
    // The message box of the error: title empty = the program's title.
    QString title() const;
    QString text(const QString &path) const;
};
// One entry per line; "#" comments and empty lines skipped; "a.b.c.x->a.b.c.y"
// ranges expanded. Every address is four decimal numbers 0-255. The file is
// the user's, read as vesk::readOwnFile reads it (beside the window, inside
// the caller's WaitScope); Cancelled when the window's close ended the read.
ListFileResult ReadIpListFile(const QString &path, QStringList &addresses);
ListFileResult ParseIpList(const QByteArray &content, QStringList &addresses);

// DiscoverIPRange: "B" or "C", then the five range boxes, each right-aligned
// in three characters ("---" for the locked fourth box of class B).
QString EncodeRange(bool classB, const QStringList &boxes);
// False when the text is empty. boxes gets five texts: "" for a field that
// is empty or skipped, else the field's decimal value (0 without digits).
bool DecodeRange(const QString &text, bool &classB, QStringList &boxes);

} // namespace discovery
