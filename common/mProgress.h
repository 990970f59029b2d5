#pragma once
#include <QString>

// The progress box of long inventory operations (loading the database, the
// SQL conversion and opening). The logic calls these; the window behind them
// is installed by the windowed programs (frmProgress::Install()), and without
// one (services, logic tests) the calls do nothing.
namespace mProgress {

// steps > 0: counted mode, the caption is text and the bar runs 0..steps,
// moved by StepProgress. steps <= 0: open-ended mode, the caption is "Vesk",
// the label shows text and the bar fills by itself every ten seconds.
void OpenProgress(const QString &text, int steps);
// A non-empty text replaces the label; the bar goes to position when it is
// not 0, else one step further; a full bar stays full.
void StepProgress(const QString &text, int position);
// Shows the bar full, then closes the box.
void CloseProgress();

class Box {
public:
    virtual ~Box() = default;
    virtual void open(const QString &text, int steps) = 0;
    virtual void step(const QString &text, int position) = 0;
    virtual void close() = 0;
};
// Installs the box (not owned); nullptr removes it.
void SetBox(Box *box);
}
