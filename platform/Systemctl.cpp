/*
 * Runs systemctl, or the program named in its place, as a child process and waits for it in short
 * rounds so that pauseFor gets its turn between them. run reports how the child ended through the
 * flags of Result, and show builds on it to turn Name=value lines into a map.
 */
#include "Systemctl.h"

#include "Pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

namespace vesk::systemctl {

QString program()
{
    const QString p = qEnvironmentVariable("VESK_SYSTEMCTL");
    return p.isEmpty() ? QStringLiteral("systemctl") : p;
}

Result run(const QStringList &args, int timeoutMs, vesk::WaitSite where)
{
    Result r;
    // A wait whose scope has ended starts nothing new.
    if (checkWaitScope(where)) {
        r.cancelled = true;
        return r;
    }
    // Its scope may end the wait early: the program then runs out on its
    // own (a half-made change is worse than one nobody waits for) and goes
    // with the application.
    auto *p = new QProcess(QCoreApplication::instance());
    // Deleting a QProcess kills a program that still runs, so a running one is deleted only on its
    // finished signal.
    const auto drop = [p] {
        if (p->state() == QProcess::NotRunning) {
            delete p;
            return;
        }
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    };
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program(), args);
    if (!p->waitForStarted(2000)) {
        drop();
        return r;
    }
    r.started = true;
    QElapsedTimer t;
    t.start();
    while (!p->waitForFinished(WaitRoundMs)) {
        // waitForFinished also returns false for a program that ended earlier, for example during
        // pauseFor; the state tells that from a round that merely ran out.
        if (p->state() == QProcess::NotRunning)
            break;
        if (t.elapsed() > timeoutMs) {
            p->kill();
            p->waitForFinished(1000);
            drop();
            return r;
        }
        if (!pauseFor(0, {}, where)) {
            r.cancelled = true;
            drop();
            return r;
        }
    }
    // After a crash finished stays false and exitCode stays -1, so show gives an empty map.
    if (p->exitStatus() == QProcess::NormalExit) {
        r.finished = true;
        r.exitCode = p->exitCode();
        r.output = QString::fromLocal8Bit(p->readAllStandardOutput());
        r.error = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
    }
    drop();
    return r;
}

QMap<QString, QString> show(const QString &unit, const QStringList &properties, int timeoutMs,
                             vesk::WaitSite where)
{
    QMap<QString, QString> values;
    const Result r = run({QStringLiteral("show"), QStringLiteral("--property=") + properties.join(u','),
                          QStringLiteral("--"), unit},
                         timeoutMs, where);
    if (!r.finished || r.exitCode != 0)
        return values;
    for (const QString &line : r.output.split(QLatin1Char('\n'))) {
        // Only the first = splits: A=b=c gives A the value b=c, and a line with no name is
        // skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

}
