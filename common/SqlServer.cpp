/*
 * Runs the inventory's SQL through QtSql on one of three back ends, whose differences sit in the
 * SqlDialect that config.backend selects. Connect comes first and UseDatabase second; listing,
 * statements and transactions then work on the database opened there. Two named QtSql connections
 * share the prefix: the one ending in _server stays on the maintenance database to look up and
 * create databases, the one ending in _db holds the chosen database. SQLite has no server
 * connection, since its server is a folder with one file per database. A failed connect or
 * statement leaves a number and a text that stay until replaced or cleared.
 */
#include "SqlServer.h"
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace vesk::sql {

// Doubling the closing mark inside the name keeps it from ending the identifier early: for SQL
// Server, a]b becomes [a]]b].
QString SqlDialect::quoteIdentifier(const QString &name) const
{
    QString inner = name;
    inner.replace(identClose, QString(identClose) + identClose);
    return identOpen + inner + identClose;
}

// The dialects are function statics, built at the first call, so the returned reference stays
// valid for callers that hold it. A value outside the enum falls through to SQL Server.
const SqlDialect &dialect(Backend backend)
{
    static const SqlDialect sqlServer{
        Backend::SqlServer, QStringLiteral("QODBC"), QStringLiteral("FreeTDS"),
        QStringLiteral("TDS_Version=7.4"), QStringLiteral("master"),
        QStringLiteral("SELECT name FROM sys.databases WHERE name = ?"),
        QStringLiteral("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE'"),
        QLatin1Char('['), QLatin1Char(']')};
    static const SqlDialect postgres{
        Backend::PostgreSql, QStringLiteral("QODBC"), QStringLiteral("PostgreSQL Unicode"), QString(),
        QStringLiteral("postgres"), QStringLiteral("SELECT datname FROM pg_database WHERE datname = ?"),
        QStringLiteral("SELECT table_name FROM information_schema.tables "
                       "WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'"),
        QLatin1Char('"'), QLatin1Char('"')};
    static const SqlDialect sqlite{
        Backend::Sqlite, QStringLiteral("QSQLITE"), QString(), QString(), QString(), QString(),
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), QLatin1Char('"'),
        QLatin1Char('"')};
    switch (backend) {
    case Backend::PostgreSql: return postgres;
    case Backend::Sqlite: return sqlite;
    case Backend::SqlServer: break;
    }
    return sqlServer;
}

// Row 2, column 3 reads cells[1][2]. A position outside the rows or columns gives a null string,
// so callers need not check the bounds first.
QString QueryResults::GetColumnString(int row, int column) const
{
    if (row < 1 || row > cells.size())
        return {};
    const QStringList &r = cells.at(row - 1);
    return column >= 1 && column <= r.size() ? r.at(column - 1) : QString();
}

// Values without special characters pass unchanged. Otherwise the value is braced and its closing
// braces doubled: a;b becomes {a;b} and a}b becomes {a}}b}.
QString odbcValue(const QString &value)
{
    static const QString special = QStringLiteral(";{}=[](),?*!@ \t");
    bool needs = false;
    for (QChar c : value)
        needs = needs || special.contains(c);
    if (!needs)
        return value;
    QString v = value;
    v.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

SqlServer::SqlServer(const QString &connectionPrefix) : m_prefix(connectionPrefix) {}

SqlServer::~SqlServer() { DisConnect(); }

void SqlServer::setError(int number, const QString &text)
{
    m_errNumber = number;
    m_errText = text;
}

// Keeps the driver's error as one number and one text. A native code of 4060;0 gives 4060; the
// server's own text is preferred, and the general QtSql text fills in when that is blank.
void SqlServer::takeError(const QSqlError &e)
{
    bool ok = false;
    // ODBC reports "native;native" lists; the first number is the server's own.
    int n = e.nativeErrorCode().section(QLatin1Char(';'), 0, 0).trimmed().toInt(&ok);
    // A code that is missing, not numeric or 0 becomes 1, because 0 is what clearError sets for no
    // error.
    if (!ok || n == 0)
        n = 1;
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    setError(n, text);
}

// Joins the attributes with semicolons. Server, database, login and password go through odbcValue
// so that a semicolon in one of them cannot start another attribute.
QString SqlServer::connectionString(const ServerConfig &config, const QString &server, const QString &login,
                                    const QString &password, const QString &database)
{
    const SqlDialect &d = dialect(config.backend);
    QStringList parts;
    parts << QStringLiteral("DRIVER={%1}").arg(config.odbcDriver.isEmpty() ? d.odbcDriver : config.odbcDriver);
    // "host,port" is the usual way to give SQL Server's port with its name.
    QString host = server;
    int port = config.port;
    const qsizetype comma = host.lastIndexOf(QLatin1Char(','));
    // A port in the server text counts only when config.port is 0: db1,1444 then gives SERVER=db1
    // and PORT=1444. If the part after the last comma is not a number from 1 to 65535, the text
    // stays whole as the host.
    if (comma > 0 && port == 0) {
        bool ok = false;
        const int p = host.mid(comma + 1).trimmed().toInt(&ok);
        if (ok && p > 0 && p < 65536) {
            port = p;
            host = host.left(comma).trimmed();
        }
    }
    parts << QStringLiteral("SERVER=") + odbcValue(host);
    if (port > 0)
        parts << QStringLiteral("PORT=%1").arg(port);
    if (!d.odbcExtra.isEmpty())
        parts << d.odbcExtra;
    parts << QStringLiteral("DATABASE=") + odbcValue(database);
    parts << QStringLiteral("UID=") + odbcValue(login);
    parts << QStringLiteral("PWD=") + odbcValue(password);
    return parts.join(QLatin1Char(';'));
}

// Replaces a connection of the same name, so it can be called again for another database. On
// failure the name is unregistered again and the driver's error is kept.
bool SqlServer::openConnection(const QString &name, const QString &database)
{
    const SqlDialect &d = sqlDialect();
    closeConnection(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(d.qtDriver, name);
    if (d.backend == Backend::Sqlite) {
        db.setDatabaseName(database);
    } else {
        db.setDatabaseName(connectionString(config, m_server, m_login, m_password, database));
        // Both %1 marks take the same value, so a LoginTimeout of 5 limits the login and the
        // connection to 5 seconds each.
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
                                 .arg(LoginTimeout));
    }
    if (!db.open()) {
        takeError(db.lastError());
        // The error has been read by now, and the handle must be let go before closeConnection
        // removes the name: QtSql expects no live handle at removal.
        db = QSqlDatabase();
        closeConnection(name);
        return false;
    }
    return true;
}

void SqlServer::closeConnection(const QString &name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The handle lives in its own block so that it is gone before removeDatabase runs. The
        // false argument fetches the connection without opening it.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Drops the earlier session first, since DisConnect also clears the password. Server, login and
// password are kept because UseDatabase logs in again with them for its own connection.
bool SqlServer::Connect(const QString &server, const QString &login, const QString &password)
{
    DisConnect();
    m_server = server;
    m_login = login;
    m_password = password;
    if (config.backend == Backend::Sqlite) {
        // The server is a folder that holds one file per database.
        if (!QFileInfo(server).isDir()) {
            setError(1, QStringLiteral("No such folder: ") + server);
            return false;
        }
        m_connected = true;
        return true;
    }
    if (!openConnection(m_prefix + QStringLiteral("_server"), sqlDialect().maintenanceDb)) {
        m_password.clear(); // kept only while connected
        return false;
    }
    m_connected = true;
    return true;
}

// Closes both connections and forgets the chosen database and the password. It may be called when
// nothing is connected, as closeConnection ignores unknown names; Connect and the destructor rely
// on that.
void SqlServer::DisConnect()
{
    closeConnection(m_prefix + QStringLiteral("_db"));
    closeConnection(m_prefix + QStringLiteral("_server"));
    m_connected = false;
    m_dbOpen = false;
    m_dbName.clear();
    m_password.clear();
}

static QString sqliteFile(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name + QStringLiteral(".sqlite"));
}

static bool sqliteNameOk(const QString &name)
{
    // The name becomes a file name inside the server folder, never a path.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

// False means either that the database is absent or that the question could not be asked; a failed
// query leaves its error behind. For SQLite the name stock stands for the file stock.sqlite in the
// server folder.
bool SqlServer::DatabaseExists(const QString &name)
{
    if (!m_connected)
        return false;
    if (config.backend == Backend::Sqlite)
        return sqliteNameOk(name) && QFileInfo(sqliteFile(m_server, name)).isFile();
    QSqlQuery q(QSqlDatabase::database(m_prefix + QStringLiteral("_server"), false));
    q.prepare(sqlDialect().databaseExists);
    q.addBindValue(name);
    if (!q.exec()) {
        takeError(q.lastError());
        return false;
    }
    return q.next();
}

bool SqlServer::AddDatabase(const QString &name)
{
    if (!m_connected || name.isEmpty())
        return false;
    if (config.backend == Backend::Sqlite) {
        if (!sqliteNameOk(name)) {
            setError(1, QStringLiteral("Bad database name"));
            return false;
        }
        const QString tmp = m_prefix + QStringLiteral("_create");
        // SQLite creates a missing file when it is opened, so opening and closing under a
        // temporary connection name is enough, and the current database connection is not
        // disturbed.
        const bool ok = openConnection(tmp, sqliteFile(m_server, name));
        closeConnection(tmp);
        return ok;
    }
    // A database name cannot be a bound value: it goes in as a quoted identifier.
    QSqlQuery q(QSqlDatabase::database(m_prefix + QStringLiteral("_server"), false));
    if (!q.exec(QStringLiteral("CREATE DATABASE ") + sqlDialect().quoteIdentifier(name))) {
        takeError(q.lastError());
        return false;
    }
    return true;
}

// Needs a successful Connect. The existence check comes before opening because SQLite would
// otherwise create a file for an unknown name.
bool SqlServer::UseDatabase(const QString &name)
{
    if (!m_connected)
        return false;
    if (!DatabaseExists(name)) {
        if (m_errText.isEmpty())
            setError(1, QStringLiteral("Unknown database: ") + name);
        return false;
    }
    const QString target = config.backend == Backend::Sqlite ? sqliteFile(m_server, name) : name;
    if (!openConnection(m_prefix + QStringLiteral("_db"), target))
        return false;
    // The name and the open flag are set only after the connection has opened, as the later calls
    // test the flag before they use it.
    m_dbName = name;
    m_dbOpen = true;
    return true;
}

// The flag is set to false up front, so each early return reports failure. An empty list with ok
// true means that the database has no base tables.
QStringList SqlServer::Tables(bool *ok)
{
    QStringList names;
    if (ok)
        *ok = false;
    if (!m_dbOpen)
        return names;
    QSqlQuery q(QSqlDatabase::database(m_prefix + QStringLiteral("_db"), false));
    if (!q.exec(sqlDialect().listTables)) {
        takeError(q.lastError());
        return names;
    }
    while (q.next())
        names << q.value(0).toString();
    if (ok)
        *ok = true;
    return names;
}

// Prepares the statement, binds the values in their order to its placeholders and copies the
// result out as text. On failure out keeps its former content.
bool SqlServer::ExecuteWithResults(const QString &statement, const QVariantList &values, QueryResults &out)
{
    if (!m_dbOpen) {
        setError(1, QStringLiteral("No database is open"));
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_prefix + QStringLiteral("_db"), false));
    // Rows are read once from first to last, so the driver need not cache them. This must be set
    // before the statement is prepared.
    q.setForwardOnly(true);
    if (!q.prepare(statement)) {
        takeError(q.lastError());
        return false;
    }
    // Texts are stored as empty strings, never NULL (a null QString binds as NULL).
    for (const QVariant &v : values)
        q.addBindValue(v.typeId() == QMetaType::QString && v.toString().isNull() ? QVariant(QStringLiteral(""))
                                                                                   : v);
    if (!q.exec()) {
        takeError(q.lastError());
        return false;
    }
    QueryResults r;
    if (q.isSelect()) {
        const int columns = q.record().count();
        while (q.next()) {
            QStringList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row << q.value(c).toString();
            r.cells << row;
        }
        r.Rows = int(r.cells.size());
    } else {
        // QtSql gives -1 here when the driver cannot tell how many rows were changed.
        r.Rows = q.numRowsAffected();
    }
    out = r;
    return true;
}

// Gives false without an open database or when the driver refuses; neither case records an error.
bool SqlServer::beginTransaction()
{
    QSqlDatabase db = QSqlDatabase::database(m_prefix + QStringLiteral("_db"), false);
    return m_dbOpen && db.transaction();
}

bool SqlServer::commit()
{
    QSqlDatabase db = QSqlDatabase::database(m_prefix + QStringLiteral("_db"), false);
    if (db.commit())
        return true;
    takeError(db.lastError());
    return false;
}

// Does not record a driver error, so the error text of the statement that failed before it is
// still there to show.
bool SqlServer::rollback()
{
    QSqlDatabase db = QSqlDatabase::database(m_prefix + QStringLiteral("_db"), false);
    return db.rollback();
}
}
