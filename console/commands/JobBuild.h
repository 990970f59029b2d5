#pragma once
// The command dialog's job building: turns the dialog's inputs for one
// command mode and the selected devices into the runner's command steps.
// No widgets: the dialog hands its controls' values in and runs the result.
#include "RunAllCmd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace JobBuild {

// One selected device, as the main window's target list holds it.
struct Target {
    QString IP;   // plain dotted form, or a host name
    QString Name;
    QString MAC;
};

// The dialog's values that the steps are made of.
struct Inputs {
    int Mode = 0;
    int ResourceIndex = 0; // list index of cbxRes
    bool Check1 = false;   // chkCheck1
    bool Check2 = false;   // chkCheck2
    QString Text1, Text2, Text3, Text4, Text5;
    QString Password;      // txtPassword
    QString Message;       // txtMsg
    QString Timer;         // txtTimer
};

enum class Error {
    None,
    FileNameRequired, // modes 1, 2, 6: output to a file without a name
    NoFile,           // modes 3, 4: no file named (no message: Run is disabled then)
    FileMissing,      // mode 4, native TFTP: the firmware file cannot be opened
    FileEmpty,
    FileTooShort,     // fewer than 512 bytes
    TimerRange,       // mode 9: the display time does not fit 16 bits
    TooManySteps,     // more steps than one run holds
    NoTempFile,       // a set-up kept for the run could not be given a file
    Refused,          // mode 4, native TFTP: the firmware's look was not started
                      // (too many reads hang); the message is vesk::refusedText()
};

struct Result {
    Error error = Error::None;
    std::vector<CommandJob> Steps;
    bool TftpNeeded = false;   // a step may need the console's TFTP server
    QStringList StatusLines;   // mode 7: one line per device, in order
    QStringList TempFiles;     // set-ups kept only for this run; deleted after it
    QString Text1After;        // the file box as the output names left it
    QString EmptySetupText;    // mode 8: the generated set-up
    // Mode 7: the groups' set-ups and firmware, each opened once as the
    // environment file allows, for the run to read (its naming for the rest).
    RunAllCmd::RunFiles Files;
};

// The name under which the console's TFTP server serves firmware.
QString NativeTftpFileName();

// Modes 0, 3, 4 and 7 on more than one device ask before they run.
bool NeedsConfirmation(int mode, int targetCount);

// Output file of target number (from 1) of count: with several targets the
// name gets "xxxx" before its extension (or at its end) when it has none, and
// the first "xxxx" becomes the number in four digits. name is rewritten.
QString MakeTargetFileName(QString &name, int count, int number);

// The firmware file test of a native-TFTP download.
Error CheckFirmwareFile(const QString &path);

// Mode 9's display time: the text's leading number, halves to the even one;
// false when it does not fit 16 bits.
bool MessageTimer(const QString &text, int &value);

// Builds the steps of every target. Reads the settings (DBAutoUpdate,
// UseArchiveSetup, ArchiveSetupFolder) and, in mode 7, the group table that
// mAutoConf::ReadAutoConfFile filled; there each group's Setup and Firmware
// is opened before any step, as the environment file allows (read as the
// group could where another account could change it), and a device whose
// file is refused gets no step, the reason in its status line. On an error
// no step is kept, and any temporary file made so far is already removed.
Result Build(const Inputs &in, const QList<Target> &targets);

// The shipping window's steps for one device: the firmware from the
// console's TFTP server when a file is named, the factory settings, a reboot;
// none of them waits for the device to come back.
std::vector<CommandJob> ShippingSteps(const Target &target, const QString &firmware, const QString &tftpServer);

// The message text of an error ("" for None and NoFile).
QString ErrorMessage(Error e);

// Removes the run's temporary set-up files.
void RemoveTempFiles(const QStringList &files);
} // namespace JobBuild
