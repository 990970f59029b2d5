// The Set IP Address dialog: its opening state, the Set button rule, the
// order of the Set's checks (nothing run for bad input), and what a success,
// a failure and a close during the tries leave behind.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "IpAddressEntry.h"
#include "ScriptedPrompt.h"
#include "WindowTexts.h"
#include "frmChgIP.h"
#include "mInterface.h"
#include "tst_ipassignment_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {
// Drives the Set IP Address dialog as a user would and checks what each try leaves behind. The spy
// is installed once into the dialog's environment and takes the neighbour changes and pings, while
// a ScriptedPrompt takes the message boxes. init empties the inventory, the spy's records and the
// interface index before each test, and cleanup deletes the dialog still open. A test therefore
// sets the interface index and answerAt before it presses Set.
constexpr auto kMac = "02:5E:71:00:00:2A";
// The dialog turns this serial into kMac, which the success test compares: the tail 42 is 2A in
// hexadecimal.
constexpr auto kSerial = "3836K6200042";
}

class TestFrmChgIP : public QObject {
    Q_OBJECT
    AssignmentSpy m_spy;

    frmChgIP *open()
    {
        frmChgIP *d = frmChgIP::Show();
        return d;
    }
    void typeAddress(frmChgIP *d, const QString &ip)
    {
        const QStringList parts = ip.split(QLatin1Char('.'));
        // All four fields are written on each call; value() gives an empty string for a part the
        // text lacks, so a short address cannot read past the list.
        for (int i = 0; i < 4; ++i)
            d->lblFieldIP->IPField[size_t(i)]->setText(parts.value(i));
    }

private slots:
    void initTestCase()
    {
        // Messages and labels are compared as English text, so the language must be settled before
        // the first dialog opens.
        vesk::test::useEnglishTexts();
        m_spy.install(frmChgIP::Env());
    }
    void init()
    {
        vesk::test::resetConsoleInventory();
        m_spy.reset();
        // Any index but -1 would do for "an interface exists"; the dialog then opens with the ARP
        // box ticked and usable.
        mInterface::LocalInterfaceIndex = 3;
    }
    void cleanup()
    {
        // A test may have closed the dialog itself; deleting a null pointer does nothing.
        delete frmChgIP::current();
    }

    void opening()
    {
        frmChgIP *d = open();
        QVERIFY(!d->optIDOV[0]->isChecked());
        // The layout must have placed the widgets before clippedTexts measures them.
        d->layout()->activate();
        vesk::ui::AssignWindowMnemonics(d);
        QVERIFY2(vesk::test::mnemonicFaults(d).isEmpty(), qPrintable(vesk::test::mnemonicFaults(d).join(QLatin1Char('|'))));
        QVERIFY2(vesk::test::clippedTexts(d).isEmpty(), qPrintable(vesk::test::clippedTexts(d).join(QLatin1Char('|'))));
        QVERIFY(!d->optIDOV[1]->isChecked());
        // 255 stands for no choice, matching the two clear radio buttons; 0 is the serial number
        // and 1 the MAC address.
        QCOMPARE(d->IdentifyBy, 255);
        QCOMPARE(d->txtMAC->text(), QStringLiteral("02:5E:71:"));
        QVERIFY(d->chkARPSupport->isChecked());
        QVERIFY(d->chkARPSupport->isEnabled());
        QCOMPARE(d->lblFieldIP->GetAddress(), QStringLiteral("0.0.0.0"));
        typeAddress(d, QStringLiteral("10.1.2.3"));
        d->txtMAC->setText(QString::fromLatin1(kMac));
        QVERIFY(!d->cmdSetIt->isEnabled()); // no option chosen yet
        QVERIFY(d->lblTitle->text().contains(QStringLiteral("only within a LAN")));
    }

    void withoutInterfaceTheCommandPathIsTaken()
    {
        // Set before open(), because the ARP box takes its state when the dialog opens.
        mInterface::LocalInterfaceIndex = -1;
        ScriptedPrompt prompt;
        prompt.answers.enqueue(vesk::prompt::Answer::Ok);
        m_spy.answerAt = 31;
        frmChgIP *d = open();
        QVERIFY(!d->chkARPSupport->isChecked());
        QVERIFY(!d->chkARPSupport->isEnabled());
        // The click in the MAC box also chooses its option; without a choice Set stays disabled.
        QTest::mouseClick(d->txtMAC, Qt::LeftButton);
        d->txtMAC->setText(QString::fromLatin1(kMac));
        typeAddress(d, QStringLiteral("10.1.2.3"));
        d->cmdSetIt->click();
        QVERIFY(!d->chkARPSupport->isEnabled()); // also after the inputs came back
        QVERIFY(!d->chkARPSupport->isChecked());
        // This path records a command line starting with "ip ", where the ARP path records
        // "delete", "add" and "remove".
        QVERIFY(m_spy.neigh.first().startsWith(QStringLiteral("ip ")));
    }

    void setButtonRule_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("MAC") << 1 << kMac << "10.1.2.3" << true;
        QTest::newRow("lower-case MAC") << 1 << "02:5e:71:00:00:2a" << "10.1.2.3" << true;
        QTest::newRow("other maker") << 1 << "00:11:22:33:44:55" << "10.1.2.3" << false;
        QTest::newRow("zero address") << 1 << kMac << "0.0.0.0" << false;
        QTest::newRow("serial") << 0 << kSerial << "10.1.2.3" << true;
        QTest::newRow("empty serial") << 0 << "" << "10.1.2.3" << false;
        // The button looks only for a non-zero address; the range is checked by the Set itself, as
        // the "address 999" row below shows.
        QTest::newRow("999 allowed until Set") << 1 << kMac << "999.1.1.1" << true;
    }
    void setButtonRule()
    {
        QFETCH(int, option);
        QFETCH(QString, text);
        QFETCH(QString, ip);
        QFETCH(bool, enabled);
        frmChgIP *d = open();
        // Clicks the box rather than the radio button, so the row also proves that entering a box
        // selects its option.
        QTest::mouseClick(option == 0 ? d->TxtSN : d->txtMAC, Qt::LeftButton);
        QCOMPARE(d->IdentifyBy, option);
        (option == 0 ? d->TxtSN : d->txtMAC)->setText(text);
        typeAddress(d, ip);
        QCOMPARE(d->cmdSetIt->isEnabled(), enabled);
    }

    // Each check stops the Set with its message, before any neighbour change
    // or process.
    void setChecksInOrder_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("message");
        // The address is wrong here too, so getting the serial message proves that the identity is
        // checked before the address.
        QTest::newRow("bad serial") << 0 << "3836X6200042" << "999.1.1.1" << "Incorrect serial number";
        QTest::newRow("unsupported model") << 1 << "02:5E:71:29:00:01" << "999.1.1.1" << "Incorrect MAC address";
        QTest::newRow("address 999") << 1 << kMac << "999.1.1.1" << "Incorrect IP address";
        QTest::newRow("letters in address") << 0 << kSerial << "1a.1.1.1" << "Incorrect IP address";
    }
    void setChecksInOrder()
    {
        QFETCH(int, option);
        QFETCH(QString, text);
        QFETCH(QString, ip);
        QFETCH(QString, message);
        ScriptedPrompt prompt;
        frmChgIP *d = open();
        d->optIDOV_Click(option);
        (option == 0 ? d->TxtSN : d->txtMAC)->setText(text);
        typeAddress(d, ip);
        // Calls the handler directly, since a click on a disabled button would do nothing and the
        // checks would go untested.
        d->cmdSetIt_Click();
        QCOMPARE(prompt.messages(), QStringList{message});
        QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::Critical);
        QVERIFY(m_spy.neigh.isEmpty());
        QCOMPARE(m_spy.pings, 0);
        QVERIFY(d->txtMAC->isEnabled());
    }

    void successAddsUnknownDeviceAndEndsTheDialog()
    {
        ScriptedPrompt prompt;
        // The device answers at the second ping, which is why the status line below ends in #2.
        m_spy.answerAt = 2;
        frmChgIP *d = open();
        d->optIDOV_Click(0);
        d->TxtSN->setText(QString::fromLatin1(kSerial));
        QCOMPARE(d->txtMAC->text(), QString::fromLatin1(kMac));
        typeAddress(d, QStringLiteral("10.1.2.3"));
        d->cmdSetIt->click();
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("IP address successfully set")});
        // The order matters: the old neighbour entry goes first, the new one lets the ping reach
        // the device, and it is removed once the tries are over.
        QCOMPARE(m_spy.neigh, (QStringList{QStringLiteral("delete"), QStringLiteral("add 10.1.2.3 02-5E-71-00-00-2A"),
                                      QStringLiteral("remove 10.1.2.3")}));
        QCOMPARE(d->lblStat->text(), QStringLiteral("Sending new IP address to 02-5E-71-00-00-2A: #2"));
        // The key is one letter followed by the slot number, so mid(1) leaves the number. The
        // inventory was emptied in init, so a key found here comes from this Set.
        const QString key = Inventory::instance().FindDeviceByMAC(QString::fromLatin1(kMac));
        QVERIFY(!key.isEmpty());
        QCOMPARE(Inventory::instance().slot(key.mid(1).toInt()).IPAddress, QStringLiteral("010.001.002.003"));
        QCOMPARE(d->lblFieldIP->GetAddress(), QStringLiteral("0.0.0.0"));
        QVERIFY(!d->cmdSetIt->isEnabled());
        QVERIFY(!d->txtMAC->isEnabled());
        QVERIFY(d->cmdClose->isEnabled());
    }

    void failureGivesInputsBack()
    {
        ScriptedPrompt prompt;
        // With 0 no ping is answered, and the Set gives up after 30 tries.
        m_spy.answerAt = 0;
        frmChgIP *d = open();
        d->optIDOV_Click(1);
        d->txtMAC->setText(QStringLiteral("02:5e:71:00:00:2a"));
        typeAddress(d, QStringLiteral("10.1.2.3"));
        d->cmdSetIt->click();
        QCOMPARE(m_spy.pings, 30);
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("ERROR: can not set-up the Orva device.")});
        // The temporary neighbour entry is taken back after a failure as well.
        QCOMPARE(m_spy.neigh.constLast(), QStringLiteral("remove 10.1.2.3"));
        QCOMPARE(d->txtMAC->text(), QString::fromLatin1(kMac)); // upper-cased by the Set
        QVERIFY(d->txtMAC->isEnabled());
        QVERIFY(d->cmdSetIt->isEnabled());
        QCOMPARE(d->lblFieldIP->GetAddress(), QStringLiteral("10.1.2.3"));
        QVERIFY(Inventory::instance().FindDeviceByMAC(QString::fromLatin1(kMac)).isEmpty());
    }

    void closeDuringTriesWritesNothing()
    {
        ScriptedPrompt prompt;
        m_spy.answerAt = 4;
        frmChgIP *d = open();
        // Closing may delete the dialog, so the last check goes through a pointer that turns null
        // with it.
        QPointer<frmChgIP> alive(d);
        // Closes the dialog from inside the Set's own loop, at ping 2. The answer would come at
        // ping 4, so a loop that ran on would show the success message and add the device.
        m_spy.onPing = [this, d] {
            if (m_spy.pings == 2)
                d->close();
        };
        d->optIDOV_Click(1);
        d->txtMAC->setText(QString::fromLatin1(kMac));
        typeAddress(d, QStringLiteral("10.1.2.3"));
        d->cmdSetIt->click();
        QCOMPARE(m_spy.pings, 2);
        QVERIFY(prompt.shown.isEmpty());
        QVERIFY(Inventory::instance().FindDeviceByMAC(QString::fromLatin1(kMac)).isEmpty());
        QCOMPARE(m_spy.neigh.constLast(), QStringLiteral("remove 10.1.2.3"));
        QVERIFY(alive.isNull() || !alive->isVisible());
    }
};

QTEST_MAIN(TestFrmChgIP)
#include "tst_frmchgip.moc"
