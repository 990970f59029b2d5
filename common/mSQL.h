#pragma once
#include "SqlServer.h"
#include <QString>
#include <QVariantList>
#include <functional>

// The inventory mirrored in two server tables, T_NODES (folders, the root
// included) and T_LEAFS (devices). Every change is written at once; the
// writers report whether the server stored it, so that the editing
// operations can take back a change the server refused.
namespace mSQL {

// Column widths of the tables, checked before a value is sent.
constexpr int KeyWidth = 10, NameWidth = 45, IPWidth = 80, MACWidth = 17, FWWidth = 80, CommentWidth = 80;

// One T_LEAFS row, columns 1 to 7.
struct LeafRow {
    QString key, parent, name, ip, mac, fw, comment;
};
// One T_NODES row.
struct NodeRow {
    QString key, parent, name;
};

// Where the server is (back end and port); production keeps SQL Server.
void SetServerConfig(const vesk::sql::ServerConfig &config);
vesk::sql::SqlServer &Server();

extern vesk::sql::QueryResults LastResults;
extern int LastSqlError;
extern QString LastSqlErrorText;
extern bool ReloadAll;

// Leaves the progress box open for the caller.
bool OpenDatabase(const QString &server, const QString &login, const QString &password,
                  const QString &database);
// The viewer's open: the database and both tables must exist already;
// nothing is created. A progress box of 5 steps, which the caller closes.
bool OpenExistingDatabase(const QString &server, const QString &login, const QString &password,
                          const QString &database);
void CloseDatabase();
QString GetDatabaseName();
// 0 on success (rows in LastResults), 1 on failure (box shown, LastSqlError set).
int ExecuteQuery(const QString &statement, const QVariantList &values = {});

bool ReadNode(const QString &key, QString &parentKey, QString &name);
bool NodeExists(const QString &key);
// Device rows of a folder and its child folder rows, in key order of the server.
bool SelectLeafsOf(const QString &folderKey, QList<LeafRow> &rows);
bool SelectNodesOf(const QString &folderKey, QList<NodeRow> &rows);
bool SelectLeaf(const QString &key, QList<LeafRow> &rows);
// The highest key number in either table (0 for the root alone).
bool HighestKeyNumber(int &number);

// Writers: true when the server stored exactly the one row asked for.
bool SQLAddDevice(const QString &parentKey, const QString &key, const QString &name, const QString &ip,
                  const QString &mac, const QString &version, const QString &comment);
bool SQLAddFolder(const QString &parentKey, const QString &key, const QString &name);
bool SQLRenameNode(const QString &key, const QString &name);
bool SqlChangeParent(const QString &key, const QString &newParentKey);
bool SQLModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                     const QString &version, const QString &comment);
bool SQLModifyDeviceIP(const QString &key, const QString &ip);
bool SQLModifyDeviceVersion(const QString &key, const QString &version);
bool SQLModifyDeviceComment(const QString &key, const QString &comment);
bool SQLDelLeaf(const QString &key);
// Deletes the folder's devices and subfolders, then the folder (never the
// root row), all or nothing.
bool SQLDelTree(const QString &key);

QString QuoteText(const QString &text);
void ShowSqlError(const QString &text);
void ShowNoRowError(const QString &operation, const QString &statement);

// Runs `work` as one transaction where the server supports it; a false
// result or a failed commit rolls everything back.
bool InTransaction(const std::function<bool()> &work);
}
