// The export window, driven offscreen by its control names.
#include "Mnemonics.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmExport.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Drives the export window offscreen, finding its controls by object name and answering its
// dialogs and messages through a ScriptedPrompt. The tests that open the window first fill an
// Inventory with the same small tree, so they can name nodes by fixed keys. Together they follow
// one path: the selected key decides the folder to start from, the check boxes and separator shape
// each line, and the Export button writes the file and closes the window, or reports an error and
// leaves it open. The prompt and the inventory are declared before the window, so they outlive it.
class TestFrmExport : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Root / Site A / { Printer-3, Scanner }, and Top directly under the root.
    void build(Inventory &inv)
    {
        // No test creates missing.ovd, so the inventory starts with no rows of its own. The order
        // of the calls below fixes the keys that the tests use: folders and devices draw on one
        // running number, giving N0 for Site A, L1 for Printer-3, L2 for Scanner and L3 for Top. A
        // row put in between shifts the later keys.
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("missing.ovd")), true);
        const QString a = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site A"));
        inv.AddDevice(a, QStringLiteral("Printer-3"), QStringLiteral("192.168.001.010"),
                      QStringLiteral("02:5E:71:00:12:34"), QStringLiteral("1/QJ2"), QStringLiteral("desk"));
        inv.AddDevice(a, QStringLiteral("Scanner"), QStringLiteral("10.0.0.2"), QString(), QString(), QString());
        inv.AddDevice(Inventory::RootKey, QStringLiteral("Top"), QStringLiteral("10.0.0.3"), QString(), QString(),
                      QString());
    }

    // Ends the run with qFatal when the name or the type doesn't match, so callers use the result
    // without a null check. The window keeps ownership of the control.
    template<typename T> static T *control(QWidget &w, const char *name)
    {
        T *c = w.findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG"); // the window translates itself from it
    }

    void opensForTheSelectedFolder_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("caption");
        QTest::newRow("nothing selected") << "" << "Root" << "Export Database (Orva Network)";
        QTest::newRow("folder") << "N0" << "N0" << "Export Database (Site A)";
        // A device can't be a starting point itself, so its parent folder is taken: L1 lies in
        // Site A and gives N0.
        QTest::newRow("device") << "L1" << "N0" << "Export Database (Site A)";
        QTest::newRow("device under the root") << "L3" << "Root" << "Export Database (Orva Network)";
    }

    void opensForTheSelectedFolder()
    {
        QFETCH(QString, selected);
        QFETCH(QString, start);
        QFETCH(QString, caption);
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        frmExport w(inv, selected);
        QCOMPARE(w.StartKey, start);
        QCOMPARE(w.windowTitle(), caption);
    }

    void designedTexts()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        frmExport w(inv, QString());
        const QStringList captions{"Device Name", "IP Address",   "MAC Address", "Serial Number",
                                   "Hardware/Firmware", "Product Name", "Comment"};
        // The index ties three things together: the object name chkField_i, the caption at i and
        // the field's column in the file. A new field therefore needs its caption at the same
        // place in the list.
        for (int i = 0; i < frmExport::FieldCount; ++i) {
            auto *box = control<QCheckBox>(w, qPrintable(QStringLiteral("chkField_%1").arg(i)));
            QCOMPARE(box->text(), captions[i]);
            QVERIFY(box->isChecked());
            // Field 0, the device name, is ticked and locked, so every exported line has at least
            // its name.
            QCOMPARE(box->isEnabled(), i != 0);
        }
        auto *sep = control<QComboBox>(w, "cbxSeparator");
        QCOMPARE(sep->count(), 3);
        QCOMPARE(sep->itemText(0), QStringLiteral("comma (,)"));
        QCOMPARE(sep->itemText(1), QStringLiteral("semicolon (;)"));
        QCOMPARE(sep->itemText(2), QStringLiteral("Tabulation"));
        QCOMPARE(sep->currentIndex(), 0);
        QCOMPARE(vesk::ui::WithoutMnemonic(control<QLabel>(w, "lblList")->text()), QStringLiteral("Fields to be included:"));
        QCOMPARE(vesk::ui::WithoutMnemonic(control<QLabel>(w, "lblSeparator")->text()), QStringLiteral("Separator:"));
        QCOMPARE(vesk::ui::WithoutMnemonic(control<QLabel>(w, "lblFile")->text()), QStringLiteral("Export File:"));
        QCOMPARE(vesk::ui::WithoutMnemonic(control<QPushButton>(w, "cmdBrowse")->text()), QStringLiteral("..."));
        QCOMPARE(vesk::ui::WithoutMnemonic(control<QPushButton>(w, "cmdOK")->text()), QStringLiteral("Export"));
        QCOMPARE(vesk::ui::WithoutMnemonic(control<QPushButton>(w, "cmdCancel")->text()), QStringLiteral("Exit"));
    }

    void exportsTheTickedColumns()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        // L1 starts the export at Site A, which is why Top, directly under the root, is missing
        // from the expected file.
        frmExport w(inv, QStringLiteral("L1"));
        w.show();
        auto *ok = control<QPushButton>(w, "cmdOK");
        auto *file = control<QLineEdit>(w, "txtFile");
        QVERIFY(!ok->isEnabled());

        // The save dialog: a cancel keeps the text, a choice replaces it.
        const QString path = m_dir.filePath(QStringLiteral("list.txt"));
        // Answers are queued before the click because the click returns only after the dialog has
        // been answered. The empty optional stands for a cancel.
        prompt.inputs.enqueue(std::nullopt);
        control<QPushButton>(w, "cmdBrowse")->click();
        QCOMPARE(file->text(), QString());
        prompt.inputs.enqueue(path);
        control<QPushButton>(w, "cmdBrowse")->click();
        QCOMPARE(file->text(), path);
        QCOMPARE(prompt.shown.last().kind, QStringLiteral("save"));
        QCOMPARE(prompt.shown.last().title, QStringLiteral("Select the file"));
        QVERIFY(ok->isEnabled());

        // IP address and comment only, separated by TAB.
        for (int i : {2, 3, 4, 5})
            control<QCheckBox>(w, qPrintable(QStringLiteral("chkField_%1").arg(i)))->setChecked(false);
        control<QComboBox>(w, "cbxSeparator")->setCurrentIndex(2);
        ok->click();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // With fields 2 to 5 unticked, 0, 1 and 6 remain: name, IP address, comment. The name
        // carries its folder path below the root, the address is written just as it was entered,
        // with or without padding zeros, and Scanner's empty comment still gets its separator, so
        // its line ends in a TAB before the line break.
        QCOMPARE(f.readAll(), QByteArray("Site A\\Printer-3\t192.168.001.010\tdesk\r\n"
                                         "Site A\\Scanner\t10.0.0.2\t\r\n"));
        QCOMPARE(prompt.messages().last(), QStringLiteral("OK, database exported"));
        QVERIFY(!w.isVisible()); // done: the window closes
    }

    void mainWindowDisabledWhileOpen()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        QWidget main;
        // The export window is handed only the inventory and a key, never this widget, so the name
        // has to be set before the window is made.
        main.setObjectName(QStringLiteral("frmMain"));
        main.show();
        {
            frmExport w(inv, QString());
            w.show();
            QVERIFY(!main.isEnabled());
            control<QPushButton>(w, "cmdCancel")->click();
            QVERIFY(main.isEnabled());
            // Disabled by hand after the close, so that a second enabling from the destructor at
            // the end of this block would show in the check after it.
            main.setEnabled(false);
        }
        QVERIFY(!main.isEnabled()); // enabled once, at the close, not again when destroyed
    }

    void failureKeepsTheWindowOpen()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        build(inv);
        frmExport w(inv, QString());
        w.show();
        // The folder no/such doesn't exist in the temporary directory, so creating the file fails
        // whatever rights the test runs with.
        control<QLineEdit>(w, "txtFile")->setText(m_dir.filePath(QStringLiteral("no/such/folder.txt")));
        control<QPushButton>(w, "cmdOK")->click();
        QCOMPARE(prompt.messages(), QStringList{"ERROR: can't create this file"});
        QVERIFY(w.isVisible());
        // The button follows the text both ways: emptying the name after a failed export disables
        // it again, while Exit still works.
        control<QLineEdit>(w, "txtFile")->clear();
        QVERIFY(!control<QPushButton>(w, "cmdOK")->isEnabled());
        control<QPushButton>(w, "cmdCancel")->click();
        QVERIFY(!w.isVisible());
    }
};

QTEST_MAIN(TestFrmExport)
#include "tst_frmexport.moc"
