// The services' instance lock: one data folder, one service, whatever names
// the folder (a link, "..", a bind of it or of a parent, in a mount
// namespace of the test's own), and a folder replaced under its name is
// still held by that name; another folder is another service's.
#include "ServiceHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

class TestInstanceLock : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QStringList m_mounts;

    bool bind(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(to)
            || ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_mounts.prepend(to);
        return true;
    }
    // Taken with the data folder named so, else why.
    static QString takeAs(const QString &data)
    {
        qputenv("VESK_DATA_DIR", QFile::encodeName(data));
        QString why;
        if (!ServiceHost::TakeInstanceLock(why))
            return why;
        return QStringLiteral("taken");
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to bind folders");
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no mount namespace of the test's own");
        QVERIFY(m_dir.isValid());
        const QString run = m_dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(run));
        QVERIFY(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("RUNTIME_DIRECTORY", QFile::encodeName(run));
    }
    void cleanup()
    {
        ServiceHost::ReleaseInstanceLock();
        for (const QString &m : std::exchange(m_mounts, {}))
            ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
    }

    void secondNameOfOneFolder_data()
    {
        QTest::addColumn<QString>("second"); // how the second start names the folder
        QTest::addColumn<bool>("refused");
        QTest::newRow("the same path") << "same" << true;
        QTest::newRow("a link to it") << "link" << true;
        QTest::newRow("through ..") << "dots" << true;
        QTest::newRow("a bind of it") << "bind" << true;
        QTest::newRow("a bind of a parent") << "parent bind" << true;
        QTest::newRow("replaced under its name") << "replaced" << true;
        QTest::newRow("another folder") << "other" << false;
    }
    void secondNameOfOneFolder()
    {
        QFETCH(QString, second);
        QFETCH(bool, refused);
        const QString top = m_dir.filePath(QStringLiteral("t-") + QString(second).replace(u' ', u'-'));
        const QString data = top + QStringLiteral("/parent/data");
        QVERIFY(QDir().mkpath(data));
        QCOMPARE(takeAs(data), QStringLiteral("taken"));
        QString other;
        if (second == QLatin1String("same")) {
            other = data;
        } else if (second == QLatin1String("link")) {
            other = top + QStringLiteral("/link");
            QVERIFY(QFile::link(data, other));
        } else if (second == QLatin1String("dots")) {
            other = top + QStringLiteral("/parent/../parent/data/");
        } else if (second == QLatin1String("bind")) {
            other = top + QStringLiteral("/bound");
            QVERIFY(bind(data, other));
        } else if (second == QLatin1String("parent bind")) {
            QVERIFY(bind(top + QStringLiteral("/parent"), top + QStringLiteral("/bound")));
            other = top + QStringLiteral("/bound/data");
        } else if (second == QLatin1String("replaced")) {
            QVERIFY(QDir().rename(data, data + QStringLiteral(".old")));
            QVERIFY(QDir().mkpath(data));
            other = data;
        } else {
            other = top + QStringLiteral("/other");
            QVERIFY(QDir().mkpath(other));
        }
        // Taken by a start of its own: the first lock stays held meanwhile.
        QString why;
        qputenv("VESK_DATA_DIR", QFile::encodeName(other));
        const int pid = ::fork();
        if (pid == 0)
            ::_exit(ServiceHost::TakeInstanceLock(why) ? 0 : why.contains(QLatin1String("Another copy of the service is running")) ? 3 : 4);
        QVERIFY(pid > 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), refused ? 3 : 0);
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
