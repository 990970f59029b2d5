// The current service's admin transport: document and framing bytes, the
// assembly of received messages and the reading of hostile ones.
#include "AdminTransport.h"
#include "mXML.h"

#include <QtTest>

using namespace AdminTransport;

// Byte-exact tests of the transport, without a socket or a device. A slot with a _data partner
// runs once per row of that partner's table, and a failed check ends that row only, so rows must
// not depend on each other.
class TestAdminTransport : public QObject {
    Q_OBJECT
private slots:
    void document()
    {
        AdminCommand c;
        c.Name = QStringLiteral("setup_send");
        // The three parameters cover three cases: a plain one, one with an empty value, which
        // leaves no element in the document at all, and a name that carries an attribute. For the
        // last, the end tag repeats the name only up to the blank, so the expected text closes
        // with </Setup>.
        c.Params = {{QStringLiteral("Password"), QStringLiteral("pw")},
                    {QStringLiteral("Empty"), QString()},
                    {QStringLiteral("Setup length=\"12\""), QStringLiteral("x")}};
        // The day of the month goes out without a leading zero while the hour keeps its own: 3
        // Feb, 09:05:07. The time given is written as it stands, with GMT after it.
        const QDateTime t(QDate(2026, 2, 3), QTime(9, 5, 7));
        QCOMPARE(BuildAdminCommand(c, t),
                 QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                            "<!DOCTYPE OrvaAdmin SYSTEM \"ovadmin.dtd\">\r\n<OrvaAdmin><Command>"
                            "<Date>Tue, 3 Feb 2026 09:05:07 GMT</Date><CmdName>setup_send</CmdName>"
                            "<Password>pw</Password><Setup length=\"12\">x</Setup></Command></OrvaAdmin>"));
        // The length counts the hex digits, not the bytes: the two bytes 01 and ab become four
        // characters. The digits are lower case.
        QCOMPARE(EncodePcdata(QByteArray("\x01\xab", 2)), QByteArray("<PCDATA length=\"4\">01ab</PCDATA>"));
    }

    void framing_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("tail"); // the headers' end and the framing
        // The sizes stand on both sides of the switch. A document of 4095 bytes goes in one piece
        // with its length; from 4096 on it is chunked, and the first size line is 1000, which is
        // 4096 in hex.
        QTest::newRow("4095: content length") << 4095 << QByteArray("Content-length: 4095\r\n\r\n");
        QTest::newRow("4096: one chunk") << 4096 << QByteArray("Transfer-Coding: chunked\r\n\r\n1000\r\n");
        // 10000 is 4096 + 4096 + 1808. The row's tail proves only the first size line; framing()
        // checks the other two chunks for this size.
        QTest::newRow("10000: three chunks") << 10000 << QByteArray("Transfer-Coding: chunked\r\n\r\n1000\r\n");
    }
    void framing()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, tail);
        const QByteArray doc(size, 'd');
        const QByteArray m = FrameAdminPost(doc, QStringLiteral("10.0.0.1"));
        const QByteArray head = "POST /scripts/ovadmin.cgi HTTP/1.1\r\nContent-type: text/xml\r\nHost: 10.0.0.1\r\n";
        QVERIFY(m.startsWith(head + tail));
        if (size == 10000) {
            // One full chunk between two size lines of 1000 shows that the data is followed by CR
            // LF and that a second full chunk comes next.
            QVERIFY(m.contains("\r\n1000\r\n" + doc.left(4096) + "\r\n1000\r\n"));
            // The rest is 1808 bytes, 710 in hex. The message ends right after the 0 line's CR LF,
            // with no blank line behind it.
            QVERIFY(m.endsWith("\r\n710\r\n" + doc.left(1808) + "\r\n0\r\n"));
        }
        // What the service sends, its own reader takes back.
        if (size > 4095) {
            // Only the chunked sizes are read back. The document is a run of the letter d without
            // an end tag, and the receiver goes by the end tag when a message is not chunked, so
            // the 4095 row would stay incomplete.
            Receiver r;
            QCOMPARE(r.append(m), Receiver::State::Complete);
            QCOMPARE(DecodeChunked(m), doc);
        }
    }

    void receiver_data()
    {
        // Each element of a list is handed over in one append() call, so the list fixes where the
        // stream is cut.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("state"); // after the last piece
        QTest::newRow("end tag") << QList<QByteArray>{"<OrvaAdmin><a>", "</a></OrvaAdmin>"} << int(Receiver::State::Complete);
        QTest::newRow("no end yet") << QList<QByteArray>{"<OrvaAdmin>"} << int(Receiver::State::Incomplete);
        // The chunk itself is whole, five bytes as announced, but a chunked message is complete
        // only once its 0 line has come. This row names the header Transfer-Encoding and the next
        // one Transfer-Coding: both are understood.
        QTest::newRow("chunked waits for the 0 line")
            << QList<QByteArray>{"HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n", "<Orva\r\n"}
            << int(Receiver::State::Incomplete);
        QTest::newRow("chunked end")
            << QList<QByteArray>{"HTTP/1.1 200\r\nTransfer-Coding: chunked\r\n", "\r\n5\r\nabcde\r\n0\r\n"}
            << int(Receiver::State::Complete);
        // "chunked" in the body is content, not framing.
        QTest::newRow("chunked in the body")
            << QList<QByteArray>{"HTTP/1.1 200\r\nContent-length: 40\r\n\r\n<OrvaAdmin>chunked\r\n0\r\n",
                                 "</OrvaAdmin>"}
            << int(Receiver::State::Complete);
        // Markers split between pieces are still found.
        QTest::newRow("end tag split") << QList<QByteArray>{"<OrvaAdmin>x</Orv", "aAdm", "in>"}
                                       << int(Receiver::State::Complete);
        // The cuts fall between CR and LF at the end of the header line, in the blank line, after
        // the data and in the 0 line. A reader that searched only the newest piece would miss each
        // of these markers.
        QTest::newRow("headers and 0 line split")
            << QList<QByteArray>{"HTTP/1.1 200\r\nTransfer-Coding: chunked\r", "\n", "\r", "\n5\r\nabcde\r", "\n0", "\r\n"}
            << int(Receiver::State::Complete);
        // The first piece fills the room exactly and has no end tag, so one more byte is enough to
        // go over the limit.
        QTest::newRow("too large") << QList<QByteArray>{QByteArray(MaxMessageBytes, 'x'), "y"}
                                   << int(Receiver::State::TooLarge);
    }
    void receiver()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, state);
        Receiver r;
        Receiver::State s = Receiver::State::Incomplete;
        // The state is overwritten by each piece and compared after the last one. What earlier
        // pieces returned is not checked here; trickleIsLinear() does that byte by byte.
        for (const QByteArray &p : pieces)
            s = r.append(p);
        QCOMPARE(int(s), state);
    }

    // A message that never ends, trickled in a byte at a time up to the
    // room: each shape a device can send costs time in proportion to its
    // length. Scanning the whole message again for every byte takes minutes
    // here; the bound leaves a slow machine ample room.
    void trickleIsLinear_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("filler"); // repeated to the room
        // Header lines without the blank line that would end them, so the search for the end of
        // the headers never succeeds.
        QTest::newRow("headers never end") << QByteArray("POST / HTTP/1.1\r\n") << QByteArray("X: y\r\n");
        QTest::newRow("headers, no end tag")
            << QByteArray("HTTP/1.1 200\r\nContent-length: 9\r\n\r\n<OrvaAdmin>") << QByteArray("<a>b</a>\r\n");
        // The filler holds size lines but never a 0 line, so the search for the end goes on to the
        // last byte.
        QTest::newRow("chunked, no 0 line")
            << QByteArray("HTTP/1.1 200\r\nTransfer-Coding: chunked\r\n\r\n") << QByteArray("\r\n4\r\nabcd");
        // The filler is the end tag without its last two characters. Each repetition starts a
        // match that fails near its end, which is the dearest case for the search.
        QTest::newRow("no headers, no end tag") << QByteArray("<OrvaAdmin>") << QByteArray("</OrvaAdmi");
    }
    void trickleIsLinear()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, filler);
        QByteArray message = head;
        // Stops before a filler would pass MaxMessageBytes, so the whole message fits and TooLarge
        // cannot appear in the loop below.
        while (message.size() + filler.size() <= MaxMessageBytes)
            message += filler;
        Receiver r;
        QElapsedTimer t;
        t.start();
        for (qsizetype i = 0; i < message.size(); ++i) {
            QCOMPARE(r.append(message.mid(i, 1)), Receiver::State::Incomplete);
            // The clock is read once in 4096 bytes, so that reading it does not weigh on the time
            // measured. Failing inside the loop ends a slow run after about five seconds instead
            // of letting it go on to the last byte.
            if ((i & 0xfff) == 0 && t.elapsed() > 5000)
                QFAIL(qPrintable(QStringLiteral("%1 of %2 bytes in 5 s").arg(i).arg(message.size())));
        }
        // The pieces must have been kept whole and in order, not only searched for their markers.
        QCOMPARE(r.message(), message);
    }

    // The service and the console (and the legacy service, which uses the
    // console's reader) read a device's chunked message alike.
    void chunkedHostile_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("body");
        const QByteArray h = "HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("two chunks") << h + "3\r\nabc\r\n2\r\nde\r\n0\r\n" << QByteArray("abcde");
        // Sizes are hex in either case: a is 10 bytes and 1F is 31. Blanks before and after the
        // digits are passed over.
        QTest::newRow("hex in either case, blanks around")
            << h + "a\r\n0123456789\r\n 1F \r\n" + QByteArray(31, 'x') + "\r\n0\r\n"
            << "0123456789" + QByteArray(31, 'x');
        QTest::newRow("extension left out") << h + "3;name=v\r\nabc\r\n2 ; x\r\nde\r\n0\r\n" << QByteArray("abcde");
        // The size 10 means 16 bytes, but only two are there. What has arrived is kept rather than
        // dropped.
        QTest::newRow("last chunk cut short") << h + "3\r\nabc\r\n10\r\nde" << QByteArray("abcde");
        // ff asks for 255 bytes, more than are left, so the chunk takes the rest of the message as
        // data, including what looks like the 0 line.
        QTest::newRow("size past the data") << h + "3\r\nabc\r\nff\r\nde\r\n0\r\n" << QByteArray("abcde\r\n0\r\n");
        // After abc stands an X where CR LF must be. The chunk already read is kept and reading
        // stops there, so de is lost.
        QTest::newRow("chunk not followed by CR LF") << h + "3\r\nabcX\r\n2\r\nde\r\n0\r\n" << QByteArray("abc");
        // Nine digits are refused even though their value is only 3. The check is on the number of
        // digits, which keeps a long size from overflowing.
        QTest::newRow("nine digits") << h + "000000003\r\nabc\r\n" << QByteArray();
        // The usual conversions, Qt's and C's, accept a 0x prefix and a sign in base 16. This row
        // and the next hold only if the characters are checked apart from the conversion.
        QTest::newRow("0x prefix") << h + "0x3\r\nabc\r\n" << QByteArray();
        QTest::newRow("sign") << h + "+3\r\nabc\r\n" << QByteArray();
        QTest::newRow("not hex") << h + "zz\r\nabc\r\n" << QByteArray();
        QTest::newRow("no size line end") << h + "3" << QByteArray();
        QTest::newRow("bytes above 127 kept") << h + "2\r\n\xe9\x80\r\n0\r\n" << QByteArray("\xe9\x80");
        // The header is found whatever its case and its place among the others, and with bare LF
        // between the lines. The headers still end at CR LF CR LF.
        QTest::newRow("device header among others, lower case, LF lines")
            << QByteArray("HTTP/1.1 200\nTransfer-coding: CHUNKED\nX: y\r\n\r\n2\r\nab\r\n0\r\n") << QByteArray("ab");
        // The word chunked counts only in a transfer header. Under another name the message comes
        // back whole, headers included.
        QTest::newRow("chunked named in a value only")
            << QByteArray("HTTP/1.1 200\r\nX-Note: chunked\r\n\r\n2\r\nab")
            << QByteArray("HTTP/1.1 200\r\nX-Note: chunked\r\n\r\n2\r\nab");
        QTest::newRow("not chunked: unchanged") << QByteArray("<a>3\r\nabc</a>") << QByteArray("<a>3\r\nabc</a>");
    }
    void chunkedHostile()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, body);
        QCOMPARE(DecodeChunked(message), body);
        // The console's reader keeps the headers in front of the body.
        const QString console = mXML::DechunkResponse(QString::fromLatin1(message));
        // The headers end at the first CR LF CR LF. Adding 2 below keeps the last header's own
        // line end and leaves out the blank line, which the console's reader drops when it joins
        // the chunks.
        const qsizetype headEnd = message.indexOf("\r\n\r\n");
        // The table has no column for this: a row whose body equals its message is one that must
        // come back unchanged from both readers. A new row has to keep to that.
        const bool chunked = body != message;
        QCOMPARE(console.toLatin1(), chunked ? message.left(headEnd + 2) + body : message);
    }

    void elements()
    {
        QByteArray v;
        // NameX stands before Name on purpose: a search for the bare prefix would return "no".
        const QByteArray t = "<NameX>no</NameX><Name>yes</Name><Result/><Attr a=\"1\">v</Attr>";
        QVERIFY(GetXmlElement(t, "Name", 0, v) > 0);
        QCOMPARE(v, QByteArray("yes"));
        // An empty element written in the short form has no end tag and counts as not found, like
        // the unclosed one below.
        QCOMPARE(GetXmlElement(t, "Result", 0, v), qsizetype(-1));
        // Attributes in the start tag are passed over and do not become part of the value.
        QVERIFY(GetXmlElement(t, "Attr", 0, v) > 0);
        QCOMPARE(v, QByteArray("v"));
        QCOMPARE(GetXmlElement("<Name>open", "Name", 0, v), qsizetype(-1));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("mac");
        const QByteArray s = "<SenderInfo><MacAddress>02:5E:71:0B:00:2A</MacAddress><Name>T1</Name></SenderInfo>";
        QTest::newRow("empty") << QByteArray() << -1 << "Response from device is empty..." << "";
        // Without a sender or its MAC address the outcome is -1 and the text stays empty, so a
        // caller cannot rely on the text to see that parsing failed.
        QTest::newRow("no SenderInfo") << QByteArray("<OrvaAdmin></OrvaAdmin>") << -1 << "" << "";
        QTest::newRow("no MacAddress") << QByteArray("<SenderInfo><Name>x</Name></SenderInfo>") << -1 << "" << "";
        // The MAC address is filled in although the outcome is -1, so the caller can still tell
        // which device reported the error.
        QTest::newRow("ErrorId") << s + "<ErrorId>E12</ErrorId>" << -1 << "E12" << "02:5E:71:0B:00:2A";
        QTest::newRow("request: no Response") << s + "<Request>2</Request>" << -1 << "No Response"
                                              << "02:5E:71:0B:00:2A";
        QTest::newRow("empty Result") << s + "<Response><Result/></Response>" << -1 << "No Response Result"
                                      << "02:5E:71:0B:00:2A";
        QTest::newRow("answer") << s + "<Response><Result>OK</Result><Output>a<BR>b</Output></Response>" << 1 << ""
                                << "02:5E:71:0B:00:2A";
        // Frames one chunk the way the wire has it: the size in hex, CR LF, the data, CR LF.
        auto chunk = [](const QByteArray &d) { return QByteArray::number(d.size(), 16) + "\r\n" + d + "\r\n"; };
        // The first cut, after 16 bytes, falls inside the <MacAddress> tag. The address is found
        // only if the chunks are joined before the elements are looked up.
        QTest::newRow("chunked answer")
            << "HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(s.left(16)) + chunk(s.mid(16))
                   + chunk("<Response><Result>OK</Result>") + chunk("</Response>") + "0\r\n"
            << 1 << "" << "02:5E:71:0B:00:2A";
    }
    void parse()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, outcome);
        QFETCH(QString, result);
        QFETCH(QString, mac);
        AdminMessage m;
        QString text;
        QCOMPARE(ParseAdminXml(message, m, text), outcome);
        QCOMPARE(text, result);
        QCOMPARE(m.MacAddress, mac);
        if (outcome == 1)
            QCOMPARE(m.Result, QStringLiteral("OK"));
    }

    void requestFields()
    {
        // The request number is read from " 2x": the blank before it and the letter after it do no
        // harm. For the yes/no fields, yes becomes 1 and no becomes 2, which leaves 0 apart from
        // both.
        const QByteArray r = "<OrvaAdmin><Command><Request> 2x</Request><FactorySettings>no</FactorySettings>"
                             "</Command><SenderInfo><MacAddress>m</MacAddress><Version>QJ42-1/3</Version>"
                             "<DHCP>yes</DHCP><FQDN>" + QByteArray(80, 'f') + "</FQDN></SenderInfo></OrvaAdmin>";
        AdminMessage m;
        QString text;
        // The return value is left aside: there is no Response here, which gives -1 as the parse
        // table shows, yet the fields of the request are filled.
        ParseAdminXml(r, m, text);
        QCOMPARE(m.Request, 2);
        QCOMPARE(m.FactorySettings, 2);
        QCOMPARE(m.Dhcp, 1);
        QCOMPARE(m.Version, QStringLiteral("QJ42-1/3"));
        QCOMPARE(m.FQDN.size(), 59); // cut to the field's width
    }
};

QTEST_APPLESS_MAIN(TestAdminTransport)
#include "tst_admintransport.moc"
