// The services' instance lock: one data folder, one service, whatever names
// the folder (a link, "..", a bind of it or of a parent, in a mount
// namespace of the test's own), and a folder replaced under its name is
// still held by that name; another folder is another service's, a folder
// that took the inode number of a removed one included. The refusal names
// the folder the running copy serves.
#include "HungMount.h"
#include "ServiceHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A start of its own (a process of its own, forked): it takes the lock with
// the data folder named so, says how that went, and holds what it took
// until it is let go.
class Start {
public:
    explicit Start(const QString &data)
    {
        int word[2], release[2];
        if (::pipe2(word, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        qputenv("VESK_DATA_DIR", QFile::encodeName(data));
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(word[0]);
            ::close(release[1]);
            QString why;
            const QByteArray said = ServiceHost::TakeInstanceLock(why) ? QByteArray("taken") : why.toUtf8();
            [[maybe_unused]] const ssize_t n = ::write(word[1], said.constData(), size_t(said.size()));
            ::close(word[1]);
            char c;
            [[maybe_unused]] const ssize_t r = ::read(release[0], &c, 1); // until let go
            ::_exit(0);
        }
        ::close(word[1]);
        ::close(release[0]);
        m_release = release[1];
        QByteArray said;
        char buf[4096];
        for (ssize_t n; (n = ::read(word[0], buf, sizeof buf)) != 0;)
            if (n > 0)
                said.append(buf, n);
            else if (errno != EINTR)
                break;
        ::close(word[0]);
        result = QString::fromUtf8(said);
    }
    ~Start()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Start(const Start &) = delete;
    Start &operator=(const Start &) = delete;

    QString result; // "taken", else why not

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// What a refusal says of the copy that serves folder.
QString servedBy(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("(no such folder)");
    return QStringLiteral("Another copy of the service is running for %1 (device %2, inode %3): ")
        .arg(QDir(folder).canonicalPath())
        .arg(quint64(st.st_dev), 0, 16)
        .arg(quint64(st.st_ino));
}

} // namespace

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
        const QString running = servedBy(data);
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
        // Taken by a start of its own: the first lock stays held meanwhile;
        // a refusal names the folder this one serves.
        const Start start(other);
        if (refused)
            QVERIFY2(start.result.startsWith(running), qPrintable(start.result));
        else
            QCOMPARE(start.result, QStringLiteral("taken"));
    }

    // A folder removed while a copy serves it, and a new one elsewhere that
    // took its inode number (a file system the test serves, which reports
    // the numbers it chooses): a service of the new folder starts. Through
    // a link or a bind, the new folder is still that service's alone, and
    // so is the old name's lock its copy's.
    void folderTakingARemovedFoldersInode()
    {
        vesk::test::HungMount fs(m_dir.filePath(QStringLiteral("numbered")), QStringList{}, {});
        if (!fs.mounted())
            QSKIP("no FUSE mount can be made here");
        fs.addFolder(QStringLiteral("old"), 4242);
        const QString old = fs.folderPath(QStringLiteral("old")), fresh = fs.folderPath(QStringLiteral("new"));
        const QString runningOld = servedBy(old);
        QCOMPARE(takeAs(old), QStringLiteral("taken"));
        fs.removeFolder(QStringLiteral("old"));
        fs.addFolder(QStringLiteral("new"), 4242);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(fresh).constData(), &st) == 0 && st.st_ino == 4242);

        const Start second(fresh);
        QCOMPARE(second.result, QStringLiteral("taken"));
        const QString runningNew = servedBy(fresh);
        const QString link = m_dir.filePath(QStringLiteral("numbered-link"));
        QVERIFY(QFile::link(fresh, link));
        const QString bound = m_dir.filePath(QStringLiteral("numbered-bound"));
        QVERIFY(bind(fresh, bound));
        for (const QString &name : {fresh, link, bound}) {
            const Start again(name);
            QVERIFY2(again.result.startsWith(runningNew), qPrintable(name + QStringLiteral(": ") + again.result));
        }
        // The old name, made again: still held by its name for the first copy.
        fs.addFolder(QStringLiteral("old"), 4343);
        const Start byOldName(old);
        QVERIFY2(byOldName.result.startsWith(runningOld), qPrintable(byOldName.result));
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
