#pragma once
// What the console's benchmark and its picture program share: a scratch
// folder for every file the console writes, the settings that point it at a
// prepared database, and a start and end of the main window as the program
// does them.
#include <QString>
#include <functional>

class Inventory;
class QTemporaryDir;
class frmMain;

namespace vesk::bench {

// Settings, data, key and language files of this process and the programs
// it starts: the scratch folder, and the language files beside the build.
void UseScratchFolder(const QTemporaryDir &dir);

// The console opens this database in English and asks nothing about its
// address.
void UseDatabase(const QString &path);

// Both of the above: the scratch folder, and in it the inventory that fill
// makes, saved where the console opens it; its path. Ends the process when
// the file cannot be written.
QString UseSite(const QTemporaryDir &dir, const std::function<void(Inventory &)> &fill);

// The main window loaded and shown; ends the process when the start-up
// refuses to go on.
frmMain *StartConsole();

// Closes the window and frees what the start-up took (database lock, RSH
// listener).
void EndConsole(frmMain *m);

// The CPU time this process has used so far, all its threads, in ms.
double ProcessCpuMs();
}
