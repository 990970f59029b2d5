#pragma once
#include <QString>
#include <array>

// Set by the main window's handlers after they open a tool window and cleared
// by frmMain::DisableMain; while set, minimising or restoring that tool window
// carries the main window along (mVariable::RestoreMainWindow).
extern bool MainFollowsDialog;

// Shared state of the console's windows and the small services that need no
// widget. The window services (folder browser, restyling, opening documents,
// the main window following a tool window) are in mVariableUi.h.
namespace mVariable {

using ::MainFollowsDialog;

// Colour depth of the display, read once at start; 8 selects the restyling
// of mVariable::RestyleControls.
extern int ScreenBitsPerPixel;

// The main window's last window state other than minimised (a
// Qt::WindowStates value), kept by the main window's resize handler.
extern int SavedWindowState;

// Colour values red + 256 * green + 65536 * blue, filled by InitPalette.
extern std::array<quint32, 128> Palette;
extern std::array<quint32, 16> TextColors;

// The temporary folder, ending in "/".
QString GetTempPath();

// Full path of a new, empty file with a unique name in the temporary folder,
// its name beginning with the program's name; "" when it cannot be created.
// The file stays until something deletes it.
QString GetTempFileName();

// The value of key in a set-up text (the job runner's SetupBuffer): the first
// occurrence of the key anywhere in the text counts; "" when there is none,
// when a "#" stands just before it (commented out), or when no CR ends the
// value. One separator character after the key is skipped.
QString GetSetupValue(const QString &setupText, const QString &key);

// Every %NAME% whose variable is set is replaced by its value; others stay
// as written.
QString ExpandEnvironment(const QString &text);

// Fills Palette (the 64 colours of the EGA rule and the fixed entries 80 to
// 108) and TextColors (the 16 text colours taken from it).
void InitPalette();

inline constexpr quint32 Rgb(int r, int g, int b) { return quint32(r) + 256u * quint32(g) + 65536u * quint32(b); }

} // namespace mVariable
