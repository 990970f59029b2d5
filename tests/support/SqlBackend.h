#pragma once
// The servers the SQL tests run on: SQLite always, PostgreSQL through ODBC
// when the test script has started one (VESK_TEST_PG).
#include "mSQL.h"
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace sqltest {

inline void addBackendRows()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

struct Target {
    QString server, login, password, database;
};

// Gives a store (SqlStore) the target's connection fields.
template <typename Store>
inline void pointStore(Store &store, const Target &t)
{
    store.server = t.server;
    store.login = t.login;
    store.password = t.password;
    store.database = t.database;
}

// Points mSQL at the back end and returns where a fresh database would be.
// Skips the calling test (returns false) when PostgreSQL is not available.
inline bool useBackend(const QString &backend, QTemporaryDir &dir, Target &t)
{
    static int counter = 0;
    const QString db = QStringLiteral("vesk_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    if (backend == QLatin1String("sqlite")) {
        vesk::sql::ServerConfig c;
        c.backend = vesk::sql::Backend::Sqlite;
        mSQL::SetServerConfig(c);
        t = {dir.path(), QStringLiteral("sa"), QString(), db};
        return true;
    }
    const QString pg = qEnvironmentVariable("VESK_TEST_PG");
    if (pg.isEmpty())
        return false;
    auto value = [&](const char *key) {
        const QRegularExpression re(QStringLiteral("(?:^|;)%1=([^;]*)").arg(QLatin1String(key)),
                                    QRegularExpression::CaseInsensitiveOption);
        return re.match(pg).captured(1);
    };
    vesk::sql::ServerConfig c;
    c.backend = vesk::sql::Backend::PostgreSql;
    c.port = value("PORT").toInt();
    QString driver = value("DRIVER");
    driver.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    c.odbcDriver = driver;
    mSQL::SetServerConfig(c);
    t = {value("SERVER"), value("UID"), value("PWD"), db};
    return true;
}
}

#define SQL_BACKEND_OR_SKIP(backend, dir, target)                                                        \
    do {                                                                                                 \
        if (!sqltest::useBackend(backend, dir, target))                                                  \
            QSKIP("VESK_TEST_PG is not set: no PostgreSQL server to run against");                       \
    } while (0)
