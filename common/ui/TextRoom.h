#pragma once
class QWidget;

// Room for translated texts in windows whose controls have places of their
// own (no layout): a label, check box or option button whose text is wider
// than its place grows to fit, what stands to its right moves over, what
// spans across it grows with it, and so does the window. A window whose
// title would be cut by the frame's buttons is widened too.
namespace vesk::ui {

// The width a window needs for its title beside the frame's icon and buttons.
int TitleWidth(const QWidget *window);

void MakeRoomForTexts(QWidget *window);

// Installs, once, an application filter that makes room in every window
// just before it is shown.
void InstallTextRoom();
}
