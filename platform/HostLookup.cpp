#include "HostLookup.h"
#include "IPv4Text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vesk::hostlookup {

namespace {
Answer lookUpBlocking(const QString &name, quint32 &addr)
{
    const QByteArray n = name.toLocal8Bit();
    if (n.isEmpty() || n.contains('\0'))
        return Answer::NoAnswer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(n.constData(), nullptr, &hints, &res) != 0 || !res)
        return Answer::NoAnswer;
    Answer a = Answer::NotIPv4;
    for (addrinfo *i = res; i; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addr && i->ai_addrlen >= sizeof(sockaddr_in)) {
            addr = reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr.s_addr;
            a = Answer::Found;
            break;
        }
    }
    ::freeaddrinfo(res);
    return a;
}
}

Answer resolveIPv4(const QString &name, quint32 &addr, vesk::WaitSite where)
{
    checkOffApplicationThread(where);
    return lookUpBlocking(name, addr);
}

namespace {
Answer dottedTarget(const QString &target, quint32 &addr)
{
    const auto value = ipv4::dottedValue(target);
    if (!value)
        return Answer::NotIPv4;
    addr = qToBigEndian(*value);
    return Answer::Found;
}
}

Answer resolveTarget(const QString &target, quint32 &addr, vesk::WaitSite where)
{
    if (!ipv4::looksDotted(target))
        return resolveIPv4(target, addr, where);
    return dottedTarget(target, addr);
}

namespace {

// One look-up on a thread of its own; whichever side ends last frees it.
struct Pending {
    QString name;
    std::atomic<Answer> answer{Answer::NoAnswer};
    std::atomic<quint32> addr{0};
    int wake = -1; // an eventfd, readable once the answer is in (never read: every waiter sees it)

    ~Pending()
    {
        if (wake >= 0)
            ::close(wake);
    }
    void run();
};

// The look-ups running, one per name: a name asked again while its look-up
// still runs (one cancelled and asked anew, over and over) waits for that
// one, so that cancelled look-ups never pile up threads.
std::mutex g_runningMutex;
std::unordered_map<std::string, std::weak_ptr<Pending>> g_running;

void Pending::run()
{
    quint32 a = 0;
    const Answer r = lookUpBlocking(name, a);
    addr = a;
    answer = r;
    {
        const std::lock_guard<std::mutex> lock(g_runningMutex);
        const auto it = g_running.find(name.toStdString());
        if (it != g_running.end() && it->second.lock().get() == this)
            g_running.erase(it);
    }
    const quint64 one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Names whose last look-up on the application thread found no thread.
std::unordered_map<std::string, bool> &givenUpForThread()
{
    static std::unordered_map<std::string, bool> names;
    return names;
}
void noteGivenUp(const QString &name, bool givenUp)
{
    if (givenUp)
        givenUpForThread()[name.toStdString()] = true;
    else
        givenUpForThread().erase(name.toStdString());
}

bool onApplicationThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The running look-up of the name, else a new one on a thread of its own;
// none when no thread or descriptor can be had.
std::shared_ptr<Pending> lookUp(const QString &name)
{
    const std::lock_guard<std::mutex> lock(g_runningMutex);
    const std::string key = name.toStdString();
    if (const auto it = g_running.find(key); it != g_running.end())
        if (auto running = it->second.lock())
            return running;
    auto p = std::make_shared<Pending>();
    p->name = name;
    p->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p->wake < 0)
        return nullptr;
    try {
        // Detached: neither the window nor the program's exit waits for a
        // look-up that hangs.
        std::thread([p] { p->run(); }).detach();
    } catch (const std::system_error &e) {
        errno = e.code().value();
        return nullptr;
    }
    g_running[key] = p;
    return p;
}

} // namespace

Answer resolveIPv4Waiting(const QString &name, quint32 &addr, const CancelFn &cancel)
{
    if (cancel && cancel())
        return Answer::Cancelled;
    if (!onApplicationThread())
        return lookUpBlocking(name, addr);
    noteGivenUp(name, false);
    // Never here instead: the window would stop for the resolver's whole
    // time and lose its close. When no thread or descriptor can be had (a
    // process limit reached on a loaded machine), the start is tried again
    // each round, with the window alive, for a bounded time.
    std::shared_ptr<Pending> p = lookUp(name);
    if (!p) {
        const int why = errno;
        qWarning("The look-up of %s waits for a thread: %s", qPrintable(name), std::strerror(why));
        QElapsedTimer waiting;
        waiting.start();
        while (!(p = lookUp(name))) {
            if (waiting.elapsed() >= StartLookUpMs) {
                qWarning("The look-up of %s was given up: no thread could be started", qPrintable(name));
                noteGivenUp(name, true);
                return Answer::NoThread;
            }
            if (!pauseFor(WaitRoundMs, cancel))
                return Answer::Cancelled;
        }
    }
    // No bound of its own: the resolver's time-outs end the look-up.
    const WaitResult waited = waitFor(p->wake, POLLIN, std::numeric_limits<qint64>::max() / 2, cancel);
    switch (waited) {
    case WaitResult::Ready:
        break;
    case WaitResult::Cancelled:
        return Answer::Cancelled;
    case WaitResult::TimedOut:
    case WaitResult::Failed:
    case WaitResult::Refused:
        return Answer::NoAnswer;
    }
    const Answer a = p->answer;
    if (a == Answer::Found)
        addr = p->addr;
    return a;
}

Answer resolveTargetWaiting(const QString &target, quint32 &addr, const CancelFn &cancel)
{
    if (!ipv4::looksDotted(target))
        return resolveIPv4Waiting(target, addr, cancel);
    return dottedTarget(target, addr);
}

struct LaterLookUp::Private {
    QString name;
    qint64 ms = 0;
    Done done;
    QElapsedTimer clock;
    QTimer retry;
    std::shared_ptr<Pending> pending;
    int wake = -1; // this waiter's own descriptor of the look-up's eventfd
    QSocketNotifier *notifier = nullptr;
};

LaterLookUp::LaterLookUp(QObject *context, const QString &name, qint64 ms, Done done)
    : QObject(context), d(std::make_unique<Private>())
{
    d->name = name;
    d->ms = ms;
    d->done = std::move(done);
    d->clock.start();
    d->retry.setInterval(WaitRoundMs);
    connect(&d->retry, &QTimer::timeout, this, &LaterLookUp::tryStart);
}

LaterLookUp::~LaterLookUp()
{
    delete d->notifier;
    if (d->wake >= 0)
        ::close(d->wake);
}

void LaterLookUp::tryStart()
{
    if (!m_waitingForThread)
        noteGivenUp(d->name, false);
    d->pending = lookUp(d->name);
    if (!d->pending) {
        if (!m_waitingForThread)
            qWarning("The look-up of %s waits for a thread: %s", qPrintable(d->name), std::strerror(errno));
        m_waitingForThread = true;
        if (d->clock.elapsed() >= d->ms) {
            qWarning("The look-up of %s was given up: no thread could be started", qPrintable(d->name));
            noteGivenUp(d->name, true);
            finish(Answer::NoThread, 0);
        } else if (!d->retry.isActive()) {
            d->retry.start();
        }
        return;
    }
    m_waitingForThread = false;
    d->retry.stop();
    // A descriptor of its own: several waiters of one name each watch it.
    d->wake = ::fcntl(d->pending->wake, F_DUPFD_CLOEXEC, 0);
    if (d->wake < 0) {
        finish(Answer::NoAnswer, 0);
        return;
    }
    d->notifier = new QSocketNotifier(qintptr(d->wake), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        const Answer a = d->pending->answer;
        finish(a, a == Answer::Found ? quint32(d->pending->addr) : 0);
    });
}

void LaterLookUp::finish(Answer a, quint32 addr)
{
    d->retry.stop();
    if (d->notifier)
        d->notifier->setEnabled(false);
    m_waitingForThread = false;
    const Done done = std::move(d->done);
    d->done = nullptr;
    deleteLater();
    if (done)
        done(a, addr);
}

LaterLookUp *resolveTargetLater(const QString &target, QObject *context, qint64 ms, LaterLookUp::Done done)
{
    auto *l = new LaterLookUp(context, target, ms, std::move(done));
    if (ipv4::looksDotted(target)) {
        quint32 addr = 0;
        const Answer a = dottedTarget(target, addr);
        QTimer::singleShot(0, l, [l, a, addr] { l->finish(a, addr); });
    } else {
        // From the event loop: done never runs inside the caller.
        QTimer::singleShot(0, l, &LaterLookUp::tryStart);
    }
    return l;
}

bool lastGivenUpForThread(const QString &name)
{
    return onApplicationThread() && givenUpForThread().count(name.toStdString()) > 0;
}

QString reverse(quint32 addr)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&sa), sizeof sa, host, sizeof host,
                      nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    host[sizeof host - 1] = '\0';
    return QString::fromLocal8Bit(host, qsizetype(::strnlen(host, 255)));
}
}
