// The store list of the object command, and the certificate password's
// scrambled form.
#include "CertScramble.h"
#include "StoreList.h"
#include "TextCodec.h"
#include "mRegistry.h"

#include <QRandomGenerator>
#include <limits>
#include <QtTest>

namespace {
// Slot 0 stays a null string, since types count from 1. The other slots hold "T1", "T2" and so on,
// so the name in a parsed row shows which type number was looked up.
std::array<QString, StoreList::MaxType + 1> names()
{
    std::array<QString, StoreList::MaxType + 1> n;
    for (int i = 1; i <= StoreList::MaxType; ++i)
        n[size_t(i)] = QStringLiteral("T%1").arg(i);
    return n;
}

// Undoes CertScramble::Scramble: the devices' side, written here to prove
// that nothing of the password is lost.
QString unscramble(const QString &hex, const CertScramble::Constants &c)
{
    // Two digits of key and sixteen bytes of two digits each make 34. The bracketed texts returned
    // on failure show in the QCOMPARE output which check gave way.
    if (hex.size() != 34)
        return QStringLiteral("<bad length>");
    bool ok = false;
    const int k = hex.left(2).toInt(&ok, 16);
    if (!ok || k != c.K)
        return QStringLiteral("<bad key>");
    std::array<quint8, 16> b{};
    for (int j = 0; j < 16; ++j)
        b[size_t(j)] = quint8(hex.mid(2 + 2 * j, 2).toInt(nullptr, 16));
    // The two halves of the key are subtracted in turn, starting from the high half. Because key
    // begins at 0, a high half of 0 already counts as used and the low half comes first: 0x10
    // gives 1, 0, 1, 0 and 0x06 gives 6, 0, 6, 0.
    const quint8 high = c.K >> 4, low = c.K & 0x0F;
    quint8 key = 0;
    for (auto &v : b) {
        key = key == high ? low : high;
        // The subtraction wraps within a byte, which undoes an addition that ran past 255.
        v = quint8(v - key);
    }
    // An even key picks order E, an odd one order O. Byte j of the output came from block position
    // perm[j], so writing it back to perm[j] inverts the order without building an inverse table.
    const auto &perm = c.K % 2 == 0 ? c.E : c.O;
    std::array<quint8, 16> block{};
    for (int j = 0; j < 16; ++j)
        block[perm[size_t(j)]] = b[size_t(j)];
    for (int i = 0; i < 16; ++i) {
        // Position i had i + 1 added after its nibbles were swapped, so here the subtraction must
        // come before the swap. With 'A' (0x41) at position 1, the swap gives 0x14 and adding 2
        // gives 0x16; back again, 0x16 - 2 = 0x14, swapped 0x41.
        const quint8 v = quint8(block[size_t(i)] - (i + 1));
        block[size_t(i)] = quint8((v << 4) | (v >> 4));
    }
    QByteArray pwd;
    // Block byte 0 holds the password's length and the characters start at 1. The bound of 16
    // keeps a wrong length from reading past the block.
    for (int i = 1; i <= block[0] && i < 16; ++i)
        pwd.append(char(block[size_t(i)]));
    return QString::fromLatin1(pwd);
}
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without the ending runs once for each row, fetching the columns by name.
class TestStoreList : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a reply text and the whole result expected from it, also where the text is in
    // error: rows read before the bad line stay in the list and in the total.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QStringList>("rows"); // name|size|info|line
        // The used space is the sum of the row sizes, 512 + 700 = 1212. The casts are needed
        // because Qt Test checks the type of each value against its column, and a plain number
        // would be an int.
        QTest::newRow("two objects") << QStringLiteral("98304\r\n2;512;logo\r\n3;700;my cert\r\n") << false << qint64(98304)
                                     << qint64(1212)
                                     << QStringList{QStringLiteral("T2|512|logo|2;512;logo"), QStringLiteral("T3|700|my cert|3;700;my cert")};
        QTest::newRow("size line alone, no CR LF") << QStringLiteral("98304") << false << qint64(98304) << qint64(0) << QStringList{};
        QTest::newRow("half a kilobyte") << QStringLiteral("512\r\n") << false << qint64(512) << qint64(0) << QStringList{};
        // Without a usable first line nothing after it is read: the well-formed row for type 2
        // does not appear.
        QTest::newRow("first line 0") << QStringLiteral("0\r\n2;1;x") << true << qint64(0) << qint64(0) << QStringList{};
        QTest::newRow("first line not a number") << QStringLiteral("abc\r\n") << true << qint64(0) << qint64(0) << QStringList{};
        QTest::newRow("blanks before the size") << QStringLiteral("  1024\r\n") << false << qint64(1024) << qint64(0) << QStringList{};
        QTest::newRow("type 16") << QStringLiteral("100\r\n2;1;a\r\n16;1;b\r\n") << true << qint64(100) << qint64(1)
                                 << QStringList{QStringLiteral("T2|1|a|2;1;a")};
        QTest::newRow("type 0") << QStringLiteral("100\r\n0;1;b\r\n") << true << qint64(100) << qint64(0) << QStringList{};
        QTest::newRow("line starts with ;") << QStringLiteral("100\r\n;1;b\r\n") << true << qint64(100) << qint64(0) << QStringList{};
        // An empty line between rows is an error and ends the reading, so the row for type 3 is
        // missing. The line end that closes the last row does not count as such an empty line.
        QTest::newRow("empty line inside") << QStringLiteral("100\r\n2;1;a\r\n\r\n3;1;b\r\n") << true << qint64(100) << qint64(1)
                                           << QStringList{QStringLiteral("T2|1|a|2;1;a")};
        // The row is kept even though the line is an error: size and info are empty, and line()
        // puts both separators back.
        QTest::newRow("no second ;") << QStringLiteral("100\r\n4;77\r\n") << true << qint64(100) << qint64(0)
                                     << QStringList{QStringLiteral("T4|||4;;")};
        // Just the first two semicolons separate fields, so the info keeps its own. The type text
        // "05" is looked up as type 5 but comes back unchanged from line().
        QTest::newRow("info holds ;") << QStringLiteral("100\r\n05;9;a;b;c") << false << qint64(100) << qint64(9)
                                      << QStringList{QStringLiteral("T5|9|a;b;c|05;9;a;b;c")};
        // The store size is held at 2^52, and two rows held at the same limit add up to 2^53. The
        // row texts keep the digits as they were sent.
        QTest::newRow("huge sizes do not wrap")
            << QStringLiteral("99999999999999999999\r\n2;99999999999999999999;a\r\n2;99999999999999999999;b") << false
            << (qint64(1) << 52) << (qint64(1) << 53) << QStringList{QStringLiteral("T2|99999999999999999999|a|2;99999999999999999999;a"), QStringLiteral("T2|99999999999999999999|b|2;99999999999999999999;b")};
        // 2,048 rows of the largest size sum past the 64-bit range: the total holds at the end.
        for (const char *sign : {"", "-"}) {
            QString text = QStringLiteral("100\r\n");
            QStringList rows;
            // 2,048 is 2^11, and 2^11 rows of 2^52 make 2^63, one more than the largest qint64.
            // The row count therefore hangs on the limit for a single size: were that limit lower,
            // the sum would no longer reach the end of the range.
            for (int i = 0; i < 2048; ++i) {
                const QString size = QLatin1String(sign) + QStringLiteral("99999999999999999999");
                text += QStringLiteral("2;") + size + QStringLiteral(";o\r\n");
                rows << QStringLiteral("T2|") + size + QStringLiteral("|o|2;") + size + QStringLiteral(";o");
            }
            // The first character of an empty string is its closing zero, so *sign is false for
            // the positive round and true for "-".
            QTest::newRow(*sign ? "total of huge negative rows saturates" : "total of huge rows saturates")
                << text << false << qint64(100)
                << (*sign ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max()) << rows;
        }
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        QFETCH(qint64, size);
        QFETCH(qint64, used);
        QFETCH(QStringList, rows);
        const StoreList::Result r = StoreList::Parse(text, names());
        QCOMPARE(r.formatError, error);
        QCOMPARE(r.storeSize, size);
        QCOMPARE(r.used, used);
        QStringList got;
        // Each row is flattened into one string, so that a mismatch prints the fields of the row
        // concerned and one comparison also covers the number and order of the rows.
        for (const auto &row : r.rows)
            got << row.name + QLatin1Char('|') + row.size + QLatin1Char('|') + row.info + QLatin1Char('|') + row.line();
        QCOMPARE(got, rows);
    }

    // An empty reply has a flag of its own and is not a format error, so a caller can tell
    // "nothing sent" from "sent but unreadable".
    void emptyText()
    {
        const StoreList::Result r = StoreList::Parse(QString(), names());
        QVERIFY(r.empty);
        QVERIFY(!r.formatError);
    }

    void oversizedList()
    {
        QString text = QStringLiteral("98304\r\n");
        // The types run through 1 to 15, so no line is refused for its type. The last index is
        // 4999, and 4999 % 15 + 1 = 5, which is the type expected at the end of the list.
        for (int i = 0; i < 5000; ++i)
            text += QStringLiteral("%1;%2;object %3 %4\r\n").arg(i % 15 + 1).arg(i).arg(i).arg(QString(20, u'x'));
        const StoreList::Result r = StoreList::Parse(text, names());
        QVERIFY(!r.formatError);
        QCOMPARE(r.rows.size(), 5000);
        QCOMPARE(r.rows.last().line(), QStringLiteral("5;4999;object 4999 ") + QString(20, u'x'));
    }

    void usageLabel_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("label");
        // 1212 / 1024 is about 1.18 and shows as 1K. Further down, 512 bytes show as 0.5K, so a
        // total below one kilobyte does not read as 0K.
        QTest::newRow("1K of 96K") << qint64(1212) << qint64(98304) << QStringLiteral("Store (1K/96K)");
        QTest::newRow("0K of 0.5K") << qint64(0) << qint64(512) << QStringLiteral("Store (0K/0.5K)");
        QTest::newRow("large, no grouping") << qint64(2048) << qint64(2048000) << QStringLiteral("Store (2K/2000K)");
    }
    void usageLabel()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(QString, label);
        // The default locale holds for the whole process, so it is pinned here to keep the
        // expected digits and decimal point independent of the machine's settings.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(StoreList::UsageLabel(QStringLiteral("Store"), used, total), label);
    }

    void scramble_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("one character") << QStringLiteral("a");
        // Fifteen characters are the most that fit: the block has sixteen bytes and the first one
        // holds the length.
        QTest::newRow("fifteen characters") << QStringLiteral("abcdefghijklmn!");
        // Windows-1252 has one byte for each of these characters, the euro sign included, so the
        // nine characters take nine bytes. Latin-1 has no euro sign, which tells the two encodings
        // apart.
        QTest::newRow("non-ASCII") << QString::fromUtf8("pässwörd€");
    }
    void scramble()
    {
        QFETCH(QString, password);
        const CertScramble::Constants c = CertScramble::Defaults();
        const QString s = CertScramble::Scramble(password, c);
        QCOMPARE(s.size(), 34);
        QCOMPARE(s, s.toUpper());
        // The key travels in front of the block as two upper-case hex digits; unscramble() checks
        // it against the constants.
        QCOMPARE(s.left(2), QStringLiteral("%1").arg(c.K, 2, 16, QLatin1Char('0')).toUpper());
        // The same password and constants must give the same text again, so the unused end of the
        // block cannot hold random filler.
        QCOMPARE(CertScramble::Scramble(password, c), s);
        // The device gets back the password's Windows-1252 bytes, all of them.
        QCOMPARE(unscramble(s, c), QString::fromLatin1(vesk::codec::toAnsi(password)));
    }

    // Worked by hand from the steps, so that a fault made alike in the
    // scrambler and in the test's own unscramble() still shows: the order of
    // the key halves (low half first when the high half is 0), the direction
    // of the position order, and which order an odd key takes.
    void scrambleKnownAnswers_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        // The length 1 is swapped to 0x10, plus 1 is 0x11, plus key half 1 is 0x12. 'A' gives 0x16
        // plus key half 0. The empty third byte gives 3 + 1 = 4, the fourth 4 + 0 = 4, and so on.
        QTest::newRow("even key, high half first") << 0x10 << QStringLiteral("1012160404060608080A0A0C0C0E0E1010");
        // The low half 6 goes to the first byte, 0x11 + 6 = 0x17, and 0 to the second, which stays
        // 0x16. With the halves the other way round the text would begin 0611.
        QTest::newRow("high half 0, low half first") << 0x06 << QStringLiteral("06171609040B060D080F0A110C130E1510");
        // Both key halves are 1, so each byte gains 1 and just the order matters. The length byte
        // moves from the front to the end, where 0x11 + 1 = 0x12 stands; 'A' comes first as 0x17.
        QTest::newRow("odd key takes the odd order") << 0x11 << QStringLiteral("11170405060708090A0B0C0D0E0F101112");
    }
    void scrambleKnownAnswers()
    {
        QFETCH(int, key);
        QFETCH(QString, expected);
        CertScramble::Constants c;
        c.K = quint8(key);
        for (int i = 0; i < 16; ++i) {
            c.E[size_t(i)] = quint8(i);            // even: every byte stays
            c.O[size_t(i)] = quint8((i + 1) % 16); // odd: position j takes old position j + 1
        }
        QCOMPARE(CertScramble::Scramble(QStringLiteral("A"), c), expected);
    }

    void constantsFromSettings()
    {
        // The first comparison needs settings without a stored key, so it has to come before the
        // writes. The values written here stay afterwards; the other tests take Defaults() or
        // constants of their own and do not see them.
        const CertScramble::Constants d = CertScramble::Defaults();
        QCOMPARE(CertScramble::FromSettings().K, d.K);
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("CertScrambleKey"), 0x3C));
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("CertScrambleEven"),
                                      QStringLiteral("16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1")));
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("CertScrambleOdd"), QStringLiteral("1,2")));
        const CertScramble::Constants c = CertScramble::FromSettings();
        QCOMPARE(c.K, quint8(0x3C));
        // The setting counts positions from 1 and the array from 0, so the leading 16 is stored as
        // 15.
        QCOMPARE(c.E[0], quint8(15));
        QCOMPARE(c.O, d.O); // malformed: the default stays
        // 300 does not fit into a byte. The default key has to come back, not the value cut down
        // to 300 - 256 = 44.
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("CertScrambleKey"), 300));
        QCOMPARE(CertScramble::FromSettings().K, d.K);
    }

    // An empty password and one of sixteen characters, one more than the block holds, both give an
    // empty string; nothing is cut short silently.
    void scrambleRefusesWhatItCannotHold()
    {
        const CertScramble::Constants c = CertScramble::Defaults();
        QVERIFY(CertScramble::Scramble(QString(), c).isEmpty());
        QVERIFY(CertScramble::Scramble(QString(16, u'x'), c).isEmpty());
    }

    // Any key and any pair of orders: the devices' side gets the password back.
    void scrambleRoundTripOverRandomConstants()
    {
        // The fixed seed repeats the same 200 rounds on each run, so a failure can be reproduced.
        QRandomGenerator rng(4711);
        for (int round = 0; round < 200; ++round) {
            CertScramble::Constants c;
            c.K = quint8(rng.bounded(256));
            for (int i = 0; i < 16; ++i)
                c.E[size_t(i)] = c.O[size_t(i)] = quint8(i);
            // Shuffling the identity keeps each position present exactly once. Without that, two
            // bytes would land on the same place in unscramble() and one would be lost.
            std::shuffle(c.E.begin(), c.E.end(), rng);
            std::shuffle(c.O.begin(), c.O.end(), rng);
            QString pwd;
            const int len = 1 + int(rng.bounded(15));
            // The characters are codes 33 to 126, printable ASCII without the blank, so the
            // password reads the same in Latin-1 and Windows-1252.
            for (int i = 0; i < len; ++i)
                pwd += QChar(char16_t(33 + rng.bounded(94)));
            QCOMPARE(unscramble(CertScramble::Scramble(pwd, c), c), pwd);
        }
    }

    void permutationSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("identity") << QStringLiteral("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16") << true;
        QTest::newRow("blanks") << QStringLiteral(" 16, 15,14,13,12,11,10,9,8,7,6,5,4,3,2,1 ") << true;
        // Sixteen numbers within range are not enough: with 1 given twice, position 2 is missing
        // and the order could not be undone.
        QTest::newRow("repeated") << QStringLiteral("1,1,3,4,5,6,7,8,9,10,11,12,13,14,15,16") << false;
        QTest::newRow("out of range") << QStringLiteral("0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16") << false;
        QTest::newRow("too few") << QStringLiteral("1,2,3") << false;
        QTest::newRow("not numbers") << QStringLiteral("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p") << false;
    }
    void permutationSetting()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        std::array<std::uint8_t, 16> p = CertScramble::Defaults().E;
        // A refused text must leave the caller's array as it was, even when the fault comes after
        // valid numbers. FromSettings() keeping its default order rests on the same rule.
        const auto before = p;
        QCOMPARE(CertScramble::ParsePermutation(text, p), ok);
        // An accepted text is written out again and compared without blanks, which shows that the
        // numbers were stored in their order and converted back to counting from 1.
        if (ok)
            QCOMPARE(CertScramble::PermutationText(p).remove(u' '), QString(text).remove(u' '));
        else
            QCOMPARE(p, before);
    }
};

// Qt Test supplies main() with a QCoreApplication, so no display is needed. The moc output is
// included below because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestStoreList)
#include "tst_storelist.moc"
