// The viewer's windows at 96 dpi, as they open: no caption cut by its
// control, and mnemonics that the keyboard can use.
#include "CommandLine.h"
#include "Mnemonics.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TextRoom.h"
#include "ViewerDeviceList.h"
#include "WindowTexts.h"
#include "frmDBList.h"
#include "viewer/frmTelnet.h"
#include "mTranslate.h"

#include <QApplication>
#include <QPointer>
#include <QtTest>

using namespace ovviewer;

class tst_ViewerWindowTexts : public QObject {
    Q_OBJECT

    static QStringList faults(QWidget *w)
    {
        return vesk::test::clippedTexts(w) + vesk::test::mnemonicFaults(w);
    }

private slots:
    void initTestCase()
    {
        // As the viewer's start does.
        vesk::ui::InstallMnemonics();
        vesk::ui::InstallTextRoom();
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        frmTelnet::PingDevice = [](const QString &, const vesk::CancelFn &) { return 1; };
        Options = CommandLine{};
    }

    void connectionWindow_data()
    {
        QTest::addColumn<bool>("inventory");
        QTest::newRow("alone") << false;
        QTest::newRow("with the inventory") << true;
    }
    void connectionWindow()
    {
        QFETCH(bool, inventory);
        ScriptedPrompt prompt;
        Settings.OvViewerUseDB = inventory ? 1 : 0;
        QPointer<frmTelnet> w = new frmTelnet;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->CurrentColorResolution = 24;
        w->InitBox();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        const QStringList found = faults(w);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    void devicePicker()
    {
        ScriptedPrompt prompt;
        ViewerDeviceList = {{QStringLiteral("a-term"), QStringLiteral("010.000.000.009"), QStringLiteral("02:5E:71:00:00:01")}};
        std::unique_ptr<frmTelnet> main(new frmTelnet);
        Settings.DBFile = QStringLiteral("/srv/inv.ovd");
        frmDBList box(main.get());
        box.InitBox(10, 10);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box, 30000));
        const QStringList found = faults(&box);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }
};

VESK_TEST_MAIN_96DPI(tst_ViewerWindowTexts)
#include "tst_viewer_windowtexts.moc"
