/*
 * Checks the conversion between ANSI bytes and QString: each data row must come through both
 * fromAnsi and toAnsi exactly, and a character without an ANSI byte must turn into a question
 * mark.
 */
#include "TextCodec.h"
#include <QtTest>

class TestTextCodec : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("ansi");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("ORVA DATABASE V2.0") << QStringLiteral("ORVA DATABASE V2.0");
        QTest::newRow("accents") << QByteArray("caf\xe9 \xc0") << QStringLiteral("caf\u00e9 \u00c0");
        QTest::newRow("euro") << QByteArray("\x80 5") << QStringLiteral("\u20ac 5");
        // Byte 0x81 has no printable character; mapping it to U+0081 keeps the way back exact.
        QTest::newRow("unassigned byte") << QByteArray("\x81") << QStringLiteral("\u0081");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void roundTrip()
    {
        QFETCH(QByteArray, ansi);
        QFETCH(QString, text);
        QCOMPARE(vesk::codec::fromAnsi(ansi), text);
        QCOMPARE(vesk::codec::toAnsi(text), ansi);
    }
    void unmappableBecomesQuestionMark()
    {
        QCOMPARE(vesk::codec::toAnsi(QStringLiteral("a\u4e2db")), QByteArray("a?b"));
    }
};

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
