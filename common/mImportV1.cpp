#include "mImportV1.h"
#include "Inventory.h"
#include "Prompt.h"
#include "ReadBeside.h"
#include "SharedFile.h"
#include "SqlStore.h"
#include "TextDatabaseReader.h"
#include "mImportV2.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#include "mTranslate.h"
#include <QFile>
#include <cerrno>
#include <cfenv>
#include <cstring>
#include <climits>
#include <cmath>

namespace prompt = vesk::prompt;

namespace mDataBase {
namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromUtf8(english));
}

struct V2Node {
    QString parent, key, text, mac, ip, version, comment;
    bool device = false;
};

// What the copy into the tables takes of a version 2 text database.
struct V2Read {
    enum class Outcome { Ok, OpenError, BadHeader, ReadError };
    Outcome outcome = Outcome::OpenError;
    QString why; // OpenError
    QList<V2Node> nodes;
};

// The nodes of the open file f, read once from its start by the console's
// reader. For any thread: it blocks as long as the file's volume does.
V2Read readV2(vesk::sharedfile::NamedFile &f)
{
    V2Read out;
    QFile file;
    if (!file.open(f.handle(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        out.why = f.path() + QStringLiteral(": ") + file.errorString();
        return out;
    }
    TextDatabaseReader reader(file);
    switch (reader.startOnce()) {
    case TextDatabaseReader::Start::Ready:
        break;
    case TextDatabaseReader::Start::BadHeader:
        out.outcome = V2Read::Outcome::BadHeader;
        return out;
    case TextDatabaseReader::Start::Empty:
        out.why = f.path() + QStringLiteral(": the file is empty");
        return out;
    default:
        out.why = f.path() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EIO));
        return out;
    }
    TextDatabaseReader::Record r;
    TextDatabaseReader::Next got;
    while ((got = reader.next(r)) == TextDatabaseReader::Next::Record) {
        V2Node n;
        n.parent = r.parent;
        n.key = r.key;
        n.text = reader.text(r.fields[2]);
        n.device = r.slot >= 0;
        if (n.device) {
            n.mac = reader.text(r.fields[3]);
            n.ip = reader.text(r.fields[4]);
            n.version = reader.text(r.fields[5]);
            n.comment = reader.text(r.fields[6]);
        }
        out.nodes << std::move(n);
    }
    out.outcome = got == TextDatabaseReader::Next::Refused || reader.readFailed() ? V2Read::Outcome::ReadError
                                                                                 : V2Read::Outcome::Ok;
    return out;
}

void reportRejected(const QList<int> &lines)
{
    if (lines.isEmpty())
        return;
    QStringList nums;
    for (int n : lines)
        nums << QString::number(n);
    prompt::msgBox(msg("IMPORTV2_REJECTED", "Rejected line(s):") + QLatin1Char(' ') + nums.join(QStringLiteral(", ")),
                   prompt::Buttons::Ok, prompt::Icon::Warning);
}
}

int CountLines(const QString &path)
{
    QStringList lines;
    if (!mImportV2::ReadLines(path, lines))
        return 0;
    return int(std::min<qsizetype>(lines.size(), INT_MAX));
}

int ConvertStep(int lines) { return lines <= 100 ? 1 : 10; }

int ConvertPositions(int lines)
{
    const int step = ConvertStep(lines);
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST); // a half goes to the even number
    const int n = int(std::nearbyint(double(lines + step - 1) / double(step)));
    std::fesetround(old);
    return n;
}

bool ImportV1Database(Inventory &inv, const QString &path, const QString &nodeKey)
{
    QString target = inv.hasNode(nodeKey) ? nodeKey : Inventory::RootKey;
    if (Inventory::IsDeviceKey(target))
        target = inv.parentKey(target);

    QStringList lines;
    QString why;
    if (!mImportV2::ReadLines(path, lines, &why)) {
        if (!why.isEmpty()) // else the window's close ended the read
            prompt::msgBox(msg("ALL_ERR_FILE1", "Can not open this file:") + QLatin1Char(' ') + path
                               + QLatin1Char('\n') + why,
                           prompt::Buttons::Ok, prompt::Icon::Critical);
        return false;
    }
    const QString header = lines.value(0);
    const bool v10 = header == V1Header + QLatin1Char('0');
    const bool v11 = header == V1Header + QLatin1Char('1');
    if (lines.isEmpty() || (!v10 && !v11)) {
        // Nothing was added: the database is not marked modified.
        prompt::msgBox(QStringLiteral("Error: ") + QStringLiteral("Bad header"));
        return false;
    }

    QList<int> rejected;
    for (int i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const int lineNumber = i + 1;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(QLatin1Char(','));
        // Fields that are not there are empty (a two-field line has no MAC);
        // a MAC names the device's archived set-up file, so only a real MAC
        // text is taken.
        const QString name = f.value(0);
        const QString mac = f.value(2).trimmed().toUpper();
        const QString folderName = v11 ? f.value(5) : QString();
        const QString comment = f.mid(v11 ? 6 : 5).join(QString());
        if (f.size() < 2 || (!mac.isEmpty() && !mImportV2::IsMacText(mac)) || name.size() > mSQL::NameWidth
            || folderName.size() > mSQL::NameWidth || comment.size() > mSQL::CommentWidth) {
            rejected << lineNumber;
            continue;
        }
        QString folder = target;
        if (!folderName.isEmpty()) {
            folder = inv.FindFolderByName(Inventory::CleanText(folderName));
            if (folder.isEmpty())
                folder = inv.AddFolder(target, folderName);
        }
        const QString ip = mOrvaDevice::NormalizeIP(name, false);
        if (folder.isEmpty() || inv.AddDevice(folder, name, ip, mac, QString(), comment, Inventory::AddKind::Imported).isEmpty()) {
            // The inventory is full or the server refused (each says why in its
            // own box): keep what was imported and say where it stopped.
            prompt::msgBox(msg("IMPORT_V1_STOPPED", "The import stopped at line xxx.")
                               .replace(QStringLiteral("xxx"), QString::number(lineNumber)),
                           prompt::Buttons::Ok, prompt::Icon::Critical);
            reportRejected(rejected);
            return false;
        }
    }
    inv.SetModified(true);
    reportRejected(rejected);
    return rejected.isEmpty();
}

bool ConvertV2ToSQL(Inventory &inv, const QString &path, const QString &)
{
    // The user's file, opened as the account's own beside the window (a FIFO
    // or device refused at once, the wait bounded) and taken there by the
    // console's own reader, once through and a piece at a time, before
    // anything is sent: the tables get the devices the console holds, a
    // file it takes is taken whatever its size, a file it refuses is
    // refused here too, and a read error leaves the tables as they were.
    auto read = std::make_shared<V2Read>();
    const vesk::OwnFile file =
        vesk::readOwnFileWith(path, [read](vesk::sharedfile::NamedFile &f) { *read = readV2(f); });
    if (!file.ok) {
        if (!file.why.isEmpty()) // else the window's close ended the read
            prompt::msgBox(QStringLiteral("Open error on file") + QLatin1Char('\n') + file.why, prompt::Buttons::Ok,
                           prompt::Icon::Critical);
        return false;
    }
    switch (read->outcome) {
    case V2Read::Outcome::Ok:
        break;
    case V2Read::Outcome::BadHeader:
        prompt::msgBox(QStringLiteral("bad header"));
        return false;
    case V2Read::Outcome::ReadError:
        prompt::msgBox(QStringLiteral("Read error on file"), prompt::Buttons::Ok, prompt::Icon::Critical);
        return false;
    case V2Read::Outcome::OpenError:
        prompt::msgBox(QStringLiteral("Open error on file")
                           + (read->why.isEmpty() ? QString() : QLatin1Char('\n') + read->why),
                       prompt::Buttons::Ok, prompt::Icon::Critical);
        return false;
    }
    const QList<V2Node> &nodes = read->nodes;
    const int count = int(std::min<qsizetype>(nodes.size(), INT_MAX));
    const int step = ConvertStep(count);
    mProgress::OpenProgress(msg("SQL_PROGRESS8", "Importing the text database into SQL..."), ConvertPositions(count));
    int handled = 0;
    for (const V2Node &n : nodes) {
        if (n.device)
            mSQL::SQLAddDevice(n.parent, n.key, n.text, n.ip, n.mac, n.version, n.comment);
        else if (!n.parent.isEmpty())
            mSQL::SQLAddFolder(n.parent, n.key, n.text);
        else
            mSQL::SQLRenameNode(n.key, n.text);
        if (++handled % step == 0)
            mProgress::StepProgress(QString(), 0);
    }
    mSQL::LoadTree(inv);
    mProgress::CloseProgress();
    return true;
}
}
