#pragma once
class QWidget;

// What a dialog of the main window asks of it, found by its objectName
// "frmMain" among the top-level windows, so that the dialogs need not
// include the console's window.
namespace mMainLink {
// Calls the main window's slot `method` ("DisableMain", "EnableMain") when it
// has one, else enables or disables the window itself. Nothing without a
// main window.
void CallMain(const char *method, bool enable);

// Gives the dialog the main window's icon.
void TakeMainIcon(QWidget *dialog);
}
