/*
 * Steps through the addresses of a discovery run and reads the lists and ranges they come from. A
 * set function fixes the mode and the start; after that the walk alternates current() and step(),
 * where current() is valid before the first step. Broadcast and range walks change the numbers
 * array, file walks only move filePosition. ParseIpList expands a list into the plain entries that
 * setFile takes, while EncodeRange and DecodeRange turn the range boxes into one fixed-width text
 * and back.
 */
#include "DiscoveryAddressSet.h"
#include "IPv4Text.h"
#include "TextCodec.h"

#include "ReadBeside.h"

#include <cerrno>

namespace discovery {

void DiscoveryAddressSet::setBroadcast(int a, int b, int c)
{
    mode = Mode::Broadcast;
    numbers = {a, b, c, 255, 255};
}

void DiscoveryAddressSet::setRange(bool b, int n0, int n1, int n2, int n3, int bound)
{
    mode = Mode::Range;
    classB = b;
    // The bound limits the fourth number for class C and the third for class B. Class B ignores n3
    // and starts at 0.
    numbers = {n0, n1, n2, b ? 0 : n3, bound};
}

void DiscoveryAddressSet::setFile(const QStringList &addresses)
{
    mode = Mode::File;
    fileList = addresses;
    filePosition = 0;
}

QString DiscoveryAddressSet::current() const
{
    // A position past the end gives an empty text, as does an empty list.
    if (mode == Mode::File)
        return filePosition >= 0 && filePosition < fileList.size() ? fileList.at(filePosition) : QString();
    if (mode == Mode::Broadcast)
        return QStringLiteral("%1.%2.%3.255").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
    return QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
}

// Call this after current() has been used: it moves first and then tells whether there is an
// address to visit.
bool DiscoveryAddressSet::step()
{
    switch (mode) {
    case Mode::Broadcast:
        return false;
    case Mode::File:
        ++filePosition;
        return filePosition < fileList.size();
    case Mode::Range:
        break;
    }
    if (!classB) {
        // The bound is included: from 10 with bound 12 the walk visits 10, 11 and 12, and the
        // third call returns false with the number unchanged.
        if (numbers[4] <= numbers[3])
            return false;
        ++numbers[3];
        return true;
    }
    // After 254 the walk goes on at 1 of the next third number, so 255 is skipped, and 0 is
    // visited just in the first block. From 4.0 with bound 5 it visits 4.0 to 4.254, then 5.1 to
    // 5.254.
    if (numbers[3] >= 254) {
        numbers[3] = 1;
        if (numbers[4] <= numbers[2])
            return false;
        ++numbers[2];
        return true;
    }
    ++numbers[3];
    return true;
}

qint64 DiscoveryAddressSet::remaining() const
{
    switch (mode) {
    case Mode::Broadcast:
        return 1;
    case Mode::File:
        return qMax<qint64>(0, fileList.size() - filePosition);
    case Mode::Range:
        break;
    }
    // At least 1, since the walk visits its start even when the bound lies below it.
    if (!classB)
        return qMax(1, numbers[4] - numbers[3] + 1);
    // The rest of the current block plus 254 for each later one: at 4.0 with bound 5 that is 255 +
    // 254 = 509, matching step().
    return qMax(1, 254 - numbers[3] + 1) + qint64(qMax(0, numbers[4] - numbers[2])) * 254;
}

int DiscoveryAddressSet::progressMaximum(int r) const
{
    switch (mode) {
    case Mode::File:
        return int(fileList.size());
    case Mode::Broadcast:
        // A broadcast moves the bar once per attempt, and r is one less than the attempts. Three
        // attempts give r = 2 and a maximum of 4, leaving one step for the end of the scan.
        return r + 2;
    case Mode::Range:
        break;
    }
    // One more than the number of addresses, again for the end: 10 to 12 gives 4.
    if (!classB)
        return numbers[4] - numbers[3] + 2;
    return (numbers[4] - numbers[2] + 1) * 255;
}

QString ListFileResult::title() const
{
    switch (error) {
    case BadRangeAddress:
    case Inconsistent:
    case NotClassC:
    case BadAddress:
    case TooMany:
        return QStringLiteral("IP File ERROR");
    default:
        return {};
    }
}

QString ListFileResult::text(const QString &path) const
{
    switch (error) {
    case None:
        return {};
    case Cancelled:
        return {};
    case CantOpen:
        return QStringLiteral("Can't open ") + path + (why.isEmpty() ? QString() : QLatin1Char('\n') + why);
    case ReadError:
        return QStringLiteral("Read error on ") + path;
    case Empty:
        return path + QStringLiteral("is empty");
    case BadRangeAddress:
        return QStringLiteral("Incorrect IP addresses: ") + line;
    case Inconsistent:
        return QStringLiteral("Inconsistent IP addresses: ") + line;
    case NotClassC:
        return QStringLiteral("Not class C: ") + line;
    case BadAddress:
        return QStringLiteral("Incorrect IP address: ") + line;
    case TooMany:
        return QStringLiteral("Too many IP addresses (max is %1)").arg(MaxFileAddresses);
    }
    return {};
}

// Stops at the first bad line. The addresses read before it stay in the list, so a caller must
// look at the error before using them.
ListFileResult ParseIpList(const QByteArray &content, QStringList &addresses)
{
    addresses.clear();
    ListFileResult r;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype li = 0; li < lines.size(); ++li) {
        QByteArray raw = lines.at(li);
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (li == lines.size() - 1 && raw.isEmpty())
            break;
        const QString line = vesk::codec::fromAnsi(raw);
        // A comment needs its "#" as the very first character; blanks before it are not skipped.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Kept from here on so that each error return below names the current line; cleared once
        // all lines have passed.
        r.line = line;
        const qsizetype arrow = line.indexOf(QLatin1String("->"));
        if (arrow < 0) {
            // Four numbers 0-255, nothing else: the entry is sent as written.
            if (!vesk::ipv4::parse(line)) {
                r.error = ListFileResult::BadAddress;
                return r;
            }
            addresses.append(line);
        } else {
            const QString first = line.left(arrow);
            const QString last = line.mid(arrow + 2);
            if (!vesk::ipv4::parse(first) || !vesk::ipv4::parse(last)) {
                r.error = ListFileResult::BadRangeAddress;
                return r;
            }
            const qsizetype d1 = first.lastIndexOf(QLatin1Char('.'));
            const qsizetype d2 = last.lastIndexOf(QLatin1Char('.'));
            const int x = first.mid(d1 + 1).toInt();
            const int y = last.mid(d2 + 1).toInt();
            // A range may not start or end at 0, and its ends must be in rising order; equal ends
            // give one address.
            if (x < 1 || y < 1 || x > y) {
                r.error = ListFileResult::Inconsistent;
                return r;
            }
            const QString prefix = first.left(d1 + 1);
            if (prefix != last.left(d2 + 1)) {
                r.error = ListFileResult::NotClassC;
                return r;
            }
            // Tested before expanding, so a range that does not fit adds nothing. Single entries
            // are caught by the check after the append.
            if (addresses.size() + (y - x + 1) > MaxFileAddresses) {
                r.error = ListFileResult::TooMany;
                return r;
            }
            for (int n = x; n <= y; ++n)
                addresses.append(prefix + QString::number(n));
        }
        if (addresses.size() > MaxFileAddresses) {
            r.error = ListFileResult::TooMany;
            return r;
        }
    }
    r.line.clear();
    if (addresses.isEmpty())
        r.error = ListFileResult::Empty;
    return r;
}

ListFileResult ReadIpListFile(const QString &path, QStringList &addresses)
{
    addresses.clear();
    ListFileResult r;
    // The user's file, read as the account's own beside the window: a FIFO
    // or device at the name is refused at once, and the read is bounded.
    const vesk::OwnFile file = vesk::readOwnFile(path);
    if (!file.ok) {
        // ECANCELED is told apart so that a read ended by closing the window is not shown as a
        // file that can't be opened.
        r.error = file.error == ECANCELED ? ListFileResult::Cancelled : ListFileResult::CantOpen;
        r.why = file.why;
        return r;
    }
    return ParseIpList(file.bytes, addresses);
}

QString EncodeRange(bool classB, const QStringList &boxes)
{
    QString out = classB ? QStringLiteral("B") : QStringLiteral("C");
    // Padding in front and keeping the last three characters right-aligns each box: "7" becomes "
    // 7", and a missing box becomes three blanks. The result is 16 characters long, such as "C 10
    // 0  0  1254".
    for (int i = 0; i < 5; ++i)
        out += (QStringLiteral("   ") + boxes.value(i)).right(3);
    return out;
}

bool DecodeRange(const QString &text, bool &classB, QStringList &boxes)
{
    boxes = QStringList(5, QString());
    if (text.isEmpty())
        return false;
    // Any first character other than "B" means class C. An empty text has returned before this and
    // left classB as it was.
    classB = text.startsWith(QLatin1Char('B'));
    for (int i = 0; i < 5; ++i) {
        // Field i starts at 1 + 3 * i, so the last one starts at 13. A text that is too short
        // gives empty fields, which leave their boxes empty.
        const QString field = text.mid(1 + 3 * i, 3);
        if ((classB && i == 3) || field.trimmed().isEmpty())
            continue;
        // The number at the start of the field, blanks before it ignored.
        const QString t = field.trimmed();
        qsizetype n = 0;
        while (n < t.size() && t.at(n).isDigit())
            ++n;
        boxes[i] = QString::number(n ? t.left(n).toInt() : 0);
    }
    return true;
}

} // namespace discovery
