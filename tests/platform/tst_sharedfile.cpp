#include "SharedFile.h"

#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using vesk::sharedfile::Kind;

namespace {
mode_t modeOnDisk(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs with a restrictive umask, as the service's unit has, and puts the old
// one back.
struct Umask {
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};
}

class tst_sharedfile : public QObject {
    Q_OBJECT
private slots:
    void modesWhateverTheUmask_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("mode");
        QTest::newRow("settings") << int(Kind::Settings) << 0664;
        QTest::newRow("database") << int(Kind::Database) << 0660;
        QTest::newRow("transaction") << int(Kind::Transaction) << 0660;
        QTest::newRow("environment") << int(Kind::Environment) << 0640;
        QTest::newRow("archive") << int(Kind::SetupArchive) << 0640;
        QTest::newRow("machine key") << int(Kind::MachineKey) << 0640;
    }

    void modesWhateverTheUmask()
    {
        QFETCH(int, kind);
        QFETCH(int, mode);
        QTemporaryDir dir;
        Umask restrictive(0077);

        // A rewrite: the temporary file gets the mode before the rename.
        const QString file = dir.filePath("file");
        QSaveFile save(file);
        QVERIFY(save.open(QIODevice::WriteOnly));
        save.write("x");
        QVERIFY(vesk::sharedfile::applyMode(save, Kind(kind)));
        QVERIFY(save.commit());
        QCOMPARE(int(modeOnDisk(file)), mode);

        // A lock file made for the first time.
        const QString lock = dir.filePath("file.lock");
        const int fd = vesk::sharedfile::openLockFile(lock, Kind(kind));
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        QCOMPARE(int(modeOnDisk(lock)), mode);
    }

    // A lock file this account may only read still takes an exclusive flock.
    void readOnlyLockStillLocks()
    {
        if (::geteuid() == 0)
            QSKIP("root opens any file read-write: the read-only path cannot be reached");
        QTemporaryDir dir;
        const QString lock = dir.filePath("t.lock");
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(::chmod(QFile::encodeName(lock).constData(), 0440) == 0);
        const int fd = vesk::sharedfile::openLockFile(lock, Kind::Transaction);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }

    void saveNeedsAWritableFolder()
    {
        QTemporaryDir dir;
        QVERIFY(vesk::sharedfile::canSaveBeside(dir.filePath("db.ovd")));
        QString why;
        QVERIFY(!vesk::sharedfile::canSaveBeside(dir.filePath("missing/db.ovd"), &why));
        QVERIFY2(why.contains("missing"), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(tst_sharedfile)
#include "tst_sharedfile.moc"
