#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QSqlError;

// The server-side objects the inventory mirror needs (server, its databases,
// one database's tables, a statement's rows), on QtSql. SQL Server is reached
// through ODBC with FreeTDS; PostgreSQL (ODBC) and SQLite run the same code.
namespace vesk::sql {

enum class Backend { SqlServer, PostgreSql, Sqlite };

// Everything that differs between the servers, in one place.
struct SqlDialect {
    Backend backend;
    QString qtDriver;        // QODBC or QSQLITE
    QString odbcDriver;      // ODBC driver name, empty for SQLite
    QString odbcExtra;       // further connection attributes
    QString maintenanceDb;   // database to log in to before one is chosen
    QString databaseExists;  // one bound parameter: the database name; a row when it exists
    QString listTables;      // first column: base table names of the current database
    QChar identOpen, identClose;
    QString textType(int width) const { return QStringLiteral("varchar(%1)").arg(width); }
    QString quoteIdentifier(const QString &name) const;
};
const SqlDialect &dialect(Backend backend);

// Rows of the last statement; cells as text, row and column counted from 1.
struct QueryResults {
    int Rows = 0; // rows returned by a query, rows changed by any other statement
    QList<QStringList> cells;
    QString GetColumnString(int row, int column) const;
};

// Where the server is: the back end, the TCP port (0: driver default) and,
// for SQLite, nothing more (the server name is a folder).
struct ServerConfig {
    Backend backend = Backend::SqlServer;
    int port = 0;
    QString odbcDriver; // overrides the dialect's driver name when set
};

class SqlServer {
public:
    explicit SqlServer(const QString &connectionPrefix = QStringLiteral("vesk_sql"));
    ~SqlServer();
    SqlServer(const SqlServer &) = delete;
    SqlServer &operator=(const SqlServer &) = delete;

    ServerConfig config;
    int LoginTimeout = 5;
    bool LoginSecure = false; // only server logins are supported

    const SqlDialect &sqlDialect() const { return dialect(config.backend); }

    bool Connect(const QString &server, const QString &login, const QString &password);
    void DisConnect();
    bool isConnected() const { return m_connected; }

    bool DatabaseExists(const QString &name);
    bool AddDatabase(const QString &name);
    // Makes the named database the current one; false when it cannot be opened.
    bool UseDatabase(const QString &name);
    QString currentDatabase() const { return m_dbName; }

    // Table names of the current database; ok false when the listing failed.
    QStringList Tables(bool *ok = nullptr);
    // Runs one statement with its values bound; false on failure (see lastError*).
    bool ExecuteWithResults(const QString &statement, const QVariantList &values, QueryResults &out);
    bool beginTransaction();
    bool commit();
    bool rollback();

    int lastErrorNumber() const { return m_errNumber; }
    void clearError() { setError(0, QString()); }
    QString lastErrorText() const { return m_errText; }

    // The ODBC connection string; it holds the password, so it is never
    // shown or logged.
    static QString connectionString(const ServerConfig &config, const QString &server, const QString &login,
                                    const QString &password, const QString &database);

private:
    bool openConnection(const QString &name, const QString &database);
    void closeConnection(const QString &name);
    void setError(int number, const QString &text);
    void takeError(const QSqlError &e);

    QString m_prefix;
    QString m_server, m_login, m_password;
    QString m_dbName;
    bool m_connected = false;
    bool m_dbOpen = false;
    int m_errNumber = 0;
    QString m_errText;
};

// An ODBC attribute value, braced when it holds characters that would end it.
QString odbcValue(const QString &value);
}
