// The firmware file check: a table of first blocks and device versions.
#include "FirmwareCheck.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace FirmwareCheck;

namespace {
// Builds the first 256 bytes of a firmware file: the identification at the start, the revision at
// offset 32 and zeros elsewhere. A head longer than 32 bytes would be overwritten by the revision.
QByteArray block(const QByteArray &head, const QByteArray &revision)
{
    QByteArray b(256, '\0');
    b.replace(0, head.size(), head);
    b.replace(32, revision.size(), revision);
    return b;
}
} // namespace

// Runs the check on blocks made in memory, then on a path that cannot be opened. The result is 0
// for the same revision, -2 when an upgrade is due and -1 for an error, whose reason is in the
// text.
class TestFirmwareCheck : public QObject {
    Q_OBJECT
private slots:
    void judge_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        // The part before the dash must match the family in the block, and the part after the
        // slash is compared with the block's revision.
        const QString v = QStringLiteral("QJ42-1.2/3.06.12");
        const QByteArray head = "ORVA QJ42";
        const QString up = QStringLiteral("Firmware upgrade must be done.");
        QTest::newRow("same") << block(head, "3.06.12") << v << 0 << "No need to upgrade firmware.";
        QTest::newRow("third token") << block(head, "3.06.13") << v << -2 << up;
        // Tokens are compared as text: 6 and 06 differ, though their numbers are equal.
        QTest::newRow("second shorter") << block(head, "3.6.12") << v << -2 << up;
        QTest::newRow("one token more") << block(head, "3.06.12.1") << v << -2 << up;
        // A dash separates tokens as a dot does, so only the tokens count.
        QTest::newRow("separators differ") << block(head, "3-06-12") << v << 0 << "No need to upgrade firmware.";
        // Every token compared in full.
        QTest::newRow("second token differs") << block(head, "3.07") << QStringLiteral("QJ42-1/3.06") << -2 << up;
        QTest::newRow("short block") << QByteArray(255, 'x') << v << -1 << "Can't read the first block (f)";
        // The length 10 is given because the text starts with a zero byte, at which a plain C
        // string would end.
        QTest::newRow("zero first byte") << block(QByteArray("\0ORVA QJ42", 10), "3") << v << -1
                                         << "This file (f) is not an ORVA firmware";
        QTest::newRow("no dash") << block(head, "3") << QStringLiteral("QJ42") << -1
                                 << "Malformed hardware/firmware revision (QJ42)";
        QTest::newRow("no slash") << block(head, "3") << QStringLiteral("QJ42-1") << -1
                                  << "Malformed hardware/firmware revision (QJ42-1)";
        QTest::newRow("other family") << block("ORVA QJ46", "3") << v << -1
                                      << "This firmware file (f) is not compliant with this terminal (" + v + ").";
    }
    void judge()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, version);
        QFETCH(int, result);
        QFETCH(QString, text);
        QString got;
        QCOMPARE(int(AnalyseBlock(block, QStringLiteral("f"), version, got)), result);
        QCOMPARE(got, text);
    }

    void file()
    {
        QString text;
        QCOMPARE(int(AnalyseFirmware(QStringLiteral("/nonexistent/fw"), QStringLiteral("QJ42-1/3"), text)), -1);
        QCOMPARE(text, QStringLiteral("Can't open firmware file (/nonexistent/fw)"));
        // The token stops before the separator: "06.12" gives 2.
        QCOMPARE(TokenLength("06.12"), qsizetype(2));
        QCOMPARE(TokenLength(""), qsizetype(0));
    }
};

QTEST_APPLESS_MAIN(TestFirmwareCheck)
#include "tst_firmwarecheck.moc"
