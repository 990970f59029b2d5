// The address of the session's remote client, from the SSH variables.
#include "tse.h"
#include "mOrvaDevice.h"
#include <QtTest>

// Checks how the client's IPv4 address is taken from the text of an SSH variable, first from a
// string handed over directly, then through the process environment. Qt Test runs each test slot
// once per row of the table that its _data slot fills.
class tst_Tse : public QObject {
    Q_OBJECT
private slots:
    void fromVariable_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4 client") << "192.168.1.10 5022 10.0.0.1 22" << "192.168.1.10";
        QTest::newRow("IPv4-mapped client") << "::ffff:192.168.1.10 5022 ::ffff:10.0.0.1 22" << "192.168.1.10";
        // A plain IPv6 client gives an empty address, whereas the mapped form above is reduced to
        // its IPv4 part.
        QTest::newRow("IPv6 client") << "fe80::1 5022 fe80::2 22" << "";
        QTest::newRow("garbage") << "not-an-address 1 2 3" << "";
        QTest::newRow("leading blanks") << "  10.0.0.7 1 2 3" << "10.0.0.7";
        QTest::newRow("empty") << "" << "";
    }
    void fromVariable()
    {
        QFETCH(QString, value);
        QFETCH(QString, address);
        QCOMPARE(tse::ClientAddressFrom(value), address);
    }

    void fromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<QString>("padded");
        QTest::newRow("SSH_CONNECTION") << QByteArray("192.168.1.10 5022 10.0.0.1 22") << QByteArray() << "192.168.001.010";
        QTest::newRow("SSH_CLIENT only") << QByteArray() << QByteArray("10.1.2.3 5022 22") << "010.001.002.003";
        QTest::newRow("none") << QByteArray() << QByteArray() << "";
    }
    void fromEnvironment()
    {
        QFETCH(QByteArray, connection);
        QFETCH(QByteArray, client);
        QFETCH(QString, padded);
        // The environment outlasts a row, so an empty value removes the variable; otherwise the
        // SSH_CLIENT row would still find the SSH_CONNECTION of the row before.
        connection.isEmpty() ? qunsetenv("SSH_CONNECTION") : qputenv("SSH_CONNECTION", connection);
        client.isEmpty() ? qunsetenv("SSH_CLIENT") : qputenv("SSH_CLIENT", client);
        // With no address the padding is skipped, and the null QString compares equal to the row's
        // empty text.
        const QString a = tse::GetClientAddress();
        // The start-up keeps it in the inventory's padded form.
        QCOMPARE(a.isEmpty() ? QString() : mOrvaDevice::NormalizeIP(a, false), padded);
    }
};

QTEST_GUILESS_MAIN(tst_Tse)
#include "tst_tse.moc"
