// The service's transaction writer appends to a file the console or another
// site wrote: its header line may end at CR LF, LF or CR, as the console's
// reader accepts; anything else is not a transaction file and stays as it is.
#include "ServiceLog.h"
#include "mTransaction.h"

#include <QTemporaryDir>
#include <QtTest>

class TestTransactionWriter : public QObject {
    Q_OBJECT
private slots:
    void appendsAfterAnyHeaderLineEnd_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("appended");
        const QByteArray h = "Vesk Transaction Header V1.0";
        QTest::newRow("CR LF") << h + "\r\n" << true;
        QTest::newRow("LF") << h + "\n" << true;
        QTest::newRow("CR") << h + "\r" << true;
        QTest::newRow("CR, then a record") << h + "\r02:5E:71:0A:00:09,10.0.0.9,0,n,v,c\r" << true;
        QTest::newRow("header without line end") << h << true;
        QTest::newRow("last record without line end") << h + "\n02:5E:71:0A:00:09,10.0.0.9,0,n,v,c" << true;
        QTest::newRow("header with more on its line") << h + "x\r\n" << false;
        QTest::newRow("another file") << QByteArray("[Group1]\r\nName=a\r\n") << false;
        QTest::newRow("header on the second line") << "\r\n" + h + "\r\n" << false;
    }
    void appendsAfterAnyHeaderLineEnd()
    {
        QFETCH(QByteArray, existing);
        QFETCH(bool, appended);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trans.txt"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }
        ServiceLog::Log log;
        QVERIFY(log.open(dir.filePath(QStringLiteral("service.log"))));
        ServiceLog::Record r;
        r.Mac = QStringLiteral("02:5E:71:0A:00:01");
        r.Address = QStringLiteral("10.0.0.7");
        r.Name = QStringLiteral("term");
        ServiceLog::RecordTransaction(log, path, r);
        log.close();

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        QFile l(dir.filePath(QStringLiteral("service.log")));
        QVERIFY(l.open(QIODevice::ReadOnly));
        const QByteArray logged = l.readAll();
        if (!appended) {
            QCOMPARE(now, existing);
            QVERIFY2(logged.contains("is not a Transaction file"), logged.constData());
            return;
        }
        const bool lineOpen = !existing.endsWith('\r') && !existing.endsWith('\n');
        QCOMPARE(now, existing + (lineOpen ? "\r\n" : "") + ServiceLog::RecordLine(r).toLatin1() + "\r\n");
        // What was written reads back, header and the new record.
        QList<mTransaction::Row> rows;
        QCOMPARE(mTransaction::ReadFile(path, false, rows), mTransaction::ReadResult::Ok);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.last().Mac, r.Mac);
    }
};

QTEST_GUILESS_MAIN(TestTransactionWriter)
#include "tst_transactionwriter.moc"
