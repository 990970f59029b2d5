#pragma once
// An X server of the test's own (Xvfb) with a window manager (openbox),
// started before the application connects, for what offscreen cannot show.
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QWindow>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vesk::test {
class XSession {
public:
    XSession()
    {
        for (const char *p : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(p)).isEmpty()) {
                missing = QStringLiteral("%1 is not installed (scripts/install-deps.sh)").arg(QLatin1String(p));
                return;
            }
        // On a busy machine with many X servers a window manager now and then
        // cannot open the display its server named, and exits: the session
        // is then started again, on the display a new server picks.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0)
                qWarning("X session: %s; starting another", qPrintable(missing));
            missing.clear();
            if (start())
                return;
            stop();
        }
    }
    ~XSession() { stop(); }
    QString missing; // why the session could not start; empty when it runs

private:
    // The server, then the window manager; true once the window manager
    // names itself on the root window.
    bool start()
    {
        const QString displayFile = m_dir.filePath(QStringLiteral("display"));
        QFile::remove(displayFile);
        const QByteArray script = "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>\"" + QFile::encodeName(displayFile) + "\"";
        m_server = spawn({"sh", "-c", script.constData()});
        QByteArray display;
        for (int i = 0; i < 200 && display.isEmpty() && m_server > 0 && alive(m_server); ++i) {
            usleep(100 * 1000);
            QFile f(displayFile);
            if (f.open(QIODevice::ReadOnly))
                display = f.readAll().trimmed();
        }
        if (display.isEmpty()) {
            missing = QStringLiteral("Xvfb did not start");
            return false;
        }
        setenv("DISPLAY", (":" + display).constData(), 1);
        m_wm = spawn({"openbox", "--sm-disable"});
        // The window manager is up when it names itself on the root window.
        for (int i = 0; i < 200; ++i) {
            usleep(100 * 1000);
            if (!alive(m_wm)) {
                missing = QStringLiteral("openbox ended on display :%1").arg(QString::fromLatin1(display));
                return false;
            }
            QProcess p;
            p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            if (p.waitForFinished(5000) && p.readAllStandardOutput().contains("window id")) {
                if (!managesWindows()) {
                    missing = QStringLiteral("openbox did not frame a window on display :%1").arg(QString::fromLatin1(display));
                    return false;
                }
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                return true;
            }
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
        }
        missing = QStringLiteral("openbox did not start on display :%1").arg(QString::fromLatin1(display));
        return false;
    }
    // The window manager names itself early in its start, before it reads
    // its settings and theme; on a busy machine the rest can take long
    // enough to eat a test's first wait for its window. It is ready once it
    // has framed a window of its own.
    static bool managesWindows()
    {
        const QString title = QStringLiteral("vesk-window-manager-probe");
        QProcess probe;
        probe.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), title, QStringLiteral("probe")});
        if (!probe.waitForStarted(30000))
            return false;
        bool framed = false;
        for (int i = 0; i < 600 && !framed && probe.state() == QProcess::Running; ++i) {
            QProcess p;
            p.start(QStringLiteral("xprop"), {QStringLiteral("-name"), title, QStringLiteral("_NET_FRAME_EXTENTS")});
            framed = p.waitForFinished(30000) && p.readAllStandardOutput().contains(" = ");
            if (!framed)
                usleep(100 * 1000);
        }
        probe.kill();
        probe.waitForFinished();
        return framed;
    }
    void stop()
    {
        for (pid_t *pid : {&m_wm, &m_server})
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
    }
    // False once the child has ended (it is reaped then).
    static bool alive(pid_t &pid)
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }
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

// Runs xdotool; a run that does not end in time is a failure (a search with
// --sync waits for its window up to then).
inline bool xdotool(const QStringList &args, int timeoutMs = 30000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Another program's window takes the focus, as when the user works elsewhere
// while a session runs; the program ends with `other`.
inline bool focusAnotherProgram(QProcess &other)
{
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("+0+0"),
                                             QStringLiteral("another program")});
    return other.waitForStarted(30000)
        && xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                    QStringLiteral("^xmessage$"), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
}

namespace detail {
inline int desktops()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_NUMBER_OF_DESKTOPS")});
    p.waitForFinished(5000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(u'=', 1).trimmed().toInt();
}
}

// Waits until the window manager has handled what the X server sent it before
// this call (a click, and the raising and focusing it makes): it is asked for
// one desktop more, which it handles in turn and shows on the root window.
inline bool windowManagerCaughtUp()
{
    const int n = detail::desktops() + 1;
    if (!xdotool({QStringLiteral("set_num_desktops"), QString::number(n)}))
        return false;
    for (int i = 0; i < 300; ++i) { // 30 s at most
        if (detail::desktops() == n)
            return true;
        usleep(100 * 1000);
    }
    return false;
}

// The window manager's managed windows, bottom to top, as xprop reads them
// from the root window.
inline QList<WId> stacking()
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

// The frame the window manager gave a window, read by a second X client: the
// window's place on the root window widened by the _NET_FRAME_EXTENTS the
// window manager set, once it has framed and mapped it (up to 30 s); empty
// before. Qt's own frameGeometry() may keep margins it read before the
// window manager set them.
inline QRect managedFrame(WId id)
{
    const auto run = [](const QString &program, const QStringList &args) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(30000);
        return QString::fromLatin1(p.readAllStandardOutput());
    };
    const QString window = QString::number(id);
    for (int i = 0; i < 300; ++i) {
        const QStringList extents =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
                .section(u'=', 1)
                .split(u',');
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        if (extents.size() == 4 && info.contains(QLatin1String("IsViewable"))) {
            const auto field = [&info](const char *name) {
                const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)"));
                return info.contains(re) ? re.match(info).captured(1).toInt() : 0;
            };
            const int left = extents[0].trimmed().toInt(), right = extents[1].trimmed().toInt();
            const int top = extents[2].trimmed().toInt(), bottom = extents[3].trimmed().toInt();
            return QRect(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
                         field("Width") + left + right, field("Height") + top + bottom);
        }
        usleep(100 * 1000);
    }
    return {};
}
}
