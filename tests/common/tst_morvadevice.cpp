/*
 * Checks helpers that turn device MAC addresses into serial numbers, model data, icon keys and
 * feature flags, and that rewrite IPv4 texts between a padded and a plain form. Most checks are
 * table driven: a function ending in _data fills the rows, and Qt Test runs the function of the
 * same name once for each row. The expected messages are English texts, so the language file has
 * to be set before the conversions run. Outputs are preset with a marker text, which lets a check
 * tell an output that was emptied from one that was left alone. Messages are collected either
 * through a status hook or through a scripted prompt.
 */
#include "ScriptedPrompt.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QDir>
#include <QtTest>

using namespace mOrvaDevice;

// The slots share no fields, but the language path and the status hook they set live outside the
// object, so they carry over from one slot to the next.
class TestOrvaDevice : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot first and runs no other test function if it fails, so a wrong
    // language folder shows up here and not as a series of mismatched message texts.
    void initTestCase()
    {
        // This path is global to the process. The texts expected further down, such as "Orva model
        // not supported", depend on it pointing to the English file.
        mTranslate::LanguagePath = QDir(qEnvironmentVariable("VESK_LANG_DIR")).filePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY2(QFile::exists(mTranslate::LanguagePath), qPrintable(mTranslate::LanguagePath));
    }

    // plain selects the form to produce: false pads each part to three digits, true strips leading
    // zeros. A text that does not qualify as four numeric parts of at most three digits' value
    // comes back unchanged in both forms.
    void normalizeIP_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *name, const char *text, bool plain, const char *expected) {
            QTest::newRow(name) << QString::fromLatin1(text) << plain << QString::fromLatin1(expected);
        };
        row("pad", "192.168.1.10", false, "192.168.001.010");
        row("plain", "192.168.001.010", true, "192.168.1.10");
        row("pad padded", "192.168.001.010", false, "192.168.001.010");
        row("plain plain", "10.0.0.1", true, "10.0.0.1");
        row("zeros", "0.0.0.0", false, "000.000.000.000");
        row("empty part", "1..3.4", false, "001.000.003.004");
        row("empty part plain", "1..3.4", true, "1.0.3.4");
        // Three dots make four parts, the last one empty and read as 0. With a fourth dot, as in
        // "1.2.3.4." below, there are five parts and the text stays as it is.
        row("trailing dot = last part 0", "1.2.3.", false, "001.002.003.000");
        row("only dots", "...", true, "0.0.0.0");
        row("leading zeros", "0001.02.3.4", true, "1.2.3.4");
        // The limit is what three digits can hold, not 255: 300 and 999 are converted, while 1000
        // leaves the whole text unchanged.
        row("above 255 kept in range of the form", "300.1.1.1", false, "300.001.001.001");
        row("999", "999.999.999.999", true, "999.999.999.999");
        // Unchanged in either form.
        for (bool plain : {false, true}) {
            // The form is added to the row name because the loop adds the same rows twice, and the
            // suffix tells the two apart in the test report.
            const char *p = plain ? " plain" : " padded";
            auto same = [&](const char *name, const char *text) {
                QTest::newRow((QByteArray(name) + p).constData())
                    << QString::fromLatin1(text) << plain << QString::fromLatin1(text);
            };
            same("empty", "");
            same("host name", "terminal7");
            same("leading blank", " 1.2.3.4");
            same("trailing blank", "1.2.3.4 ");
            same("three parts", "1.2.3");
            same("five parts", "1.2.3.4.5");
            same("dot after four", "1.2.3.4.");
            same("sign", "-1.2.3.4");
            // The value decides here, not the number of digits typed: "0001" above is accepted as
            // 1, but 1000 is refused even for the plain form, which would need no padding.
            same("too big for padding", "1000.1.1.1");
            same("beyond 16 bits", "1.2.3.99999");
            same("huge", "1.2.3.99999999999999999999");
        }
    }
    void normalizeIP()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QFETCH(QString, expected);
        QCOMPARE(NormalizeIP(text, plain), expected);
    }

    // Padded texts are what the inventory stores; both forms must convert
    // back and forth without loss, and padded texts sort in address order.
    void normalizeIPRoundTrip()
    {
        const QStringList plains = {"1.2.3.4", "9.255.0.100", "10.0.0.1", "192.168.1.10", "255.255.255.255"};
        QStringList padded;
        for (const QString &p : plains) {
            const QString pad = NormalizeIP(p, false);
            // Four parts of three digits and three dots make 15 characters, whatever the address.
            QCOMPARE(pad.size(), 15);
            QCOMPARE(NormalizeIP(pad, true), p);
            padded << pad;
        }
        QStringList sorted = padded;
        sorted.sort();
        QCOMPARE(sorted, padded);
    }

    // The rule these rows pin down is looser than a real address check: digits and exactly three
    // dots, not ending in a dot. Parts may be empty or above 255.
    void isIPv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("address") << "1.2.3.4" << true;
        QTest::newRow("no range check") << "999.999.999.999" << true;
        QTest::newRow("empty parts") << "1..2.3" << true;
        QTest::newRow("leading dots") << "...1" << true;
        // This differs from NormalizeIP, which does convert "1.2.3." by reading the last part as
        // 0. A text can therefore be normalized although IsIPv4 rejects it.
        QTest::newRow("trailing dot") << "1.2.3." << false;
        QTest::newRow("four dots") << "1.2.3.4.5" << false;
        QTest::newRow("two dots") << "1.2.3" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letter") << "1.2.3.a" << false;
        QTest::newRow("blank") << "1.2.3.4 " << false;
        QTest::newRow("host name") << "terminal7" << false;
    }
    void isIPv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(IsIPv4(text), expected);
    }

    // A MAC belongs to the maker when it has 17 characters and starts with 02:5E:71 in either
    // case. The rest is not examined, so "zz" pairs pass, and later steps have to cope with them.
    void isOrvaMac_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("expected");
        QTest::newRow("upper") << "02:5E:71:0B:12:34" << true;
        QTest::newRow("lower") << "02:5e:71:0b:12:34" << true;
        QTest::newRow("only prefix and length count") << "02:5E:71:zz:zz:zz" << true;
        QTest::newRow("16 characters") << "02:5E:71:0B:12:3" << false;
        QTest::newRow("18 characters") << "02:5E:71:0B:12:345" << false;
        QTest::newRow("lower prefix, upper rest") << "02:5e:71:0B:12:34" << true;
        QTest::newRow("other maker") << "00:11:22:33:44:55" << false;
        QTest::newRow("dashes") << "02-5E-71-0B-12-34" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isOrvaMac()
    {
        QFETCH(QString, mac);
        QFETCH(bool, expected);
        QCOMPARE(IsOrvaMac(mac), expected);
    }

    void nameAndKey()
    {
        // The name takes the last eight characters of the MAC, that is its last three pairs. A
        // shorter text is used whole, and an empty one leaves just "Orva-".
        QCOMPARE(DefaultDeviceName("02:5E:71:0B:12:34"), QStringLiteral("Orva-0B:12:34"));
        QCOMPARE(DefaultDeviceName("12:34"), QStringLiteral("Orva-12:34"));
        QCOMPARE(DefaultDeviceName(""), QStringLiteral("Orva-"));
        QVERIFY(IsDeviceKey("L12"));
        // A key is recognized by a leading capital L alone; no digits need to follow, and a
        // lower-case l does not count.
        QVERIFY(IsDeviceKey("L"));
        QVERIFY(!IsDeviceKey("N3"));
        QVERIFY(!IsDeviceKey("Root"));
        QVERIFY(!IsDeviceKey("l12"));
        QVERIFY(!IsDeviceKey(""));
    }

    // The fourth pair of the MAC selects the model, and its value is also the return value: pair
    // 0E returns 14. Two neighbouring pairs can share one model, as 00 and 01 do here, which gives
    // that model numbers above 65535.
    void getModelInfo_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("name");
        QTest::newRow("00") << "02:5E:71:00:12:34" << 0 << "3836K62" << "OV7100 Model 62";
        QTest::newRow("01") << "02:5E:71:01:12:34" << 1 << "3836K62" << "OV7100 Model 62";
        QTest::newRow("04") << "02:5E:71:04:00:01" << 4 << "3847K63" << "OV7100 Model 63";
        QTest::newRow("0E") << "02:5E:71:0E:00:01" << 14 << "404482H" << "OV7100 Model 82H";
        QTest::newRow("0e lower") << "02:5e:71:0e:00:01" << 14 << "404482H" << "OV7100 Model 82H";
        QTest::newRow("10") << "02:5E:71:10:00:01" << 16 << "3637T30" << "OV8530";
        QTest::newRow("11") << "02:5E:71:11:00:01" << 17 << "3637T30" << "OV8530";
        QTest::newRow("12") << "02:5E:71:12:00:01" << 18 << "4334T60" << "OV8560";
        QTest::newRow("28") << "02:5E:71:28:00:01" << 40 << "413282L" << "OV7100 Model 82L";
        QTest::newRow("33") << "02:5E:71:33:00:01" << 51 << "H43587K" << "OV7100 Model 87VKT";
        QTest::newRow("37") << "02:5E:71:37:00:01" << 55 << "H831K97" << "OV7100 Model K97";
        // Unknown models of the maker: outputs emptied.
        for (const char *b : {"0F", "14", "1F", "29", "2A", "2B", "38", "FF"})
            QTest::newRow(b) << QStringLiteral("02:5E:71:%1:00:01").arg(b) << -1 << "" << "";
        // No hexadecimal digit reads as 0.
        QTest::newRow("zz reads 0") << "02:5E:71:zz:00:01" << 0 << "3836K62" << "OV7100 Model 62";
    }
    void getModelInfo()
    {
        QFETCH(QString, mac);
        QFETCH(int, byte);
        QFETCH(QString, prefix);
        QFETCH(QString, name);
        // The preset "old" makes the rows with empty expectations meaningful: for an unknown model
        // of the maker both outputs must really be overwritten with empty texts.
        QString p = "old", n = "old";
        QCOMPARE(GetModelInfo(mac, p, n), byte);
        QCOMPARE(p, prefix);
        QCOMPARE(n, name);
    }

    // The return value is -1 both for an unknown model and for a MAC that is not the maker's. Only
    // the outputs differ: emptied in the first case, untouched in this one. The second address has
    // the right prefix but is too short, so it counts as not the maker's.
    void getModelInfoNotMakerLeavesOutputs()
    {
        for (const QString &mac : {QStringLiteral("00:11:22:00:12:34"), QStringLiteral("02:5E:71:00:12"), QString()}) {
            QString p = "old", n = "old";
            QCOMPARE(GetModelInfo(mac, p, n), -1);
            QCOMPARE(p, QStringLiteral("old"));
            QCOMPARE(n, QStringLiteral("old"));
        }
    }

    // A serial number is the model's seven-character prefix and a five-digit number. The number
    // comes from the last two pairs, plus 65536 when the fourth pair is the second one of its
    // model.
    void macToSerial_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("status");
        QTest::newRow("first byte") << "02:5E:71:00:00:2A" << true << "3836K6200042" << "";
        QTest::newRow("second byte") << "02:5E:71:01:00:00" << true << "3836K6265536" << "";
        // 37 is the second pair of its model, so the number is 65536 + 5 = 65541.
        QTest::newRow("last pair") << "02:5E:71:37:00:05" << true << "H831K9765541" << "";
        QTest::newRow("single byte row") << "02:5E:71:07:FF:FF" << true << "3144K7265535" << "";
        QTest::newRow("lower case") << "02:5e:71:0b:01:00" << true << "4447K8200256" << "";
        // 86:9F is 34463, and 65536 + 34463 = 99999, the last number that fits. The row "just
        // beyond" is one higher, 100000, and is refused.
        QTest::newRow("highest five digits") << "02:5E:71:01:86:9F" << true << "3836K6299999" << "";
        QTest::newRow("00:79:5F") << "02:5E:71:00:79:5F" << true << "3836K6231071" << "";
        // 01:FF:FF is number 131071: it has no five-digit serial number, and
        // cutting it would give 00:79:5F's serial number to another device.
        QTest::newRow("beyond five digits") << "02:5E:71:01:FF:FF" << false << "keep"
                                            << "Incorrect serial number (about chrono)";
        QTest::newRow("just beyond") << "02:5E:71:01:86:A0" << false << "keep"
                                     << "Incorrect serial number (about chrono)";
        QTest::newRow("unknown model") << "02:5E:71:29:00:01" << false << "keep" << "Orva model not supported";
        QTest::newRow("not maker") << "00:11:22:00:00:01" << false << "keep" << "Orva model not supported";
        QTest::newRow("empty") << "" << false << "keep" << "Orva model not supported";
    }
    void macToSerial()
    {
        QFETCH(QString, mac);
        QFETCH(bool, ok);
        QFETCH(QString, serial);
        QFETCH(QString, status);
        QStringList lines;
        // The hook collects the status lines in place of a box, so this test needs no scripted
        // prompt.
        SetStatusHook([&](const QString &t) { lines << t; });
        // Both passes must give the same result and output; quiet may only silence the message.
        // The list is emptied first so that lines of one pass do not count in the other.
        for (bool quiet : {true, false}) {
            lines.clear();
            // On failure the caller's text must survive, hence "keep" as the expected serial in
            // the refused rows.
            QString out = "keep";
            QCOMPARE(MacToSerial(mac, out, quiet), ok);
            QCOMPARE(out, serial);
            if (quiet || status.isEmpty())
                QCOMPARE(lines, QStringList());
            else
                QCOMPARE(lines, QStringList{status});
        }
        // An empty hook restores the default route for messages, which
        // macToSerialWithoutHookShowsBox relies on when it runs next in the same process.
        SetStatusHook({});
    }

    // Without a hook the text reaches the user in a box.
    void macToSerialWithoutHookShowsBox()
    {
        // The prompt has to exist before the call so that it can take the box; this program runs
        // without a GUI.
        ScriptedPrompt prompt;
        QString out;
        QVERIFY(!MacToSerial("02:5E:71:29:00:01", out, false));
        QCOMPARE(prompt.messages(), QStringList{"Orva model not supported"});
    }

    // Of the twelve characters, the first four are not compared, the next three select the model
    // and the last five are the number. Each refusal has its own text for length, model or number.
    void serialToMac_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("message");
        QTest::newRow("low") << "3836K6200042" << true << "02:5E:71:00:00:2A" << "";
        QTest::newRow("above 65535") << "3836K6265536" << true << "02:5E:71:01:00:00" << "";
        QTest::newRow("lower-case code") << "3836k6200042" << true << "02:5E:71:00:00:2A" << "";
        QTest::newRow("head not examined") << "XXXXK6200042" << true << "02:5E:71:00:00:2A" << "";
        // 70000 is above 65535, so the model's second pair 11 is used and 65536 is taken off: 4464
        // is hexadecimal 1170, which gives 11:11:70.
        QTest::newRow("second family") << "3637T3070000" << true << "02:5E:71:11:11:70" << "";
        QTest::newRow("87K") << "H43587K00001" << true << "02:5E:71:32:00:01" << "";
        QTest::newRow("single byte max") << "3144K7265535" << true << "02:5E:71:07:FF:FF" << "";
        QTest::newRow("82L max") << "413282L65535" << true << "02:5E:71:28:FF:FF" << "";
        QTest::newRow("99999") << "H831K9799999" << true << "02:5E:71:37:86:9F" << "";
        // The number is read up to the first character that is not a digit, so "0004x" counts as
        // 4. If the first of the five is no digit, the result is 0, which is refused like a real
        // 00000.
        QTest::newRow("trailing text ignored") << "3836K620004x" << true << "02:5E:71:00:00:04" << "";
        QTest::newRow("model 63") << "3847K6300001" << false << "" << "Incorrect serial number (about model)";
        QTest::newRow("model 64") << "3236K6400001" << false << "" << "Incorrect serial number (about model)";
        QTest::newRow("model 64R") << "323664R00001" << false << "" << "Incorrect serial number (about model)";
        QTest::newRow("number 0") << "3836K6200000" << false << "" << "Incorrect serial number (about chrono)";
        QTest::newRow("no digit") << "3836K62 0042" << false << "" << "Incorrect serial number (about chrono)";
        QTest::newRow("sign") << "3836K62-0042" << false << "" << "Incorrect serial number (about chrono)";
        // A model of one byte has no numbers above 65535: the next byte
        // belongs to another model.
        QTest::newRow("K72 above 65535") << "3144K7265536" << false << "" << "Incorrect serial number (about chrono)";
        QTest::newRow("82L above 65535") << "413282L70000" << false << "" << "Incorrect serial number (about chrono)";
        QTest::newRow("82H above 65535") << "404482H99999" << false << "" << "Incorrect serial number (about chrono)";
        QTest::newRow("11 characters") << "3836K620004" << false << "" << "Incorrect serial number (12 digits)";
        QTest::newRow("13 characters") << "3836K62000421" << false << "" << "Incorrect serial number (12 digits)";
        // With its leading blank this text has the required twelve characters and passes the
        // length check. The blank shifts the rest by one, so the model is looked for in "6K6" and
        // not found.
        QTest::newRow("blank not trimmed") << " 3836K620004" << false << "" << "Incorrect serial number (about model)";
        QTest::newRow("empty") << "" << false << "" << "Incorrect serial number (12 digits)";
    }
    void serialToMac()
    {
        QFETCH(QString, serial);
        QFETCH(bool, ok);
        QFETCH(QString, mac);
        QFETCH(QString, message);
        ScriptedPrompt prompt;
        for (bool quiet : {true, false}) {
            prompt.clear();
            // The mac column is empty for refused rows, but the output itself must still hold
            // "keep"; the comparison below swaps in that text.
            QString out = "keep";
            QCOMPARE(SerialToMac(serial, out, quiet), ok);
            QCOMPARE(out, ok ? mac : QStringLiteral("keep"));
            if (quiet || ok) {
                QCOMPARE(prompt.messages(), QStringList());
            } else {
                // Exactly one box is expected for each refusal, so a message reported twice would
                // fail here too.
                QCOMPARE(prompt.messages(), QStringList{message});
                QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::None);
                QCOMPARE(prompt.shown.first().title, QStringLiteral("Vesk"));
            }
        }
    }

    // Every number of every model that owns two bytes goes to a MAC and
    // comes back as the same serial number.
    void serialRoundTripAllNumbers()
    {
        // These prefixes need their true first four characters. SerialToMac does not look at them,
        // but MacToSerial writes the model's own prefix, so a made-up head would not come back the
        // same.
        const QStringList pairPrefixes = {"3836K62", "384762R", "3637T30", "4334T60", "483882J", "423072J", "H53977V",
                                          "H53977P", "H64487P", "4141K92", "H43587Q", "H43587K", "793492H", "H831K97"};
        for (const QString &prefix : pairPrefixes) {
            // Counting starts at 1 because number 0 is refused, and ends at the largest five-digit
            // number. This crosses 65535 to 65536, where the fourth pair changes to the model's
            // second one.
            for (int n = 1; n <= 99999; ++n) {
                const QString serial = prefix + QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
                QString mac, back;
                // The order matters: MacToSerial runs only once mac has been filled. A plain
                // condition keeps the roughly 1.4 million round trips free of test macro work, and
                // quiet mode keeps them free of messages.
                if (!SerialToMac(serial, mac, true) || !MacToSerial(mac, back, true) || back != serial)
                    QFAIL(qPrintable(QStringLiteral("%1 -> %2 -> %3").arg(serial, mac, back)));
            }
        }
    }

    // The key names the device family by the fourth pair. Models that GetModelInfo does not know,
    // such as 29 and 0F, get "unknown" although IsOV7100Mac accepts them, and so does a MAC of the
    // wrong length.
    void iconKey_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("key");
        QTest::newRow("13") << "02:5E:71:13:00:01" << "OV8";
        QTest::newRow("10") << "02:5E:71:10:00:01" << "OV8";
        QTest::newRow("0B") << "02:5E:71:0B:00:01" << "OV7";
        QTest::newRow("0b lower") << "02:5e:71:0b:00:01" << "OV7";
        QTest::newRow("37") << "02:5E:71:37:00:01" << "OV7";
        QTest::newRow("29") << "02:5E:71:29:00:01" << "unknown";
        QTest::newRow("0F") << "02:5E:71:0F:00:01" << "unknown";
        QTest::newRow("short") << "02:5E:71:0B:00:0" << "unknown";
        QTest::newRow("long") << "02:5E:71:0B:00:011" << "unknown";
        QTest::newRow("prefix only") << "02:5E:71" << "unknown";
        QTest::newRow("other maker") << "00:11:22:0B:00:01" << "unknown";
    }
    void iconKey()
    {
        QFETCH(QString, mac);
        QFETCH(QString, key);
        QCOMPARE(GetIconKey(mac), key);
    }

    // Each predicate against every fourth byte 00 to 3F, in upper and lower
    // case: lower-case hexadecimal letters must reach the same features.
    void predicates_data()
    {
        // which is an index into the preds array in predicates(), so the rows here and the entries
        // there must stay in step. trueBytes lists the fourth pairs that must give true; the
        // others up to 3F must give false.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("trueBytes");
        QTest::addColumn<bool>("notMaker");
        // All pairs from 00 to 3F except 10 to 13, which belong to the OV8500 group. Pairs without
        // a known model are included.
        const QString all7100 = QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 14 15 16 17 18 19 1A 1B "
                                               "1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 "
                                               "34 35 36 37 38 39 3A 3B 3C 3D 3E 3F");
        const QString ridad = QStringLiteral("2C 2D 2E 2F 30 31 32 33 34 35 36 37");
        QTest::newRow("IsOV7100Mac") << 0 << all7100 << false;
        QTest::newRow("IsOV8530Mac") << 1 << "10 11" << false;
        QTest::newRow("IsOV8560Mac") << 2 << "12 13" << false;
        QTest::newRow("IsOV8500Mac") << 3 << "10 11 12 13" << false;
        QTest::newRow("HasUsbPorts") << 4 << "20 21 24 25 26 27 28 29 " + ridad << false;
        QTest::newRow("HasWireless") << 5 << "28 29 2E 2F 34 35 36 37" << false;
        QString aux;
        for (int b = 0; b < 0x40; ++b) {
            // This list is built from its exceptions because they are fewer: 11 of the 64 pairs
            // are off, namely 24 to 28, 2C to 2F, 34 and 35.
            const bool off = (b >= 0x24 && b <= 0x28) || (b >= 0x2C && b <= 0x2F) || b == 0x34 || b == 0x35;
            if (!off)
                aux += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        }
        // The only predicate here that answers true for a device that is not the maker's; the
        // others need a recognized MAC to say yes.
        QTest::newRow("HasAuxPorts") << 6 << aux.trimmed() << true;
        QTest::newRow("HasNetSessions") << 7 << "0B 0C 0E 20 21 22 23 24 25 26 27 28 29 " + ridad << false;
        QTest::newRow("IsRidadModel") << 8 << ridad << false;
        QTest::newRow("SupportsWakeOnLan") << 9 << "36 37" << false;
        // The same pairs as HasNetSessions with the OV8500 group 10 to 13 added.
        QTest::newRow("SupportsRemoteAccess")
            << 10 << "0B 0C 0E 10 11 12 13 20 21 22 23 24 25 26 27 28 29 " + ridad << false;
    }
    void predicates()
    {
        QFETCH(int, which);
        QFETCH(QString, trueBytes);
        QFETCH(bool, notMaker);
        using Pred = bool (*)(const QString &);
        // The order must follow the which numbers of the data rows. A new predicate goes at the
        // end of both, or the later rows would test the wrong function.
        const Pred preds[] = {IsOV7100Mac,  IsOV8530Mac, IsOV8560Mac,    IsOV8500Mac,  HasUsbPorts,      HasWireless,
                              HasAuxPorts,  HasNetSessions, IsRidadModel, SupportsWakeOnLan, SupportsRemoteAccess};
        const Pred p = preds[which];
        const QStringList expected = trueBytes.split(u' ', Qt::SkipEmptyParts);
        for (int b = 0; b < 0x40; ++b) {
            const QString hex = QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
            const bool want = expected.contains(hex);
            const QString upper = QStringLiteral("02:5E:71:%1:00:01").arg(hex);
            // The prefix is lower case here as well, so both the maker check and the reading of
            // the fourth pair are tried without capitals.
            const QString lower = QStringLiteral("02:5e:71:%1:00:01").arg(hex.toLower());
            QVERIFY2(p(upper) == want, qPrintable(upper));
            QVERIFY2(p(lower) == want, qPrintable(lower));
        }
        // 2C is chosen because its table answer is the opposite of notMaker for several
        // predicates: HasUsbPorts is true for it and HasAuxPorts false. A predicate that read the
        // pair without checking prefix and length first would fail here.
        for (const QString &other : {QStringLiteral("00:11:22:2C:00:01"), QString(), QStringLiteral("02:5E:71:2C")})
            QVERIFY2(p(other) == notMaker, qPrintable(other));
    }
};

// The guiless main creates a core application only, so no window system is needed. The moc output
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestOrvaDevice)
#include "tst_morvadevice.moc"
