// A box opens above the window that asked for it, though another window is
// active when it opens: the import window of the transaction file stays on
// top of the main window, and its boxes must come above it. An X server of
// the test's own (Xvfb) with openbox; the stacking order read from the root
// window by a second client.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "MessageBoxPrompt.h"
#include "Settings.h"
#include "TestFiles.h"
#include "XSession.h"
#include "frmImportAutoConf.h"
#include "frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using vesk::test::XSession;
using vesk::test::stacking;

namespace {
WId focused()
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    return p.waitForFinished(5000) ? WId(p.readAllStandardOutput().trimmed().toULongLong()) : 0;
}
} // namespace

class tst_BoxOwner : public QObject {
    Q_OBJECT
public:
    explicit tst_BoxOwner(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(m_dir.isValid());
        vesk::test::useConsoleFolder(m_dir);
        QApplication::setQuitOnLastWindowClosed(false);
        vesk::prompt::setHandler(&m_prompt);
    }
    void cleanupTestCase() { vesk::prompt::setHandler(nullptr); }

    // The import's result box, and the warning that the imported records
    // could not be removed (the file's lock cannot be taken), open while the
    // main window is the active one.
    void importBoxesAboveImportWindow_data()
    {
        QTest::addColumn<bool>("removalFails");
        QTest::addColumn<QStringList>("boxes"); // each box's first words, where it lies
        QTest::newRow("result box") << false << QStringList{"Added Orva: above"};
        QTest::newRow("records not removed") << true
                                             << QStringList{"Added Orva: above", "could not be removed: above"};
    }
    void importBoxesAboveImportWindow()
    {
        QFETCH(bool, removalFails);
        QFETCH(QStringList, boxes);
        vesk::test::resetConsoleInventory();
        Inventory &inv = Inventory::instance();
        frmMain main(inv);
        main.setGeometry(20, 20, 900, 640);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));

        const QString path = m_dir.filePath(QStringLiteral("trans%1.txt").arg(removalFails));
        QVERIFY(vesk::test::writeFile(path, "Vesk Transaction Header V1.0\r\n02:5E:71:0A:00:31,10.0.0.31,0,one,v,c\r\n"));
        if (removalFails)
            QVERIFY(QDir().mkpath(path + QStringLiteral(".lock"))); // no account can lock a folder

        frmImportAutoConf w(inv, &main);
        w.InitBox(path, true);
        w.chkSNMP->setChecked(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(stacking().contains(w.winId()), 30000);
        // The main window active (as after a box of its own closed), the
        // import window still on top.
        main.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &main && focused() == main.winId(), 30000);
        QVERIFY(stacking().indexOf(w.winId()) > stacking().indexOf(main.winId()));

        // Each box, once the window manager stacks it, is noted and answered.
        QStringList seen;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(top);
                if (!box || !box->isVisible() || box->property("noted").toBool())
                    continue;
                const QList<WId> order = stacking();
                if (!order.contains(box->winId()))
                    continue;
                box->setProperty("noted", true);
                const QString words = box->text().contains(QLatin1String("Added Orva"))
                    ? QStringLiteral("Added Orva")
                    : box->text().contains(QLatin1String("could not be removed")) ? QStringLiteral("could not be removed")
                                                                                  : box->text().left(40);
                seen << words + (order.indexOf(box->winId()) > order.indexOf(w.winId()) ? QStringLiteral(": above")
                                                                                         : QStringLiteral(": below"));
                box->button(QMessageBox::Ok)->click();
            }
        });
        look.start(100);
        bool done = false;
        QTimer::singleShot(0, &w, [&] {
            w.Accept();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        look.stop();
        QCOMPARE(seen, boxes);
        QVERIFY(!inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0A:00:31")).isEmpty());
    }

private:
    QString m_missing;
    QTemporaryDir m_dir;
    MessageBoxPrompt m_prompt;
};

int main(int argc, char **argv)
{
    XSession x;
    QApplication app(argc, argv);
    tst_BoxOwner t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_boxowner.moc"
