#pragma once
#include <QList>
#include <QString>

#include <optional>

class QWidget;

// The viewer's read-only copy of the console's inventory (the text database
// or the SQL tables, as the setting DBType says): name, address and MAC of at
// most 20,000 devices. Loaded on demand; a load that found devices stays for
// the rest of the run. Nothing is ever written back.
namespace ovviewer {

struct ViewerDeviceEntry {
    QString Name;
    QString Address; // the padded form (192.168.001.010); any other text as stored
    QString MAC;
};

constexpr int MaxViewerDevices = 20000;

extern QList<ViewerDeviceEntry> ViewerDeviceList;
inline int ViewerDeviceCount() { return int(ViewerDeviceList.size()); }

// What a read of the text database found: the devices the console holds
// with a MAC and an address, in the file's order, read once by the console's
// own reader (a file it refuses is refused, and a read it stops at ends the
// list there); no bound on the file's size but the console's. For any
// thread: it blocks as long as the file's volume does.
struct TextDatabaseRead {
    enum class Outcome { Ok, OpenError, BadHeader, ReadError };
    Outcome outcome = Outcome::OpenError;
    QList<ViewerDeviceEntry> devices;
    QString why; // OpenError: why the file was not taken (a lease, a FIFO, no file, empty)
};
TextDatabaseRead ReadTextDatabase(const QString &path);

// The longest wait for the database, text or SQL, read beside the window.
inline qint64 DatabaseReadMs = 30000;

// What names the database in the window: the text database's path, or the
// SQL database and its server.
QString DatabaseName();

// Fills the list from the inventory; path is the text database (DBFile).
// Reports its own errors in boxes owned by owner. On the application thread
// the database, text or SQL, is read beside the window, inside the caller's
// wait scope, for at most DatabaseReadMs: false when that wait ended first
// (the window's close: nothing said; past the bound or not started: a box
// names the database).
bool LoadDeviceList(QWidget *owner, const QString &path);

// The restriction to the inventory's devices: with OvViewerUseDB at 0 every
// host; otherwise a host (plain or padded address, or a name stored as the
// device's address) that is the address of a loaded device. The list is
// loaded first when empty (see LoadDeviceList): no value when that load's
// wait ended first.
std::optional<bool> IsHostAllowed(QWidget *owner, const QString &host);
// Whether IsHostAllowed must load the list first.
bool HostCheckLoads();

// A status line in the connection window, or an error box of owner in automatic mode.
void ShowStatusOrError(QWidget *owner, const QString &text);
}
