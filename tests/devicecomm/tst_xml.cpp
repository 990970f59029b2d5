// The XML administration protocol's texts: command documents, HTTP framing,
// encodings, and the parser fed with good and hostile answers.
#include "RunnerFixture.h"
#include "mXML.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using RunAllCmd::XmlState;

// Checks the text layer of the XML administration protocol with no device: each test calls static
// mXML functions on literal strings and compares the results exactly. The first half covers the
// sending direction, from a command document and its escaped values to the HTTP request around it.
// The second half covers the receiving direction: undoing the chunks, finding elements, filling an
// XmlState and wording a device error. Tables in the _data slots feed the slot of the same name
// row by row, and no state passes between tests. The last test feeds the parser randomly damaged
// answers from a fixed seed.
class TestXml : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { runnertest::setUpEnvironment(); }

    void documentFraming();
    void httpFraming_data();
    void httpFraming();
    void date();
    void escape_data();
    void escape();
    void unescape_data();
    void unescape();
    void euroSign();
    void pcdata();
    void fileToPcdata_data();
    void fileToPcdata();
    void elementLookup_data();
    void elementLookup();
    void parseAnswer_data();
    void parseAnswer();
    void parseRequest_data();
    void parseRequest();
    void dechunk_data();
    void dechunk();
    void deviceError_data();
    void deviceError();
    void mangledAnswers();
};

void TestXml::documentFraming()
{
    // The single-digit day, minute and second show up as 05, 07 and 09 in the expected text, so
    // the zero padding is checked along with the weekday.
    const QDateTime when(QDate(2013, 3, 5), QTime(14, 7, 9));
    const QString none = mXML::BuildAdminCommand(QStringLiteral("ov_version"), {}, when);
    QCOMPARE(none, QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                                  "<!DOCTYPE OrvaAdmin SYSTEM \"ovadmin.dtd\">\r\n"
                                  "<OrvaAdmin><Command><Date>Tue, 05 Mar 2013 14:07:09 GMT</Date>"
                                  "<CmdName>ov_version</CmdName></Command></OrvaAdmin>"));

    // An empty value drops its element; an attribute stays out of the end tag.
    const QString doc = mXML::BuildAdminCommand(
        QStringLiteral("setup_send"),
        {{QStringLiteral("Password"), QString()}, {QStringLiteral("Setup length=\"3\""), QStringLiteral("a=b")}},
        when);
    // The empty Password leaves no trace at all, not even an empty element. The Setup key carries
    // its attribute inside the parameter name, which is why the end tag has to be cut back to the
    // bare name.
    QVERIFY(!doc.contains(QLatin1String("Password")));
    QVERIFY(doc.contains(QLatin1String("<Setup length=\"3\">a=b</Setup></Command>")));

    // At most ten parameters.
    mXML::Params many;
    // Twelve parameters named P0 to P11 are offered. P9 is the tenth and must still be there,
    // while P10 is the first one dropped.
    for (int i = 0; i < 12; ++i)
        many.append({QStringLiteral("P%1").arg(i), QStringLiteral("v")});
    const QString capped = mXML::BuildAdminCommand(QStringLiteral("x"), many, when);
    QVERIFY(capped.contains(QLatin1String("<P9>v</P9>")));
    QVERIFY(!capped.contains(QLatin1String("<P10>")));
}

void TestXml::httpFraming_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("chunked");
    // The rows sit on both sides of the switch at 4096 characters: 4095 still goes out with a
    // Content-length, 4096 is already chunked.
    QTest::newRow("short") << 10 << false;
    QTest::newRow("4095 content-length") << 4095 << false;
    QTest::newRow("4096 chunked") << 4096 << true;
    QTest::newRow("two chunks") << 4096 + 17 << true;
}

void TestXml::httpFraming()
{
    QFETCH(int, length);
    QFETCH(bool, chunked);
    const QString doc(length, QLatin1Char('x'));
    const QString req = mXML::BuildHttpRequest(doc, QStringLiteral("10.1.2.3"));
    QVERIFY(req.startsWith(QLatin1String("POST /scripts/ovadmin.cgi HTTP/1.1\r\nContent-type: text/xml\r\n"
                                         "Host: 10.1.2.3\r\n")));
    if (!chunked) {
        // endsWith pins the blank line after the length and the document as the very last thing
        // sent, so nothing may follow it.
        QVERIFY(req.endsWith(QStringLiteral("Content-length: %1\r\n\r\n").arg(length) + doc));
        return;
    }
    // Chunk sizes are hexadecimal, so a full chunk of 4096 characters is announced as 1000.
    QString expect = QStringLiteral("Transfer-Coding: chunked\r\n\r\n1000\r\n") + doc.left(4096) + QStringLiteral("\r\n");
    // A document of exactly 4096 characters has no second chunk. With 4096 + 17 the rest is 17
    // characters, announced as 11.
    if (length > 4096)
        expect += QString::number(length - 4096, 16).toUpper() + QStringLiteral("\r\n") + doc.mid(4096)
                  + QStringLiteral("\r\n");
    // The closing chunk is a zero and a single line end. Because the comparison is endsWith, an
    // extra blank line after it would fail the test.
    expect += QStringLiteral("0\r\n");
    QVERIFY(req.endsWith(expect));
}

void TestXml::date()
{
    // The hour comes out as given with GMT after it. Midnight, a one-digit day and a Sunday check
    // padding and the weekday name once more.
    QCOMPARE(mXML::FormatDate(QDateTime(QDate(2024, 12, 1), QTime(0, 0, 5))),
             QStringLiteral("Sun, 01 Dec 2024 00:00:05 GMT"));
}

void TestXml::escape_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // Only the opening angle bracket is escaped; an ampersand and a closing bracket pass through
    // unchanged.
    QTest::newRow("plain") << "a&b>c" << "a&b>c";
    QTest::newRow("lt") << "a<b" << "a&lt;b";
    QTest::newRow("tab") << "a\tb" << "a b";
    QTest::newRow("crlf one BR") << "a\r\nb" << "a<BR>b";
    // A whole run of control characters that holds line breaks shrinks to one <BR>, so blank lines
    // do not survive escaping. The literal is split before b because \x01b would otherwise be read
    // as one longer hex escape.
    QTest::newRow("run of controls") << "a\r\n\r\n\x01" "b" << "a<BR>b";
    QTest::newRow("trailing") << "a\n" << "a<BR>";
}

void TestXml::escape()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(mXML::EscapeText(in), out);
}

void TestXml::unescape_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("out");
    QTest::newRow("br") << "a<BR>b" << false << "a\r\nb";
    // With strip set, just one trailing <BR> goes: two of them leave a single CR LF, not none.
    QTest::newRow("strip one") << "a<BR><BR>" << true << "a\r\n";
    QTest::newRow("keep") << "a<BR>" << false << "a\r\n";
    QTest::newRow("lt") << "&lt;$x" << true << "<$x";
}

void TestXml::unescape()
{
    QFETCH(QString, in);
    QFETCH(bool, strip);
    QFETCH(QString, out);
    QCOMPARE(mXML::UnescapeText(in, strip), out);
}

void TestXml::euroSign()
{
    // The euro sign is accepted both as U+20AC and as 0x80, its Windows-1252 position, and both
    // become 0xA4, its position in ISO-8859-15.
    QCOMPARE(mXML::MapEuroSign(QStringLiteral("p\u20ACx")), QStringLiteral("p\u00A4x"));
    QCOMPARE(mXML::MapEuroSign(QString(QChar(0x80))), QString(QChar(0xA4)));
}

void TestXml::pcdata()
{
    // The explicit size 3 is needed because the data begins with a zero byte, where a plain C
    // string would end. The length attribute counts hex digits, not bytes, hence 6.
    QCOMPARE(mXML::BytesToPcdata(QByteArray("\x00\xAB\x7F", 3)),
             QStringLiteral("<PCDATA length=\"6\">00AB7F</PCDATA>"));
    // One element holds at most 98304 bytes.
    const QString big = mXML::BytesToPcdata(QByteArray(mXML::MaxPcdataBytes + 5, 'a'));
    // Five bytes beyond the maximum are left out without an error: the length is 98304 * 2 =
    // 196608 digits, not 196618.
    QVERIFY(big.startsWith(QStringLiteral("<PCDATA length=\"%1\">").arg(mXML::MaxPcdataBytes * 2)));
}

void TestXml::fileToPcdata_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("result");
    // A size of -1 means that no file is created. The results are -1 for a file that can't be
    // read, 0 for an empty one, -2 for one that is too big, and otherwise the number of bytes.
    QTest::newRow("missing") << -1 << qint64(100) << -1;
    QTest::newRow("empty") << 0 << qint64(100) << 0;
    QTest::newRow("fits") << 10 << qint64(100) << 10;
    QTest::newRow("over limit") << 101 << qint64(100) << -2;
    QTest::newRow("over element") << mXML::MaxPcdataBytes + 1 << qint64(1) << -2;
}

void TestXml::fileToPcdata()
{
    QFETCH(int, size);
    QFETCH(qint64, limit);
    QFETCH(int, result);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("obj.bin"));
    // The inner scope closes the file, which flushes the bytes to disk before FileToPcdata reads
    // them.
    if (size >= 0) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'z'));
    }
    // With the limit of 1 from the table the file would be refused for that limit alone. Raised to
    // twice the element maximum, it leaves the element maximum as the only reason for -2.
    if (QTest::currentDataTag() == QLatin1String("over element"))
        limit = mXML::MaxPcdataBytes * 2;
    // The stale text proves that the output is cleared when nothing could be read, rather than
    // left as the caller passed it.
    QString element = QStringLiteral("stale");
    QCOMPARE(mXML::FileToPcdata(path, element, limit), result);
    QCOMPARE(element.isEmpty(), result <= 0);
    QCOMPARE(mXML::FileToPcdata(QString(), element, limit), -1);
}

void TestXml::elementLookup_data()
{
    QTest::addColumn<QString>("doc");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("text");
    // Positions count from 1 and 0 means not found: after "xx" the tag starts at 3.
    QTest::newRow("found") << "xx<Name>t7</Name>" << "Name" << 3 << "t7";
    QTest::newRow("absent") << "<Other>1</Other>" << "Name" << 0 << "";
    // <NameX>no</NameX> takes 17 characters, so the real <Name> starts at 18. A search for the
    // bare prefix would have stopped at 1.
    QTest::newRow("longer tag not taken") << "<NameX>no</NameX><Name>yes</Name>" << "Name" << 18 << "yes";
    QTest::newRow("only longer tag") << "<NameX>no</NameX>" << "Name" << 0 << "";
    QTest::newRow("self-closing") << "<Comment/>" << "Comment" << 1 << "";
    QTest::newRow("attributes") << "<Setup length=\"1\">x</Setup>" << "Setup" << 1 << "x";
    // A start tag without its end tag still reports its position, but yields no text.
    QTest::newRow("no end tag") << "<Name>open" << "Name" << 1 << "";
    QTest::newRow("no gt") << "<Name" << "Name" << 0 << "";
    // The blank after the name makes this a start tag even though it never closes, so it is found
    // at 1. In the row before, the text ends right after the name and nothing is found.
    QTest::newRow("unterminated start") << "<Name x" << "Name" << 1 << "";
}

void TestXml::elementLookup()
{
    QFETCH(QString, doc);
    QFETCH(QString, tag);
    QFETCH(int, pos);
    QFETCH(QString, text);
    QString got = QStringLiteral("stale");
    QCOMPARE(int(mXML::GetElementText(doc, tag, 1, got)), pos);
    QCOMPARE(got, text);
}

namespace {
// Wraps the given parts in an HTTP head and the root element. Passing an empty sender or rest
// leaves that part out, which is how the rows build incomplete answers.
QString answer(const QString &sender, const QString &rest)
{
    return QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\r\n<OrvaAdmin>")
           + sender + rest + QStringLiteral("</OrvaAdmin>");
}
// The address is in lower case and Comment is self-closing on purpose: the parser must return the
// address in upper case and an empty comment.
const QString kSender = QStringLiteral("<SenderInfo><MacAddress>02:5e:71:0b:12:34</MacAddress><Version>QJ42-1.2</Version>"
                                       "<Name>t7</Name><Comment/><FQDN>t7.site</FQDN><DHCP>yes</DHCP></SenderInfo>");
} // namespace

void TestXml::parseAnswer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("resultText");
    QTest::addColumn<QString>("output");
    const QString ok = QStringLiteral("<Response><Result>OK</Result><Output>a<BR>b</Output></Response>");
    QTest::newRow("good") << answer(kSender, ok) << 1 << "" << "OK" << "a<BR>b";
    QTest::newRow("no output") << answer(kSender, "<Response><Result>ERR 5</Result></Response>") << 1 << ""
                               << "ERR 5" << "";
    QTest::newRow("empty") << "" << -1 << "Empty XML Data" << "" << "";
    QTest::newRow("garbage") << "\x01\x02 not xml at all" << -1 << "Syntax Error or Not Orva XML data" << "" << "";
    QTest::newRow("no OrvaAdmin") << kSender + ok << -1 << "Syntax Error or Not Orva XML data" << "" << "";
    QTest::newRow("no SenderInfo") << answer("", ok) << -1 << "Syntax Error or Not Orva XML data" << "" << "";
    QTest::newRow("no MacAddress") << answer("<SenderInfo><Version>1</Version></SenderInfo>", ok) << -1
                                   << "Syntax Error or Not Orva XML data" << "" << "";
    // An ErrorId wins over a complete, successful Response that follows it, and its text becomes
    // the error.
    QTest::newRow("ErrorId") << answer(kSender, "<ErrorId>bad password</ErrorId>" + ok) << -1 << "bad password"
                             << "" << "";
    QTest::newRow("no Response") << answer(kSender, "") << -1 << "No Response" << "" << "";
    QTest::newRow("no Result") << answer(kSender, "<Response><Output>x</Output></Response>") << -1
                               << "No Response Result" << "" << "";
    // The HTTP head takes 43 characters, so a cut at 60 falls inside the XML declaration, before
    // the root element.
    QTest::newRow("cut short") << answer(kSender, ok).left(60) << -1 << "Syntax Error or Not Orva XML data" << ""
                               << "";
    // The break inside the value goes as well, so "O\nK" is read as OK.
    QTest::newRow("line breaks removed")
        << answer(kSender, "<Response>\r\n<Result>O\nK</Result>\r\n</Response>") << 1 << "" << "OK" << "";
    // An Output without an end tag is no failure: the answer still counts as good, with empty
    // output.
    QTest::newRow("unclosed Output") << answer(kSender, "<Response><Result>OK</Result><Output>xx</Response>") << 1
                                     << "" << "OK" << "";
}

void TestXml::parseAnswer()
{
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(QString, error);
    QFETCH(QString, resultText);
    QFETCH(QString, output);
    XmlState st;
    // The failing rows expect an empty Output too, so the parser has to clear what an earlier
    // answer left in the state.
    st.Output = QStringLiteral("stale");
    QCOMPARE(mXML::ParseAdminXml(st, text, false), result);
    QCOMPARE(st.ErrorText, error);
    QCOMPARE(st.Result, resultText);
    QCOMPARE(st.Output, output);
    if (result == 1) {
        QCOMPARE(st.SenderMac, QStringLiteral("02:5E:71:0B:12:34"));
        QCOMPARE(st.SenderVersion, QStringLiteral("QJ42-1.2"));
        QCOMPARE(st.SenderName, QStringLiteral("t7"));
        QCOMPARE(st.SenderComment, QString());
        QCOMPARE(st.SenderFQDN, QStringLiteral("t7.site"));
        // DHCP is stored as a number, and "yes" is -1.
        QCOMPARE(st.SenderDHCP, -1);
    }
}

void TestXml::parseRequest_data()
{
    QTest::addColumn<QString>("rest");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("factory");
    // With the request flag set, ov_autoconf gives 1, while another command or none gives 255
    // together with an error text.
    QTest::newRow("autoconf") << "<CmdName>ov_autoconf</CmdName><Request>3</Request>" << 1 << 3 << 0;
    QTest::newRow("other command") << "<CmdName>ov_reboot</CmdName>" << 255 << 0 << 0;
    QTest::newRow("no command") << "" << 255 << 0 << 0;
    // FactorySettings has three states: 0 when the element is absent, 1 for True and 2 for another
    // value.
    QTest::newRow("factory true") << "<CmdName>ov_autoconf</CmdName><FactorySettings>True</FactorySettings>" << 1 << 0 << 1;
    QTest::newRow("factory other") << "<CmdName>ov_autoconf</CmdName><FactorySettings>no</FactorySettings>" << 1 << 0 << 2;
    QTest::newRow("request rounded") << "<CmdName>ov_autoconf</CmdName><Request>2.6</Request>" << 1 << 3 << 0;
    // A number too big for an int, like one that can't be read at all, becomes 0 and does not fail
    // the request.
    QTest::newRow("request too big") << "<CmdName>ov_autoconf</CmdName><Request>99999999999</Request>" << 1 << 0 << 0;
    QTest::newRow("request not a number") << "<CmdName>ov_autoconf</CmdName><Request>x1</Request>" << 1 << 0 << 0;
}

void TestXml::parseRequest()
{
    QFETCH(QString, rest);
    QFETCH(int, result);
    QFETCH(int, request);
    QFETCH(int, factory);
    XmlState st;
    QCOMPARE(mXML::ParseAdminXml(st, answer(kSender, rest), true), result);
    QCOMPARE(st.RequestNumber, request);
    QCOMPARE(st.FactorySettings, factory);
    QCOMPARE(st.ErrorText.isEmpty(), result == 1);
}

void TestXml::dechunk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    const QString head = QStringLiteral("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/xml\r\n\r\n");
    QTest::newRow("two chunks") << head + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" << "abcde";
    // Transfer-Coding, the header name that the client's own requests use, is accepted in answers
    // too, and case does not matter in the name or the value.
    QTest::newRow("device header name, lower case") << "HTTP/1.1 200 OK\r\ntransfer-coding: CHUNKED\r\n\r\n2\r\nab\r\n0\r\n"
                                                     << "ab";
    // A size larger than what is left takes what is there: FFFF promises 65535 characters, and
    // three are returned. Sizes that can't be used as a length, as in the next rows, end the body
    // instead.
    QTest::newRow("size beyond the text") << head + "FFFF\r\nabc" << "abc";
    QTest::newRow("huge size") << head + "FFFFFFFFFFFFFFFF\r\nabc\r\n" << "";
    QTest::newRow("size not hex") << head + "zz\r\nabc\r\n" << "";
    QTest::newRow("no size line end") << head + "3" << "";
    QTest::newRow("negative") << head + "-3\r\nabc\r\n" << "";
    QTest::newRow("extension") << head + "3;x=1\r\nabc\r\n0\r\n" << "abc";
}

void TestXml::dechunk()
{
    QFETCH(QString, text);
    QFETCH(QString, body);
    const QString out = mXML::DechunkResponse(text);
    const qsizetype he = text.indexOf(QStringLiteral("\r\n\r\n"));
    // Adding 2 keeps the line end of the last header but not the blank line, so the body follows
    // the header lines directly.
    QCOMPARE(out, text.left(he + 2) + body);
    // Not chunked: unchanged.
    const QString plain = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n3\r\nabc");
    QCOMPARE(mXML::DechunkResponse(plain), plain);
}

void TestXml::deviceError_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("line");
    // A text with a colon already in it passes through; the other rows get a colon and, for a
    // known number, its meaning.
    QTest::newRow("colon unchanged") << "ERR:5" << "ERR:5";
    QTest::newRow("5") << "ERR 5" << "ERR 5: Checksum error";
    QTest::newRow("6") << "ERR 6" << "ERR 6: Checksum error";
    QTest::newRow("12") << "ERR 12" << "ERR 12: Flash error";
    QTest::newRow("106") << "ERR 106" << "ERR 106: Information can't be obtained. Please, exit the terminal set-up";
    QTest::newRow("301") << "ERR 301" << "ERR 301: Object store: bad object type";
    QTest::newRow("50 unknown") << "ERR 50" << "ERR 50: ";
    QTest::newRow("short") << "ERR" << "ERR: ";
    // Twenty digits overflow an integer. The digits are kept as received and the explanation stays
    // empty.
    QTest::newRow("long number") << "ERR 99999999999999999999" << "ERR 99999999999999999999: ";
}

void TestXml::deviceError()
{
    QFETCH(QString, answer);
    QFETCH(QString, line);
    QCOMPARE(mXML::DeviceErrorLine(answer), line);
}

void TestXml::mangledAnswers()
{
    // Cut, spliced and re-chunked versions of a good answer: each parses to a
    // result or a failure text, never a crash, and stays within its input.
    const QString good = answer(kSender, QStringLiteral("<Response><Result>OK</Result><Output>x<BR>y</Output></Response>"));
    // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20261214);
    for (int i = 0; i < 3000; ++i) {
        QString t = good;
        const int ops = 1 + int(rng.bounded(4));
        for (int k = 0; k < ops; ++k) {
            // The upper bound of bounded is exclusive, so the + 1 allows a position at the very
            // end and avoids a bound of 0 once the text has been cut to nothing.
            const qsizetype at = qsizetype(rng.bounded(quint32(t.size() + 1)));
            switch (rng.bounded(5)) {
            case 0: t.truncate(at); break;
            case 1: t.insert(at, QStringLiteral("<")); break;
            case 2: t.insert(at, QStringLiteral("</OrvaAdmin>")); break;
            // The spliced header announces FFFFFF, or 16777215 characters, far more than the text
            // holds, wherever it lands.
            case 3: t.insert(at, QStringLiteral("\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFF\r\n")); break;
            case 4: t.remove(at, qsizetype(rng.bounded(20))); break;
            }
        }
        XmlState st;
        // Odd rounds parse the text as a request and even ones as an answer, which is why 255 is
        // also allowed below.
        const int r = mXML::ParseAdminXml(st, t, bool(i & 1));
        QVERIFY(r == 1 || r == 255 || r == -1);
        if (r == -1)
            QVERIFY(!st.ErrorText.isEmpty());
        QVERIFY(st.Output.size() <= t.size());
    }
}

QTEST_GUILESS_MAIN(TestXml)
#include "tst_xml.moc"
