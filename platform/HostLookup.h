#pragma once
#include "Pump.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// Name look-ups for IPv4 (the resolver of the C library: hosts file, DNS).
namespace vesk::hostlookup {

// Cancelled and NoThread come only from the waiting forms below; NoThread:
// no thread could be started for the look-up, so the name was never asked.
enum class Answer { Found, NoAnswer, NotIPv4, Cancelled, NoThread };

// The first IPv4 address of the name, in network order. Blocks the calling
// thread for as long as the resolver takes (its time-outs, several seconds
// with a silent name server): for worker threads. On the application thread
// it is an error (see vesk::checkOffApplicationThread).
Answer resolveIPv4(const QString &name, quint32 &addr,
                   vesk::WaitSite where = vesk::WaitSite::current());

// The address of a device target: a dotted text (either form, see
// vesk::ipv4::looksDotted) is read as numbers, NotIPv4 when a part is above
// 255; any other text is a name looked up as by resolveIPv4.
Answer resolveTarget(const QString &target, quint32 &addr,
                     vesk::WaitSite where = vesk::WaitSite::current());

// The same look-ups for the window's thread: the resolver runs on a thread
// of its own while this one waits in rounds with the pump between them
// (vesk::waitFor), so the window stays alive for as long as the resolver
// takes. cancel is asked after each pump; true ends the wait at once as
// Cancelled and leaves the look-up to run out unheard. A name runs one
// look-up at a time: asked again meanwhile, it waits for the one running.
// When no thread can be started for it, the start is tried again each round
// (the window stays alive) and given up as NoThread after StartLookUpMs
// (30 s); the look-up
// never runs on the window's thread. Called on any other
// thread than the application's, they block as the forms above do.
// Their waits take the cancel of their scope too (see vesk::WaitScope).
Answer resolveIPv4Waiting(const QString &name, quint32 &addr, const CancelFn &cancel = {});
// How long those wait for a thread to run the look-up on before it is
// given up; a test of the task limit shortens it.
inline qint64 StartLookUpMs = 30000;
Answer resolveTargetWaiting(const QString &target, quint32 &addr, const CancelFn &cancel = {});

// The same look-up for a window driven by its events (a session window):
// returns at once, and done(answer, addr) runs later on the application
// thread, unless the look-up (a child of context) has been deleted by then.
// When no thread can be started for it, the start is tried again every
// round until ms have passed, then done gets NoThread; a name given up so
// was never asked, and a later look-up of it asks afresh. On the
// application thread only.
class LaterLookUp : public QObject {
public:
    using Done = std::function<void(Answer, quint32)>;
    // Whether it still waits for a thread to run on (the task limit).
    bool waitingForThread() const { return m_waitingForThread; }
    ~LaterLookUp() override;

private:
    friend LaterLookUp *resolveTargetLater(const QString &, QObject *, qint64, Done);
    LaterLookUp(QObject *context, const QString &name, qint64 ms, Done done);
    void tryStart();
    void finish(Answer a, quint32 addr);
    struct Private;
    std::unique_ptr<Private> d;
    bool m_waitingForThread = false;
};
LaterLookUp *resolveTargetLater(const QString &target, QObject *context, qint64 ms, LaterLookUp::Done done);

// Whether the application thread's last look-up of the name was given up
// for want of a thread (NoThread), for callers that learn only that the
// name was not reached; a later look-up of the name clears it.
bool lastGivenUpForThread(const QString &name);

// The registered name of the address (network order); empty when none.
// At most 255 characters.
QString reverse(quint32 addr);
}
