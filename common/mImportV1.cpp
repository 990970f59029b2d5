#include "mImportV1.h"
#include "Inventory.h"
#include "Prompt.h"
#include "SqlStore.h"
#include "mImportV2.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#include "mTranslate.h"
#include <QFile>
#include <cfenv>
#include <cmath>

namespace prompt = vesk::prompt;

namespace mDataBase {
namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromUtf8(english));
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
    const int n = CountLines(path);
    if (n == 0) {
        prompt::msgBox(QStringLiteral("Open error on file"), prompt::Buttons::Ok, prompt::Icon::Critical);
        return false;
    }
    const int step = ConvertStep(n);
    mProgress::OpenProgress(msg("SQL_PROGRESS8", "Importing the text database into SQL..."), ConvertPositions(n));
    QStringList lines;
    if (!mImportV2::ReadLines(path, lines)) {
        mProgress::CloseProgress();
        prompt::msgBox(QStringLiteral("Open error on file"), prompt::Buttons::Ok, prompt::Icon::Critical);
        return false;
    }
    if (lines.value(0) != Inventory::DatabaseHeader) {
        prompt::msgBox(QStringLiteral("bad header"));
        mProgress::CloseProgress();
        return false;
    }
    // Every line is split before anything is sent, so a read error leaves the
    // tables as they were.
    QList<QStringList> records;
    for (int i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(' ')))
            continue;
        QStringList f;
        if (!Inventory::SplitFields(line, f)) {
            prompt::msgBox(QStringLiteral("Read error on file"), prompt::Buttons::Ok, prompt::Icon::Critical);
            mProgress::CloseProgress();
            return false;
        }
        records << f;
    }
    int handled = 0;
    for (const QStringList &f : std::as_const(records)) {
        const QString f1 = f.value(0), f2 = f.value(1), f3 = f.value(2);
        if (!f1.isEmpty() && Inventory::IsDeviceKey(f2))
            mSQL::SQLAddDevice(f1, f2, f3, f.value(4), f.value(3), f.value(5), f.value(6));
        else if (!f1.isEmpty())
            mSQL::SQLAddFolder(f1, f2, f3);
        else
            mSQL::SQLRenameNode(f2, f3);
        if (++handled % step == 0)
            mProgress::StepProgress(QString(), 0);
    }
    mSQL::LoadTree(inv);
    mProgress::CloseProgress();
    return true;
}
}
