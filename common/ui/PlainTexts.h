#pragma once

// Text that comes from content (names and comments of the inventory, the
// transaction and environment files, settings, devices' answers, file names)
// is shown as it is written. A QLabel left on Qt::AutoText takes any text
// that looks like HTML as HTML, and for <img src=PATH> Qt opens and reads
// PATH itself, on the window thread, when it lays the label out: a FIFO
// holds the window, /dev/zero eats memory, and no file door sees the open.
//
// So no window decides it: every label of the program is put on
// Qt::PlainText before it first lays its text out, tooltips included (Qt
// shows them in a label of its own, reused from one tip to the next). A
// label the program sets to Qt::RichText itself keeps it; the program writes
// no such label today, and one that ever needs markup of its own says so
// where it is set and takes no text from content.
namespace vesk::ui {

// Installs, once, the application filter that does this. Both windowed
// programs call it before their first window.
void InstallPlainTexts();
}
