#pragma once
// The job runner: runs a run's command list step by step over XML or RSH.
//
// Every dialog that talks to devices fills a run's job list with CommandJob
// steps, binds the run's status box and Stop button to its own controls, and
// hands the run to RunAllCmd::RunCommandList.
#include "RunState.h"

#include <QDateTime>
#include <QString>

namespace RunAllCmd {

// Fills CommandLabels from the language file.
void InitCommandLabels();

// Runs run.JobList from step 1 to the end mark. callerSocket: a connected
// socket of the caller (the runner neither connects, closes, cancels nor
// waits for reboots on it), or -1. tftpReady: the console's TFTP server is bound.
void RunCommandList(Run &run, int callerSocket = -1, bool tftpReady = false);

// Cancel check: false while the Stop button is enabled; otherwise asks, and
// on Yes writes the abort line and returns true.
bool CheckCancel(Run &run);

// Waits for a rebooting device; true when it answers again.
bool WaitForReboot(Run &run, bool remoteTftp);

// Set-up text operations on run.SetupBuffer.
QString ReadSetupFile(Run &run, const QString &fileName);
// The longest set-up a run takes, in bytes; a reader takes one more to
// tell a longer file.
constexpr qsizetype MaxSetupBytes = 99999;
// A set-up's bytes as already read (at most MaxSetupBytes + 1 of them)
// checked and taken into run.SetupBuffer as ReadSetupFile takes a file's:
// empty on success, else the reason.
QString TakeSetupBytes(Run &run, const QByteArray &data);
void SetSetupKey(Run &run, const QString &key, const QString &value);
void SetSetupName(Run &run, const QString &name);
QString GetSetupValueAt(const Run &run, qsizetype position); // 1-based, 0 = absent
bool HasPlaceholderAt(const Run &run, qsizetype position);
void DeleteSetupLine(Run &run, qsizetype position);
// Position (1-based) of the line that sets key (switched on or off by "#"), 0 when none.
qsizetype FindSetupKey(const QString &text, const QString &key);

QString GetSetupComment(const QString &text);
QString GetSetupName(const QString &text);
void UncommentOutputKey(Run &run, const QString &key);

QString BuildAutoConfSetup(int enabled, const QString &timeout, int dhcp, const QString &server, const QString &port);

// Output files of the version, set-up and statistics steps.
bool OpenOutputFile(Run &run, const QString &file);
// True once the output is in the file; false (why: the reason, the old file
// kept) when a write, the sync or the rename failed.
bool WriteOutputFile(Run &run, const QString &file, QString *why = nullptr);
void CloseOutputFile(Run &run);

// ArchiveSetupFolder/02-5E-71-10-00-2A.txt; empty when mac is not a MAC text.
QString ArchiveFileName(const QString &mac);
bool GetFileDate(const QString &file, QDateTime &date);

} // namespace RunAllCmd
