/*
 * Keeps the inventory tree in two SQL tables, T_NODES for folders and T_LEAFS for devices, over
 * one shared server connection. Once a database is open, row reads and changes go through
 * ExecuteQuery, which leaves its rows in LastResults, or its error in LastSqlError and a message
 * box. Texts to be stored are checked against their column widths and bound to placeholders, and a
 * change to a single row must touch exactly one. InTransaction groups statements, and two shared
 * variables let a failure deep inside a group undo the whole of it.
 */
#include "mSQL.h"
#include "Prompt.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#if __has_include("mTranslate.h")
#include "mTranslate.h"
#define VESK_HAVE_TRANSLATE 1
#endif

using vesk::sql::QueryResults;
namespace prompt = vesk::prompt;

namespace mSQL {

// Rows of the last ExecuteQuery that succeeded; a failed one leaves the earlier rows in place.
// Rows and columns count from 1. The next query replaces them, so copy what is needed before
// calling another function that queries.
QueryResults LastResults;
// Number and text of the last recorded failure. A later success does not reset them, so read them
// only after a call has reported failure.
int LastSqlError = 0;
QString LastSqlErrorText;
bool ReloadAll = false;

namespace {
vesk::sql::SqlServer &server()
{
    // Never destroyed: the SQL driver registry is gone before static objects are.
    static auto *s = new vesk::sql::SqlServer;
    return *s;
}
// 1 while the outermost InTransaction runs inside a begun transaction, else 0. Nested calls join
// that transaction without raising the count.
int transactionDepth = 0;
// Set when a statement fails or nested work returns false while a transaction is open. The
// outermost InTransaction then rolls back even if its own work returned true.
bool transactionBroken = false;

// Looks the message up by key and falls back to the English text, the only one in a build without
// mTranslate.h. Callers replace the xxx and yyy marks in the result, so a translation has to keep
// them.
QString text(const char *key, const char *english)
{
#ifdef VESK_HAVE_TRANSLATE
    const QString t = mTranslate::GetMessage(QString::fromLatin1(key));
    // A missing key gives a placeholder text: the English text serves instead.
    if (!t.isEmpty() && !t.endsWith(QLatin1String("' not translated")))
        return t;
#else
    Q_UNUSED(key);
#endif
    return QString::fromUtf8(english);
}

// Position 0 opens a box of nine steps; any other position moves the bar of the box already open.
void progress(int position, const QString &t)
{
    if (position == 0)
        mProgress::OpenProgress(t, 9);
    else
        mProgress::StepProgress(t, position);
}

// The password may be empty; the other three may not.
bool enoughParams(const QString &serverName, const QString &login, const QString &database)
{
    if (!serverName.isEmpty() && !login.isEmpty() && !database.isEmpty())
        return true;
    prompt::msgBox(QStringLiteral("SQL: not enough param for opening database"), prompt::Buttons::Ok,
                   prompt::Icon::Critical);
    return false;
}

// Drops an earlier connection, then logs in with a 5 s time-out (step 1 of
// the progress box); a refusal is shown.
bool logIn(const QString &serverName, const QString &login, const QString &password);

// Goes through quint32 so that a negative code shows its 32 bits: -1 gives FFFFFFFF.
QString hex(int n) { return QString::number(quint32(n), 16).toUpper(); }

// Decides the table of a key: L12 belongs to T_LEAFS, while Root, an empty key and whatever else
// lacks the capital L belong to T_NODES.
bool isDeviceKey(const QString &key) { return key.startsWith(QLatin1Char('L')); }

// A value wider than its column is refused before the statement runs: servers
// differ (error or silent cut), and the inventory must read back what it stored.
bool fits(const QString &operation, const QList<std::pair<QString, int>> &checks,
          const QStringList &columns)
{
    // Both lists run in parallel: entry i of columns must name the column of entry i of checks. A
    // text of exactly the allowed width passes, and only the first one too wide is reported.
    for (int i = 0; i < checks.size(); ++i) {
        if (checks.at(i).first.size() > checks.at(i).second) {
            QString t = text("SQL_MSG_TOOLONG", "Value too long for column xxx (at most yyy characters)");
            t.replace(QStringLiteral("xxx"), columns.at(i));
            t.replace(QStringLiteral("yyy"), QString::number(checks.at(i).second));
            prompt::msgBox(QStringLiteral("Function: ") + operation + QLatin1Char('\n') + t, prompt::Buttons::Ok,
                           prompt::Icon::Critical, QStringLiteral("SQL ERROR"));
            return false;
        }
    }
    return true;
}

// One modifying statement that must change exactly one row.
bool oneRow(const QString &operation, const QString &statement, const QVariantList &values)
{
    if (ExecuteQuery(statement, values) != 0)
        return false;
    // A key that matches no row is no SQL error, so ExecuteQuery reports success and the count has
    // to be tested here. This case leaves transactionBroken alone; the false result is what makes
    // an enclosing InTransaction roll back, so callers must pass it on.
    if (LastResults.Rows != 1) {
        ShowNoRowError(operation, statement);
        return false;
    }
    return true;
}

bool readLeafs(const QString &statement, const QString &value, QList<LeafRow> &rows)
{
    // Emptied before the query, so that a failure does not leave rows of an earlier call behind.
    rows.clear();
    if (ExecuteQuery(statement, {value}) != 0)
        return false;
    // Columns are read by position: a change to the order in leafColumns must be matched here and
    // in LeafRow.
    for (int r = 1; r <= LastResults.Rows; ++r)
        rows << LeafRow{LastResults.GetColumnString(r, 1), LastResults.GetColumnString(r, 2),
                        LastResults.GetColumnString(r, 3), LastResults.GetColumnString(r, 4),
                        LastResults.GetColumnString(r, 5), LastResults.GetColumnString(r, 6),
                        LastResults.GetColumnString(r, 7)};
    return true;
}

const QString leafColumns = QStringLiteral(
    "SELECT leaf_key, leaf_parent, leaf_name, leaf_IP, leaf_MAC, leaf_FW, leaf_comment FROM T_LEAFS ");
// The trailing space lets callers append a WHERE clause directly. ReadNode relies on column 2
// being the parent and column 3 the name.
const QString nodeColumns = QStringLiteral("SELECT node_key, node_parent, node_name FROM T_NODES ");

// leaf_IP, leaf_FW and leaf_comment share the type made from IPWidth, so changing that width
// changes all three columns. The primary key makes the server refuse a second device with the same
// key.
QString createLeafs()
{
    const auto &d = server().sqlDialect();
    return QStringLiteral("CREATE TABLE T_LEAFS (leaf_key %1 NOT NULL PRIMARY KEY, leaf_parent %1 NOT NULL, "
                          "leaf_name %2 NOT NULL, leaf_IP %3 NOT NULL, leaf_MAC %4 NOT NULL, "
                          "leaf_FW %3 NOT NULL, leaf_comment %3 NOT NULL)")
        .arg(d.textType(KeyWidth), d.textType(NameWidth), d.textType(IPWidth), d.textType(MACWidth));
}

QString createNodes()
{
    const auto &d = server().sqlDialect();
    return QStringLiteral("CREATE TABLE T_NODES (node_key %1 NOT NULL PRIMARY KEY, node_parent %1 NOT NULL, "
                          "node_name %2 NOT NULL)")
        .arg(d.textType(KeyWidth), d.textType(NameWidth));
}

// Runs the statement on the server directly instead of through ExecuteQuery, so LastResults keeps
// its rows and a failure shows one box that names the table.
bool createTable(const QString &name, const QString &statement)
{
    server().clearError();
    QueryResults ignored;
    if (!server().ExecuteWithResults(statement, {}, ignored)) {
        ShowSqlError(QStringLiteral("Creating table : ") + name);
        return false;
    }
    return true;
}

// Deletes depth first: the folder's devices, then each subfolder with its content, then the
// folder's own row. Stopping at the first failure leaves a half-deleted tree, which is why
// SQLDelTree wraps the call in a transaction.
bool delTree(const QString &key)
{
    // Uses ExecuteQuery and not oneRow, because a folder may hold no device or many.
    if (ExecuteQuery(QStringLiteral("DELETE FROM T_LEAFS WHERE leaf_parent = ?"), {key}) != 0)
        return false;
    // The children are copied into a local list first, since the recursive calls overwrite
    // LastResults.
    QList<NodeRow> children;
    if (!SelectNodesOf(key, children))
        return false;
    for (const NodeRow &child : children)
        if (!delTree(child.key))
            return false;
    // The Root row itself stays, so deleting Root empties the inventory but keeps the node the
    // rest hangs from. With Root holding N1 and N1 holding L5, both L5 and N1 go and Root remains.
    if (key == QLatin1String("Root"))
        return true;
    return oneRow(QStringLiteral("SQLDelTree"), QStringLiteral("DELETE FROM T_NODES WHERE node_key = ?"), {key});
}
}

void SetServerConfig(const vesk::sql::ServerConfig &config)
{
    // The old connection was made with the old settings, so it is dropped before they change; the
    // new ones need a fresh login.
    server().DisConnect();
    server().config = config;
}

vesk::sql::SqlServer &Server() { return server(); }

// Doubles each apostrophe for use inside an SQL literal: O'Neil becomes O''Neil. Values bound to a
// ? placeholder must not pass through here, or the doubled form would be stored.
QString QuoteText(const QString &t)
{
    QString r = t;
    r.replace(QLatin1Char('\''), QStringLiteral("''"));
    return r;
}

void ShowSqlError(const QString &t)
{
    // Takes over the server's error only if there is one; otherwise the box shows the failure
    // recorded last.
    if (server().lastErrorNumber() != 0) {
        LastSqlError = server().lastErrorNumber();
        LastSqlErrorText = server().lastErrorText();
    }
    prompt::msgBox(t + QStringLiteral("\n\nError number : ") + hex(LastSqlError) + QStringLiteral("\nDescription : ")
                       + LastSqlErrorText,
                   prompt::Buttons::Ok, prompt::Icon::Critical, QStringLiteral("SQL ERROR"));
}

void ShowNoRowError(const QString &operation, const QString &statement)
{
    prompt::msgBox(QStringLiteral("Function: ") + operation + QStringLiteral("\nQuery: ") + statement,
                   prompt::Buttons::Ok, prompt::Icon::Critical, QStringLiteral("SQL Error : Query Returns 0"));
}

// Returns 0 for success and 1 for failure, so callers compare with 0 and must not treat the result
// as a bool. The values fill the ? placeholders in order.
int ExecuteQuery(const QString &statement, const QVariantList &values)
{
    server().clearError();
    QueryResults rows;
    if (!server().ExecuteWithResults(statement, values, rows)) {
        LastSqlError = server().lastErrorNumber();
        LastSqlErrorText = server().lastErrorText();
        // Remembered here because the caller may ignore the result, and the group must still not
        // be committed.
        if (transactionDepth > 0)
            transactionBroken = true;
        prompt::msgBox(QStringLiteral("Query: ") + statement + QStringLiteral("\nError ") + hex(LastSqlError)
                           + QStringLiteral(": ") + LastSqlErrorText,
                       prompt::Buttons::Ok, prompt::Icon::Critical, QStringLiteral("SQL QUERY ERROR"));
        return 1;
    }
    LastResults = rows;
    return 0;
}

bool OpenDatabase(const QString &serverName, const QString &login, const QString &password,
                  const QString &database)
{
    // Tested before the progress box opens, so a refused call shows no box of its own besides the
    // message.
    if (!enoughParams(serverName, login, database))
        return false;
    auto &s = server();
    progress(0, text("SQL_PROGRESS0", "Opening SQL Database"));
    // Two passes at most: the second one runs after missing tables were made.
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass logs in afresh. When both tables exist the first pass returns true; otherwise
        // it creates what is missing, and the second pass finds the tables and looks after the
        // Root row.
        if (!logIn(serverName, login, password))
            return false;
        progress(2, text("SQL_PROGRESS2", "Checking if xxx database exists...").replace(QStringLiteral("xxx"), database));
        // Failure to switch to the database is taken to mean that it does not exist yet, so it is
        // created and tried again.
        if (!s.UseDatabase(database)) {
            progress(3, text("SQL_PROGRESS3", "Creating database (xxx)...").replace(QStringLiteral("xxx"), database));
            // Drops the error of the failed switch, so that the box below tells about the
            // creation.
            s.clearError();
            if (!s.AddDatabase(database) || !s.UseDatabase(database)) {
                ShowSqlError(text("SQL_MSG4", "Can't create the xxx database.").replace(QStringLiteral("xxx"), database));
                CloseDatabase();
                return false;
            }
        }
        progress(4, text("SQL_PROGRESS4", "Checking if requested database tables exist..."));
        bool haveLeafs = false, haveNodes = false;
        const QStringList tables = s.Tables();
        for (const QString &t : tables) {
            // Some servers fold unquoted names to lower case.
            haveLeafs = haveLeafs || t.compare(QLatin1String("T_LEAFS"), Qt::CaseInsensitive) == 0;
            haveNodes = haveNodes || t.compare(QLatin1String("T_NODES"), Qt::CaseInsensitive) == 0;
        }
        if (haveLeafs && haveNodes) {
            progress(7, text("SQL_PROGRESS6", "Checking ROOT node..."));
            QString parent, name;
            // A new or emptied T_NODES has no Root row. It is added under parent 0, the one parent
            // key that SQLAddFolder accepts without looking it up.
            if (!ReadNode(QStringLiteral("Root"), parent, name))
                SQLAddFolder(QStringLiteral("0"), QStringLiteral("Root"), QStringLiteral("Orva Network"));
            return true;
        }
        const QString creating = text("SQL_PROGRESS5", "Creating a database table (xxx)...");
        if (!haveLeafs) {
            // replace changes a string in place, so each use works on a copy and the template
            // keeps its xxx for the other table.
            progress(5, QString(creating).replace(QStringLiteral("xxx"), QStringLiteral("T_LEAFS")));
            haveLeafs = createTable(QStringLiteral("T_LEAFS"), createLeafs());
        }
        if (!haveNodes) {
            progress(6, QString(creating).replace(QStringLiteral("xxx"), QStringLiteral("T_NODES")));
            haveNodes = createTable(QStringLiteral("T_NODES"), createNodes());
        }
        // Both flags are true here if each table was either found or just created; only then is a
        // second pass worthwhile.
        if (!haveLeafs || !haveNodes)
            return false;
    }
    return false;
}

// Opens a database that must already be complete: unlike OpenDatabase it creates neither database
// nor tables and does not look for the Root row.
bool OpenExistingDatabase(const QString &serverName, const QString &login, const QString &password,
                          const QString &database)
{
    if (!enoughParams(serverName, login, database))
        return false;
    auto &s = server();
    // Opened with five steps instead of the nine of progress(). The step in logIn still fits, as
    // position 1 only moves the bar of whichever box is open.
    mProgress::OpenProgress(text("SQL_PROGRESS0", "Opening SQL Database"), 5);
    if (!logIn(serverName, login, password))
        return false;
    mProgress::StepProgress(
        text("SQL_PROGRESS2", "Checking if xxx database exists...").replace(QStringLiteral("xxx"), database), 2);
    if (!s.UseDatabase(database)) {
        prompt::msgBox(QStringLiteral("SQL Database not available"));
        return false;
    }
    mProgress::StepProgress(text("SQL_PROGRESS4", "Checking if requested database tables exist..."), 3);
    bool haveLeafs = false, haveNodes = false;
    const QStringList tables = s.Tables();
    for (const QString &t : tables) {
        // Some servers fold unquoted names to lower case.
        haveLeafs = haveLeafs || t.compare(QLatin1String("T_LEAFS"), Qt::CaseInsensitive) == 0;
        haveNodes = haveNodes || t.compare(QLatin1String("T_NODES"), Qt::CaseInsensitive) == 0;
    }
    if (!haveLeafs || !haveNodes) {
        prompt::msgBox(QStringLiteral("SQL Database table(s) not available"));
        return false;
    }
    return true;
}

namespace {
bool logIn(const QString &serverName, const QString &login, const QString &password)
{
    auto &s = server();
    s.DisConnect();
    s.LoginTimeout = 5;
    s.LoginSecure = false;
    s.clearError();
    // Serves both opening functions, which must have opened their progress box before calling.
    progress(1, text("SQL_PROGRESS1", "Connecting to SQL server (xxx)...").replace(QStringLiteral("xxx"), serverName));
    if (s.Connect(serverName, login, password))
        return true;
    ShowSqlError(text("SQL_MSG2", "Can't connect to SQL server 'xxx' (user: yyy)")
                     .replace(QStringLiteral("xxx"), serverName)
                     .replace(QStringLiteral("yyy"), login));
    return false;
}
}

void CloseDatabase()
{
    server().DisConnect();
}

QString GetDatabaseName()
{
    // The server object gives the word nobasename when no database is selected; callers get an
    // empty text for it.
    const QString n = server().currentDatabase();
    return n == QLatin1String("nobasename") ? QString() : n;
}

// True only if exactly one row has the key. A missing folder gives false without a box, and both
// outputs then keep their values.
bool ReadNode(const QString &key, QString &parentKey, QString &name)
{
    if (ExecuteQuery(nodeColumns + QStringLiteral("WHERE node_key = ?"), {key}) != 0 || LastResults.Rows != 1)
        return false;
    parentKey = LastResults.GetColumnString(1, 2);
    name = LastResults.GetColumnString(1, 3);
    return true;
}

bool NodeExists(const QString &key)
{
    const QString stmt = isDeviceKey(key) ? leafColumns + QStringLiteral("WHERE leaf_key = ?")
                                          : nodeColumns + QStringLiteral("WHERE node_key = ?");
    // False also covers a query that failed, for which ExecuteQuery has shown its box.
    return ExecuteQuery(stmt, {key}) == 0 && LastResults.Rows == 1;
}

bool SelectLeafsOf(const QString &folderKey, QList<LeafRow> &rows)
{
    return readLeafs(leafColumns + QStringLiteral("WHERE leaf_parent = ?"), folderKey, rows);
}

bool SelectLeaf(const QString &key, QList<LeafRow> &rows)
{
    return readLeafs(leafColumns + QStringLiteral("WHERE leaf_key = ?"), key, rows);
}

// Finds the largest number used in any key, over both tables together. Keys without digits after
// the first letter count as 0, so with Root, N7 and L12 the result is 12, and an inventory holding
// just Root gives 0.
bool HighestKeyNumber(int &number)
{
    number = 0;
    for (const QString &stmt : {QStringLiteral("SELECT leaf_key FROM T_LEAFS"), QStringLiteral("SELECT node_key FROM T_NODES")}) {
        // On failure number may already hold the maximum of the first table, so it is meaningful
        // only when true is returned.
        if (ExecuteQuery(stmt) != 0)
            return false;
        for (int r = 1; r <= LastResults.Rows; ++r) {
            number = std::max(number, mOrvaDevice::KeyNumber(LastResults.GetColumnString(r, 1)));
        }
    }
    return true;
}

// Gives direct subfolders only; delTree descends by calling it again for each child. An empty list
// with a true result means there are none.
bool SelectNodesOf(const QString &folderKey, QList<NodeRow> &rows)
{
    rows.clear();
    if (ExecuteQuery(nodeColumns + QStringLiteral("WHERE node_parent = ?"), {folderKey}) != 0)
        return false;
    for (int r = 1; r <= LastResults.Rows; ++r)
        rows << NodeRow{LastResults.GetColumnString(r, 1), LastResults.GetColumnString(r, 2),
                        LastResults.GetColumnString(r, 3)};
    return true;
}

bool SQLAddDevice(const QString &parentKey, const QString &key, const QString &name, const QString &ip,
                  const QString &mac, const QString &version, const QString &comment)
{
    const QString op = QStringLiteral("SQLAddDevice");
    // Checks all seven texts before anything is sent, so a device is either stored with its full
    // values or not at all.
    if (!fits(op,
              {{parentKey, KeyWidth}, {key, KeyWidth}, {name, NameWidth}, {ip, IPWidth}, {mac, MACWidth},
               {version, FWWidth}, {comment, CommentWidth}},
              {QStringLiteral("leaf_parent"), QStringLiteral("leaf_key"), QStringLiteral("leaf_name"),
               QStringLiteral("leaf_IP"), QStringLiteral("leaf_MAC"), QStringLiteral("leaf_FW"),
               QStringLiteral("leaf_comment")}))
        return false;
    return oneRow(op,
                  QStringLiteral("INSERT INTO T_LEAFS (leaf_parent, leaf_key, leaf_name, leaf_ip, leaf_mac, leaf_fw, "
                                 "leaf_comment) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {parentKey, key, name, ip, mac, version, comment});
}

// Adds one folder row after checking that its parent exists. Parent 0 marks the top of the tree
// and has no row, so it skips that check. Add parents before their children for this reason.
bool SQLAddFolder(const QString &parentKey, const QString &key, const QString &name)
{
    const QString op = QStringLiteral("SQLAddFolder");
    if (!fits(op, {{parentKey, KeyWidth}, {key, KeyWidth}, {name, NameWidth}},
              {QStringLiteral("node_parent"), QStringLiteral("node_key"), QStringLiteral("node_name")}))
        return false;
    // A folder row whose parent is missing would never be loaded: refuse it.
    if (parentKey != QLatin1String("0") && !NodeExists(parentKey)) {
        prompt::msgBox(QStringLiteral("Function: SQLAddFolder"), prompt::Buttons::Ok, prompt::Icon::Critical,
                       QStringLiteral("SQL Error : parent doesn't exist"));
        return false;
    }
    return oneRow(op, QStringLiteral("INSERT INTO T_NODES (node_parent, node_key, node_name) VALUES (?, ?, ?)"),
                  {parentKey, key, name});
}

// The first letter of the key selects the table, and fits gets the matching column name so its
// message names the right one.
bool SQLRenameNode(const QString &key, const QString &name)
{
    const QString op = QStringLiteral("Rename Node/Leaf");
    if (!fits(op, {{name, NameWidth}}, {isDeviceKey(key) ? QStringLiteral("leaf_name") : QStringLiteral("node_name")}))
        return false;
    return oneRow(op,
                  isDeviceKey(key) ? QStringLiteral("UPDATE T_LEAFS SET leaf_name = ? WHERE leaf_key = ?")
                                   : QStringLiteral("UPDATE T_NODES SET node_name = ? WHERE node_key = ?"),
                  {name, key});
}

// Moves one row only; whatever hangs below a folder follows by itself, because its rows refer to
// the unchanged folder key.
bool SqlChangeParent(const QString &key, const QString &newParentKey)
{
    const QString op = QStringLiteral("SqlChangeParent");
    if (!fits(op, {{newParentKey, KeyWidth}},
              {isDeviceKey(key) ? QStringLiteral("leaf_parent") : QStringLiteral("node_parent")}))
        return false;
    return oneRow(op,
                  isDeviceKey(key) ? QStringLiteral("UPDATE T_LEAFS SET leaf_parent = ? WHERE leaf_key = ?")
                                   : QStringLiteral("UPDATE T_NODES SET node_parent = ? WHERE node_key = ?"),
                  {newParentKey, key});
}

// Rewrites every column except key and parent; moving a device is left to SqlChangeParent. The key
// is bound last because its placeholder stands in the WHERE clause, and its width is not checked
// since it is compared, not stored.
bool SQLModifyDevice(const QString &key, const QString &name, const QString &ip, const QString &mac,
                     const QString &version, const QString &comment)
{
    const QString op = QStringLiteral("SQLModifyDevice");
    if (!fits(op, {{name, NameWidth}, {ip, IPWidth}, {mac, MACWidth}, {version, FWWidth}, {comment, CommentWidth}},
              {QStringLiteral("leaf_name"), QStringLiteral("leaf_IP"), QStringLiteral("leaf_MAC"),
               QStringLiteral("leaf_FW"), QStringLiteral("leaf_comment")}))
        return false;
    return oneRow(op,
                  QStringLiteral("UPDATE T_LEAFS SET leaf_name = ?, leaf_ip = ?, leaf_mac = ?, leaf_fw = ?, "
                                 "leaf_comment = ? WHERE leaf_key = ?"),
                  {name, ip, mac, version, comment, key});
}

bool SQLModifyDeviceIP(const QString &key, const QString &ip)
{
    const QString op = QStringLiteral("SQLModifyDeviceIP");
    if (!fits(op, {{ip, IPWidth}}, {QStringLiteral("leaf_IP")}))
        return false;
    return oneRow(op, QStringLiteral("UPDATE T_LEAFS SET leaf_ip = ? WHERE leaf_key = ?"), {ip, key});
}

bool SQLModifyDeviceVersion(const QString &key, const QString &version)
{
    const QString op = QStringLiteral("SQLModifyDeviceVersion");
    if (!fits(op, {{version, FWWidth}}, {QStringLiteral("leaf_FW")}))
        return false;
    return oneRow(op, QStringLiteral("UPDATE T_LEAFS SET leaf_fw = ? WHERE leaf_key = ?"), {version, key});
}

bool SQLModifyDeviceComment(const QString &key, const QString &comment)
{
    const QString op = QStringLiteral("SQLModifyDeviceComment");
    if (!fits(op, {{comment, CommentWidth}}, {QStringLiteral("leaf_comment")}))
        return false;
    return oneRow(op, QStringLiteral("UPDATE T_LEAFS SET leaf_comment = ? WHERE leaf_key = ?"), {comment, key});
}

// A key that is not in the table counts as a failure, because oneRow demands one deleted row.
bool SQLDelLeaf(const QString &key)
{
    return oneRow(QStringLiteral("SQLDelLeaf"), QStringLiteral("DELETE FROM T_LEAFS WHERE leaf_key = ?"), {key});
}

bool SQLDelTree(const QString &key)
{
    return InTransaction([&] { return delTree(key); });
}

// Runs the work and commits only if it returned true and no statement inside failed. Use it for
// changes that belong together, and return false from the work to undo them.
bool InTransaction(const std::function<bool()> &work)
{
    auto &s = server();
    // Nested use, such as SQLDelTree called within a larger group: the work joins the open
    // transaction, and commit or rollback is left to the outermost call.
    if (transactionDepth > 0) {
        const bool ok = work();
        if (!ok)
            transactionBroken = true;
        return ok;
    }
    const bool began = s.beginTransaction();
    transactionDepth = began ? 1 : 0;
    transactionBroken = false;
    bool ok = work();
    if (began) {
        transactionDepth = 0;
        // Both conditions count: work that ignores a failed ExecuteQuery and returns true is still
        // rolled back, and the caller gets false.
        if (ok && !transactionBroken) {
            if (!s.commit()) {
                // Shown before the rollback, so the box reports the error of the commit.
                ShowSqlError(QStringLiteral("Commit"));
                s.rollback();
                ok = false;
            }
        } else {
            s.rollback();
            ok = false;
        }
    }
    transactionBroken = false;
    return ok;
}
}
