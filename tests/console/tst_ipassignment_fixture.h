#pragma once
// A spy neighbour layer, command runner and ping for the address assignment
// of the Set IP Address dialog and the set-up wizard (installed in place of
// the system's).
#include "IpAssignment.h"

#include <QStringList>
#include <functional>

struct AssignmentSpy {
    QStringList neigh;            // neighbour changes and commands, in order
    int pings = 0;
    int answerAt = 1;             // try that is answered; 0 none
    std::function<void()> onPing; // runs before each ping

    void reset()
    {
        neigh.clear();
        pings = 0;
        answerAt = 1;
        onPing = nullptr;
    }
    void install(IpAssignment::Env &e)
    {
        e.deleteLearned = [this](quint32) {
            neigh << QStringLiteral("delete");
            return 0;
        };
        e.addStatic = [this](int, const QString &ip, const QString &mac) {
            neigh << (QStringLiteral("add ") + ip + QLatin1Char(' ') + mac);
            return 0;
        };
        e.removeStatic = [this](int, const QString &ip) {
            neigh << (QStringLiteral("remove ") + ip);
            return 0;
        };
        e.runCommand = [this](const QString &p, const QStringList &a, QString *) {
            neigh << (p + QLatin1Char(' ') + a.join(QLatin1Char(' ')));
            return 0;
        };
        e.ping = [this](const QString &, int) {
            ++pings;
            if (onPing)
                onPing();
            return pings == answerAt ? 0 : 11010;
        };
        e.pump = [] {};
        e.now = [] { return qint64(0); };
    }
};
