// A dialog opened from the main window stays above it under a real window
// manager after a click on the main window: an X server of its own (Xvfb)
// with openbox, the stacking order read from the root window.
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmCommand.h"
#include "Selection.h"
#include "frmMain.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// The X server and window manager, started before the application connects.
class XSession {
public:
    XSession()
    {
        for (const char *p : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(p)).isEmpty()) {
                missing = QStringLiteral("%1 is not installed (scripts/install-deps.sh)").arg(QLatin1String(p));
                return;
            }
        const QByteArray file = QFile::encodeName(m_dir.filePath(QStringLiteral("display")));
        const QByteArray script = "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>\"" + file + "\"";
        m_server = spawn({"sh", "-c", script.constData()});
        QByteArray display;
        for (int i = 0; i < 200 && display.isEmpty() && m_server > 0; ++i) {
            usleep(100 * 1000);
            QFile f(QString::fromLocal8Bit(file));
            if (f.open(QIODevice::ReadOnly))
                display = f.readAll().trimmed();
        }
        if (display.isEmpty()) {
            missing = QStringLiteral("Xvfb did not start");
            return;
        }
        setenv("DISPLAY", (":" + display).constData(), 1);
        m_wm = spawn({"openbox", "--sm-disable"});
        // The window manager is up when it names itself on the root window.
        for (int i = 0; i < 200; ++i) {
            usleep(100 * 1000);
            QProcess p;
            p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            if (p.waitForFinished(5000) && p.readAllStandardOutput().contains("window id")) {
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                return;
            }
        }
        missing = QStringLiteral("openbox did not start");
    }
    ~XSession()
    {
        for (pid_t pid : {m_wm, m_server})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
    }
    QString missing; // why the session could not start; empty when it runs

private:
    static pid_t spawn(std::initializer_list<const char *> args)
    {
        std::vector<char *> argv;
        for (const char *a : args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        pid_t pid = 0;
        return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
    }
    QTemporaryDir m_dir;
    pid_t m_server = -1, m_wm = -1;
};

// The managed windows, bottom to top.
QList<WId> stacking()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    p.waitForFinished(5000);
    QList<WId> out;
    const QString text = QString::fromLatin1(p.readAllStandardOutput());
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).globalMatch(text))
        out << WId(m.captured().mid(2).toULongLong(nullptr, 16));
    return out;
}
} // namespace

class tst_DialogStacking : public QObject {
    Q_OBJECT
public:
    explicit tst_DialogStacking(const QString &missing) : m_missing(missing) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        QVERIFY(m_dir.isValid());
        vesk::test::useEnglishTexts();
        Settings.DHCPServer = 0;
    }

    // The command dialog, open over the disabled main window, is still above
    // it after the user clicks the main window.
    void dialogStaysAboveAfterAClick()
    {
        ScriptedPrompt prompt;
        Inventory inv;
        inv.LoadDatabase(m_dir.filePath(QStringLiteral("none.ovd")), true);
        frmMain w(inv);
        w.setGeometry(40, 60, 900, 640);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TargetList.clear();
        TargetList.append(QStringLiteral("10.0.0.1"), QStringLiteral("t"), QStringLiteral("02:5E:71:0B:00:01"));
        QPointer<frmCommand> f = frmCommand::PrepareCommand(11);
        QVERIFY(f);
        QVERIFY(QTest::qWaitForWindowExposed(f.data()));
        QTRY_VERIFY(stacking().contains(f->winId()) && stacking().contains(w.winId()));

        // A point of the main window that the dialog leaves uncovered.
        const QPoint at = w.geometry().topLeft() + QPoint(20, w.height() - 20);
        QVERIFY(!f->frameGeometry().contains(at));
        QProcess click;
        click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(click.waitForFinished(10000));
        QCOMPARE(click.exitCode(), 0);
        QTest::qWait(500);
        const QList<WId> order = stacking();
        QVERIFY2(order.indexOf(f->winId()) > order.indexOf(w.winId()), "the main window came above its dialog");

        f->Running = false;
        f->close();
        delete f.data();
    }

private:
    QString m_missing;
    QTemporaryDir m_dir;
};

int main(int argc, char **argv)
{
    XSession x;
    QApplication app(argc, argv);
    tst_DialogStacking t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_dialogstacking.moc"
