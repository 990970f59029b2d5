#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

#include "Pump.h"

// The service manager: systemctl run as a program with an argument list;
// VESK_SYSTEMCTL names another program to run in its place.
namespace vesk::systemctl {

struct Result {
    bool started = false;  // the program could be run
    bool finished = false; // it ended by itself in time
    bool cancelled = false; // the wait's scope ended the wait first (the program runs on)
    int exitCode = -1;
    QString output;
    QString error; // what it wrote on its error output, trimmed
};

// The program run for systemctl.
QString program();

// Runs the program with args. systemctl may wait for an authorisation agent
// when it changes a service, so the wait goes in rounds with the pump
// between them; past timeoutMs the program is killed. A cancel of the wait's
// scope ends the wait at once and leaves the program to end by itself.
Result run(const QStringList &args, int timeoutMs,
           vesk::WaitSite where = vesk::WaitSite::current());

// The unit's properties asked for, by name, as `systemctl show` gives them;
// empty when it gave no answer.
QMap<QString, QString> show(const QString &unit, const QStringList &properties, int timeoutMs,
                             vesk::WaitSite where = vesk::WaitSite::current());
}
