/*
 * Drives frmImportV2 through its own widgets and buttons, then checks the step reached and the
 * Inventory behind it. Each test builds a ScriptedPrompt, an Inventory and a wizard of its own and
 * shares just the temporary folder with the text files. One test goes through all three steps to a
 * finished import, one is held on step 1 by files that give no line, and one is held on step 2 by
 * a line with a single value.
 */
#include "HangGuard.h"
#include "Inventory.h"
#include "TestFiles.h"
#include "ScriptedPrompt.h"
#include "frmImportV2.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

class TestFrmImportV2 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString writeFile(const QString &name, const QByteArray &data) { return vesk::test::writeFileIn(dir, name, data); }
    // Character n is chkField[n], so one failed compare shows the whole pattern: "1110101" means
    // that fields 0, 1, 2, 4 and 6 are ticked.
    static QString ticks(const frmImportV2 &w)
    {
        QString s;
        for (auto *c : w.chkField)
            s += c->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

private slots:
    void wizardImportsTheTickedRows()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(dir.filePath(QStringLiteral("none.ovd")), true);
        const QString site = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site"));
        const QString known = inv.AddDevice(site, QStringLiteral("Known"), QStringLiteral("10.0.0.1"),
                                            QStringLiteral("02:5E:71:0B:12:34"), QString(), QString());
        // Each row has its part: the backslash in the first asks for folder A with Printer-3 in
        // it, the second carries the MAC of Known under another name and address, and the third is
        // new but is left unticked later.
        const QString path = writeFile(QStringLiteral("list.txt"),
                                       "A\\Printer-3,192.168.001.020,02:5E:71:0B:00:01,QJ1/QJ2,front desk\r\n"
                                       "Known again,10.0.0.2,02:5E:71:0B:12:34,QJ3/QJ4,\r\n"
                                       "Scanner,10.0.0.3,02:5E:71:0B:00:02,QJ1/QJ2,back\r\n");

        // A selected device imports into its folder.
        frmImportV2 w(inv, known);
        QCOMPARE(w.TargetFolder, site);
        QCOMPARE(w.windowTitle(), QStringLiteral("Import Database (Site)"));
        // The wizard is not shown yet, so isVisible() would be false for its children;
        // isVisibleTo() tells what would appear with it.
        QVERIFY(w.frmStep1->isVisibleTo(&w));
        QVERIFY(!w.cmdNext->isEnabled());
        QCOMPARE(w.cmdBack->text(), QStringLiteral("Exit"));
        w.txtFile->setText(path);
        QVERIFY(w.cmdNext->isEnabled());

        w.cmdNext->click();
        QCOMPARE(w.Step, 2);
        QVERIFY(w.frmStep2->isVisibleTo(&w));
        QCOMPARE(w.lblLine->text(), QStringLiteral("A\\Printer-3,192.168.001.020,02:5E:71:0B:00:01,QJ1/QJ2,front desk"));
        QCOMPARE(w.cbxSeparator->currentIndex(), 0);
        // The line has five values and five fields are ticked. The tooltips of fields 2 and 6 show
        // the third and fifth value, as 3 and 5 are passed over.
        QCOMPARE(ticks(w), QStringLiteral("1110101"));
        QVERIFY(!w.chkField[0]->isEnabled());
        QCOMPARE(w.chkField[2]->toolTip(), QStringLiteral("02:5E:71:0B:00:01"));
        QCOMPARE(w.chkField[6]->toolTip(), QStringLiteral("front desk"));
        QVERIFY(w.cmdNext->isEnabled());
        // The close box and Escape are refused from step 2 on.
        QVERIFY(!w.close());
        // Shown first, as a hidden window would prove nothing about Escape.
        w.show();
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.isVisible());

        w.cmdNext->click();
        QCOMPARE(w.Step, 3);
        QCOMPARE(w.cmdNext->text(), QStringLiteral("IMPORT"));
        QCOMPARE(w.lstImport->topLevelItemCount(), 3);
        QCOMPARE(w.lstImport->headerItem()->text(1), QStringLiteral("IP Address"));
        QCOMPARE(w.lstImport->topLevelItem(2)->text(0), QStringLiteral("Scanner"));
        w.cmdUnselectAll->click();
        QVERIFY(!w.cmdNext->isEnabled());
        w.lstImport->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QVERIFY(w.cmdNext->isEnabled());
        w.lstImport->topLevelItem(1)->setCheckState(0, Qt::Checked);

        w.cmdNext->click();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown[0].title, QStringLiteral("Network Discover Result"));
        // The two ticked rows make the total: one added plus one unchanged, so a row that changes
        // nothing still counts as imported.
        QCOMPARE(prompt.shown[0].text, QStringLiteral("Number of imported device(s): 2\n\n"
                                                      "   - Added Orva device(s): 1\n"
                                                      "   - Modified Orva device(s): 0\n"
                                                      "   - Left unchanged (already in the inventory): 1"));
        QVERIFY(w.CanClose);
        QVERIFY(!w.isVisible());
        // The site now holds the device Known and the new folder, and the filter picks the
        // folder's key. value(0) gives an empty string on an empty list, so a missing folder fails
        // the compare instead of crashing.
        const QString folderA = inv.childKeys(site).filter(QStringLiteral("N")).value(0);
        QCOMPARE(inv.nodeText(folderA), QStringLiteral("A"));
        QCOMPARE(inv.nodeText(inv.childKeys(folderA).value(0)), QStringLiteral("Printer-3"));
        QCOMPARE(inv.nodeText(known), QStringLiteral("Known"));
        QVERIFY(inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0B:00:02")).isEmpty());
    }

    void fileProblemsKeepTheWizardOnStepOne_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no such file
        // Tells the missing file from the empty one, as both rows have empty content. The content
        // "fifo" is a marker for mkfifo() and is not written to a file.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << false << "pb open";
        // A FIFO at the name: refused at once with the reason, never opened.
        QTest::newRow("a FIFO") << QByteArray("fifo") << false << "pb open";
        QTest::newRow("empty") << QByteArray() << true << "pbread";
    }
    void fileProblemsKeepTheWizardOnStepOne()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, message);
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(dir.filePath(QStringLiteral("none.ovd")), true);
        frmImportV2 w(inv, QString());
        QCOMPARE(w.TargetFolder, Inventory::RootKey);
        QString path = exists ? writeFile(QStringLiteral("empty.txt"), content) : dir.filePath(QStringLiteral("no.txt"));
        if (content == "fifo") {
            path = dir.filePath(QStringLiteral("list.fifo"));
            // Opening a FIFO to read blocks until a writer comes, and none does here.
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
        }
        // A failed QCOMPARE or QVERIFY returns from the function, so the removal hangs on the
        // scope.
        const auto drop = qScopeGuard([&] {
            if (content == "fifo")
                QFile::remove(path);
        });
        w.txtFile->setText(path);
        {
            const vesk::test::HangGuard guard("the import's read of its file");
            w.cmdNext->click();
        }
        QCOMPARE(prompt.messages().size(), 1);
        // A file that cannot be read is named with the reason below.
        QCOMPARE(prompt.messages()[0].section(QLatin1Char('\n'), 0, 0), message);
        if (!exists)
            QVERIFY2(prompt.messages()[0].section(QLatin1Char('\n'), 1).startsWith(path + QStringLiteral(": ")),
                     qPrintable(prompt.messages()[0]));
        QCOMPARE(w.Step, 1);
        QVERIFY(w.frmStep1->isVisibleTo(&w));
        // Next stays enabled, so another file can be tried without leaving the step.
        QVERIFY(w.cmdNext->isEnabled());
    }

    void lineWithoutSeparatorCannotGoOn()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(dir.filePath(QStringLiteral("none.ovd")), true);
        frmImportV2 w(inv, QString());
        w.txtFile->setText(writeFile(QStringLiteral("one.txt"), "just a name\r\n"));
        w.cmdNext->click();
        QCOMPARE(w.Step, 2);
        QVERIFY(!w.cmdNext->isEnabled());
        w.chkField[1]->click();
        QVERIFY(!w.cmdNext->isEnabled());
        w.cmdBack->click();
        QCOMPARE(w.Step, 1);
        // Back on step 1 the close is accepted again, unlike on step 2.
        QVERIFY(w.close());
    }
};

QTEST_MAIN(TestFrmImportV2)
#include "tst_frmimportv2.moc"
