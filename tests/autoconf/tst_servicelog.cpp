// The legacy service's transaction file: rewritten whole with one line per
// MAC and a limit of lines, and its log entries.
#include "ServiceLog.h"
#include "mTransaction.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace ServiceLog;

namespace {
const QDateTime kNow(QDate(2026, 2, 3), QTime(9, 5, 7));
const QByteArray kHeader = "Vesk Transaction Header V1.0\r\n";

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const Record kDevice{QStringLiteral("02:5E:71:0B:00:2A"), QStringLiteral("127.0.0.2"), 1, QStringLiteral("T1"),
                     QStringLiteral("QJ42-1"), QStringLiteral("a,b")};
const QByteArray kLine = "02:5E:71:0B:00:2A,127.0.0.2,1,T1,QJ42-1,a,b\r\n";
} // namespace

class TestServiceLog : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_trans, m_log;

    // The log's entries without their stamps.
    QStringList entries()
    {
        const QString stamp = FormatRegionalTimestamp(kNow) + QStringLiteral(": ");
        QStringList out = QString::fromLatin1(readAll(m_log)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (QString &l : out) {
            if (!l.startsWith(stamp))
                return {QStringLiteral("unstamped: ") + l};
            l.remove(0, stamp.size());
        }
        return out;
    }

private slots:
    void init()
    {
        m_trans = m_dir.filePath(QStringLiteral("Transaction.txt"));
        m_log = m_dir.filePath(QStringLiteral("log.txt"));
        QFile::remove(m_trans);
    }

    void rewrite_data()
    {
        QTest::addColumn<QByteArray>("before"); // "-": no file
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("entry");
        const QString recorded = QStringLiteral("Device 02:5E:71:0B:00:2A recorded in the transaction file");
        QTest::newRow("new file") << QByteArray("-") << int(RewriteStatus::Recorded) << kHeader + kLine << recorded;
        QTest::newRow("empty file counts as new") << QByteArray() << int(RewriteStatus::Recorded) << kHeader + kLine
                                                  << recorded;
        QTest::newRow("earlier line of the MAC dropped, others and blank lines kept")
            << kHeader + "02:5e:71:0b:00:2a,10.0.0.1,0,old,,\r\n\r\n02:5E:71:0B:00:01,10.0.0.2,0,x,,\r\n"
            << int(RewriteStatus::Recorded) << kHeader + "\r\n02:5E:71:0B:00:01,10.0.0.2,0,x,,\r\n" + kLine << recorded;
        QTest::newRow("LF line ends read") << kHeader.chopped(2) + "\n02:5E:71:0B:00:01,a\n"
                                           << int(RewriteStatus::Recorded)
                                           << kHeader + "02:5E:71:0B:00:01,a\r\n" + kLine << recorded;
        QTest::newRow("not a transaction file") << QByteArray("something else\r\n") << int(RewriteStatus::NotTransactionFile)
                                                << QByteArray("something else\r\n") << "TRANS is not a transaction file!";
        // A line too long to be a record, even one that starts with the MAC,
        // is kept as it is, read and written in pieces.
        for (const qsizetype size : {mTransaction::MaxLineBytes + 1, 5 * mTransaction::MaxLineBytes}) {
            const QByteArray longLine = "02:5E:71:0B:00:2A," + QByteArray(size - 18, 'x');
            QTest::addRow("a line of %lld bytes", static_cast<long long>(size))
                << kHeader + longLine + "\r\n02:5E:71:0B:00:01,a\r" << int(RewriteStatus::Recorded)
                << kHeader + longLine + "\r\n02:5E:71:0B:00:01,a\r\n" + kLine << recorded;
            QTest::addRow("a line of %lld bytes for a header", static_cast<long long>(size))
                << longLine + "\n" << int(RewriteStatus::NotTransactionFile) << longLine + "\n"
                << "TRANS is not a transaction file!";
        }
        // A line of the MAC at the bound is a record, replaced, even where
        // its CR ends one of the reader's 64 KB pieces or ends the file; one
        // byte more is no record, and stays as it is.
        for (const qsizetype size : {mTransaction::MaxLineBytes, mTransaction::MaxLineBytes + 1}) {
            const QByteArray line = "02:5E:71:0B:00:2A," + QByteArray(size - 18, 'x');
            const bool record = size <= mTransaction::MaxLineBytes;
            // Another device's line before it puts its CR at the last byte of a piece.
            const qsizetype fill = ((65535 - kHeader.size() - size) % 65536 + 65536) % 65536;
            const QByteArray other = "02:5E:71:0B:00:01," + QByteArray(fill - 20, 'y') + "\r\n";
            QTest::addRow("a line of %lld bytes whose CR ends a piece", static_cast<long long>(size))
                << kHeader + other + line + "\r\n" << int(RewriteStatus::Recorded)
                << kHeader + other + (record ? QByteArray() : line + "\r\n") + kLine << recorded;
            QTest::addRow("a line of %lld bytes whose CR ends the file", static_cast<long long>(size))
                << kHeader + line + "\r" << int(RewriteStatus::Recorded)
                << kHeader + (record ? QByteArray() : line + "\r\n") + kLine << recorded;
        }
    }
    void rewrite()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, status);
        QFETCH(QByteArray, after);
        QFETCH(QString, entry);
        if (before != "-")
            writeFile(m_trans, before);
        Log log;
        log.setClock([] { return kNow; });
        QVERIFY(log.open(m_log));
        QCOMPARE(int(RewriteTransaction(log, m_trans, kDevice)), status);
        log.close();
        QCOMPARE(readAll(m_trans), after);
        QCOMPARE(entries(), QStringList{entry.replace(QStringLiteral("TRANS"), m_trans)});
        QVERIFY(!QFile::exists(m_trans + QStringLiteral(".tmp")));
    }

    // 3000 lines still take a record; 3001 take none and keep the file.
    void limit()
    {
        QByteArray lines;
        for (int i = 0; i < MaxRewriteLines; ++i)
            lines += QStringLiteral("02:5E:71:0C:%1:%2,x\r\n").arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toLatin1();
        writeFile(m_trans, kHeader + lines);
        Log log;
        QCOMPARE(RewriteTransaction(log, m_trans, kDevice), RewriteStatus::Recorded);
        const QByteArray full = readAll(m_trans);
        QCOMPARE(full, kHeader + lines + kLine);
        Record other = kDevice;
        other.Mac = QStringLiteral("02:5E:71:0B:00:2B");
        QVERIFY(log.open(m_log));
        QCOMPARE(RewriteTransaction(log, m_trans, other), RewriteStatus::Full);
        log.close();
        QCOMPARE(readAll(m_trans), full);
        QVERIFY(readAll(m_log).endsWith(m_trans.toLatin1() + " too many devices in the file!\r\n"));
        // The same MAC is still one record too many: its old line is not
        // dropped from a file that cannot be read whole.
        QCOMPARE(RewriteTransaction(log, m_trans, kDevice), RewriteStatus::Full);
    }

    // The file is read in pieces, whatever its size: past 16 MB (long
    // comments of hand-edited lines) a record still goes in with every
    // other line kept, and a file of too many lines is named as such.
    void largeFileRewritten()
    {
        const QByteArray longLine = "02:5E:71:0C:00:01,10.0.0.1,0,t,," + QByteArray(17 * 1024 * 1024, 'c') + "\r\n";
        writeFile(m_trans, kHeader + longLine + "02:5e:71:0b:00:2a,10.0.0.1,0,old,,\r\n");
        Log log;
        QVERIFY(log.open(m_log));
        QCOMPARE(RewriteTransaction(log, m_trans, kDevice), RewriteStatus::Recorded);
        QCOMPARE(readAll(m_trans), kHeader + longLine + kLine);
        QByteArray many;
        for (int i = 0; many.size() <= 17 * 1024 * 1024; ++i)
            many += QStringLiteral("02:5E:71:0D:%1:%2,x,").arg(i / 256 % 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')).toLatin1()
                    + QByteArray(200, 'y') + "\r\n";
        writeFile(m_trans, kHeader + many);
        QCOMPARE(RewriteTransaction(log, m_trans, kDevice), RewriteStatus::Full);
        log.close();
        QVERIFY(readAll(m_log).endsWith(m_trans.toLatin1() + " too many devices in the file!\r\n"));
        QCOMPARE(readAll(m_trans).size(), kHeader.size() + many.size());
    }

    void nothingWithoutPath()
    {
        Log log;
        QCOMPARE(RewriteTransaction(log, QString(), kDevice), RewriteStatus::NoPath);
    }

    void noFolder()
    {
        Log log;
        QVERIFY(log.open(m_log));
        const QString path = m_dir.filePath(QStringLiteral("missing/Transaction.txt"));
        QCOMPARE(RewriteTransaction(log, path, kDevice), RewriteStatus::AccessError);
        log.close();
        QVERIFY(readAll(m_log).endsWith(": Can't access the transation file\r\n"));
    }

    // A text far past the line's room (a device's error text) is cut, and
    // the next entry still starts a line of its own.
    void longLineKeepsItsEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ends");
        QTest::newRow("one line end") << QString(1000, QLatin1Char('e')) + "\n" << "\r\n";
        QTest::newRow("two line ends") << QString(1000, QLatin1Char('e')) + "\n\n" << "\r\n\r\n";
        QTest::newRow("just fits") << QString(399 - 23, QLatin1Char('e')) + "\n" << "\r\n";
    }
    void longLineKeepsItsEnd()
    {
        QFETCH(QString, text);
        QFETCH(QString, ends);
        Log log;
        log.setClock([] { return kNow; });
        QVERIFY(log.open(m_log));
        log.line(text);
        log.line(QStringLiteral("next\n"));
        log.close();
        const QByteArray got = readAll(m_log);
        const QByteArray first = got.left(got.indexOf("\r\n"));
        QCOMPARE(first.size(), qMin<qsizetype>(399 - (ends.size() / 2), 22 + text.trimmed().size()));
        QVERIFY(got.endsWith(ends.toLatin1() + FormatTimestamp(kNow).toLatin1() + " - next\r\n"));
    }

    // The legacy entry that carries a device's text is cut the same way; the
    // start-up banner (paths, several lines) is not.
    void longEntryKeepsItsEnd_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("firstLine");
        QTest::newRow("device text") << true << 399 - 2;
        QTest::newRow("banner") << false << int(FormatRegionalTimestamp(kNow).size()) + 2 + 1000;
    }
    void longEntryKeepsItsEnd()
    {
        QFETCH(bool, cut);
        QFETCH(int, firstLine);
        Log log;
        log.setClock([] { return kNow; });
        QVERIFY(log.open(m_log));
        log.entry(QString(1000, QLatin1Char('e')), cut);
        log.entry(QStringLiteral("next"));
        log.close();
        const QStringList lines = QString::fromLatin1(readAll(m_log)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).size(), firstLine);
        QCOMPARE(lines.at(1), FormatRegionalTimestamp(kNow) + QStringLiteral(": next"));
    }

    void macText_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << "02:5E:71:0B:00:2A" << true;
        QTest::newRow("lower") << "02:5e:71:0b:00:2a" << true;
        QTest::newRow("dashes") << "02-5E-71-0B-00-2A" << false;
        QTest::newRow("path") << "02:5E:71:0B:/../" << false;
        QTest::newRow("trailing text") << "02:5E:71:0B:00:2A/x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void macText()
    {
        QFETCH(QString, mac);
        QFETCH(bool, valid);
        QCOMPARE(IsMacAddress(mac), valid);
    }
};

QTEST_GUILESS_MAIN(TestServiceLog)
#include "tst_servicelog.moc"
