#pragma once
// Binds a run's status box and Stop button to the widgets of the dialog that
// runs it: the text box follows every status-log write (scrolled to its end
// and repainted at once), and the Stop button's click is the cancel request.
#include "RunAllCmd.h"

class QPlainTextEdit;
class QAbstractButton;

namespace RunAllCmd {
// The box shows the run's status text from now on; unbound when the box is destroyed.
void BindStatusBox(StatusLogBox &status, QPlainTextEdit *box);
// A click disables the button (the cancel request); the run's state shows on it.
// The flag must live as long as the button (a dialog owning both).
void BindCancelButton(CancelFlag &flag, QAbstractButton *button);
}
