// The transaction file's lines are bounded: a line longer than a record can
// be is no record, the import passes over it without holding it, and the
// removal of the imported records keeps it byte for byte, copied in pieces.
#include "TestFiles.h"
#include "mTransaction.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray kHeader = "Vesk Transaction Header V1.0\r\n";
const QByteArray kFirst = "02:5E:71:0A:00:01,10.0.0.1,0,one,v,c";
const QByteArray kSecond = "02:5E:71:0A:00:02,10.0.0.2,0,two,v,c";

// The long line's byte at i: every value but CR and LF, commas included.
char longByte(qint64 i)
{
    return i % 1000 ? char(0x21 + (i * 7919) % 0xdf) : ',';
}

QByteArray longBytes(qint64 from, qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = longByte(from + i);
    return out;
}

// A record whose comment makes the line exactly size bytes.
QByteArray recordOf(qint64 size)
{
    QByteArray line = "02:5E:71:0A:00:09,10.0.0.9,0,nine,v,";
    return line + QByteArray(size - line.size(), 'x');
}

// The process's peak resident memory since the last reset, in bytes.
qint64 peakResident()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace

class tst_TransactionLines : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Lines at and past the bound, each beside the two records, with line
    // ends of every kind: what the import takes and what the removal leaves.
    void bound_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("taken");
        QTest::addColumn<QByteArray>("left"); // after the removal; empty: the file went
        const qint64 max = mTransaction::MaxLineBytes;
        const QByteArray atBound = recordOf(max), over = longBytes(0, max + 1);
        QTest::newRow("a record at the bound") << kHeader + kFirst + "\r\n" + atBound + "\r\n" + kSecond + "\r\n" << 3
                                               << QByteArray();
        QTest::newRow("a record one byte over") << kHeader + kFirst + "\r\n" + recordOf(max + 1) + "\n" + kSecond + "\r\n"
                                                << 2 << kHeader + recordOf(max + 1) + "\r\n";
        QTest::newRow("over, CR line end") << kHeader + kFirst + "\r" + over + "\r" + kSecond << 2 << kHeader + over + "\r\n";
        QTest::newRow("over, last, no line end") << kHeader + kFirst + "\r\n" + kSecond + "\r\n" + over << 2
                                                 << kHeader + over + "\r\n";
        QTest::newRow("over, twice the reader's piece") << kHeader + kFirst + "\r\n" + longBytes(5, 3 * max) + "\r\n" + kSecond
                                                        << 2 << kHeader + longBytes(5, 3 * max) + "\r\n";
        QTest::newRow("over, in place of the header") << over + "\r\n" + kFirst + "\r\n" << -1 << QByteArray();
    }
    void bound()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, taken);
        QFETCH(QByteArray, left);
        const QString path = m_dir.filePath(QStringLiteral("bound.txt"));
        QVERIFY(vesk::test::writeFile(path, content));
        QList<mTransaction::Row> rows;
        mTransaction::ReadRecords records;
        const mTransaction::ReadResult read = mTransaction::ReadFile(path, false, rows, &records);
        if (taken < 0) {
            QCOMPARE(read, mTransaction::ReadResult::BadHeader);
            return;
        }
        QCOMPARE(read, mTransaction::ReadResult::Ok);
        QCOMPARE(records.size(), qsizetype(taken));
        QCOMPARE(rows.first().Mac, QStringLiteral("02:5E:71:0A:00:01"));
        QCOMPARE(rows.last().Mac, QStringLiteral("02:5E:71:0A:00:02"));
        QString why;
        QVERIFY2(mTransaction::RemoveImported(path, records, &why), qPrintable(why));
        QCOMPARE(vesk::test::readFile(path), left);
    }

    // A line of 65,535, 65,536 or 65,537 bytes whose CR ends one of the
    // reader's 64 KB pieces, or ends the file: over 65,536 bytes is no
    // record wherever its line end falls. The import takes it or passes
    // over it by that rule, and the removal, after a service appended a
    // record, takes away exactly what was imported.
    void boundAtThePieceEdge_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("record");
        const qint64 max = mTransaction::MaxLineBytes, piece = 65536;
        const QByteArray prefix = kHeader + kFirst + "\r\n";
        for (const qint64 size : {max - 1, max, max + 1}) {
            const QByteArray line = recordOf(size);
            // A comment line before it puts its CR at the last byte of a piece.
            qint64 fill = ((piece - 1 - prefix.size() - size) % piece + piece) % piece;
            if (fill < 3)
                fill += piece;
            const QByteArray filler = "#" + QByteArray(fill - 3, 'f') + "\r\n";
            QTest::addRow("%lld bytes, CR LF, the CR ends a piece", static_cast<long long>(size))
                << prefix + filler + line + "\r\n" + kSecond + "\r\n" << line << (size <= max);
            QTest::addRow("%lld bytes, a lone CR ends a piece", static_cast<long long>(size))
                << prefix + filler + line + "\r" + kSecond + "\r\n" << line << (size <= max);
            QTest::addRow("%lld bytes, the CR ends the file", static_cast<long long>(size))
                << prefix + kSecond + "\r\n" + line + "\r" << line << (size <= max);
        }
    }
    void boundAtThePieceEdge()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, line);
        QFETCH(bool, record);
        const QString path = m_dir.filePath(QStringLiteral("edge.txt"));
        QVERIFY(vesk::test::writeFile(path, content));
        QList<mTransaction::Row> rows;
        mTransaction::ReadRecords records;
        QCOMPARE(mTransaction::ReadFile(path, false, rows, &records), mTransaction::ReadResult::Ok);
        QStringList macs;
        for (const mTransaction::Row &r : rows)
            macs << r.Mac;
        QStringList expected{QStringLiteral("02:5E:71:0A:00:01"), QStringLiteral("02:5E:71:0A:00:02")};
        if (record)
            expected.insert(content.endsWith('\r') ? 2 : 1, QStringLiteral("02:5E:71:0A:00:09"));
        QCOMPARE(macs, expected);
        QCOMPARE(records.size(), qsizetype(expected.size()));
        // A service appends a record meanwhile.
        const QByteArray third = "02:5E:71:0A:00:03,10.0.0.3,0,three,v,c\r\n";
        QVERIFY(vesk::test::writeFile(path, content + third));
        QString why;
        QVERIFY2(mTransaction::RemoveImported(path, records, &why), qPrintable(why));
        QCOMPARE(vesk::test::readFile(path), kHeader + (record ? QByteArray() : line + "\r\n") + third);
    }

    // A file of one 64 MB line with no line end of its own beside two
    // records: the import takes the two, and neither it nor the removal
    // holds more than a small part of the line at a time.
    void longLineIsNeverHeldWhole()
    {
        if (!resetPeak() || peakResident() < 0)
            QSKIP("no resettable peak of resident memory (/proc/self/clear_refs)");
        const qint64 size = 64LL * 1024 * 1024;
        // Far below the line; far above what the reader's pieces need.
        const qint64 bound = 8LL * 1024 * 1024;
        const QString path = m_dir.filePath(QStringLiteral("long.txt"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(kHeader + kFirst + "\r\n");
            for (qint64 at = 0; at < size; at += 1 << 20)
                QCOMPARE(f.write(longBytes(at, 1 << 20)), qint64(1 << 20));
            f.write("\r\n" + kSecond + "\r\n");
        }
        QList<mTransaction::Row> rows;
        mTransaction::ReadRecords records;
        QVERIFY(resetPeak());
        const qint64 before = peakResident();
        QCOMPARE(mTransaction::ReadFile(path, false, rows, &records), mTransaction::ReadResult::Ok);
        const qint64 import = peakResident() - before;
        QVERIFY2(import < bound, qPrintable(QStringLiteral("the import grew by %1 bytes").arg(import)));
        QCOMPARE(rows.size(), qsizetype(2));
        QCOMPARE(records.size(), qsizetype(2));

        QVERIFY(resetPeak());
        const qint64 beforeRemoval = peakResident();
        QString why;
        QVERIFY2(mTransaction::RemoveImported(path, records, &why), qPrintable(why));
        const qint64 removal = peakResident() - beforeRemoval;
        QVERIFY2(removal < bound, qPrintable(QStringLiteral("the removal grew by %1 bytes").arg(removal)));

        // The header, the long line as it was, its line end: nothing else.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), qint64(kHeader.size()) + size + 2);
        QCOMPARE(f.read(kHeader.size()), kHeader);
        for (qint64 at = 0; at < size; at += 1 << 20) {
            const QByteArray got = f.read(1 << 20);
            if (got != longBytes(at, 1 << 20))
                QFAIL(qPrintable(QStringLiteral("the long line differs in its piece at %1").arg(at)));
        }
        QCOMPARE(f.readAll(), QByteArray("\r\n"));
    }
};

QTEST_GUILESS_MAIN(tst_TransactionLines)
#include "tst_transactionlines.moc"
