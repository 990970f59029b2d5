// The console and the viewer started as a user starts them, under Xvfb with
// openbox: at a task limit of 1 to 5 tasks (a pids cgroup the program joins
// before it runs) and without one, and with a session bus that answers, one
// that takes the connection and never answers, one whose every answer comes
// 4 s late, and none. Each start either shows its window, which then closes
// and ends the program, or ends at once with status 1 and a message that
// names the task limit: never by a signal, never waiting for good. Only
// where the bus does not answer does the program say, once, that it starts
// without it; a bus refuses no start. Under X: the platform's accessibility
// bridge and menus are what ask for the bus and its thread, and offscreen
// has neither.
#include "FakeSessionBus.h"
#include "HangGuard.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

// Last: Xlib defines names that Qt headers use.
#include "XClose.h"

using vesk::test::FakeSessionBus;
using vesk::test::SessionBusDaemon;

namespace {

// A pids cgroup of the test's own (cgroup v1) that the started program joins
// before it runs: its limit counts the program's threads from the first.
class PidsGroup {
public:
    PidsGroup()
    {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/sys/fs/cgroup/pids/cgroup.procs")))
            return;
        m_dir = QStringLiteral("/sys/fs/cgroup/pids/vesk-start-%1").arg(::getpid());
        if (!QDir().mkpath(m_dir))
            m_dir.clear();
    }
    ~PidsGroup()
    {
        if (!m_dir.isEmpty())
            QDir().rmdir(m_dir);
    }
    bool available() const { return !m_dir.isEmpty(); }
    bool setMax(const QByteArray &value) const
    {
        QFile f(m_dir + QStringLiteral("/pids.max"));
        return f.open(QIODevice::WriteOnly) && f.write(value) == value.size() && f.flush();
    }
    // For the started program, between its fork and its exec: joins the group.
    QByteArray procsPath() const { return QFile::encodeName(m_dir + QStringLiteral("/cgroup.procs")); }

private:
    QString m_dir;
};

struct Outcome {
    bool window = false;                          // it showed a window
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray errors;
};

// The program's visible windows, by the window manager's pid property.
QList<WId> visibleWindows(qint64 pid)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)});
    QList<WId> out;
    if (!p.waitForFinished(30000))
        return out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out << WId(line.trimmed().toULongLong());
    return out;
}

// Starts the program (in the group when one is given) and waits until it
// shows a window or ends; a window shown is closed through the window
// manager, as its close box would be, and the program must then end.
Outcome start(const QString &program, const PidsGroup *group, const QProcessEnvironment &env)
{
    QProcess p;
    const QByteArray procs = group ? group->procsPath() : QByteArray();
    p.setChildProcessModifier([procs] {
        // A program left hanging ends with the test when its guard ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (procs.isEmpty())
            return;
        const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const QByteArray pid = QByteArray::number(::getpid());
            [[maybe_unused]] const ssize_t n = ::write(fd, pid.constData(), size_t(pid.size()));
            ::close(fd);
        }
    });
    p.setProcessEnvironment(env);
    p.start(program, {});
    Outcome o;
    if (!p.waitForStarted(30000))
        return o;
    const vesk::test::HangGuard guard("a start: neither a window nor an end, or no end once closed", 180000);
    bool ended = false;
    for (;;) {
        if (p.waitForFinished(200)) {
            ended = true;
            break;
        }
        const QList<WId> windows = visibleWindows(p.processId());
        if (!windows.isEmpty()) {
            o.window = true;
            for (const WId w : windows)
                vesk::test::closeThroughWindowManager(w);
            break;
        }
    }
    if (!ended)
        p.waitForFinished(-1); // the guard ends a program that never ends
    o.status = p.exitStatus();
    o.code = p.exitCode();
    o.errors = p.readAllStandardError();
    return o;
}

} // namespace

class tst_ProgramStartX : public QObject {
    Q_OBJECT
    QString m_missing;
    QTemporaryDir m_home;

    QString path(const QString &program) const
    {
        return QDir(qEnvironmentVariable("VESK_BIN_DIR")).filePath(program);
    }
    // The user's environment with the test's home and the bus given (none: no bus named anywhere).
    QProcessEnvironment environment(const QByteArray &busAddress) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("VESK_USER_SETTINGS"), m_home.filePath(QStringLiteral("user.conf")));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (busAddress.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(busAddress));
        return env;
    }

public:
    explicit tst_ProgramStartX(QString missing) : m_missing(std::move(missing)) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        if (!settings.isEmpty())
            QDir().mkpath(QFileInfo(settings).path());
        for (const char *program : {"Vesk", "OvViewer"})
            QVERIFY2(QFileInfo(path(QLatin1String(program))).isExecutable(), program);
    }

    void atTheTaskLimit_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("tasks");
        for (const char *program : {"Vesk", "OvViewer"})
            for (const char *tasks : {"1", "2", "3", "4", "5", "max"})
                QTest::addRow("%s, %s tasks", program, tasks) << QString::fromLatin1(program) << QByteArray(tasks);
    }
    void atTheTaskLimit()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, tasks);
        PidsGroup group;
        if (!group.available())
            QSKIP("no pids cgroup can be made here (root, cgroup v1)");
        // The user's bus where one can be had: its thread is among those the window needs.
        SessionBusDaemon bus;
        QVERIFY(group.setMax(tasks));
        const Outcome o = start(path(program), &group, environment(bus.address()));
        QVERIFY2(o.status == QProcess::NormalExit, o.errors.constData());
        if (tasks == "max")
            QVERIFY2(o.window, o.errors.constData());
        if (!o.window) {
            QCOMPARE(o.code, 1);
            QVERIFY2(o.errors.contains("cannot start: ") && o.errors.contains("task limit"), o.errors.constData());
        } else {
            QVERIFY2(!o.errors.contains("cannot start"), o.errors.constData());
        }
        if (!bus.address().isEmpty())
            QVERIFY2(!o.errors.contains("without the session bus"), o.errors.constData());
    }

    void whateverTheSessionBus_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("bus");
        for (const char *program : {"Vesk", "OvViewer"})
            for (const char *bus : {"answers", "silent", "late", "none"})
                QTest::addRow("%s, %s", program, bus) << QString::fromLatin1(program) << QString::fromLatin1(bus);
    }
    void whateverTheSessionBus()
    {
        QFETCH(QString, program);
        QFETCH(QString, bus);
        SessionBusDaemon daemon;
        std::unique_ptr<FakeSessionBus> fake;
        QByteArray address;
        if (bus == QLatin1String("answers")) {
            if (daemon.address().isEmpty())
                QSKIP("no dbus-daemon here");
            address = daemon.address();
        } else if (bus != QLatin1String("none")) {
            fake = std::make_unique<FakeSessionBus>(bus == QLatin1String("silent") ? FakeSessionBus::Mode::Silent
                                                                                   : FakeSessionBus::Mode::Late,
                                                    4000);
            address = fake->address();
            QVERIFY(!address.isEmpty());
        }
        const Outcome o = start(path(program), nullptr, environment(address));
        QVERIFY2(o.window, o.errors.constData());
        QVERIFY2(o.status == QProcess::NormalExit, o.errors.constData());
        QVERIFY2(!o.errors.contains("cannot start"), o.errors.constData());
        QCOMPARE(o.errors.count("without the session bus"), bus == QLatin1String("answers") ? 0 : 1);
        // Asked once by the program itself; Qt never connected to it.
        if (fake)
            QCOMPARE(fake->connections(), 1);
    }
};

int main(int argc, char **argv)
{
    vesk::test::XSession x;
    QCoreApplication app(argc, argv);
    tst_ProgramStartX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_programstart_x.moc"
