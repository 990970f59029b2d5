#include "ViewerDeviceList.h"

#include "CommandLine.h"
#include "Inventory.h"
#include "Prompt.h"
#include "SessionAddress.h"
#include "SharedFile.h"
#include "Settings.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#include "mSQL.h"
#include "mTranslate.h"
#include "frmTelnet.h"

#include <QGuiApplication>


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

void loadTextDatabase(const QString &path)
{
    // The database lies in the group's folder: opened by the shared files'
    // rules (no wait on a FIFO a member put at its name, no device, a link
    // only by the link rule), and never more than the door's bound: a
    // member cannot make the viewer hold a file of any size.
    QByteArray data;
    const bool ok = vesk::sharedfile::readShared(path, data);
    if (!ok || data.isEmpty()) {
        prompt::critical(QStringLiteral("Open error on ") + path);
        return;
    }
    const QString text = vesk::codec::fromAnsi(data);
    // Lines end at CR or CR LF, as the console writes them.
    QStringList lines = text.split(QLatin1Char('\r'));
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i].startsWith(QLatin1Char('\n')))
            lines[i].remove(0, 1);
    if (lines.last().isEmpty())
        lines.removeLast();
    if (lines.first() != Inventory::DatabaseHeader) {
        prompt::msgBox(QStringLiteral("bad header"));
        return;
    }
    QStringList fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.isEmpty() || line.front() == u'#' || line.front() == u' ')
            continue;
        if (!Inventory::SplitFields(line, fields)) {
            prompt::critical(QStringLiteral("Read error on ") + path);
            return;
        }
        // The root, the folders and devices without an address are not listed.
        if (fields[0].isEmpty() || fields[3].isEmpty() || fields[4].isEmpty())
            continue;
        if (ViewerDeviceList.size() >= MaxViewerDevices) {
            prompt::critical(QStringLiteral("Read error on ") + path);
            return;
        }
        ViewerDeviceList.append({fields[2], mOrvaDevice::NormalizeIP(fields[4], false), fields[3]});
    }
}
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

void LoadDeviceList(const QString &path)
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
        return;
    }
    if (!path.isEmpty())
        loadTextDatabase(path);
}

bool IsHostAllowed(const QString &host)
{
    if (Settings.OvViewerUseDB == 0)
        return true;
    if (ViewerDeviceCount() == 0)
        LoadDeviceList(Settings.DBFile);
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
