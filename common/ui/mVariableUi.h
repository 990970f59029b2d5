#pragma once
#include "mVariable.h"

#include <QString>

class QWidget;

// The window services of mVariable: they need widgets, so they live in the
// window layer; the state they read (ScreenBitsPerPixel, MainFollowsDialog,
// SavedWindowState) is in mVariable.h.
namespace mVariable {

// The folder picker, limited to folders; "" when cancelled.
QString BrowseForFolder(QWidget *owner, const QString &title);

// Only on an 8-bit display (ScreenBitsPerPixel 8): flat, plain looks for the
// window's controls named "cmd..." (buttons), "frm..." (frames) and
// "mnu..." (menus). Nothing on other displays.
void RestyleControls(QWidget *window);

// Opens a document or a web address with the desktop's handler; a file with
// parameters is started as a program with those arguments in folder. The
// verb and show mode are accepted for callers' sake. False when nothing
// could open it (no handler, no program).
bool ShellExecuteFile(const QString &verb, const QString &file, const QString &parameters, const QString &folder,
                      int showMode);

// The tool window's top coordinate, as its resize handler passes it: only
// while MainFollowsDialog is set, a negative top (the tool window has been
// minimised) minimises the main window (the top-level widget "frmMain") and a
// positive one gives it back SavedWindowState; 0 changes nothing.
void RestoreMainWindow(int top);

// The top to pass for a window: negative while it is minimised (Linux window
// systems do not move a minimised window off the screen), else at least 1.
int WindowTop(const QWidget *window);

// Makes the main window follow the tool window: every change of the tool
// window's minimised state calls RestoreMainWindow with its WindowTop.
void FollowToolWindow(QWidget *toolWindow);

} // namespace mVariable
