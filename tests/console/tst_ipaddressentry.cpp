// The four-box address entry: its typing table, the keys that move between
// boxes, and SetAddress.
#include "IpAddressEntry.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

// Drives an address entry with simulated keys and clicks, then checks the result through
// GetAddress and through which box holds the focus. The test framework runs init before and
// cleanup after every test function and every data row, so each case starts on a new window with
// untouched boxes. That window also holds a checkbox, set as NextControl, which catches the focus
// when it leaves the entry. Because most checks depend on keyboard focus, init has to get the
// window active first.
class TestIpAddressEntry : public QObject {
    Q_OBJECT
    QWidget *m_window = nullptr;
    IpAddressEntry *m_entry = nullptr;
    QCheckBox *m_next = nullptr;
    int m_changes = 0;

    QLineEdit *box(int i) const { return m_entry->IPField[size_t(i)]; }
    // Gives 0 to 3 for a box, 4 for the checkbox, and -1 when the focus is elsewhere or nowhere.
    int focused() const
    {
        for (int i = 0; i < 4; ++i)
            if (QApplication::focusWidget() == box(i))
                return i;
        return QApplication::focusWidget() == m_next ? 4 : -1;
    }

private slots:
    void init()
    {
        m_window = new QWidget;
        auto *l = new QVBoxLayout(m_window);
        m_entry = new IpAddressEntry(m_window);
        m_next = new QCheckBox(QStringLiteral("next"), m_window);
        l->addWidget(m_entry);
        l->addWidget(m_next);
        m_entry->NextControl = m_next;
        m_changes = 0;
        m_entry->OnChange = [this] { ++m_changes; };
        m_window->show();
        QApplication::setActiveWindow(m_window);
        // Activation arrives asynchronously from the window system, and without it focusWidget
        // would not report the boxes. A failure here skips the test function.
        QVERIFY(QTest::qWaitForWindowActive(m_window, 30000));
    }
    void cleanup()
    {
        // The entry and the checkbox are children of the window and go with it, so their pointers
        // stay invalid until the next init.
        delete m_window;
        m_window = nullptr;
    }

    void startsCleared()
    {
        QCOMPARE(m_entry->GetAddress(), QStringLiteral("0.0.0.0"));
        QCOMPARE(m_entry->objectName(), QStringLiteral("lblFieldIP"));
        QCOMPARE(box(2)->objectName(), QStringLiteral("IPField_2"));
    }

    // Keys typed into one box from its empty state: what stays, and where the focus goes.
    void typing_data()
    {
        QTest::addColumn<int>("boxIndex");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("focus");
        QTest::newRow("1921 keeps 192, moves on") << 0 << "1921" << "192.0.0.0" << 1;
        // The range is applied when the dot closes the box: 300 becomes 0 here, while 999 below
        // stays because no dot follows.
        QTest::newRow("300 and a dot gives 0") << 0 << "300." << "0.0.0.0" << 1;
        QTest::newRow("12 and a dot") << 1 << "12." << "0.12.0.0" << 2;
        QTest::newRow("999 stays while typed") << 2 << "999" << "0.0.999.0" << 2;
        QTest::newRow("letters stay") << 0 << "ab" << "ab.0.0.0" << 0;
        QTest::newRow("letters then dot give 0") << 0 << "ab." << "0.0.0.0" << 1;
        QTest::newRow("last box moves to next control") << 3 << "10." << "0.0.0.10" << 4;
        QTest::newRow("255 then a digit") << 3 << "2551" << "0.0.0.255" << 4;
    }
    void typing()
    {
        QFETCH(int, boxIndex);
        QFETCH(QString, keys);
        QFETCH(QString, address);
        QFETCH(int, focus);
        box(boxIndex)->setFocus();
        box(boxIndex)->clear();
        // keyClicks sends every key to the box named here, even after the focus has moved on. So
        // the last 1 of "1921" never reaches box 1, which still reads 0.
        QTest::keyClicks(box(boxIndex), keys);
        QCOMPARE(m_entry->GetAddress(), address);
        QCOMPARE(focused(), focus);
        QVERIFY(m_changes > 0);
    }

    void fullAddressTypedThroughDots()
    {
        box(0)->setFocus();
        box(0)->selectAll();
        // Each box's text is selected when it takes the focus, so typing replaces the 0.
        for (const char *part : {"192.", "168.", "1.", "10"}) {
            // Looked up again for each part, since the dot ending the previous part moved the
            // focus. The cast gives null if the focus has left the boxes, and the check then stops
            // the test.
            QLineEdit *b = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY(b);
            b->selectAll();
            QTest::keyClicks(b, QString::fromLatin1(part));
        }
        QCOMPARE(m_entry->GetAddress(), QStringLiteral("192.168.1.10"));
    }

    void backspaceAndLeftInEmptyBoxGoBack_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 2 << 1;
        QTest::newRow("left") << int(Qt::Key_Left) << 1 << 0;
        QTest::newRow("first box stays") << int(Qt::Key_Backspace) << 0 << 0;
    }
    void backspaceAndLeftInEmptyBoxGoBack()
    {
        QFETCH(int, key);
        QFETCH(int, from);
        QFETCH(int, to);
        box(from)->setFocus();
        box(from)->clear();
        QTest::keyClick(box(from), Qt::Key(key));
        QCOMPARE(focused(), to);
    }

    void backspaceInFilledBoxStays()
    {
        box(2)->setFocus();
        box(2)->setText(QStringLiteral("12"));
        // Drops any selection and puts the cursor at the end; with "12" selected, Backspace would
        // delete both digits instead of leaving "1".
        box(2)->end(false);
        QTest::keyClick(box(2), Qt::Key_Backspace);
        QCOMPARE(box(2)->text(), QStringLiteral("1"));
        QCOMPARE(focused(), 2);
    }

    // A click selects the box's number whether or not the box had the focus,
    // so typing replaces it.
    void clickSelects_data()
    {
        QTest::addColumn<bool>("focusedBefore");
        QTest::newRow("box without the focus") << false;
        QTest::newRow("box with the focus") << true;
    }
    void clickSelects()
    {
        QFETCH(bool, focusedBefore);
        box(2)->setText(QStringLiteral("10"));
        if (focusedBefore) {
            box(2)->setFocus();
            // Lets events pending from the focus change run before end(false) clears the
            // selection, so a selection seen later comes from the click.
            QTest::qWait(20);
            box(2)->end(false);
        } else {
            box(0)->setFocus();
        }
        QTest::mouseClick(box(2), Qt::LeftButton, {}, QPoint(box(2)->width() - 3, box(2)->height() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), 2, 30000);
        // Polled, because the selection may only settle once the event loop has run after the
        // click.
        QTRY_COMPARE_WITH_TIMEOUT(box(2)->selectedText(), QStringLiteral("10"), 30000);
        QTest::keyClicks(box(2), QStringLiteral("7"));
        QCOMPARE(box(2)->text(), QStringLiteral("7"));
    }

    void enterGoesToNextControl()
    {
        box(1)->setFocus();
        // Return skips the remaining boxes: from box 1 the focus goes straight to the checkbox.
        QTest::keyClick(box(1), Qt::Key_Return);
        QCOMPARE(focused(), 4);
    }

    void setAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("empty leaves the boxes") << "" << "0.0.0.0";
        QTest::newRow("four parts") << "192.168.1.10" << "192.168.1.10";
        // Only the first three dots split the text, so "4.5" is left for the last box, which ends
        // up as 0.
        QTest::newRow("rest into box 4") << "1.2.3.4.5" << "1.2.3.0";
        // Missing parts empty their boxes, unlike an empty text: boxes 2 and 3 become blank, and
        // GetAddress still writes all three dots.
        QTest::newRow("fewer dots") << "1.2" << "1.2..";
    }
    void setAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        m_entry->SetAddress(text);
        QCOMPARE(m_entry->GetAddress(), address);
    }

    void setEnabledCoversBoxesAndDots()
    {
        m_entry->SetEnabled(false);
        for (QLineEdit *b : m_entry->IPField)
            QVERIFY(!b->isEnabled());
        for (QWidget *d : m_entry->lblDot)
            QVERIFY(!d->isEnabled());
        m_entry->SetEnabled(true);
        QVERIFY(box(3)->isEnabled());
    }
};

QTEST_MAIN(TestIpAddressEntry)
#include "tst_ipaddressentry.moc"
