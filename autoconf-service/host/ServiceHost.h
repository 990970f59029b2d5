#pragma once
// What a service program needs around its work on Linux: the readiness and
// stopping notes to systemd, SIGTERM, SIGINT and SIGHUP as one stop
// descriptor, the event log behind a sink that tests replace, and the text
// values of the shared settings file.
#include <QString>

#include <functional>

namespace ServiceHost {

// Writes a state line ("READY=1", "STOPPING=1") to $NOTIFY_SOCKET when the
// service manager gave one; nothing otherwise.
void Notify(const char *state);

// SIGTERM, SIGINT and SIGHUP make this descriptor readable, and it stays so
// (StopRequested relies on it): a loop that watches it takes it out of its
// set once seen, or watches it edge-triggered, else every later wait of the
// loop returns at once. Install once, before any other thread starts.
int InstallStopSignals();
// Makes the stop descriptor readable from inside the program (tests).
void RequestStop();
bool StopRequested();

enum class EventType { Error, Warning, Information };
// The event log: syslog(3) under the service's name by default.
using EventSink = std::function<void(EventType type, unsigned id, const QString &text)>;
void SetEventSink(EventSink sink);
void LogEvent(EventType type, unsigned id, const QString &text);
// syslog's identity (kept for the life of the process).
void OpenEventLog(const QString &name);
// The programs' event log: syslog under that name and, for a foreground
// run, the same line on stderr.
void UseSystemLog(const QString &name);

// Raises the open-file limit to the hard limit: every waiting device holds
// a descriptor.
void RaiseFileLimit();

// One copy of the service at a time per data folder, whichever build: an
// exclusive lock, without waiting, on InstanceLockPath() and on
// InstanceIdLockPath() (a link, "..", a bind of the folder or of a parent:
// one folder, one service), taken before
// anything else is opened and held until the stop's end. Each lock holds
// its holder's word: the folder it serves (its path, device and inode). A
// lock by device and inode held for a folder that is gone from where its
// copy serves it (removed, its inode number taken by ours) is passed over
// for the next one by the same numbers. The lock
// lives where only the service's own account (and root) can change
// anything, 0600: no other account can open, hold or replace it. False with
// the reason in why when the folder is one another account could change,
// the lock cannot be made or opened, or another copy holds it ("Another copy
// of the service is running for <folder> (device, inode): <lock> is
// locked").
bool TakeInstanceLock(QString &why);
// Unlocks and closes it at the end of a stop: a process that lingers with
// threads in reads of a hung mount no longer keeps a new start out.
void ReleaseInstanceLock();
// The lock's file: in the service manager's runtime folder of the unit
// ($RUNTIME_DIRECTORY), else /run/vesk for root or $XDG_RUNTIME_DIR/vesk
// for another account; "Vesk_AutoConf_Service.lock" for the data folder
// /var/lib/vesk, one named by a hash of any other (VESK_DATA_DIR). Either is
// judged by the folder's one path, resolved on its descriptor: the same
// folder named through a link is the same lock. Empty when no such folder
// is known.
QString InstanceLockPath();
// The second lock, by the data folder's device and inode: in the same
// folder, "Vesk_AutoConf_Service-dev<device, hex>-ino<inode>.lock" (the
// first of them; the next ones end "-1.lock" and on). Empty when the data
// folder cannot be opened.
QString InstanceIdLockPath();

// A text value of the settings file; a value of another type counts as
// missing, as a registry value of another type did.
bool ReadText(const QString &name, QString &out);
// A number value (a dword, or a text holding a number); def when missing.
int ReadNumber(const QString &name, int def);
// Empty when the settings file can be read (or is not there: its values are
// then missing, and the messages say so); else "Can't read the settings: "
// and why, for a start that would otherwise blame a missing value.
QString SettingsRefusal();

} // namespace ServiceHost
