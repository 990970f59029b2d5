#pragma once
#include <QString>
#include <QVariant>

// The program's settings, one named value at a time, in the machine settings
// file shared by all four programs (vesk::settings, platform layer). No file
// handle is kept between calls.
namespace mRegistry {

constexpr int REG_SZ = 1, REG_DWORD = 4;

// The write-failure box has been shown in this run. Start-up clears it just
// before it reads the settings, so the first failure after the language
// choice is shown once more.
extern bool ErrorShown;

// type REG_SZ: value is taken as text; REG_DWORD: as a 32-bit number (a value
// that is not a number is a run-time error). True when the value was written.
// The first failure of a run shows one warning box, titled with the program's
// name; later failures are silent until ErrorShown is cleared.
bool WriteValue(int type, const QString &name, const QVariant &value);
// The write-failure box for an errno-style code, as WriteValue shows it (once
// a run): for the writes of a vesk::settings::WriteBatch, which reach the
// file when it closes.
void ReportWriteFailure(int error);
// The same box for a save the user asked for (Preferences, Service Mode):
// shown at every failure, whatever was shown before, since the user is
// waiting to learn whether the save was kept.
void ReportSaveFailure(int error);

// True when the value is there; value is then set by the type stored: a text
// (QString), a number (int, the whole 32 bits), or the number 1 for a value of
// any other type. A text of any length is read whole. A text asked for as a
// number gives the number when the whole text is one, a number asked for as
// text gives its decimal text; otherwise false. On false value is left as the
// caller set it; boxes only when showErrors.
bool ReadValue(const QString &name, int type, QVariant &value, bool showErrors = false);
}
