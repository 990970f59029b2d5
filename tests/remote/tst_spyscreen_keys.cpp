// Key events of the workstation to the set-2 bytes a remote-control device gets.
#include "mSpyScreen.h"
#include "PcKeyboard.h"

#include <QTest>

using PcKeyboard::Key;

namespace {
// One event of a typed sequence: kernel input code, press or release.
struct Stroke {
    // Not a scan code yet: typed() first turns it into a key through PcKeyboard::FromEvdev.
    quint32 evdev;
    bool release;
};
constexpr quint32 LCtrl = 29, RCtrl = 97, LAlt = 56, Del = 111, Pause = 119, Print = 99, Kp1 = 79, End = 107,
                  NumLock = 69, RShift = 54, LMeta = 125, Esc = 1, Tab = 15, F4 = 62, A = 30;

// Feeds the strokes one by one to mSpyScreen::KeyboardHookProc and joins the bytes it returns. The
// list behind swallowed, if given, gains one entry per stroke and is not cleared here, so a caller
// that reuses it must empty it first.
QByteArray typed(const QList<Stroke> &strokes, bool focus = true, QList<bool> *swallowed = nullptr)
{
    // One HeldKeys lasts for the whole sequence, so a modifier pressed in one stroke still counts
    // in the next; a new one per call keeps sequences apart.
    mSpyScreen::HeldKeys held;
    QByteArray all;
    for (const Stroke &s : strokes) {
        const auto r = mSpyScreen::KeyboardHookProc(PcKeyboard::FromEvdev(s.evdev), s.release, focus, held);
        all += r.codes;
        if (swallowed)
            swallowed->append(r.swallow);
    }
    return all;
}
}

class TestSpyScreenKeys : public QObject {
    Q_OBJECT
private slots:
    void scanTable_data()
    {
        QTest::addColumn<int>("set1");
        QTest::addColumn<int>("set2");
        QTest::newRow("Esc") << 0x01 << 0x76;
        QTest::newRow("Ctrl") << 0x1D << 0x14;
        QTest::newRow("Alt") << 0x38 << 0x11;
        QTest::newRow("left Shift") << 0x2A << 0x12;
        QTest::newRow("right Shift") << 0x36 << 0x59;
        QTest::newRow("Num Lock") << 0x45 << 0x77;
        QTest::newRow("keypad period") << 0x53 << 0x71;
        QTest::newRow("F7") << 0x41 << 0x83;
        QTest::newRow("F11") << 0x57 << 0x78;
        QTest::newRow("F12") << 0x58 << 0x07;
        QTest::newRow("102nd key") << 0x56 << 0x61;
        QTest::newRow("0x54 has none") << 0x54 << 0x00;
        QTest::newRow("0x55 has none") << 0x55 << 0x00;
        // 0xC5 is 0x45 with the top bit set and gives Num Lock's 0x77 again, so the table must
        // reach at least this index.
        QTest::newRow("0xC5") << 0xC5 << 0x77;
        QTest::newRow("0x80 has none") << 0x80 << 0x00;
    }
    void scanTable()
    {
        QFETCH(int, set1);
        QFETCH(int, set2);
        QCOMPARE(int(mSpyScreen::ScanCodeTable()[set1]), set2);
    }

    void sequences_data()
    {
        QTest::addColumn<QList<Stroke>>("strokes");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("letter a") << QList<Stroke>{{A, false}, {A, true}} << QByteArray("\x1C\xF0\x1C", 3);
        // Del pressed while Ctrl and Alt are held sends no make code. After 14 11 for the two
        // modifiers come their releases, F0 11 and F0 14, then releases of Del with and without
        // the prefix, E0 F0 71 and F0 71: 2 + 4 + 5 = 11 bytes.
        QTest::newRow("left Ctrl+Alt+Del")
            << QList<Stroke>{{LCtrl, false}, {LAlt, false}, {Del, false}}
            << QByteArray("\x14\x11\xF0\x11\xF0\x14\xE0\xF0\x71\xF0\x71", 11);
        QTest::newRow("right Ctrl+Alt+Del")
            << QList<Stroke>{{RCtrl, false}, {LAlt, false}, {Del, false}}
            << QByteArray("\xE0\x14\x11\xF0\x11\xE0\xF0\x14\xE0\xF0\x71\xF0\x71", 13);
        // Releasing Ctrl must clear it in HeldKeys, so that Del sends its ordinary make code E0 71
        // again.
        QTest::newRow("Ctrl released before Del")
            << QList<Stroke>{{LCtrl, false}, {LAlt, false}, {LCtrl, true}, {Del, false}}
            << QByteArray("\x14\x11\xF0\x14\xE0\x71", 6);
        QTest::newRow("right Ctrl") << QList<Stroke>{{RCtrl, false}, {RCtrl, true}}
                                    << QByteArray("\xE0\x14\xE0\xF0\x14", 5);
        QTest::newRow("Pause") << QList<Stroke>{{Pause, false}, {Pause, true}}
                               << QByteArray("\xE1\x14\x77\xE1\xF0\x14\xF0\x77", 8);
        QTest::newRow("Print Screen") << QList<Stroke>{{Print, false}, {Print, true}}
                                      << QByteArray("\xE0\x12\xE0\x7C\xE0\xF0\x7C", 7);
        // Keypad 1 and End share 0x69; the E0 prefix alone tells them apart.
        QTest::newRow("keypad 1") << QList<Stroke>{{Kp1, false}} << QByteArray("\x69", 1);
        QTest::newRow("End") << QList<Stroke>{{End, false}, {End, true}} << QByteArray("\xE0\x69\xE0\xF0\x69", 5);
        QTest::newRow("Num Lock without E0") << QList<Stroke>{{NumLock, false}, {NumLock, true}}
                                             << QByteArray("\x77\xF0\x77", 3);
        QTest::newRow("right Shift without E0") << QList<Stroke>{{RShift, false}} << QByteArray("\x59", 1);
        // The table's 0 is sent after the prefix all the same. The length 2 is needed, because a
        // QByteArray made from the bare literal would stop at the zero byte.
        QTest::newRow("logo key has no entry") << QList<Stroke>{{LMeta, false}} << QByteArray("\xE0\x00", 2);
        QTest::newRow("held key repeats its make code") << QList<Stroke>{{A, false}, {A, false}}
                                                        << QByteArray("\x1C\x1C", 2);
        QTest::newRow("code without a key") << QList<Stroke>{{200, false}} << QByteArray();
    }
    void sequences()
    {
        QFETCH(QList<Stroke>, strokes);
        QFETCH(QByteArray, bytes);
        QCOMPARE(typed(strokes).toHex(' '), bytes.toHex(' '));
    }

    void swallowedOnlyWithFocus()
    {
        // A is typed with Ctrl and Alt held and is still passed on, while F4 and Tab are swallowed
        // even before Alt is down.
        QList<bool> sw;
        typed({{Esc, false}, {F4, false}, {Tab, false}, {LCtrl, false}, {LAlt, false}, {A, false}}, true, &sw);
        QCOMPARE(sw, (QList<bool>{true, true, true, true, true, false}));
        sw.clear();
        QCOMPARE(typed({{Esc, false}, {A, false}}, false, &sw), QByteArray());
        QCOMPARE(sw, (QList<bool>{false, false}));
    }

    void nativeScanCodes()
    {
        // X key codes are the kernel's codes plus 8.
        const Key end = PcKeyboard::FromNativeScanCode(PcKeyboard::EvdevToNative(End));
        // 107 + 8 = 115 must come back as scan 0x4F with the extended flag. Below, 0 lies under
        // the offset and 8 stands for kernel code 0, so both give scan 0; 9 is Esc, scan 1.
        QCOMPARE(int(end.scan), 0x4F);
        QVERIFY(end.extended);
        QCOMPARE(int(PcKeyboard::FromNativeScanCode(0).scan), 0);
        QCOMPARE(int(PcKeyboard::FromNativeScanCode(8).scan), 0);
        QCOMPARE(int(PcKeyboard::FromNativeScanCode(9).scan), 1);
    }
};

QTEST_GUILESS_MAIN(TestSpyScreenKeys)
#include "tst_spyscreen_keys.moc"
