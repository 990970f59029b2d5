#pragma once
// The service manager for tests: points VESK_SYSTEMCTL at the stand-in
// program (built beside the tests), with its unit folder and state folder in a
// temporary folder of its own, and ends whatever it started when it goes.
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vesk::test {

class SystemctlStandin {
public:
    SystemctlStandin()
    {
        m_saved[0] = qgetenv("VESK_SYSTEMCTL");
        m_saved[1] = qgetenv("VESK_UNIT_DIR");
        m_saved[2] = qgetenv("VESK_SYSTEMCTL_STATE");
        QDir().mkpath(unitDir());
        QDir().mkpath(stateDir());
        qputenv("VESK_SYSTEMCTL", program().toLocal8Bit());
        qputenv("VESK_UNIT_DIR", unitDir().toLocal8Bit());
        qputenv("VESK_SYSTEMCTL_STATE", stateDir().toLocal8Bit());
    }
    ~SystemctlStandin()
    {
        // Stops every unit still running, so no service outlives the test,
        // whatever failure the test asked for.
        QDir(stateDir() + QStringLiteral("/fail")).removeRecursively();
        QDir(stateDir() + QStringLiteral("/hold")).removeRecursively();
        for (const QString &pid : QDir(stateDir() + QStringLiteral("/run")).entryList({QStringLiteral("*.pid")}))
            run({QStringLiteral("stop"), QStringLiteral("--"), pid.chopped(4)});
        const char *names[] = {"VESK_SYSTEMCTL", "VESK_UNIT_DIR", "VESK_SYSTEMCTL_STATE"};
        for (int i = 0; i < 3; ++i) {
            if (m_saved[i].isEmpty())
                qunsetenv(names[i]);
            else
                qputenv(names[i], m_saved[i]);
        }
    }
    SystemctlStandin(const SystemctlStandin &) = delete;
    SystemctlStandin &operator=(const SystemctlStandin &) = delete;

    static QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/systemctl-standin"); }
    QString unitDir() const { return m_dir.filePath(QStringLiteral("units")); }
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state")); }

    // The calls made so far, one line each; "show" calls left out unless asked.
    QStringList calls(bool withShow = false) const
    {
        QStringList out;
        for (const QString &c : QString::fromUtf8(readFile(stateDir() + QStringLiteral("/calls.log")))
                                    .split(u'\n', Qt::SkipEmptyParts))
            if (withShow || !c.startsWith(QLatin1String("show")))
                out << c;
        return out;
    }
    void clearCalls() const { QFile::remove(stateDir() + QStringLiteral("/calls.log")); }

    // Makes the verb fail (exit status 1 with a message) until cleared.
    void failVerb(const QString &verb, bool fail = true) const
    {
        const QString mark = stateDir() + QStringLiteral("/fail/") + verb;
        QDir().mkpath(stateDir() + QStringLiteral("/fail"));
        if (fail)
            writeFile(mark, {});
        else
            QFile::remove(mark);
    }
    // Reports this ActiveState for the unit ("" reports the real one again).
    void forceActiveState(const QString &unit, const QString &state) const
    {
        const QString mark = stateDir() + QStringLiteral("/active/") + unit;
        QDir().mkpath(stateDir() + QStringLiteral("/active"));
        if (state.isEmpty())
            QFile::remove(mark);
        else
            writeFile(mark, state.toUtf8());
    }
    // Holds every call of the verb until released: it answers on cue.
    void holdVerb(const QString &verb, bool hold = true) const
    {
        const QString mark = stateDir() + QStringLiteral("/hold/") + verb;
        QDir().mkpath(stateDir() + QStringLiteral("/hold"));
        if (hold)
            writeFile(mark, {});
        else
            QFile::remove(mark);
    }
    // A call of the verb is being held.
    bool holding(const QString &verb) const
    {
        return QFile::exists(stateDir() + QStringLiteral("/holding/") + verb);
    }
    // What the unit's program wrote on its standard output and error.
    QByteArray output(const QString &unit) const
    {
        return readFile(stateDir() + QStringLiteral("/run/") + unit + QStringLiteral(".out"));
    }

    // Runs the stand-in as the console would; its exit status.
    int run(const QStringList &args) const
    {
        QProcess p;
        p.start(program(), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved[3];
};

} // namespace vesk::test
