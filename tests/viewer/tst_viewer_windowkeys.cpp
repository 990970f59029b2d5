// Enter in the viewer's connection window, typed as real key events under an
// X server of the test's own with a window manager: it presses the focused
// button, as the viewer's window helpers set it up.
#include "Mnemonics.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "TextRoom.h"
#include "WindowKeys.h"
#include "XSession.h"
#include "viewer/frmTelnet.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

using namespace ovviewer;
using vesk::test::XSession;

class tst_ViewerWindowKeys : public QObject {
    Q_OBJECT
public:
    explicit tst_ViewerWindowKeys(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QApplication::setQuitOnLastWindowClosed(false);
        vesk::ui::InstallMnemonics();
        vesk::ui::InstallTextRoom();
        vesk::ui::InstallWindowKeys();
        Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
        frmTelnet::PingDevice = [](const QString &, const vesk::CancelFn &) { return 1; };
    }

    void enterPressesFocusedButton_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("cmdConnect") << "cmdConnect";
        QTest::newRow("cmdPing") << "cmdPing";
    }
    void enterPressesFocusedButton()
    {
        QFETCH(QString, focus);
        ScriptedPrompt prompt;
        QPointer<frmTelnet> w = new frmTelnet;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->cbxIP->setEditText(QStringLiteral("127.0.0.1"));
        QStringList pressed;
        for (QPushButton *b : w->findChildren<QPushButton *>()) {
            disconnect(b, &QPushButton::clicked, nullptr, nullptr); // no ping nor session leaves the test
            connect(b, &QPushButton::clicked, this, [&pressed, b] { pressed << b->objectName(); });
        }
        w->show();
        w->raise();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.data(), 30000));
        auto *b = w->findChild<QPushButton *>(focus);
        QVERIFY(b && b->isEnabled());
        b->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), b, 30000);
        // Qt may call the window active before the window manager has given
        // it the X input focus; a key typed in between goes elsewhere.
        QVERIFY(QTest::qWaitFor(
            [&w] {
                QProcess p;
                p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
                return p.waitForFinished(5000) && p.readAllStandardOutput().trimmed().toULongLong() == w->winId();
            },
            30000));
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(pressed, QStringList{focus}, 30000);
        QVERIFY(w);
        delete w.data();
    }

private:
    QString m_missing;
};

int main(int argc, char **argv)
{
    XSession x;
    QApplication app(argc, argv);
    tst_ViewerWindowKeys t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_viewer_windowkeys.moc"
