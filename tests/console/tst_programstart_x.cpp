// The console and the viewer started at a task limit: two tasks free beyond
// the program's own (a pids cgroup set before the start). Each either shows
// a window or ends with a message that names the limit, never waits for a
// thread for good; once the limit is lifted the next start shows its window.
// Under Xvfb with openbox: the platform's accessibility bridge is what asks
// for a thread at the first window, and offscreen has none.
#include "HangGuard.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A pids cgroup of the test's own (cgroup v1) that the started program joins
// before it runs: its limit counts the program's threads from the first.
class PidsGroup {
public:
    PidsGroup()
    {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/sys/fs/cgroup/pids/cgroup.procs")))
            return;
        m_dir = QStringLiteral("/sys/fs/cgroup/pids/vesk-start-%1").arg(::getpid());
        if (!QDir().mkpath(m_dir))
            m_dir.clear();
    }
    ~PidsGroup()
    {
        if (!m_dir.isEmpty())
            QDir().rmdir(m_dir);
    }
    bool available() const { return !m_dir.isEmpty(); }
    bool setMax(const QByteArray &value) const
    {
        QFile f(m_dir + QStringLiteral("/pids.max"));
        return f.open(QIODevice::WriteOnly) && f.write(value) == value.size() && f.flush();
    }
    // For the started program, between its fork and its exec: joins the group.
    QByteArray procsPath() const { return QFile::encodeName(m_dir + QStringLiteral("/cgroup.procs")); }

private:
    QString m_dir;
};

struct Outcome {
    bool window = false;
    bool ended = false;
    QByteArray errors;
};

// Starts the program in the group and waits until it shows a window or ends.
Outcome start(const QString &program, const PidsGroup &group, const QString &home)
{
    QProcess p;
    const QByteArray procs = group.procsPath();
    p.setChildProcessModifier([procs] {
        const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const QByteArray pid = QByteArray::number(::getpid());
            [[maybe_unused]] const ssize_t n = ::write(fd, pid.constData(), size_t(pid.size()));
            ::close(fd);
        }
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("VESK_USER_SETTINGS"), home + QStringLiteral("/user.conf"));
    p.setProcessEnvironment(env);
    p.start(program, {});
    Outcome o;
    if (!p.waitForStarted(30000))
        return o;
    const QString pid = QString::number(p.processId());
    const vesk::test::HangGuard guard("a start at the task limit: neither a window nor an end", 180000);
    for (;;) {
        if (p.waitForFinished(200)) {
            o.ended = true;
            break;
        }
        if (vesk::test::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})) {
            o.window = true;
            break;
        }
    }
    if (!o.ended) {
        p.kill();
        p.waitForFinished(30000);
    }
    o.errors = p.readAllStandardError();
    return o;
}

} // namespace

class tst_ProgramStartX : public QObject {
    Q_OBJECT
    QString m_missing;
    QTemporaryDir m_home;

public:
    explicit tst_ProgramStartX(QString missing) : m_missing(std::move(missing)) {}

private slots:
    void initTestCase()
    {
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        if (!settings.isEmpty())
            QDir().mkpath(QFileInfo(settings).path());
    }

    void atTheTaskLimit_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("console") << QStringLiteral("Vesk");
        QTest::newRow("viewer") << QStringLiteral("OvViewer");
    }
    void atTheTaskLimit()
    {
        QFETCH(QString, program);
        PidsGroup group;
        if (!group.available())
            QSKIP("no pids cgroup can be made here (root, cgroup v1)");
        const QString path = QDir(qEnvironmentVariable("VESK_BIN_DIR")).filePath(program);
        QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));

        // The program's own task and two more.
        QVERIFY(group.setMax("3"));
        const Outcome limited = start(path, group, m_home.path());
        QVERIFY2(limited.window || limited.ended, "neither a window nor an end");
        if (limited.ended)
            QVERIFY2(limited.errors.contains("cannot start: ") && limited.errors.contains("task limit"),
                     limited.errors.constData());

        QVERIFY(group.setMax("max"));
        const Outcome lifted = start(path, group, m_home.path());
        QVERIFY2(lifted.window, lifted.errors.constData());
    }
};

int main(int argc, char **argv)
{
    vesk::test::XSession x;
    QCoreApplication app(argc, argv);
    tst_ProgramStartX t(x.missing);
    return QTest::qExec(&t, argc, argv);
}

#include "tst_programstart_x.moc"
