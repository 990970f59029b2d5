#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

// The service manager: systemctl run as a program with an argument list;
// VESK_SYSTEMCTL names another program to run in its place.
namespace vesk::systemctl {

struct Result {
    bool started = false;  // the program could be run
    bool finished = false; // it ended by itself in time
    int exitCode = -1;
    QString output;
    QString error; // what it wrote on its error output, trimmed
};

// The program run for systemctl.
QString program();

// Runs the program with args. systemctl may wait for an authorisation agent
// when it changes a service, so the wait goes in rounds with the pump
// between them; past timeoutMs the program is killed.
Result run(const QStringList &args, int timeoutMs);

// The unit's properties asked for, by name, as `systemctl show` gives them;
// empty when it gave no answer.
QMap<QString, QString> show(const QString &unit, const QStringList &properties, int timeoutMs);
}
