// The viewer's windows at 96 dpi, as they open: no caption cut by its
// control, mnemonics that the keyboard can use, and no label that would take
// its text as rich text.
#include "CommandLine.h"
#include "Mnemonics.h"
#include "PlainTexts.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TextRoom.h"
#include "ViewerDeviceList.h"
#include "WindowTexts.h"
#include "frmDBList.h"
#include "frmLanguage.h"
#include "frmProgress.h"
#include "frmSpyPwd.h"
#include "frmSpyScreen.h"
#include "frmVNCPassword.h"
#include "frmVNCScreen.h"
#include "viewer/frmTelnet.h"
#include "mTranslate.h"

#include <QApplication>
#include <QPointer>
#include <QtTest>

using namespace ovviewer;

namespace {
// A session window's opener that only listens.
struct QuietOpener : vesk::remote::SessionOpener {
    // There is no window to hand out, so a session window made with this opener gets a null opener
    // window; status lines and the telnet notice are dropped.
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &) override {}
    void AfterTelnet() override {}
};
}

// Each test brings real windows to the screen, waits until they are exposed and passes them to
// faults. The tests share the global Settings, Options and ViewerDeviceList, so a test sets the
// values it depends on before it makes its window.
class tst_ViewerWindowTexts : public QObject {
    Q_OBJECT

    static QStringList faults(QWidget *w)
    {
        // The findings of the three checks are joined into one list, so a single failure prints
        // every fault of a window; an empty list is a pass.
        return vesk::test::clippedTexts(w) + vesk::test::mnemonicFaults(w) + vesk::test::richTextLabels(w);
    }

private slots:
    void initTestCase()
    {
        // As the viewer's start does.
        vesk::ui::InstallMnemonics();
        vesk::ui::InstallTextRoom();
        vesk::ui::InstallPlainTexts();
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        // The ping is replaced by one that answers 1 at once, so the windows' checks do not depend
        // on a network.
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
        // A QPointer turns null when its window is destroyed. The checks after InitBox and after
        // close rely on that; a plain pointer would dangle.
        QPointer<frmTelnet> w = new frmTelnet;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->CurrentColorResolution = 24;
        w->InitBox();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        // Taken only after exposure: by then the window is polished and laid out, so captions are
        // compared with the sizes the user sees.
        const QStringList found = faults(w);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        w->close();
        // Delete-on-close works through a deferred delete, so the event loop has to run before the
        // pointer turns null. Waiting here keeps this row's window from living on into the next.
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    void devicePicker()
    {
        ScriptedPrompt prompt;
        // The address is in the padded form that list entries hold, so the picker shows a text of
        // full length.
        ViewerDeviceList = {{QStringLiteral("a-term"), QStringLiteral("010.000.000.009"), QStringLiteral("02:5E:71:00:00:01")}};
        std::unique_ptr<frmTelnet> main(new frmTelnet);
        // While DBType is 0, DatabaseName returns this path.
        Settings.DBFile = QStringLiteral("/srv/inv.ovd");
        // Declared after main and so destroyed before it; the window it was given outlives it.
        frmDBList box(main.get());
        box.InitBox(10, 10);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box, 30000));
        const QStringList found = faults(&box);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // The other windows the viewer makes: the language choice, the progress
    // window, the session windows before they connect and their password boxes.
    void otherWindows_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *n : {"frmLanguage", "frmProgress", "frmVNCPassword", "frmSpyPwd", "frmVNCScreen", "frmSpyScreen"})
            QTest::newRow(n) << n;
    }
    void otherWindows()
    {
        QFETCH(QString, name);
        ScriptedPrompt prompt;
        // Static, so that it outlives the session windows, which are given its address.
        static QuietOpener opener;
        std::unique_ptr<QWidget> owner(new QWidget);
        QPointer<QWidget> w;
        // The name picks the class to build. A name that matches no test here ends in
        // frmSpyScreen, so a new row needs a branch of its own.
        if (name == QLatin1String("frmLanguage"))
            w = new frmLanguage;
        else if (name == QLatin1String("frmProgress"))
            w = frmProgress::Instance();
        else if (name == QLatin1String("frmVNCPassword"))
            w = new frmVNCPassword(owner.get());
        else if (name == QLatin1String("frmSpyPwd"))
            w = new frmSpyPwd(owner.get(), {});
        else if (name == QLatin1String("frmVNCScreen"))
            w = new frmVNCScreen(&opener);
        else
            w = new frmSpyScreen(&opener);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        const QStringList found = faults(w);
        // The window goes before the verdict, so a failing row leaves none behind. The progress
        // window comes from Instance() and is ended through CloseMe instead of being deleted here.
        if (name == QLatin1String("frmProgress"))
            frmProgress::Instance()->CloseMe();
        else
            delete w.data();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }
};

VESK_TEST_MAIN_96DPI(tst_ViewerWindowTexts)
#include "tst_viewer_windowtexts.moc"
