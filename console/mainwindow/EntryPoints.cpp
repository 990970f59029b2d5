#include "EntryPoints.h"

#include "DhcpListener.h"
#include "frmAbout.h"
#include "frmAddDevice.h"
#include "frmAutoConfig.h"
#include "frmChgIP.h"
#include "frmDeviceNoIP.h"
#include "frmCommand.h"
#include "frmDiscover.h"
#include "frmDispFile.h"
#include "frmFind.h"
#include "frmHelp.h"
#include "frmImportAutoConf.h"
#include "frmMain.h"
#include "frmPing.h"
#include "frmRefresh.h"
#include "frmShipping.h"
#include "frmStatus.h"
#include "frmStore.h"
#include "console/commands/frmTelnet.h"
#include "frmTunings.h"
#include "frmWakeOnLan.h"

namespace EntryPoints {

bool quiet = false;

QList<Call> &calls()
{
    static QList<Call> list;
    return list;
}

Call last() { return calls().isEmpty() ? Call() : calls().constLast(); }

void clear() { calls().clear(); }

void InstallWindows(frmMain *main)
{
    frmDispFile::InstallOutputHook();
    if (!main)
        main = frmMain::instance();
    if (!main)
        return;
    if (!main->ShowStartingHelp)
        main->ShowStartingHelp = [main] { frmHelp::DispHelp(main); };
    DhcpListener::Attach(main);
}

} // namespace EntryPoints

namespace {

// A window that its opener disabled the main window for enables it when it
// closes; where no window opens, the main window comes back at once.
void giveBackMain()
{
    if (frmMain *m = frmMain::instance(); m && !m->isEnabled())
        m->EnableMain();
}

// Records the call; true when the window is to be opened (not quiet).
bool opens(const char *name, QStringList args = {})
{
    EntryPoints::calls().append({QString::fromLatin1(name), std::move(args)});
    if (!EntryPoints::quiet)
        return true;
    giveBackMain();
    return false;
}

QString num(int n) { return QString::number(n); }

} // namespace

void frmCommand_PrepareCommand(int mode)
{
    if (opens("frmCommand.PrepareCommand", {num(mode)}))
        frmCommand::PrepareCommand(mode);
}

void frmStatus_InitBox()
{
    if (opens("frmStatus.InitBox"))
        frmStatus::InitBox();
}
void frmStore_InitBox(bool isRidad)
{
    if (opens("frmStore.InitBox", {num(isRidad ? -1 : 0)}))
        frmStore::InitBox(isRidad);
}
void frmWOL_PrepareCommand()
{
    if (opens("frmWOL.PrepareCommand"))
        frmWOL::PrepareCommand();
}
void frmPing_GoPing(int fromWho)
{
    // The opener disabled the main window; the ping window enables it when it goes.
    if (opens("frmPing.GoPing", {num(fromWho)}))
        frmPing::GoPing(fromWho);
}
void frmTelnet_TelnetBox(const QString &ip, const QString &mac)
{
    // The dialog disables the main window and enables it when it goes.
    if (opens("frmTelnet.TelnetBox", {ip, mac}))
        frmTelnet::TelnetBox(ip, mac);
}
void frmDiscover_Show()
{
    if (opens("frmDiscover.Show"))
        frmDiscover::Show();
}
void frmRefresh_Show()
{
    if (opens("frmRefresh.Show"))
        frmRefresh::Show();
}
void frmAddDevice_EditDevice(const QString &kparent, const QString &ndev, const QString &ipdev,
                             const QString &macdev, const QString &version, const QString &comdev)
{
    // The dialog disables the main window and enables it when it goes.
    if (opens("frmAddDevice.EditDevice", {kparent, ndev, ipdev, macdev, version, comdev}))
        frmAddDevice::EditDevice(kparent, ndev, ipdev, macdev, version, comdev);
}
void frmDeviceNoIP_Start(const QString &mac, const QString &name)
{
    // The wizard disables the main window and enables it when it goes.
    if (opens("frmDeviceNoIP.Start", {mac, name}))
        frmDeviceNoIP::Start(mac, name);
}
void frmAutoConfig_StartAutoConfig(const QString &kparent)
{
    // The window disables the main window and enables it when it goes.
    if (opens("frmAutoConfig.StartAutoConfig", {kparent}))
        frmAutoConfig::StartAutoConfig(kparent);
}
void frmChgIP_Show()
{
    // The dialog disables the main window and enables it when it goes.
    if (opens("frmChgIP.Show"))
        frmChgIP::Show();
}
void frmForShipping_Show()
{
    if (opens("frmForShipping.Show"))
        frmForShipping::Show();
}
void frmAbout_Show()
{
    if (opens("frmAbout.Show"))
        frmAbout::Show();
}
void frmSearch_InitBox(const QString &pattern, int folderNames, int terminalNames, int characteristics,
                       int wholeString, int matchCase, int fromRoot)
{
    if (opens("frmSearch.InitBox", {pattern, num(folderNames), num(terminalNames), num(characteristics),
                                    num(wholeString), num(matchCase), num(fromRoot)}))
        frmSearch::InitBox(pattern, folderNames, terminalNames, characteristics, wholeString, matchCase, fromRoot);
}
void frmImportAutoConf_InitBox(const QString &path, bool fromMenu)
{
    // Modal: returns when the window is closed. New devices go under the
    // folder the opener chose.
    if (opens("frmImportAutoConf.InitBox", {path, num(fromMenu ? -1 : 0)}))
        frmImportAutoConf::ShowImport(path, fromMenu, TargetFolderNode);
}

void frmTunings_ShowTunings()
{
    if (opens("frmTunings.ShowTunings"))
        frmTunings::ShowTunings();
}
