// A stand-in for systemctl, for tests: it keeps the manager's state in the
// folder VESK_SYSTEMCTL_STATE and reads unit files from VESK_UNIT_DIR.
//
//   calls.log          every call, its arguments joined by blanks
//   loaded/<unit>      the unit as the last daemon-reload found it
//   enabled/<unit>     the unit starts with the system
//   run/<unit>.pid     the main process: "<pid> <start time>"
//   run/<unit>.out     its standard output and error
//   failed/<unit>      the last start failed
//   fail/<verb>        the test wants that verb to fail (exit status 1)
//   active/<unit>      the ActiveState to report instead of the real one
//   hold/<verb>        the test holds that verb: it marks holding/<verb>
//                      and answers only once the test removes the hold
//
// start runs the unit's ExecStart detached from the caller, with NOTIFY_SOCKET
// set, and for Type=notify waits for READY=1 as the manager does; stop sends
// SIGTERM and waits for the end.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Set once by main, before anything builds a path from it; statePath puts it in front of every
// name.
QString g_state;

QString statePath(const QString &name) { return g_state + u'/' + name; }

// A missing, unreadable or empty file gives the same empty array. Callers lean on that:
// activeState then sees no forced state, mainPid no process and processStartTime no live process.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, so a mark such as enabled/<unit> needs no folder beforehand. The
// default mode replaces the old content, while main passes Append to add to calls.log. Empty data
// counts as success, since 0 bytes written equals size 0; that is how the marks are made.
bool writeFile(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(mode) && f.write(data) == data.size();
}

void err(const QString &text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// The value of the first "Key=" line of the unit's [Service] or other section.
QString unitValue(const QString &text, const QString &key)
{
    // Section headings are not looked at. The "=" is part of the match, so the key "Type" does not
    // take a line "TypeX=1", and a line with a blank before the key or before the "=" is passed
    // over.
    for (const QString &line : text.split(u'\n'))
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1).trimmed();
    return {};
}

// ExecStart's words: quoted words with C escapes, "%%" undone.
QStringList execWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // The character after a backslash is taken as it stands, so \" puts a quote into the
            // word without ending the quoted part. A backslash as the last character of the line
            // falls through and is kept.
            if (c == u'\\' && i + 1 < line.size())
                word += line[++i];
            else if (c == u'"')
                quoted = false;
            else
                word += c;
        } else if (c == u'"') {
            // The quote itself starts a word, so "" yields an empty argument instead of nothing.
            // Quoted and plain parts that touch make one word: a"b c"d gives "ab cd".
            quoted = inWord = true;
        } else if (c.isSpace()) {
            // Only the first blank after a word ends it; inWord is then false, so a run of blanks
            // adds no empty words.
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    // Undone after the split, so it reaches quoted and plain words alike: "100%%" becomes "100%".
    for (QString &w : words)
        w.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return words;
}

// A pid alone can be given to a new process later; pid and start time together name one process.
// The result is empty when the process is gone, or is a zombie (Z) or dead (X), so an empty answer
// means "ended" to the callers.
QByteArray processStartTime(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The second field of stat is the program's name in parentheses, and the name may hold blanks
    // and parentheses of its own. The fields are therefore counted from the last ')'; close + 2
    // skips it and the blank after it.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // f[0] is the state, f[19] the start time.
    if (f.size() < 20 || f[0] == "Z" || f[0] == "X")
        return {};
    // The state is the third field of stat and has index 0 here, so index 19 is the 22nd field,
    // the start time in clock ticks since boot.
    return f[19];
}

// The unit's main process while it lives, else 0.
qint64 mainPid(const QString &unit)
{
    const QList<QByteArray> pidFile = readFile(statePath(QStringLiteral("run/") + unit + QStringLiteral(".pid")))
                                          .trimmed()
                                          .split(' ');
    // A missing file splits into one empty piece and ends here. So does "1234 " once trimmed,
    // which start writes when the process was gone before its start time could be read.
    if (pidFile.size() != 2)
        return 0;
    const qint64 pid = pidFile[0].toLongLong();
    // The start time must match the recorded one, or a stranger that was given the same pid would
    // pass for the unit and be signalled by stop.
    return pid > 0 && processStartTime(pid) == pidFile[1] ? pid : 0;
}

// Looks at the copy made by daemonReload, not at VESK_UNIT_DIR: a unit file just written there
// stays unknown to start and show until the next daemon-reload.
bool loaded(const QString &unit) { return QFile::exists(statePath(QStringLiteral("loaded/") + unit)); }

bool failing(const QString &verb) { return QFile::exists(statePath(QStringLiteral("fail/") + verb)); }

// A slow manager, on the test's cue.
void holdWhileAsked(const QString &verb)
{
    const QString hold = statePath(QStringLiteral("hold/") + verb);
    if (!QFile::exists(hold))
        return;
    // The mark is written after the hold was seen and before main acts on the verb, so a test that
    // finds holding/<verb> knows the call has arrived and has changed nothing yet.
    QDir().mkpath(statePath(QStringLiteral("holding")));
    writeFile(statePath(QStringLiteral("holding/") + verb), {});
    // There is no time limit here: the call stays until the test removes the hold file.
    while (QFile::exists(hold))
        QThread::msleep(10);
    QFile::remove(statePath(QStringLiteral("holding/") + verb));
}

// The order decides: a state forced by the test wins over everything, then a live main process,
// then the mark of a failed start. A unit that runs is thus "active" even if a failed mark exists.
QString activeState(const QString &unit)
{
    const QByteArray forced = readFile(statePath(QStringLiteral("active/") + unit)).trimmed();
    if (!forced.isEmpty())
        return QString::fromLatin1(forced);
    if (mainPid(unit))
        return QStringLiteral("active");
    return QFile::exists(statePath(QStringLiteral("failed/") + unit)) ? QStringLiteral("failed")
                                                                      : QStringLiteral("inactive");
}

// Prints one "Name=value" line for each property, in the order asked. An unknown unit is no error:
// it answers LoadState=not-found and exit status 0. A name without a branch of its own is looked
// up as a key of the loaded unit text, which is empty for a unit not loaded.
int show(const QString &unit, const QStringList &properties)
{
    const QString text = QString::fromUtf8(readFile(statePath(QStringLiteral("loaded/") + unit)));
    for (const QString &p : properties) {
        QString v;
        if (p == QLatin1String("Id"))
            v = unit;
        else if (p == QLatin1String("LoadState"))
            v = loaded(unit) ? QStringLiteral("loaded") : QStringLiteral("not-found");
        else if (p == QLatin1String("ActiveState"))
            v = activeState(unit);
        else if (p == QLatin1String("SubState"))
            v = mainPid(unit) ? QStringLiteral("running") : QStringLiteral("dead");
        else if (p == QLatin1String("UnitFileState"))
            v = !loaded(unit) ? QString()
                : QFile::exists(statePath(QStringLiteral("enabled/") + unit)) ? QStringLiteral("enabled")
                                                                             : QStringLiteral("disabled");
        else if (p == QLatin1String("MainPID"))
            v = QString::number(mainPid(unit));
        else
            v = unitValue(text, p);
        std::printf("%s=%s\n", p.toUtf8().constData(), v.toUtf8().constData());
    }
    return 0;
}

int daemonReload()
{
    // Refused before anything is touched, so the units of the last successful reload stay in
    // force.
    if (failing(QStringLiteral("daemon-reload"))) {
        err(QStringLiteral("Failed to reload daemon: Access denied"));
        return 1;
    }
    const QDir units(qEnvironmentVariable("VESK_UNIT_DIR"));
    QDir().mkpath(statePath(QStringLiteral("loaded")));
    const QDir current(statePath(QStringLiteral("loaded")));
    // Units whose file is gone are dropped first, then the present ones are copied over the old. A
    // dropped unit's run/<unit>.pid stays, so a process that still runs can be stopped afterwards.
    for (const QString &name : current.entryList(QDir::Files))
        if (!units.exists(name))
            QFile::remove(current.filePath(name));
    for (const QString &name : units.entryList({QStringLiteral("*.service")}, QDir::Files))
        writeFile(current.filePath(name), readFile(units.filePath(name)));
    return 0;
}

int enable(const QString &unit, bool on)
{
    const QString verb = on ? QStringLiteral("enable") : QStringLiteral("disable");
    // Unlike start, this also accepts a unit file that is in the folder but not yet loaded.
    if (!loaded(unit) && !QFile::exists(qEnvironmentVariable("VESK_UNIT_DIR") + u'/' + unit)) {
        err(QStringLiteral("Failed to %1 unit: Unit file %2 does not exist.").arg(verb, unit));
        return 1;
    }
    if (failing(verb)) {
        err(QStringLiteral("Failed to %1 unit: Access denied").arg(verb));
        return 1;
    }
    // The file's existence is the whole state, so enabling twice or disabling a unit that is not
    // enabled changes nothing and still answers 0.
    const QString mark = statePath(QStringLiteral("enabled/") + unit);
    if (on)
        writeFile(mark, {});
    else
        QFile::remove(mark);
    return 0;
}

bool waitForEnd(qint64 pid, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (processStartTime(pid).isEmpty())
            return true;
        QThread::msleep(20);
    }
    // One last look, for a process that ended during the final 20 ms sleep.
    return processStartTime(pid).isEmpty();
}

int start(const QString &unit)
{
    if (!loaded(unit)) {
        err(QStringLiteral("Failed to start %1: Unit %1 not found.").arg(unit));
        return 5;
    }
    // Starting a running unit succeeds and does nothing. This comes before the fail/start check,
    // so that mark has no effect on a unit already running.
    if (mainPid(unit))
        return 0;
    const QString jobFailed =
        QStringLiteral("Job for %1 failed because the control process exited with error code.").arg(unit);
    if (failing(QStringLiteral("start"))) {
        err(jobFailed);
        return 1;
    }
    const QString text = QString::fromUtf8(readFile(statePath(QStringLiteral("loaded/") + unit)));
    const QStringList words = execWords(unitValue(text, QStringLiteral("ExecStart")));
    if (words.isEmpty()) {
        err(QStringLiteral("Failed to start %1: Unit %1 has a bad unit file setting.").arg(unit));
        return 1;
    }
    const bool notify = unitValue(text, QStringLiteral("Type")) == QLatin1String("notify");
    // The socket is bound before the program is launched, so a READY=1 sent at once waits in its
    // queue instead of being lost. SOCK_CLOEXEC keeps the descriptor out of the launched program.
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract socket name: "@" in NOTIFY_SOCKET stands for the leading NUL byte of the
    // address, which is put in below. The pid keeps calls that run at the same time apart.
    const QByteArray name = "@vesk-standin-" + QByteArray::number(::getpid());
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    addr.sun_path[0] = '\0';
    // The length of an abstract name is part of the address, so exactly the name's bytes are
    // counted: "@vesk-standin-1234" is 18 bytes, plus the 2 before sun_path. With the whole
    // structure's size, the sender's address would not match.
    if (::bind(sock, reinterpret_cast<sockaddr *>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + name.size()))
        != 0) {
        err(QStringLiteral("Failed to start %1: no notification socket").arg(unit));
        return 1;
    }
    QFile::remove(statePath(QStringLiteral("failed/") + unit));
    QProcess p;
    p.setProgram(words[0]);
    p.setArguments(words.mid(1));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLatin1(name));
    env.insert(QStringLiteral("INVOCATION_ID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    p.setProcessEnvironment(env);
    const QString out = statePath(QStringLiteral("run/") + unit + QStringLiteral(".out"));
    // QProcess opens the output file but does not make its folder. Both streams append, so they do
    // not overwrite each other and the output of earlier starts is kept.
    QDir().mkpath(statePath(QStringLiteral("run")));
    p.setStandardOutputFile(out, QIODevice::Append);
    p.setStandardErrorFile(out, QIODevice::Append);
    p.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid)) {
        writeFile(statePath(QStringLiteral("failed/") + unit), {});
        err(jobFailed);
        return 1;
    }
    // Must come before the wait below, because mainPid reads this file back to tell whether the
    // process still lives.
    writeFile(statePath(QStringLiteral("run/") + unit + QStringLiteral(".pid")),
              QByteArray::number(pid) + ' ' + processStartTime(pid));
    if (!notify)
        return 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        pollfd fd{sock, POLLIN, 0};
        if (::poll(&fd, 1, 50) > 0) {
            char buf[512];
            const ssize_t n = ::recv(sock, buf, sizeof buf - 1, 0);
            // A datagram may carry several lines, as in "STATUS=up\nREADY=1", so a whole line is
            // compared. Other notifications are ignored and the wait goes on.
            if (n > 0 && QByteArray(buf, int(n)).split('\n').contains("READY=1"))
                return 0;
        }
        // Looked at in each round of at most about 50 ms, so a program that dies before it is
        // ready fails the start soon instead of after 30 seconds.
        if (!mainPid(unit))
            break;
    }
    // Reached when the process ended or the 30 seconds passed. In the second case it still runs
    // and is killed, so that a failed start leaves no process behind.
    if (const qint64 left = mainPid(unit)) {
        ::kill(pid_t(left), SIGKILL);
        waitForEnd(left, 5000);
    }
    QFile::remove(statePath(QStringLiteral("run/") + unit + QStringLiteral(".pid")));
    writeFile(statePath(QStringLiteral("failed/") + unit), {});
    err(jobFailed);
    return 1;
}

int stop(const QString &unit)
{
    const qint64 pid = mainPid(unit);
    // A running unit whose file has been dropped by a reload can still be stopped; only one that
    // is neither loaded nor running is refused.
    if (!loaded(unit) && !pid) {
        err(QStringLiteral("Failed to stop %1: Unit %1 not loaded.").arg(unit));
        return 5;
    }
    if (failing(QStringLiteral("stop"))) {
        err(QStringLiteral("Failed to stop %1: Access denied").arg(unit));
        return 1;
    }
    if (pid) {
        ::kill(pid_t(pid), SIGTERM);
        if (!waitForEnd(pid, 45000)) {
            ::kill(pid_t(pid), SIGKILL);
            waitForEnd(pid, 5000);
        }
    }
    // Removed with or without a live process, which also clears a stale pid file. A failed mark is
    // left, so the unit goes on showing "failed" until its next start.
    QFile::remove(statePath(QStringLiteral("run/") + unit + QStringLiteral(".pid")));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    g_state = qEnvironmentVariable("VESK_SYSTEMCTL_STATE");
    // With an empty g_state, statePath would give paths at the root, such as /calls.log.
    if (g_state.isEmpty() || qEnvironmentVariableIsEmpty("VESK_UNIT_DIR")) {
        err(QStringLiteral("VESK_SYSTEMCTL_STATE and VESK_UNIT_DIR must name folders"));
        return 1;
    }
    const QStringList args = app.arguments().mid(1);
    // Logged before the arguments are read, held or refused, so the log also shows calls that fail
    // or are still waiting.
    writeFile(statePath(QStringLiteral("calls.log")), args.join(u' ').toUtf8() + '\n', QIODevice::Append);
    QString verb;
    QStringList units, properties;
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The first word that is no option is the verb, the rest are units.
        // "--property=Id,MainPID" (11 characters before the value) and "-p Id,MainPID" give the
        // same two properties; other options are skipped, and after "--" nothing counts as an
        // option.
        const QString &a = args[i];
        if (options && a == QLatin1String("--"))
            options = false;
        else if (options && a.startsWith(QLatin1String("--property=")))
            properties += a.mid(11).split(u',', Qt::SkipEmptyParts);
        else if (options && a == QLatin1String("-p") && i + 1 < args.size())
            properties += args[++i].split(u',', Qt::SkipEmptyParts);
        else if (options && a.startsWith(u'-'))
            continue;
        else if (verb.isEmpty())
            verb = a;
        else
            units << a;
    }
    // Just the first unit is acted on. value(0) gives an empty name when there is none, which is
    // refused below for everything but daemon-reload.
    const QString unit = units.value(0);
    holdWhileAsked(verb);
    if (verb == QLatin1String("daemon-reload"))
        return daemonReload();
    if (unit.isEmpty()) {
        err(QStringLiteral("Too few arguments."));
        return 1;
    }
    if (verb == QLatin1String("show"))
        return show(unit, properties);
    if (verb == QLatin1String("enable") || verb == QLatin1String("disable"))
        return enable(unit, verb == QLatin1String("enable"));
    if (verb == QLatin1String("start"))
        return start(unit);
    if (verb == QLatin1String("stop"))
        return stop(unit);
    err(QStringLiteral("Unknown command verb %1.").arg(verb));
    return 1;
}
