#pragma once
// Giving a device that has no address the address the administrator typed:
// a static neighbour (ARP) entry binds the address to the device's MAC on the
// console's interface, then the address is pinged until the device, which
// takes the address of an echo sent to its MAC, answers. Only the target's
// entry is touched, and the static entry is removed again when the tries end,
// whatever their outcome. No window: the dialogs show the progress.
#include <QString>
#include <QStringList>
#include <functional>

namespace IpAssignment {

inline constexpr int Tries = 30;
inline constexpr int ShortTries = 9;     // tries 1..9 wait 100 ms, the others 1000 ms
inline constexpr int ShortTimeoutMs = 100;
inline constexpr int LongTimeoutMs = 1000;
inline const QString AutoComment = QStringLiteral("Automatically added when setting IP address");

// What the sequence calls; every entry has a default on the real system.
struct Env {
    // The neighbour layer (mInterface codes: 0, 5 = no privilege, ...).
    std::function<int(quint32 addr)> deleteLearned;
    std::function<int(int ifIndex, const QString &ip, const QString &mac)> addStatic;
    std::function<int(int ifIndex, const QString &ip)> removeStatic;
    // The command path: runs a program with its arguments; exit code, output.
    std::function<int(const QString &program, const QStringList &args, QString *output)> runCommand;
    // One echo with the time-out; 0 when the device answered.
    std::function<int(const QString &ip, int timeoutMs)> ping;
    // Lets the window system run between tries (in the caller's wait scope).
    std::function<void()> pump;
    // Milliseconds of a monotonic clock.
    std::function<qint64()> now;
};
Env defaultEnv();

enum class Check { Ok, BadMac, BadAddress };
// The MAC must be six two-digit hexadecimal numbers separated by colons, and
// the address four decimal numbers 0..255; checked before anything runs.
Check CheckInput(const QString &ip, const QString &mac);

enum class Outcome {
    Answered,     // the device answered at try `tries`
    NoAnswer,     // 30 tries without an answer
    Stopped,      // the stop request came before a try
    NoPrivilege,  // the neighbour table refused the change (no CAP_NET_ADMIN)
    BadMac,
    BadAddress
};

struct Request {
    QString ip;          // four numbers 0..255, plain or padded
    QString mac;         // six hex pairs with ":", any case
    bool nativeArp = true;  // the rtnetlink layer; false: the ip command
    int ifIndex = -1;    // the console's interface; -1: the route's
};

struct Result {
    Outcome outcome = Outcome::NoAnswer;
    int tries = 0;            // tries made
    qint64 elapsedMs = 0;     // by env.now, from the first try to the end
    QStringList commands;     // command lines run (command path), for the log
};

// "02-5E-71-10-00-2A" from "02:5e:71:10:00:2a".
QString DashedMac(const QString &mac);

// The whole sequence: checks, the target's learned entry deleted, the static
// entry, the tries (onTry(n) before each, stop() asked before each), the
// static entry removed.
Result Run(const Request &req, const Env &env, const std::function<void(int n)> &onTry,
           const std::function<bool()> &stop);

// The inventory after a success. A device holding the MAC (in any case) takes
// the address and keeps its name, version and comment; true. Otherwise, when
// addUnknown, a new device "Orva-..." under the root with the automatic
// comment; true. False when nothing was written.
struct InventoryOps {
    std::function<QString(const QString &mac)> findByMac;
    std::function<QString(const QString &key)> versionOf;
    std::function<bool(const QString &key, const QString &name, const QString &ip, const QString &mac,
                       const QString &version, const QString &comment, bool forceName)>
        modify;
    std::function<QString(const QString &parent, const QString &name, const QString &ip, const QString &mac,
                          const QString &version, const QString &comment)>
        add;
};
InventoryOps defaultInventory();
bool WriteInventory(const InventoryOps &inv, const QString &ip, const QString &mac, bool addUnknown);
}
