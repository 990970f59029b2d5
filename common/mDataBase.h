/*
 * Gives callers plain functions that pass straight on to the inventory and hold no state of their
 * own. Most reach the one shared instance, so a change made through any of them is seen by all the
 * others. Saving and the modified mark are separate calls.
 */
#pragma once
#include "Inventory.h"

// The database module's operations on the console's inventory
// (Inventory::instance()); callers outside the main window use these.
namespace mDataBase {
inline QString FindDeviceByMAC(const QString &mac) { return Inventory::instance().FindDeviceByMAC(mac); }
inline QString FindFolderByName(const QString &name) { return Inventory::instance().FindFolderByName(name); }
// Nothing is returned, so a caller that must know whether the key exists has to look first.
inline void SetDeviceVersion(const QString &key, const QString &version)
{ Inventory::instance().ModifyDeviceVersion(key, version); }
inline void SetDeviceComment(const QString &key, const QString &comment)
{ Inventory::instance().ModifyDeviceComment(key, comment); }
inline void SetModified(bool flag) { Inventory::instance().SetModified(flag); }
inline void SaveDatabase(const QString &path) { Inventory::instance().SaveDatabase(path); }
inline void LoadDatabase(const QString &path, bool firstRun = false)
{ Inventory::instance().LoadDatabase(path, firstRun); }
// Goes to a static member, so a file can be probed without naming the shared inventory.
inline int ProbeDatabaseFile(const QString &path, QString *why = nullptr) { return Inventory::ProbeDatabaseFile(path, why); }
inline bool SplitFields(const QString &line, QStringList &fields) { return Inventory::SplitFields(line, fields); }
inline bool ExportDeviceList(const QString &path, const QString &mask, QChar separator, const QString &startKey)
{ return Inventory::instance().ExportDeviceList(path, mask, separator, startKey); }
}
