#pragma once
// Command steps and the run state of one command list: what the runner, the
// device clients and the dialogs share. All state of a run lives in one
// RunAllCmd::Run object, so that a single-device query or a hover bubble
// never overwrites the buffers of a command that is running, and runs on
// several threads share nothing they change.
#include "SharedFile.h"
#include "mCmdRSH.h"
#include "Pump.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QFile;

// One command step. Which fields a step uses depends on its command code.
struct CommandJob {
    QString Target;          // IP address or host name of the device
    QString DisplayName;     // the device's name in the inventory
    QString MacAddress;      // 17-character colon form
    qint16 CommandCode = 0;  // RunAllCmd::CommandCode; 255 ends the list
    qint16 TargetNumber = 0; // first step of a device: its ordinal in the run; else 0
    QString FileName;        // codes 1, 2, 6: output file; 3: set-up file or "OrvaEmptySetUp"; 4: TFTP name / firmware file
    QString FirmwarePath;    // code 4: local firmware file ("%QJ%" allowed); code 10: PCDATA element of the object
    qint16 FullSetup = 0;    // code 2: 1 = full set-up
    qint16 ResourceIndex = 0; // code 0: resource slot; code 9: display time; code 10: not 0 = clear all
    QString TftpServer;      // code 4: remote TFTP server; code 9: message text; code 10: "list", "add", "remove"
    QString RemoteRouter;    // code 4: router for RSH download; code 10: the object
    QString Password;        // the device's administration password
    qint16 NativeTftp = 0;   // code 4: 1 = the console serves the firmware; code 10: not 0 = clear the logo
    qint16 NoWaitAfterReset = 0; // code 0: not 0 = no wait after the reboot
    qint16 ArchiveStep = 0;  // code 2: -1 = fetched for the console's own use
    QString NewIPAddress;    // code 3: address written into the set-up; code 0: address changes, no wait
    QString NewName;         // code 3: device name; code 10: certificate password
    QString NewNetmask;      // code 3: netmask; code 10: friendly name
    QString NewRouter;       // code 3: default router
    qint16 ResetAutoConf = 0; // code 3: 1 = also term_autoconf_force=no
    qint16 NoRebootWait = 0; // code 0: not 0 = the user chose not to wait
};

namespace RunAllCmd {

enum CommandCode : qint16 {
    CMD_REBOOT = 0,
    CMD_VERSION = 1,
    CMD_SETUP_GET = 2,
    CMD_SETUP_SEND = 3,
    CMD_DOWNLOAD = 4,
    CMD_FACTORY = 5,
    CMD_STATISTICS = 6,
    CMD_MESSAGE = 9,
    CMD_OBJECT = 10,
    CMD_SHUTDOWN = 11,
    CMD_END = 255,
};

constexpr int MaxJobs = 1024;      // slots 1..1024
constexpr int MaxSteps = MaxJobs - 1; // the last slot is kept for the end mark
constexpr int CommandCount = 12;
constexpr int ResourceCount = 22;

// Command code -> protocol command name ("ov_reboot", ...); slots 7, 8 empty.
// Filled when the program starts, so that runs only read it.
extern std::array<QString, CommandCount> CommandNames;
// Command code -> translated label written before the step; slots 1, 5, 7, 8 empty.
extern std::array<QString, CommandCount> CommandLabels;
// Display names and keywords of the resources a reboot step may reset (slot 0 = "device").
extern std::array<QString, ResourceCount> ResourceNames;
extern std::array<QString, ResourceCount> ResourceKeywords;

void InitCommandNames();

// The text box of the dialog that runs the list. The logic keeps the text;
// a window mirrors it through OnChange (scroll to the end and repaint).
class StatusLogBox {
public:
    enum class Change { Replaced, Appended };
    const QString &Text() const { return m_text; }
    void SetText(const QString &text);
    void Append(const QString &piece);
    // Called after every change; for Appended, piece is the appended text,
    // for Replaced it is the whole new text.
    std::function<void(Change, const QString &piece)> OnChange;

private:
    QString m_text;
};

// The Stop button of the running dialog: disabling it is the cancel request.
class CancelFlag {
public:
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    // The user said Yes to the stop: the run ends, and is not asked again.
    // Enabling the button again clears it.
    bool Confirmed() const { return m_confirmed; }
    void SetConfirmed() { m_confirmed = true; }
    // A window mirrors the state on its button.
    std::function<void(bool)> OnEnabledChanged;

private:
    bool m_enabled = true;
    bool m_confirmed = false;
};

// Results of the last XML answer or device request of a run.
struct XmlState {
    QString ErrorText;
    QString Result;
    QString Output;
    QString SenderMac;
    QString SenderVersion;
    QString SenderComment;
    QString SenderFQDN;
    QString SenderName;
    int SenderDHCP = 0;      // -1 when the device said "yes"
    QString RequestCommand;
    int RequestNumber = 0;
    int FactorySettings = 0; // 1 "True", 2 other, 0 absent
    bool UsesCallerSocket = false;
};

// How the XML client speaks for a run. The console's rules by default; the
// legacy auto-configuration service keeps fixed answer waits, sends the
// password as stored and each message in one piece.
struct WireProfile {
    // Answer waits in one-second rounds; 0 takes them from the XMLTimer
    // setting (a firmware piece twice that, 15 more after the last piece).
    int AnswerRounds = 0;
    int PieceRounds = 0;     // after a full firmware piece
    int LastPieceRounds = 0; // after the last, shorter one
    bool MapEuroSign = true; // a password's character 128 goes out as 164
    bool ProgressSends = true; // 4096-character sends, a " ." after each
    bool HexSendError = true;  // the socket error of a failed send in hexadecimal
    static WireProfile LegacyService() { return {10, 10, 30, false, false, false}; }
};

// What became of one step that ran: its slot, command code, whether it
// succeeded and, for a failure, why (a protocol text, the device's answer or
// the rejected file's message).
struct StepOutcome {
    int Job = 0;
    int Code = 0;
    bool Ok = false;
    QString Reason;
};

// What the runner needs of the other modules. Each run holds its own copy
// (Run::hooks), taken from defaultHooks() when the run is made. The defaults
// call the real modules (mPing, mInterface, the RSH client, the inventory of
// Inventory::instance()); tests replace single entries. AddDisplayFile has no
// default: the result viewer sets it. An empty entry does nothing (an empty
// ping counts as no answer, an empty RunRshCommand fails the step).
class Run;
struct Hooks {
    // 0 when the device answered; display text out; cancel ends a name's look-up.
    std::function<int(const QString &target, QString &displayText, bool purgeArp, int timeoutMs,
                      const vesk::CancelFn &cancel)>
        PingWithRetry;
    // true when the device answered one echo; cancel ends a name's look-up
    // (no echo is sent then).
    std::function<bool(const QString &target, bool purgeArp, int timeoutMs, const vesk::CancelFn &cancel)> PingDevice;
    // runs run.CurrentJob over RSH (flags: stop after 500 characters, ping first, silent).
    std::function<bool(Run &run, bool stop500, bool pingFirst, bool silent)> RunRshCommand;
    // true and the MAC text when the neighbour table knows the address.
    std::function<bool(const QString &address, QString &mac)> GetMacByArp;
    // inventory: the tree key of the device with this MAC, or empty.
    std::function<QString(const QString &mac)> FindDeviceByMAC;
    std::function<void(const QString &key, const QString &version)> SetDeviceVersion;
    std::function<void(const QString &key, const QString &comment)> SetDeviceComment;
    std::function<void(const QString &key, const QString &paddedIp)> ModifyDeviceIP;
    // result viewer entry (address, name, is-file, text or path).
    std::function<void(const QString &address, const QString &name, bool isFile, const QString &textOrPath)> AddDisplayFile;
    // The program's listener for the devices' back-connections; none: no
    // device can connect back, an RSH step gets no answer.
    const mCmdRSH::RshListener *Listener = nullptr;
    // The clock of the command documents' dates; none: the local clock.
    std::function<QDateTime()> Now;
};
// The hooks every new run starts with. A program sets them at start-up and
// tests before they make their runs; a run never changes them.
Hooks &defaultHooks();
void resetDefaultHooks();


// The files a run's steps read (a set-up, a firmware, a logo), each opened
// once through the shared files' entry and read from that open: a file the
// caller opened to check it is handed over here and never opened again by
// path. naming says whose rights read the others.
class RunFiles {
public:
    vesk::sharedfile::Naming naming = vesk::sharedfile::Naming::Own;
    // The open of path from its first byte: the one handed over or made
    // before, else a new one (which may have failed: see its error()).
    std::shared_ptr<vesk::sharedfile::NamedFile> open(const QString &path)
    {
        auto &f = m_files[path];
        if (f && f->isOpen() && f->rewind())
            return f;
        f = std::make_shared<vesk::sharedfile::NamedFile>();
        f->open(path, naming);
        return f;
    }
    void add(const QString &path, std::shared_ptr<vesk::sharedfile::NamedFile> file) { m_files[path] = std::move(file); }
    // The open handed over for path, or null.
    std::shared_ptr<vesk::sharedfile::NamedFile> find(const QString &path) const
    {
        const auto it = m_files.find(path);
        return it == m_files.end() ? nullptr : it->second;
    }
    void clear() { m_files.clear(); }

private:
    std::map<QString, std::shared_ptr<vesk::sharedfile::NamedFile>> m_files;
};

// Everything one run of a command list owns.
class Run {
public:
    Run();
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Slots 1..MaxJobs (index 0 unused). Slot 1 holds the end mark at first.
    std::vector<CommandJob> JobList;
    int JobCount = 0;   // writers' position (last filled slot)
    int CurrentJob = 1; // step being run

    // Empties the list (slot 1 = end mark) and JobCount.
    void ClearJobs();
    // Fills the next slot and puts the end mark after it; false (nothing
    // changed) when the list already holds MaxSteps steps.
    bool AddJob(const CommandJob &job);
    // Slot n, or nullptr outside 1..MaxJobs.
    CommandJob *Job(int n);
    CommandJob *Current() { return Job(CurrentJob); }

    QString SetupBuffer;    // set-up text of the current send-set-up step
    QString CommandOutput;  // answer of the current step
    QString DeviceVersion;  // version of the device, from a version step
    QString EmptySetupText; // console-generated set-up, sent for "OrvaEmptySetUp"
    int LastProtocol = 0;   // 0 none, 1 XML, 2 RSH

    StatusLogBox StatusBox;
    CancelFlag CancelButton;

    XmlState Xml;

    // RSH client's per-step state: the set-up listing arrived completely,
    // and the first line of the device's answer.
    bool RshSetupComplete = false;
    QString RshFirstLine;

    // Runner's own state.
    qsizetype CaptureStart = 1;  // status-text position of the next version capture (1-based)
    // Open output file, null when none: written beside the file it replaces,
    // which it takes over only once written whole (a failed write or a close
    // without it leaves the old file as it was).
    std::unique_ptr<vesk::sharedfile::Replacement> OutputFile;

    // What the run calls (a copy of defaultHooks() at construction; a
    // dialog may replace entries for its own run).
    Hooks hooks;
    // The console's TFTP server as the run's dialog opened it for a firmware step.
    mCmdRSH::TftpServer Tftp;
    // The files the steps read.
    RunFiles Files;

    WireProfile Wire;
    // One entry per step that ran (skipped steps have none), in order.
    std::vector<StepOutcome> Outcomes;

    // The scope of the window whose handler runs the list (WindowRun).
    vesk::WaitScope *Scope = nullptr;
};

// A window's handler runs the list: the window's close meanwhile is held and
// asks, as the Stop button does, whether to stop (CheckCancel). Yes ends the
// run and the window goes once the handler has returned; No lets the run go
// on and the window stay. The program's quit ends the run without a question.
class WindowRun {
public:
    WindowRun(Run &run, QObject *window);
    ~WindowRun();
    WindowRun(const WindowRun &) = delete;
    WindowRun &operator=(const WindowRun &) = delete;
    // A close came and the stop was confirmed, or the run ended without
    // asking (the close came after its last question): the window closes
    // once the handler has returned.
    bool closing() const;

private:
    Run &m_run;
    vesk::WaitScope m_scope;
    QPointer<QObject> m_window;
    bool m_closeAsked = false;
};

// What the RSH client and the TFTP server work with for the run: its status
// box, its reboot wait, its ping, its listener and its TFTP server.
mCmdRSH::Context RshContext(Run &run);
// The run's cancel (Stop or Abort pressed), for the waits of its steps.
vesk::CancelFn CancelOf(const Run &run);

// Tests shorten the fixed pauses of the reboot wait and of the XML client
// (percent of the real duration, 0..100); a setting of the process, read by
// every run.
void setTimeScale(int percent);
int scaledMs(int ms);
// Pauses ms (scaled), pumping the window system every round.
void Pause(int ms);

} // namespace RunAllCmd
