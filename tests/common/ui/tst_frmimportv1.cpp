/*
 * Runs one window through its three modes: importing a V1 file below a folder, exporting an SQL
 * inventory to a text file, and converting a V2 text file into SQL tables. A test prepares an
 * Inventory, either empty or backed by a SQLite store, builds the window on it and calls the
 * method that sets the mode before touching the controls. The file name then comes from a scripted
 * dialog or straight from the text box, and OK or Cancel ends the run. Results are read back from
 * the inventory, the written file and the messages the prompt collected.
 */
#include "HangGuard.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "SqlStore.h"
#include "TextCodec.h"
#include "frmImportV1.h"
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

namespace {
// Without VESK_TEST_DATA the path is relative to the current directory, so the import tests find
// their files only if the variable is set or they start in the right place.
QString data(const char *name)
{
    return QDir(qEnvironmentVariable("VESK_TEST_DATA")).filePath(QStringLiteral("import/") + QLatin1String(name));
}
}

class TestFrmImportV1 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // The file is never created, which leaves a root without children. Loading it puts up no
    // message either, and the tests that expect an empty message list rely on that.
    void fresh(Inventory &inv) { inv.LoadDatabase(dir.filePath(QStringLiteral("missing.ovd")), true); }

    // A SQLite database as the store of inv.
    void useSql(Inventory &inv, SqlStore &store, const QString &name)
    {
        // The order matters: the backend is chosen and the store filled in and attached before
        // LoadDatabase, which gets no file name and so works on the store. Each caller passes its
        // own database name, because the tests share one directory and would otherwise find each
        // other's rows.
        vesk::sql::ServerConfig c;
        c.backend = vesk::sql::Backend::Sqlite;
        mSQL::SetServerConfig(c);
        store.server = dir.path();
        store.login = QStringLiteral("sa");
        store.database = name;
        inv.setStore(&store);
        inv.LoadDatabase(QString());
    }

private slots:
    // The connection belongs to mSQL and not to a test's own objects, so it's closed after each
    // test, also one that failed halfway, before the next picks another database.
    void cleanup() { mSQL::CloseDatabase(); }

    void importModeImportsIntoTheSelectedFolder()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        const QString site = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site"));
        const QString dev = inv.AddDevice(site, QStringLiteral("d"), QStringLiteral("10.0.0.1"), QString(), QString(), QString());
        // The selected node is a device, so the import has to go to the folder that holds it: dev
        // gives site as the target.
        frmImportV1 w(inv, dev);
        w.ImportV1(QStringLiteral("Import Vesk V1 Database"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Import Vesk V1 Database"));
        QCOMPARE(w.targetKey(), site);
        QCOMPARE(w.lblImport->text(), QStringLiteral("Import into Orva Network\\Site"));
        // isVisibleTo asks whether the label would show along with its window, so the answer
        // doesn't depend on the window being on screen.
        QVERIFY(w.lblImport->isVisibleTo(&w));
        QVERIFY(!w.cmdOK->isEnabled());

        // Cancelling the file dialog keeps the text; a chosen file replaces it.
        prompt.inputs.enqueue(std::nullopt);
        w.cmdBrowse->click();
        QCOMPARE(w.txtFileDB->text(), QString());
        prompt.inputs.enqueue(data("v11.ovd"));
        w.cmdBrowse->click();
        QCOMPARE(prompt.shown.last().kind, QStringLiteral("open"));
        QCOMPARE(prompt.shown.last().title, QStringLiteral("Please Select an Vesk V1 DataBase."));
        QCOMPARE(w.txtFileDB->text(), data("v11.ovd"));
        QVERIFY(w.cmdOK->isEnabled());

        w.cmdOK->click();
        QVERIFY(!w.isVisible());
        QVERIFY(w.isEnabled());
        QCOMPARE(prompt.messages(), QStringList());
        QCOMPARE(inv.childKeys(site).size(), 4); // d, the folders Shop and Elsewhere, one device
        QCOMPARE(inv.nodeText(inv.FindFolderByName(QStringLiteral("Shop"))), QStringLiteral("Shop"));
        QCOMPARE(inv.parentKey(inv.FindFolderByName(QStringLiteral("Shop"))), site);
    }

    // A FIFO at the name of the file to import: the window answers at once
    // with the reason, never opens it, and nothing is imported.
    void importOfAFifo()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        const QString path = dir.filePath(QStringLiteral("import.fifo"));
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. A plain open in the import would hang the test.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
        const auto drop = qScopeGuard([&] { QFile::remove(path); });
        const qsizetype before = inv.childKeys(Inventory::RootKey).size();
        frmImportV1 w(inv, Inventory::RootKey);
        w.ImportV1(QStringLiteral("Import Vesk V1 Database"));
        w.txtFileDB->setText(path);
        {
            // The block limits the guard to the click, so the checks below run outside it.
            const vesk::test::HangGuard guard("the import's read of its file");
            w.cmdOK->click();
        }
        QCOMPARE(prompt.messages().size(), 1);
        const QString text = prompt.messages()[0];
        QCOMPARE(text.section('\n', 0, 0), QStringLiteral("Can not open this file: ") + path);
        // Only the start of the second line is compared, since the wording of the reason after the
        // path isn't fixed here.
        QVERIFY2(text.section('\n', 1).startsWith(path + QStringLiteral(": ")), qPrintable(text));
        QCOMPARE(inv.childKeys(Inventory::RootKey).size(), before);
        QVERIFY(w.isEnabled());
    }

    void exportModeWritesTheWholeSqlInventory()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        SqlStore store;
        useSql(inv, store, QStringLiteral("export"));
        const QString a = inv.AddFolder(Inventory::RootKey, QStringLiteral("A"));
        // AddDevice returns the new key, and an empty one means the device wasn't added.
        QVERIFY(!inv.AddDevice(a, QStringLiteral("mine"), QStringLiteral("10.0.0.1"), QStringLiteral("02:5E:71:0B:12:34"),
                               QString(), QString())
                     .isEmpty());
        // Another console adds a device the tree has not read yet.
        QVERIFY(mSQL::SQLAddDevice(Inventory::RootKey, QStringLiteral("L9"), QStringLiteral("theirs"),
                                   QStringLiteral("10.0.0.9"), QString(), QStringLiteral("QJ1/QJ2"), QStringLiteral("c")));
        frmImportV1 w(inv, QString());
        w.ExportToSQL(QStringLiteral("Export"));
        QVERIFY(!w.lblImport->isVisibleTo(&w));
        const QString out = dir.filePath(QStringLiteral("out.ovd"));
        prompt.inputs.enqueue(out);
        w.cmdBrowse->click();
        QCOMPARE(prompt.shown.last().kind, QStringLiteral("save"));
        w.cmdOK->click();
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(vesk::codec::fromAnsi(f.readAll()),
                 QStringLiteral("ORVA DATABASE V2.0\r\n;Root;Orva Network;;;;\r\nRoot;N1;A;;;;\r\n"
                                "N1;L2;mine;02:5E:71:0B:12:34;010.000.000.001;;\r\nRoot;L9;theirs;;010.000.000.009;QJ1/QJ2;c\r\n"));
        QCOMPARE(prompt.messages(), QStringList());
    }

    void convertModeFillsTheTables()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        SqlStore store;
        useSql(inv, store, QStringLiteral("convert"));
        frmImportV1 w(inv, QString());
        w.ConvertV2(QStringLiteral("Import an Vesk V2 text file"));
        w.txtFileDB->setText(data("v2-whole.ovd"));
        w.cmdOK->click();
        // The test doesn't load again: after OK the inventory itself already shows the converted
        // rows, with the root's name replaced by the file's.
        QCOMPARE(inv.nodeText(Inventory::RootKey), QStringLiteral("Head office"));
        QCOMPARE(inv.nodeText(QStringLiteral("L2")), QStringLiteral("Printer-3"));
        QCOMPARE(prompt.messages(), QStringList());
    }

    void cancelChangesNothing()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        fresh(inv);
        frmImportV1 w(inv, QString());
        w.ImportV1(QStringLiteral("x"));
        // A file is filled in first, so that Cancel is tried when an import could have started.
        // The inventory began empty, so a single imported row would show.
        w.txtFileDB->setText(data("v10.ovd"));
        w.cmdCancel->click();
        QVERIFY(!w.isVisible());
        QCOMPARE(inv.childKeys(Inventory::RootKey), QStringList());
    }
};

QTEST_MAIN(TestFrmImportV1)
#include "tst_frmimportv1.moc"
