/*
 * Checks how IPv4 addresses written as text are read, from the strict parser up to the look-up of
 * a target. Each data table pairs a text with its expected outcome, and the test function of the
 * same name runs once per row. Parsed values are in host order, while networkOrder and
 * resolveTarget give network order, so the comparisons convert between the two. resolveTarget
 * accepts an empty part that the parser refuses, and the tables pin down that difference.
 */
#include "HostLookup.h"
#include "IPv4Text.h"

#include <QtEndian>
#include <QtTest>

#include <future>

using namespace vesk;

class TestIPv4Text : public QObject {
    Q_OBJECT

private slots:
    // The strict reading every caller shares: the padded form is decimal,
    // and nothing but four numbers of 0..255 gives a value.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("value");
        // The first part lands in the highest byte: 192 is c0, 168 is a8, 1 is 01 and 10 is 0a.
        QTest::newRow("plain") << "192.168.1.10" << true << 0xc0a8010au;
        // Read as octal, 010 would be 8 and 008 no number at all; the decimal reading gives
        // 10.1.8.9.
        QTest::newRow("padded is decimal, not octal") << "010.001.008.009" << true << 0x0a010809u;
        QTest::newRow("broadcast") << "255.255.255.255" << true << 0xffffffffu;
        QTest::newRow("zero") << "0.0.0.0" << true << 0u;
        QTest::newRow("four digits") << "0010.1.1.1" << false << 0u;
        QTest::newRow("above 255") << "1.2.3.256" << false << 0u;
        QTest::newRow("empty part") << "1..3.4" << false << 0u;
        QTest::newRow("three parts") << "1.2.3" << false << 0u;
        QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u;
        QTest::newRow("blank") << " 1.2.3.4" << false << 0u;
        QTest::newRow("sign") << "+1.2.3.4" << false << 0u;
        QTest::newRow("hex") << "0x1.2.3.4" << false << 0u;
        QTest::newRow("other script's digits") << QString::fromUtf16(u"\u0661.2.3.4") << false << 0u;
        QTest::newRow("zero character") << QString::fromUtf16(u"1.2.3.4\0", 8) << false << 0u;
        QTest::newRow("huge part") << "1.2.3.99999999999999999999" << false << 0u;
        QTest::newRow("empty") << "" << false << 0u;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(quint32, value);
        const auto v = ipv4::parse(text);
        QCOMPARE(v.has_value(), ok);
        if (ok) {
            QCOMPARE(*v, value);
            QCOMPARE(ipv4::networkOrder(text), qToBigEndian(value));
        } else {
            QCOMPARE(ipv4::networkOrder(text), 0xffffffffu);
        }
    }

    void plainForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("padded") << "192.168.001.005" << "192.168.1.5";
        QTest::newRow("blanks around") << "  10.0.0.1 " << "10.0.0.1";
        QTest::newRow("host name") << "terminal7" << "";
        QTest::newRow("above 255") << "300.1.1.1" << "";
    }
    void plainForm()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ipv4::plainForm(text), expected);
    }

    // Targets: a dotted text never goes to the resolver, and one that is out
    // of range is no address rather than a name.
    void resolveTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("address");
        using hostlookup::Answer;
        QTest::newRow("padded") << "127.000.000.001" << int(Answer::Found) << "127.0.0.1";
        // The empty part counts as 0 here, although parse gives no value for such a text.
        QTest::newRow("empty part") << "127..0.1" << int(Answer::Found) << "127.0.0.1";
        QTest::newRow("above 255") << "127.0.0.256" << int(Answer::NotIPv4) << "";
        QTest::newRow("name") << "localhost" << int(Answer::Found) << "127.0.0.1";
        QTest::newRow("empty") << "" << int(Answer::NoAnswer) << "";
    }
    void resolveTarget()
    {
        QFETCH(QString, target);
        QFETCH(int, answer);
        QFETCH(QString, address);
        quint32 addr = 0;
        // The blocking form is for worker threads: it is called from one.
        auto found = std::async(std::launch::async, [&] { return hostlookup::resolveTarget(target, addr); });
        // get() waits for the worker to finish, so addr, which the worker fills by reference, is
        // complete before it is read below.
        QCOMPARE(int(found.get()), answer);
        if (!address.isEmpty())
            QCOMPARE(addr, ipv4::networkOrder(address));
    }
};

QTEST_GUILESS_MAIN(TestIPv4Text)
#include "tst_ipv4text.moc"
