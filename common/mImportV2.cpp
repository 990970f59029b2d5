/*
 * Turns the lines of a separated text file into devices of the inventory. ReadLines delivers the
 * lines, GuessSeparator and DetectFields propose a separator and column ticks from the first one,
 * MakeRow cuts each line down to the ticked columns, and ImportRows checks the rows and adds or
 * modifies devices. ResultText then words the counts. Row values are packed without their box
 * numbers, so MakeRow and ImportRows must be given the same ticks.
 */
#include "mImportV2.h"

#include "ReadBeside.h"
#include "Inventory.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"
#include "mSQL.h"
#include "mTranslate.h"
#include "IPv4Text.h"
#include <QRegularExpression>

#include <algorithm>

namespace mImportV2 {
namespace {
QString text(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromUtf8(english));
}
}

// Lower-case digits do not match, so callers trim and upper-case the text first:
// "00:1a:2b:3c:4d:5e" passes only as "00:1A:2B:3C:4D:5E".
bool IsMacText(const QString &mac)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    return re.match(mac).hasMatch();
}

// An index other than 1 or 2 gives the comma, which agrees with the 0 that GuessSeparator returns.
QChar Separator(int index)
{
    switch (index) {
    case 1: return QLatin1Char(';');
    case 2: return QLatin1Char('\t');
    default: return QLatin1Char(',');
    }
}

int GuessSeparator(const QString &firstLine)
{
    if (firstLine.contains(QLatin1Char('\t')))
        return 2;
    if (firstLine.contains(QLatin1Char(';')))
        return 1;
    return 0;
}

Split SplitLine(const QString &line, QChar separator)
{
    Split s;
    // All entries exist from the start, so callers can index fields the line lacks and get empty
    // text.
    s.fields = QStringList(MaxFields, QString());
    for (QChar c : line) {
        // The count doubles as the index of the field being filled. At ten it stops growing and
        // further separators are kept as text: in "0,1,2" and so on up to "12", the last field
        // becomes "10,11,12". Quotes have no special meaning.
        if (c == separator && s.separatorCount < MaxFields - 1)
            ++s.separatorCount;
        else
            s.fields[s.separatorCount] += c;
    }
    return s;
}

std::array<bool, BoxCount> DetectFields(const QString &firstLine, QChar separator)
{
    const Split s = SplitLine(firstLine, separator);
    std::array<bool, BoxCount> ticked{};
    ticked[BoxName] = true;
    // j is the next field not yet claimed. A box that does not match leaves j alone, so the same
    // field is offered to the next box: with ";", "Desk;QJ01;Note" ticks name, version and
    // comment.
    int j = 1;
    for (int box = 1; box < BoxCount; ++box) {
        if (j > s.separatorCount) {
            ticked[size_t(box)] = false;
            continue;
        }
        const QString f = s.fields.at(j);
        bool match = false;
        switch (box) {
        case BoxIP:
            // The field before an Orva MAC counts as the address column even when it is a host
            // name or empty.
            match = mOrvaDevice::IsIPv4(f) || (j + 1 < MaxFields && mOrvaDevice::IsOrvaMac(s.fields.at(j + 1)));
            break;
        case BoxMAC: match = mOrvaDevice::IsOrvaMac(f); break;
        // Judged by length alone; the characters are not looked at here.
        case BoxSerial: match = f.size() == 12; break;
        case BoxVersion: match = f.startsWith(QLatin1String("QJ")); break;
        case BoxProduct: match = f.startsWith(QLatin1String("OV")); break;
        // Only the comment box gets here, and it takes whatever field is left.
        default: match = true; break;
        }
        ticked[size_t(box)] = match;
        if (match)
            ++j;
    }
    return ticked;
}

QString FirstLineLabel(const QString &line)
{
    if (line.size() <= 80)
        return line;
    return line.left(100) + QStringLiteral("...");
}

bool ReadLines(const QString &path, QStringList &lines, QString *why)
{
    // Emptied first, so a failed read never leaves the lines of an earlier file.
    lines.clear();
    // The user's file, read as the account's own beside the window: a FIFO
    // or device at the name is refused at once, a link a member planted in
    // a shared folder is not followed, and the read is bounded.
    vesk::OwnFile file = vesk::readOwnFile(path);
    if (!file.ok) {
        if (why)
            *why = file.why;
        return false;
    }
    const QString all = vesk::codec::fromAnsi(file.bytes);
    // Frees the raw bytes once converted, so that they are not held beside the text and the
    // growing list.
    file.bytes.clear();
    QString cur;
    bool pending = false;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QChar c = all.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // Skips the LF of a CR LF pair, which would otherwise add an empty line after every
            // line and shift the line numbers reported to the user.
            if (c == QLatin1Char('\r') && i + 1 < all.size() && all.at(i + 1) == QLatin1Char('\n'))
                ++i;
            lines << cur;
            cur.clear();
            pending = false;
        } else {
            cur += c;
            pending = true;
        }
    }
    // Keeps a last line that has no line end, without adding an empty one after a final line end:
    // "a\nb" and "a\nb\n" both give two lines.
    if (pending)
        lines << cur;
    return true;
}

Row MakeRow(const QString &line, QChar separator, const std::array<bool, BoxCount> &ticked, int lineNumber)
{
    const Split s = SplitLine(line, separator);
    Row r;
    r.lineNumber = lineNumber;
    r.separators = s.separatorCount;
    // Also true for an empty line, since there is no character to fail the test.
    r.blank = std::all_of(line.cbegin(), line.cend(), [separator](QChar c) { return c == separator || c.isSpace(); });
    // Fields are handed out in order to the ticked boxes, whatever the box numbers: with only name
    // and version ticked, the version is the line's second field.
    int field = 0;
    for (int box = 0; box < BoxCount; ++box)
        if (ticked[size_t(box)])
            r.values << s.fields.value(field++);
    return r;
}

QList<int> Result::rejectedLines() const
{
    QList<int> lines;
    for (const Rejection &r : rejected)
        lines << r.line;
    return lines;
}

namespace {
bool HasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Digits and dots only: meant as an address, so it must be one.
bool IsBadAddress(const QString &ip)
{
    const bool dotted
        = !ip.isEmpty() && std::all_of(ip.cbegin(), ip.cend(), [](QChar c) { return c.isDigit() || c == u'.'; });
    return dotted && !vesk::ipv4::parse(ip);
}
}

// Each row ends as exactly one of added, modified, unchanged or rejected, and a rejected row does
// not stop the rest. The checks of a row's text all come before its first change to the inventory.
Result ImportRows(Inventory &inv, const QList<Row> &rows, const std::array<bool, BoxCount> &ticked,
                  const QString &targetKey, bool overwrite)
{
    Result res;
    // With a single ticked column a line without separators is normal, so that check applies only
    // from two columns on.
    const bool severalFields = std::count(ticked.cbegin(), ticked.cend(), true) > 1;
    for (const Row &row : rows) {
        ++res.total;
        const auto reject = [&](const char *key, const char *english) {
            res.rejected.append({row.lineNumber, text(key, english)});
        };
        if (row.blank) {
            reject("IMPORTV2_WHY_BLANK", "nothing but separators");
            continue;
        }
        if (severalFields && row.separators == 0) {
            reject("IMPORTV2_WHY_SEPARATOR", "no separator");
            continue;
        }
        // Undoes MakeRow's packing; unticked boxes stay empty. A ticked product column must be
        // counted here too, or the comment would receive the product's text.
        QString v[BoxCount];
        int next = 0;
        for (int box = 0; box < BoxCount; ++box)
            if (ticked[size_t(box)])
                v[box] = row.values.value(next++);
        const QString path = v[BoxName];
        QString ip = v[BoxIP].trimmed();
        QString mac = v[BoxMAC].trimmed().toUpper();
        const QString serial = v[BoxSerial].trimmed();
        const QString version = v[BoxVersion];
        const QString comment = v[BoxComment];

        // A MAC names the device's archived set-up file: only a real MAC text passes.
        if (!mac.isEmpty() && !IsMacText(mac)) {
            reject("IMPORTV2_WHY_MAC", "not a MAC address");
            continue;
        }
        if (IsBadAddress(ip)) {
            reject("IMPORTV2_WHY_ADDRESS", "not an address of four numbers 0 to 255");
            continue;
        }
        // The serial number counts only when the row has no MAC. The result is checked again
        // because it did not pass the test above; if it fails, the row goes on without a MAC.
        if (mac.isEmpty() && !serial.isEmpty()) {
            QString fromSerial;
            if (mOrvaDevice::SerialToMac(serial, fromSerial, true) && IsMacText(fromSerial.toUpper()))
                mac = fromSerial.toUpper();
        }
        // "Site\Floor\Desk" gives the name "Desk" and the folders "Site" and "Floor".
        QString name = path.section(QLatin1Char('\\'), -1);
        if (ip.isEmpty())
            ip = name;
        ip = mOrvaDevice::NormalizeIP(ip, false);
        QStringList folders = path.split(QLatin1Char('\\'));
        folders.removeLast();
        bool fromRoot = path.startsWith(QLatin1Char('\\'));
        // A leading backslash makes split() return an empty first part, which must not be taken
        // for a folder name.
        if (fromRoot)
            folders.removeFirst();
        // The limits are those of the SQL tables. Each part of the path is measured alone, not the
        // path as a whole.
        bool tooLong = name.size() > mSQL::NameWidth || ip.size() > mSQL::IPWidth
            || version.size() > mSQL::FWWidth || comment.size() > mSQL::CommentWidth;
        for (const QString &f : folders)
            tooLong = tooLong || f.size() > mSQL::NameWidth;
        bool control = HasControlCharacter(name) || HasControlCharacter(ip);
        for (const QString &f : folders)
            control = control || HasControlCharacter(f);
        if (control) {
            reject("IMPORTV2_WHY_CONTROL", "a control character in a name");
            continue;
        }
        if (tooLong) {
            reject("IMPORTV2_WHY_LONG", "a field too long");
            continue;
        }
        // An empty address has already taken the name, so this concerns rows that gave neither,
        // such as a path ending in a backslash with no address.
        if (name.isEmpty() && ip.isEmpty()) {
            reject("IMPORTV2_WHY_EMPTY", "no name and no address");
            continue;
        }

        // Only the MAC identifies a known device; a row without one is always treated as new. For
        // a known device the row's folders are not used.
        const QString known = mac.isEmpty() ? QString() : inv.FindDeviceByMAC(mac);
        if (!known.isEmpty()) {
            if (!overwrite) {
                ++res.unchanged;
                continue;
            }
            if (inv.ModifyDevice(known, name, ip, mac, version, comment, true))
                ++res.modified;
            else
                reject("IMPORTV2_WHY_REFUSED", "the inventory refused it");
            continue;
        }

        QString folder = fromRoot ? Inventory::RootKey : targetKey;
        // If the starting folder does not exist, the walk below is skipped and the row is
        // rejected.
        bool ok = inv.hasNode(folder);
        for (const QString &part : std::as_const(folders)) {
            if (!ok)
                break;
            // Compared as the inventory stores names, so a second import finds the folder.
            const QString stored = Inventory::CleanText(part);
            QString found;
            // Only direct children are compared, and devices are passed over, so a device with the
            // same name is not taken for the folder.
            for (const QString &child : inv.childKeys(folder)) {
                if (!Inventory::IsDeviceKey(child) && inv.nodeText(child) == stored) {
                    found = child;
                    break;
                }
            }
            if (found.isEmpty())
                found = inv.AddFolder(folder, part);
            // A refused folder ends the walk, so the device is not put into a parent folder by
            // mistake.
            ok = !found.isEmpty();
            folder = found;
        }
        if (ok && !inv.AddDevice(folder, name, ip, mac, version, comment).isEmpty())
            ++res.added;
        else
            reject("IMPORTV2_WHY_REFUSED", "the inventory refused it");
    }
    return res;
}

QString ResultText(const Result &r)
{
    QString t = text("IMPORTV2_RESULT", "Number of imported device(s):") + QLatin1Char(' ') + QString::number(r.total)
        + QStringLiteral("\n\n   - ") + text("DISCOVER_RESULT_LIST2", "Added Orva device(s):") + QLatin1Char(' ')
        + QString::number(r.added) + QStringLiteral("\n   - ")
        + text("DISCOVER_RESULT_LIST3", "Modified Orva device(s):") + QLatin1Char(' ') + QString::number(r.modified);
    if (r.unchanged > 0)
        t += QStringLiteral("\n   - ") + text("IMPORTV2_SKIPPED", "Left unchanged (already in the inventory):")
            + QLatin1Char(' ') + QString::number(r.unchanged);
    if (!r.rejected.isEmpty()) {
        QStringList nums;
        for (const Result::Rejection &x : r.rejected)
            nums << QString::number(x.line);
        t += QStringLiteral("\n   - ") + text("IMPORTV2_REJECTED", "Rejected line(s):") + QLatin1Char(' ')
            + nums.join(QStringLiteral(", "));
        // Each line with its reason, so the file can be mended; a long list is cut.
        constexpr int Shown = 20;
        // The list above names every rejected line; only the reasons are cut. With 25 rejections
        // there are 25 numbers, 20 reasons and a closing "...".
        for (qsizetype i = 0; i < r.rejected.size() && i < Shown; ++i)
            t += QStringLiteral("\n        ") + text("IMPORTV2_LINE", "line") + QLatin1Char(' ')
                + QString::number(r.rejected.at(i).line) + QStringLiteral(": ") + r.rejected.at(i).reason;
        if (r.rejected.size() > Shown)
            t += QStringLiteral("\n        ...");
    }
    return t;
}
}
