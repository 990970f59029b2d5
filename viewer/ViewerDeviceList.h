#pragma once
#include <QList>
#include <QString>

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

// Fills the list from the inventory; path is the text database (DBFile).
// Reports its own errors in boxes.
void LoadDeviceList(const QString &path);

// The device rows of the open SQL database, up to the limit; a longer table
// is cut there with a warning.
int ReadDeviceTable();

// The restriction to the inventory's devices: with OvViewerUseDB at 0 every
// host; otherwise a host (plain or padded address, or a name stored as the
// device's address) that is the address of a loaded device. The list is
// loaded first when empty.
bool IsHostAllowed(const QString &host);

// A status line in the connection window, or an error box of owner in automatic mode.
void ShowStatusOrError(QWidget *owner, const QString &text);
}
