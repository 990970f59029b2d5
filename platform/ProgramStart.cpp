#include "ProgramStart.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk {

namespace sessionbus {

namespace {
// The bytes a bus address may hold unescaped; any other is written %XX.
bool plainAddressByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '/' || c == '\\' || c == '*' || c == '.';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A value of an address entry, its escapes undone; false when it holds a
// byte that should have been escaped or an escape that is not one.
bool unescape(QByteArrayView value, QByteArray &out)
{
    out.clear();
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            if (i + 2 >= value.size())
                return false;
            const int hi = hexValue(value[i + 1]);
            const int lo = hexValue(value[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += char(hi * 16 + lo);
            i += 2;
        } else if (plainAddressByte(c)) {
            out += c;
        } else {
            return false;
        }
    }
    return true;
}

// The room for a socket's name (sun_path, its last byte a NUL for a path,
// its first one for an abstract name).
constexpr qsizetype SocketNameRoom = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
}

QList<Endpoint> localEndpoints(QByteArrayView address)
{
    QList<Endpoint> out;
    qsizetype from = 0;
    while (from <= address.size()) {
        qsizetype end = address.indexOf(';', from);
        if (end < 0)
            end = address.size();
        const QByteArrayView entry = address.sliced(from, end - from);
        from = end + 1;
        if (entry.isEmpty())
            continue;
        const qsizetype colon = entry.indexOf(':');
        if (colon <= 0)
            return {}; // not an address: the bus library refuses all of it
        const QByteArrayView transport = entry.first(colon);
        QByteArray path, abstract, value;
        bool hasPath = false, hasAbstract = false, listenOnly = false;
        qsizetype at = colon + 1;
        while (at < entry.size()) {
            qsizetype comma = entry.indexOf(',', at);
            if (comma < 0)
                comma = entry.size();
            const QByteArrayView pair = entry.sliced(at, comma - at);
            at = comma + 1;
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0 || !unescape(pair.sliced(eq + 1), value))
                return {};
            const QByteArrayView key = pair.first(eq);
            if (key == "path") {
                hasPath = true;
                path = value;
            } else if (key == "abstract") {
                hasAbstract = true;
                abstract = value;
            } else if (key == "dir" || key == "tmpdir" || key == "runtime") {
                listenOnly = true; // names where a bus listens, not a socket to connect to
            }
        }
        if (transport != "unix" || hasPath == hasAbstract || listenOnly)
            continue; // another transport, or no one socket: the library tries the next
        Endpoint e;
        e.entry = entry.toByteArray();
        e.abstract = hasAbstract;
        e.path = hasAbstract ? abstract : path;
        if (e.path.isEmpty() || e.path.size() > SocketNameRoom || (!e.abstract && e.path.contains('\0')))
            continue;
        out << e;
    }
    return out;
}

QByteArray unixPathAddress(QByteArrayView path)
{
    QByteArray out = "unix:path=";
    for (const char c : path) {
        if (plainAddressByte(c)) {
            out += c;
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += '%';
            out += hex[(uchar(c) >> 4) & 0xf];
            out += hex[uchar(c) & 0xf];
        }
    }
    return out;
}

// A line longer than this is no answer of a bus.
constexpr qsizetype MaxSignInLine = 1024;

Reply judgeSignIn(QByteArrayView received)
{
    const qsizetype end = received.indexOf("\r\n");
    if (end < 0)
        return received.size() > MaxSignInLine ? Reply::No : Reply::More;
    const QByteArrayView line = received.first(end);
    return line.startsWith("OK ") || line == "OK" ? Reply::Yes : Reply::No;
}

Reply judgeHello(QByteArrayView received)
{
    // The fixed part of a message's header: byte order, type, flags, version.
    constexpr qsizetype FixedHeader = 16;
    constexpr char MethodReturn = 2;
    if (received.size() < FixedHeader)
        return Reply::More;
    const char order = received[0];
    if (order != 'l' && order != 'B')
        return Reply::No;
    return received[1] == MethodReturn ? Reply::Yes : Reply::No;
}

QByteArray helloMessage()
{
    QByteArray m;
    auto putU32 = [&m](quint32 v) {
        for (int i = 0; i < 4; ++i)
            m += char((v >> (8 * i)) & 0xff); // little-endian, as the first byte says
    };
    auto pad8 = [&m] {
        while (m.size() % 8 != 0)
            m += '\0';
    };
    m += 'l';       // little-endian
    m += char(1);   // a method call
    m += char(0);   // no flags
    m += char(1);   // protocol version
    putU32(0);      // no body
    putU32(1);      // serial
    putU32(0);      // the header fields' length, set below
    const qsizetype fieldsAt = m.size();
    auto field = [&](char code, char signature, const QByteArray &text) {
        pad8();
        m += code;
        m += char(1);
        m += signature;
        m += '\0';
        putU32(quint32(text.size()));
        m += text;
        m += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    const quint32 fieldsLength = quint32(m.size() - fieldsAt);
    for (int i = 0; i < 4; ++i)
        m[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
    pad8();
    return m;
}

namespace {
qint64 left(const QElapsedTimer &t, int ms) { return std::max<qint64>(0, ms - t.elapsed()); }

// Waits for events on fd until the deadline; false past it.
bool waitFor(int fd, short events, const QElapsedTimer &t, int ms)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::min<qint64>(left(t, ms), 1000)));
        if (r > 0)
            return true;
        if ((r < 0 && errno != EINTR) || left(t, ms) == 0)
            return false;
    }
}

enum class Step { Done, TimedOut, Closed };

Step sendAll(int fd, QByteArrayView bytes, const QElapsedTimer &t, int ms)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, t, ms))
                return Step::TimedOut;
        } else {
            return Step::Closed;
        }
    }
    return Step::Done;
}

// Reads until judge decides; the bytes read are in received.
Step readAnswer(int fd, Reply (*judge)(QByteArrayView), Reply &verdict, const QElapsedTimer &t, int ms)
{
    QByteArray received;
    char buf[512];
    for (;;) {
        verdict = judge(received);
        if (verdict != Reply::More)
            return Step::Done;
        if (!waitFor(fd, POLLIN, t, ms))
            return Step::TimedOut;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            received.append(buf, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return Step::Closed;
    }
}

QString nameOf(const Endpoint &e)
{
    return (e.abstract ? QStringLiteral("@") : QString()) + QString::fromLocal8Bit(e.path);
}

QString seconds(int ms) { return QString::number(ms / 1000.0); }
}

Asked ask(QByteArrayView address, int ms)
{
    QElapsedTimer t;
    t.start();
    Asked a;
    const QList<Endpoint> endpoints = localEndpoints(address);
    if (endpoints.isEmpty()) {
        a.why = QStringLiteral("its address names no local socket (%1)").arg(QString::fromLocal8Bit(address.toByteArray()));
        return a;
    }
    for (const Endpoint &e : endpoints) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            a.why = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return a;
        }
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const qsizetype skip = e.abstract ? 1 : 0; // an abstract name starts with a NUL
        std::memcpy(sa.sun_path + skip, e.path.constData(), size_t(e.path.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + skip + e.path.size() + (e.abstract ? 0 : 1));
        // A full backlog says EAGAIN: the bus is there but takes no one yet.
        int r;
        while ((r = ::connect(fd, reinterpret_cast<const sockaddr *>(&sa), length)) != 0
               && (errno == EAGAIN || errno == EINTR) && left(t, ms) > 0)
            ::poll(nullptr, 0, int(std::min<qint64>(left(t, ms), 50)));
        const int err = r == 0 ? 0 : errno;
        if (err != 0 && err != EINPROGRESS) {
            ::close(fd);
            if (err == EAGAIN) {
                a.why = QStringLiteral("it did not answer within %1 seconds").arg(seconds(ms));
                return a;
            }
            a.why = nameOf(e) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
            continue; // the library tries the next entry
        }
        // The first socket that takes the connection is the bus: its answers decide.
        const QByteArray signIn = QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
        const QByteArray hello = "BEGIN\r\n" + helloMessage();
        Reply verdict = Reply::No;
        Step s = sendAll(fd, signIn, t, ms);
        if (s == Step::Done)
            s = readAnswer(fd, judgeSignIn, verdict, t, ms);
        if (s == Step::Done && verdict == Reply::Yes) {
            s = sendAll(fd, hello, t, ms);
            if (s == Step::Done)
                s = readAnswer(fd, judgeHello, verdict, t, ms);
            if (s == Step::Done && verdict == Reply::No)
                a.why = QStringLiteral("it refused the program's first call");
        } else if (s == Step::Done) {
            a.why = QStringLiteral("it refused the program's sign-in");
        }
        ::close(fd);
        if (s == Step::TimedOut)
            a.why = QStringLiteral("it did not answer within %1 seconds").arg(seconds(ms));
        else if (s == Step::Closed)
            a.why = QStringLiteral("it closed the connection");
        a.answered = s == Step::Done && verdict == Reply::Yes;
        if (a.answered)
            a.entry = e.entry;
        return a;
    }
    return a;
}

} // namespace sessionbus

namespace {

// Threads Qt could not start, counted from beforeApplication to the end of
// prepareProgram. Qt tells of such a thread only in a message (a critical
// one, of the default category), on the thread that asked for it; the start
// asks for every thread the window needs on the application's thread, and
// counts only there.
std::atomic<int> g_failedStarts{0};
bool g_watching = false;
std::thread::id g_watchedThread;
QtMessageHandler g_handlerBefore = nullptr;
QLoggingCategory::CategoryFilter g_filterBefore = nullptr;
// Whether the logging rules let the default category's critical messages
// through: the watch needs them whatever the rules say, and passes on only
// what the rules let through.
std::atomic<bool> g_defaultCriticals{true};

bool isDefaultCategory(const char *name) { return !name || std::strcmp(name, "default") == 0; }

void keepDefaultCriticals(QLoggingCategory *category)
{
    if (g_filterBefore)
        g_filterBefore(category);
    if (isDefaultCategory(category->categoryName())) {
        g_defaultCriticals = category->isCriticalEnabled();
        category->setEnabled(QtCriticalMsg, true);
    }
}

void countFailedStarts(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const bool fromDefault = isDefaultCategory(context.category);
    if (type == QtCriticalMsg && fromDefault && std::this_thread::get_id() == g_watchedThread
        && text.startsWith(QLatin1String("QThread::start: Thread creation error")))
        g_failedStarts.fetch_add(1);
    if (type == QtCriticalMsg && fromDefault && !g_defaultCriticals)
        return;
    g_handlerBefore(type, context, text);
}

void startWatch()
{
    if (g_watching)
        return;
    g_watching = true;
    g_watchedThread = std::this_thread::get_id();
    g_handlerBefore = qInstallMessageHandler(countFailedStarts);
    g_filterBefore = QLoggingCategory::installFilter(keepDefaultCriticals);
}

void endWatch()
{
    if (!g_watching)
        return;
    QLoggingCategory::installFilter(g_filterBefore);
    qInstallMessageHandler(g_handlerBefore);
    g_watching = false;
}

[[noreturn]] void refuseStart(const char *forWhat)
{
    std::fprintf(stderr,
                 "%s: cannot start: no thread could be started %s (the system's task limit is reached); "
                 "try again once other programs have ended\n",
                 qPrintable(QCoreApplication::applicationName()), forWhat);
    std::fflush(stderr);
    ::_exit(1);
}

// Whether the platform the application will load may ask the session bus:
// any but those that draw into memory.
bool platformMayUseBus(QByteArrayView platform)
{
    const qsizetype end = platform.indexOf(';'); // the first of a list is tried first
    QByteArrayView first = end < 0 ? platform : platform.first(end);
    const qsizetype colon = first.indexOf(':'); // its options
    if (colon >= 0)
        first = first.first(colon);
    return first != "offscreen" && first != "minimal" && first != "minimalegl";
}

// The platform named by the command line or the environment, as Qt reads them.
QByteArray namedPlatform(int argc, char **argv)
{
    QByteArray name = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            name = argv[i + 1];
    return name;
}

// The session bus where none is named: the runtime folder's socket, when it
// is one and the account's own, as the bus library takes it.
QByteArray runtimeFolderBus()
{
    const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        return {};
    const QByteArray path = folder + "/bus";
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || st.st_uid != ::getuid() || !S_ISSOCK(st.st_mode))
        return {};
    return sessionbus::unixPathAddress(path);
}

// The pool's threads: painting splits a large image into pieces for them
// and waits for all, so a few are enough for it to go on; one per core
// would cost every start a thread per core for nothing. The program's own
// work beside the window runs on threads of its own, not in this pool.
constexpr int PoolThreads = 2;
}

void beforeApplication(const char *programName, int argc, char **argv)
{
    startWatch();
    if (!platformMayUseBus(namedPlatform(argc, argv)))
        return;
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        address = runtimeFolderBus();
    sessionbus::Asked asked;
    if (address.isEmpty())
        asked.why = QStringLiteral("none is named (DBUS_SESSION_BUS_ADDRESS is not set)");
    else
        asked = sessionbus::ask(address, SessionBusAnswerMs);
    if (asked.answered) {
        // Qt connects to what has just answered, not to another entry of the list.
        qputenv("DBUS_SESSION_BUS_ADDRESS", asked.entry);
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", NoSessionBusAddress);
    std::fprintf(stderr, "%s: starts without the session bus: %s\n", programName, qPrintable(asked.why));
    std::fflush(stderr);
}

void prepareProgram()
{
    // Without beforeApplication, the application's own threads were not watched.
    const bool applicationWatched = g_watching;
    startWatch();
    if (applicationWatched && g_failedStarts.load() > 0)
        refuseStart("to receive the window's events");

    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // A connection asked for by a name no one made: Qt makes its bus thread
    // and connects to nothing.
    if (platformMayUseBus(QCoreApplication::instance()->property("platformName").toString().toLatin1())) {
        const int before = g_failedStarts.load();
        (void)QDBusConnection(QStringLiteral("vesk-program-start"));
        if (g_failedStarts.load() > before)
            refuseStart("for the session bus's connection");
    }

    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = std::clamp(QThread::idealThreadCount(), 1, PoolThreads);
    pool->setMaxThreadCount(threads);
    // Each piece keeps its thread until every piece has been handed out, so
    // the pool makes a thread for each now; then they idle, and later work
    // reuses them. A piece whose thread could not start never runs: the
    // state is shared, not on this stack.
    const auto go = std::make_shared<QSemaphore>();
    const int before = g_failedStarts.load();
    for (int i = 0; i < threads; ++i)
        pool->start([go] { go->acquire(); });
    const bool failed = g_failedStarts.load() > before;
    go->release(threads);
    // A thread the pool could not start stays counted as busy for good: the
    // program's end waits for the pool to be idle, and would wait for ever.
    if (failed)
        refuseStart("for painting");
    endWatch();
}

} // namespace vesk
