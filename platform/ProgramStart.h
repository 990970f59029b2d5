#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vesk {

// What a windowed program settles before its first window and its first
// socket, so that reaching the task limit later (no thread can be started)
// neither crashes nor freezes it, and so that a session bus that is slow or
// silent holds no start.
//
// Before the application object is made (beforeApplication):
// - where the platform may ask the session bus (any but offscreen and
//   minimal), the bus is asked here, by the program itself over a
//   connection of its own that ends within SessionBusAnswerMs: its sign-in
//   and its first call. Qt's own connection waits without a bound, on the
//   window's thread once a window asks for the bus (the menu bar, the
//   accessibility bridge), so Qt is given only the one address that has just
//   answered; where none did, Qt is given an address that fails at once,
//   and the program says on its standard error that it starts without the
//   session bus, and starts;
// - from here until prepareProgram has ended, every thread Qt could not
//   start on this thread is counted (Qt says so only in a message), so that
//   the threads the application object makes for the window's events are
//   known to run.
//
// After it (prepareProgram):
// - device traffic goes straight to the devices: the application proxy is
//   none, so no socket asks the system for a proxy (that look-up runs on a
//   thread of its own, and Qt crashes when it cannot start one);
// - Qt's session bus thread is made now, without connecting to anything:
//   every call to the bus waits for that thread, and at the task limit it
//   would never come;
// - the threads of the shared pool, on which painting splits large images
//   and waits for every piece, are started now (two, not one per core) and
//   never expire, so that no paint needs a new thread (a piece handed to a
//   thread that could not start is lost, and the paint waits for it for
//   good); a thread the pool could not start stays counted as busy, and the
//   program's end, which waits for the pool, would never come.
// When a thread the window needs cannot be made (the window's events, the
// bus's thread, the pool's), the start is refused: the
// program says so on its standard error, naming the task limit, and ends
// there with status 1 (_exit: nothing runs after the decision that could
// wait on, or free under, what Qt left half made).
//
// Both once, on the application's thread; prepareProgram also works alone
// (without beforeApplication the bus is not asked and the application's
// own threads are not checked).
void beforeApplication(const char *programName, int argc, char **argv);
void prepareProgram();

// The longest time the session bus has to answer the start's sign-in and
// first call. A bus answers in milliseconds; past this the program starts
// without it.
inline int SessionBusAnswerMs = 2000;

// The address the program gives Qt in place of a session bus that did not
// answer: a socket under a device, which no one can make, so that a
// connection fails at once.
inline constexpr char NoSessionBusAddress[] = "unix:path=/dev/null/no-session-bus";

namespace sessionbus {

// One local socket of a bus address: entry is the address's entry as
// written (what is given to Qt when it answers), path the socket's name
// (without the leading NUL of an abstract name).
struct Endpoint {
    QByteArray entry;
    QByteArray path;
    bool abstract = false;
};

// The local sockets an address list names, in order, read as the bus
// library reads it (entries split at ';', "transport:key=value,...",
// values %-escaped); entries of other transports, or whose socket name does
// not fit, are passed over. Empty when the text is no address at all.
QList<Endpoint> localEndpoints(QByteArrayView address);

// The address of a socket path, escaped.
QByteArray unixPathAddress(QByteArrayView path);

// How far an answer of the bus has come: More (not whole yet), Yes, No.
enum class Reply { More, Yes, No };
// The sign-in's answer: one line, "OK <guid>" when accepted.
Reply judgeSignIn(QByteArrayView received);
// The first call's answer: a message whose header says it is a method's
// return (an error is a No).
Reply judgeHello(QByteArrayView received);
// The first call every client makes: Hello, serial 1.
QByteArray helloMessage();

// The result of asking an address.
struct Asked {
    bool answered = false;
    QByteArray entry; // the entry that answered
    QString why;      // why not, when it did not
};
// Asks each local socket of the address in turn, within ms in all, as the
// bus library would: the first that takes the connection is the bus, and
// its answers decide.
Asked ask(QByteArrayView address, int ms);

} // namespace sessionbus

} // namespace vesk
