#include "ViewerDeviceList.h"

#include "CommandLine.h"
#include "Inventory.h"
#include "Prompt.h"
#include "SessionAddress.h"
#include "SharedFile.h"
#include "Settings.h"
#include "TextCodec.h"
#include "TextDatabaseReader.h"
#include "Pump.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#include "mSQL.h"
#include "mTranslate.h"
#include "frmTelnet.h"

#include <QFile>
#include <QGuiApplication>

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>


namespace ovviewer {

QList<ViewerDeviceEntry> ViewerDeviceList;

namespace {
namespace prompt = vesk::prompt;

// The hourglass for the whole load, back to the default on every way out.
struct BusyCursor {
    BusyCursor()
    {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::restoreOverrideCursor();
    }
};

void showRead(const QString &path, const TextDatabaseRead &read)
{
    switch (read.outcome) {
    case TextDatabaseRead::Outcome::Ok:
        break;
    case TextDatabaseRead::Outcome::OpenError:
        prompt::critical(QStringLiteral("Open error on ") + path);
        break;
    case TextDatabaseRead::Outcome::BadHeader:
        prompt::msgBox(QStringLiteral("bad header"));
        break;
    case TextDatabaseRead::Outcome::ReadError:
        prompt::critical(QStringLiteral("Read error on ") + path);
        break;
    }
}
}

TextDatabaseRead ReadTextDatabase(const QString &path)
{
    TextDatabaseRead read;
    // The database lies in the group's folder: opened by the shared files'
    // rules (no wait on a FIFO a member put at its name, no device, a link
    // only by the link rule), and never more than the door's bound: a
    // member cannot make the viewer read a file of any size.
    QFile f;
    const int fd = vesk::sharedfile::openSharedRead(path);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size > vesk::sharedfile::MaxReadBytes
        || !f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return read;
    }
    TextDatabaseReader reader(f);
    switch (reader.start()) {
    case TextDatabaseReader::Start::Ready:
        break;
    case TextDatabaseReader::Start::BadHeader:
        read.outcome = TextDatabaseRead::Outcome::BadHeader;
        return read;
    case TextDatabaseReader::Start::NoRoot:
        read.outcome = TextDatabaseRead::Outcome::ReadError;
        return read;
    default:
        return read;
    }
    read.outcome = TextDatabaseRead::Outcome::Ok;
    TextDatabaseReader::Record r;
    TextDatabaseReader::Next got;
    while ((got = reader.next(r)) == TextDatabaseReader::Next::Record) {
        // The root, the folders and devices without a MAC or an address are
        // not listed; the address as the console holds it.
        if (r.slot < 0)
            continue;
        ViewerDeviceEntry e{reader.text(r.fields[2]), TextDatabaseReader::storedAddress(reader.text(r.fields[4])),
                            reader.text(r.fields[3])};
        if (e.MAC.isEmpty() || e.Address.isEmpty())
            continue;
        if (read.devices.size() >= MaxViewerDevices) {
            got = TextDatabaseReader::Next::Refused;
            break;
        }
        read.devices.append(std::move(e));
    }
    if (got == TextDatabaseReader::Next::Refused || reader.readFailed())
        read.outcome = TextDatabaseRead::Outcome::ReadError;
    return read;
}

int ReadDeviceTable()
{
    BusyCursor busy;
    mProgress::StepProgress(mTranslate::GetMessage(QStringLiteral("SQL_PROGRESS7")), 4);
    if (mSQL::ExecuteQuery(QStringLiteral("SELECT * FROM T_LEAFS")) != 0)
        return 0;
    const auto &r = mSQL::LastResults;
    const int rows = int(qMin<qsizetype>(r.cells.size(), MaxViewerDevices));
    for (int row = 1; row <= rows; ++row)
        ViewerDeviceList.append({r.GetColumnString(row, 3), mOrvaDevice::NormalizeIP(r.GetColumnString(row, 4), false),
                                 r.GetColumnString(row, 5)});
    if (r.cells.size() > MaxViewerDevices)
        prompt::warning(mTranslate::GetMessage(QStringLiteral("OVVIEWER_LIST_CUT"))
                            .replace(QStringLiteral("xxx"), QString::number(MaxViewerDevices)));
    return rows;
}

bool LoadDeviceList(const QString &path)
{
    ViewerDeviceList.clear();
    if (Settings.DBType != 0) {
        BusyCursor busy;
        if (mSQL::OpenExistingDatabase(Settings.SQLServer, Settings.SQLUsername, Settings.SQLPassword,
                                       Settings.SQLDatabaseName)) {
            ReadDeviceTable();
            mProgress::CloseProgress();
            mSQL::CloseDatabase();
        } else {
            mProgress::CloseProgress();
        }
        return true;
    }
    if (path.isEmpty())
        return true;
    // The file may sit on a volume that does not answer: read beside the
    // window, into what the work alone owns.
    const auto read = std::make_shared<TextDatabaseRead>();
    const vesk::WaitResult r = vesk::runBeside([read, path] { *read = ReadTextDatabase(path); }, DatabaseReadMs);
    const int err = errno;
    switch (r) {
    case vesk::WaitResult::Ready:
        ViewerDeviceList = std::move(read->devices);
        showRead(path, *read);
        return true;
    case vesk::WaitResult::Cancelled:
        return false;
    case vesk::WaitResult::Refused:
        prompt::critical(path + QStringLiteral(": ") + vesk::refusedText());
        return false;
    case vesk::WaitResult::TimedOut:
        prompt::critical(path + QStringLiteral(": not read within %1 seconds (the volume does not answer)")
                                    .arg(DatabaseReadMs / 1000));
        return false;
    default:
        prompt::critical(path + QStringLiteral(": not read, no thread could be started (%1)")
                                    .arg(QString::fromLocal8Bit(std::strerror(err))));
        return false;
    }
}

bool HostCheckLoads() { return Settings.OvViewerUseDB != 0 && ViewerDeviceCount() == 0; }

std::optional<bool> IsHostAllowed(const QString &host)
{
    if (Settings.OvViewerUseDB == 0)
        return true;
    if (ViewerDeviceCount() == 0 && !LoadDeviceList(Settings.DBFile))
        return std::nullopt;
    const auto plain = vesk::remote::SessionHost(host);
    if (!plain)
        return false;
    const QString padded = mOrvaDevice::NormalizeIP(*plain, false);
    for (const ViewerDeviceEntry &e : ViewerDeviceList)
        if (e.Address == padded)
            return true;
    return false;
}

void ShowStatusOrError(QWidget *owner, const QString &text)
{
    if (Options.AutoMode)
        prompt::critical(owner, text);
    else if (frmTelnet *w = frmTelnet::instance())
        w->AddStatusLine(text);
}
}
