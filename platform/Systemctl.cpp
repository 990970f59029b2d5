#include "Systemctl.h"

#include "Pump.h"

#include <QElapsedTimer>
#include <QProcess>

namespace vesk::systemctl {

QString program()
{
    const QString p = qEnvironmentVariable("VESK_SYSTEMCTL");
    return p.isEmpty() ? QStringLiteral("systemctl") : p;
}

Result run(const QStringList &args, int timeoutMs)
{
    Result r;
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program(), args);
    if (!p.waitForStarted(2000))
        return r;
    r.started = true;
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(WaitRoundMs)) {
        if (p.state() == QProcess::NotRunning)
            break;
        if (t.elapsed() > timeoutMs) {
            p.kill();
            p.waitForFinished(1000);
            return r;
        }
        pump();
    }
    if (p.exitStatus() != QProcess::NormalExit)
        return r;
    r.finished = true;
    r.exitCode = p.exitCode();
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return r;
}

QMap<QString, QString> show(const QString &unit, const QStringList &properties, int timeoutMs)
{
    QMap<QString, QString> values;
    const Result r = run({QStringLiteral("show"), QStringLiteral("--property=") + properties.join(u','),
                          QStringLiteral("--"), unit},
                         timeoutMs);
    if (!r.finished || r.exitCode != 0)
        return values;
    for (const QString &line : r.output.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

}
