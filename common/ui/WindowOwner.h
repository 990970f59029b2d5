#pragma once
class QWidget;

// Windows behave as on a Linux desktop: a dialog or tool window belongs to
// the window it was opened from, stays above it and opens centred over it.
namespace vesk::ui {
// Installs, once, an application filter that gives every top-level window
// shown without a parent widget the window it belongs to as its transient
// parent, and centres it over that window unless it was placed already.
void InstallWindowOwnership();

// The window a new top-level window belongs to: the active window, else the
// main window (objectName "frmMain") when shown; none otherwise.
QWidget *OwnerFor(const QWidget *w);

// Centres w over owner (none: the window it belongs to), or over the screen
// when it has none shown; kept on that screen.
void CentreOverOwner(QWidget *w, QWidget *owner = nullptr);
}
