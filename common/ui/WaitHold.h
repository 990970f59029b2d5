#pragma once
class QObject;
class QWidget;

// What a window does while one of its handlers waits for work beside it
// (vesk::runBeside in a scope of that window): it refuses every control
// that would use or replace what the work hands back, shown greyed, until
// the wait ends. What stays: the window's close (its close box, Escape, a
// control that only closes it, marked live), the controls marked live with
// vesk::keepLive (the wait's Cancel, the Stop of a run or serving under
// way), its menus as far as they lead to a live action, every box the wait
// opens, the windows it owns and every other window.
namespace vesk::ui {
// Installs the hold for the application's windows; done once at the start
// of every program that links this layer, so a window need not ask.
void InstallWaitHold();
// Whether window is held now (a wait beside it is under way).
bool windowHeld(const QWidget *window);
}
