#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class frmMain;

// The ways into the windows that the main window's commands open. Each
// function opens its window by the window's own opening method. Each call is
// recorded, so that the commands can be checked without the windows (quiet).
namespace EntryPoints {

struct Call {
    QString name;     // "frmCommand.PrepareCommand", ...
    QStringList args; // the arguments as texts
};

// Every entry point called since the last clear, in order.
QList<Call> &calls();
// The last call (an empty one when there is none).
Call last();
void clear();
// Tests: record only, open and show nothing; a main window that the opener
// disabled is enabled again at once.
extern bool quiet;

// What the windows need in place before the console's main window loads:
// the runner's outputs go to the output viewer's list, and, for the main
// window given (frmMain::instance() when null), the starting help and the
// DHCP listener's arrival handler. Call once at start-up, before the load;
// a second call changes nothing.
void InstallWindows(frmMain *main = nullptr);

} // namespace EntryPoints

// Command dialog, opened in mode 0 to 11.
void frmCommand_PrepareCommand(int mode);
// Device information window of the first target.
void frmStatus_InitBox();
// Object store of the targets; adding to one device only when isRidad.
void frmStore_InitBox(bool isRidad);
// Wake-on-LAN dialog for the targets.
void frmWOL_PrepareCommand();
// Ping dialog over PingList; fromWho 1 = the main window.
void frmPing_GoPing(int fromWho);
// Remote access dialog for one device.
void frmTelnet_TelnetBox(const QString &ip, const QString &mac);
// Discovery window (modeless) and refresh window (modeless).
void frmDiscover_Show();
void frmRefresh_Show();
// Add/modify dialog: add mode when only kparent is given.
void frmAddDevice_EditDevice(const QString &kparent, const QString &ndev, const QString &ipdev,
                             const QString &macdev, const QString &version, const QString &comdev);
// Set-up wizard of a device without an IP address.
void frmDeviceNoIP_Start(const QString &mac, const QString &name);
// Auto-configuration window; new devices go under kparent.
void frmAutoConfig_StartAutoConfig(const QString &kparent);
// Set IP window.
void frmChgIP_Show();
// Preparation for shipping.
void frmForShipping_Show();
// Preferences dialog.
void frmTunings_ShowTunings();
// About box.
void frmAbout_Show();
// Find dialog with the last pattern and the six options (folder names,
// terminal names, terminal characteristics, whole string, match case, from root).
void frmSearch_InitBox(const QString &pattern, int folderNames, int terminalNames, int characteristics,
                       int wholeString, int matchCase, int fromRoot);
// Import window of the transaction file, shown modally.
void frmImportAutoConf_InitBox(const QString &path, bool fromMenu);
