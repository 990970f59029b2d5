#pragma once
#include <QString>

class Inventory;

// The version 1 database import and the copy of a version 2 text database
// into the SQL tables.
namespace mDataBase {

inline const QString V1Header = QStringLiteral("ORVA DATABASE V1.");

// Adds the devices (and, in a V1.1 file, their folders) of a version 1
// database below nodeKey (the root when empty, a device's folder for a
// device) through the inventory's editing operations. False when nothing
// could be read or the import stopped early; each problem is reported.
bool ImportV1Database(Inventory &inventory, const QString &path, const QString &nodeKey);

// Inserts the nodes of a version 2 text database into the SQL tables, then
// loads the tree from them. The whole file is read and checked before the
// first row is sent.
bool ConvertV2ToSQL(Inventory &inventory, const QString &path, const QString &nodeKey = QString());

// Number of lines of the file; 0 when it cannot be read.
int CountLines(const QString &path);

// Progress positions of a conversion of n lines: (n + step - 1) / step
// rounded half to even, with step 1 up to 100 lines, else 10.
int ConvertStep(int lines);
int ConvertPositions(int lines);
}
