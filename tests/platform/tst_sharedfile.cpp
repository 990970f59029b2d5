#include "SharedFile.h"
#include "../support/OtherAccount.h"
#include "../support/SharedMode.h"
#include "../support/VeskGroup.h"
#include "../support/HangGuard.h"
#include "../support/MemberLease.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <csignal>
#include <sched.h>
#include <cerrno>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using vesk::sharedfile::Kind;

namespace {
mode_t modeOnDisk(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    (void)::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

bool put(const QString &path, const QByteArray &bytes, mode_t mode, uid_t uid, gid_t gid)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), uid, gid) == 0 && ::chmod(p.constData(), mode) == 0;
}

bool makeDir(const QString &path, mode_t mode, gid_t gid)
{
    const QByteArray p = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chown(p.constData(), 0, gid) == 0 && ::chmod(p.constData(), mode) == 0;
}

// Sets a file's time back, as a file left before this program started.
void age(const QString &path)
{
    struct timeval t[2] {};
    ::gettimeofday(&t[0], nullptr);
    t[0].tv_sec -= 3600;
    t[1] = t[0];
    ::utimes(QFile::encodeName(path).constData(), t);
}

// Ids no account needs to exist for.
constexpr gid_t kVesk = 47421;
constexpr uid_t kOperator = 47422;
constexpr gid_t kOperatorGroup = 47423;
constexpr uid_t kOutsider = 47424;
constexpr gid_t kOutsiderGroup = 47425;

enum class Account { Root, Operator };
enum class Writer { Root, Operator, Outsider };
// The folder a new file or folder is made in: set-group-ID of another
// group, of group vesk without the bit, or of no sharing group at all.
enum class Folder { OtherGroupSgid, Vesk, Plain };

// Runs fn as root or as an operator (own primary group, member of vesk).
QString as(Account who, gid_t vesk, const std::function<QString()> &fn)
{
    return who == Account::Root ? vesk::test::asAccount(0, 0, fn)
                                : vesk::test::asAccount(kOperator, kOperatorGroup, fn, {vesk});
}

QString runAs(Writer who, gid_t vesk, const std::function<QString()> &fn)
{
    switch (who) {
    case Writer::Root:
        return vesk::test::asAccount(0, 0, fn);
    case Writer::Operator:
        return vesk::test::asAccount(kOperator, kOperatorGroup, fn, {vesk});
    case Writer::Outsider:
        break;
    }
    return vesk::test::asAccount(kOutsider, kOutsiderGroup, fn);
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
    QTemporaryDir m_etc;
    gid_t m_vesk = gid_t(-1);
    QString m_noGroup;

    bool needGroup()
    {
        if (m_vesk == gid_t(-1))
            QTest::qSkip(qPrintable(m_noGroup), __FILE__, __LINE__);
        return m_vesk != gid_t(-1);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            m_noGroup = QStringLiteral("needs root for the group and the accounts (CI runs as root)");
            return;
        }
        m_vesk = vesk::test::privateVeskGroup(m_etc.path(), kVesk, &m_noGroup);
    }

    // A replaced file gets its kind's mode and group vesk whatever the old
    // file had; a link at the path is followed only by the console's own
    // saves; nothing is left beside it.
    void replaceFile_data()
    {
        QTest::addColumn<int>("who");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("situation");
        const QList<std::pair<const char *, Kind>> kinds{{"output", Kind::RunnerOutput},
                                                         {"archive", Kind::SetupArchive},
                                                         {"transaction", Kind::Transaction},
                                                         {"environment", Kind::Environment},
                                                         {"database", Kind::Database}};
        const QStringList situations{"new file",  "set-ID old file", "another owner",
                                     "vesk group folder", "set-group-ID folder", "link"};
        for (const Account who : {Account::Root, Account::Operator})
            for (const auto &[name, kind] : kinds)
                for (const QString &situation : situations)
                    QTest::addRow("%s %s: %s", who == Account::Root ? "root" : "operator", name,
                                  qPrintable(situation))
                        << int(who) << int(kind) << situation;
    }

    void replaceFile()
    {
        QFETCH(int, who);
        QFETCH(int, kind);
        QFETCH(QString, situation);
        if (!needGroup())
            return;
        QTemporaryDir base;
        QVERIFY(makeDir(base.path(), 0755, 0));
        // The folder: set-group-ID of group vesk as the machine's set-up
        // makes it, or a plain one of group vesk writable by the operator.
        const bool sgid = situation != QLatin1String("vesk group folder");
        const QString dir = base.filePath("shared");
        QVERIFY(makeDir(dir, sgid ? 02775 : 0777, m_vesk));
        const QString path = dir + QStringLiteral("/00-11-22-33-44-55.txt");
        const QString target = dir + QStringLiteral("/target");
        QVERIFY(put(target, "target", 0666, 0, 0));
        if (situation == QLatin1String("set-ID old file"))
            QVERIFY(put(path, "old", 04755, 65534, 65534));
        else if (situation == QLatin1String("another owner"))
            QVERIFY(put(path, "old", 0666, 65534, m_vesk));
        else if (situation == QLatin1String("vesk group folder") || situation == QLatin1String("set-group-ID folder"))
            QVERIFY(put(path, "old", 0660, 0, m_vesk));
        else if (situation == QLatin1String("link"))
            QVERIFY(QFile::link(target, path));

        Umask restrictive(0077);
        const QString result = as(Account(who), m_vesk, [&] {
            QString why, note;
            if (!vesk::sharedfile::replaceFile(path, "new", Kind(kind), &why, &note))
                return QStringLiteral("failed: ") + why;
            return QStringLiteral("ok:") + note;
        });
        QVERIFY2(result.startsWith("ok:"), qPrintable(result));
        const bool follows = vesk::sharedfile::followsLink(Kind(kind));
        const bool linked = situation == QLatin1String("link");
        const QString written = linked && follows ? target : path;
        const struct stat st = statOf(written);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(contentOf(written), QByteArray("new"));
        QCOMPARE(st.st_uid, who == int(Account::Root) ? uid_t(0) : kOperator);
        if (linked && follows) {
            // Root's link, followed: the target keeps its mode, and its
            // group where the writer may give it (an operator is not in
            // root's group: the folder's gets no more than others).
            QCOMPARE(int(st.st_mode & 07777), 0666);
            QCOMPARE(st.st_gid, who == int(Account::Root) ? gid_t(0) : m_vesk);
        } else {
            QCOMPARE(int(st.st_mode & 07777), int(vesk::sharedfile::modeOf(Kind(kind))));
            QCOMPARE(st.st_gid, m_vesk);
        }
        if (linked) {
            // Followed: the link stays; not followed: the target is as it was, and the writer says so.
            QCOMPARE(S_ISLNK(statOf(path).st_mode), follows);
            if (!follows) {
                QCOMPARE(contentOf(target), QByteArray("target"));
                QVERIFY2(result.contains("link"), qPrintable(result));
            }
        }
        QStringList names = QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden);
        names.sort();
        QCOMPARE(names, (QStringList{"00-11-22-33-44-55.txt", "target"}));
    }

    // The group a new shared file takes: the one its set-group-ID folder
    // hands down (a folder of another group stays usable by that group,
    // group vesk or not), else vesk in a folder of group vesk where the
    // writer may give it. In any other folder or group (a folder a path
    // from the settings leads to, an outsider's own group) nobody else
    // writes it, and what only the group may read is the writer's alone.
    void groupOfANewFile_data()
    {
        QTest::addColumn<bool>("lockFile");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("folder");
        QTest::addColumn<int>("writer");
        QTest::addColumn<bool>("shared");
        const struct {
            const char *name;
            Kind kind;
        } kinds[] = {{"database", Kind::Database},
                     {"transaction", Kind::Transaction}, {"environment", Kind::Environment},
                     {"archive", Kind::SetupArchive},    {"output", Kind::RunnerOutput}};
        const struct {
            const char *name;
            Folder folder;
            Writer writer;
            bool shared;
        } cases[] = {{"set-group-ID folder of another group", Folder::OtherGroupSgid, Writer::Operator, true},
                     {"folder of vesk, operator", Folder::Vesk, Writer::Operator, true},
                     {"folder of vesk, account outside vesk", Folder::Vesk, Writer::Outsider, false},
                     {"folder of no sharing group, root", Folder::Plain, Writer::Root, false},
                     {"folder of no sharing group, operator", Folder::Plain, Writer::Operator, false}};
        for (const auto &k : kinds)
            for (const bool lockFile : {false, true}) {
                if (lockFile && k.kind != Kind::Database && k.kind != Kind::Transaction)
                    continue; // the kinds with a lock file
                for (const auto &c : cases)
                    QTest::addRow("%s %s: %s", k.name, lockFile ? "lock file" : "file", c.name)
                        << lockFile << int(k.kind) << int(c.folder) << int(c.writer) << c.shared;
            }
    }

    void groupOfANewFile()
    {
        QFETCH(bool, lockFile);
        QFETCH(int, kind);
        QFETCH(int, folder);
        QFETCH(int, writer);
        QFETCH(bool, shared);
        if (!needGroup())
            return;
        QTemporaryDir base;
        QVERIFY(makeDir(base.path(), 0755, 0));
        const QString dir = base.filePath("shared");
        switch (Folder(folder)) {
        case Folder::OtherGroupSgid:
            QVERIFY(makeDir(dir, 02777, kOperatorGroup));
            break;
        case Folder::Vesk:
            QVERIFY(makeDir(dir, 0777, m_vesk));
            break;
        case Folder::Plain:
            QVERIFY(makeDir(dir, 0777, 0));
            break;
        }
        const QString path = dir + QStringLiteral("/file");
        const auto make = [&] {
            if (lockFile) {
                const int fd = vesk::sharedfile::openLockFile(path, Kind(kind));
                if (fd < 0)
                    return QStringLiteral("failed: %1").arg(errno);
                ::close(fd);
                return QStringLiteral("ok");
            }
            QString why;
            return vesk::sharedfile::replaceFile(path, "new", Kind(kind), &why) ? QStringLiteral("ok") : why;
        };
        const QString result = runAs(Writer(writer), m_vesk, make);
        QCOMPARE(result, QStringLiteral("ok"));
        const struct stat st = statOf(path);
        const gid_t own = Writer(writer) == Writer::Root       ? gid_t(0)
                          : Writer(writer) == Writer::Operator ? kOperatorGroup
                                                               : kOutsiderGroup;
        const gid_t group = !shared ? own : Folder(folder) == Folder::OtherGroupSgid ? kOperatorGroup : m_vesk;
        QCOMPARE(st.st_gid, group);
        // A lock file: the group takes it, no other account opens it.
        const int kindMode = lockFile ? 0660 : int(vesk::sharedfile::modeOf(Kind(kind)));
        const int alone = lockFile                                                          ? 0600
                          : Kind(kind) == Kind::Database || Kind(kind) == Kind::Transaction ? 0640
                                                                                            : 0600;
        QCOMPARE(int(st.st_mode & 07777), shared ? kindMode : alone);
    }

    // Whose link is followed: the writer's own and root's; another
    // account's only in a folder nobody else may write. Another's link
    // standing for a folder on the way is refused too, whatever the kind.
    void linkRule_data()
    {
        QTest::addColumn<QString>("link");      // where the link is, below the base
        QTest::addColumn<bool>("sharedFolder"); // its folder the group's (2775) or root's alone (0755)
        QTest::addColumn<uint>("owner");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("followed");
        QTest::newRow("operator's own link") << "dir/file" << true << uint(kOperator) << int(Kind::Database) << true;
        QTest::newRow("another account's link") << "dir/file" << true << uint(kOutsider) << int(Kind::Database) << false;
        QTest::newRow("another's link in root's folder") << "dir/file" << false << uint(kOutsider) << int(Kind::Settings)
                                                        << true;
        QTest::newRow("another account's link as the folder") << "dir/sub" << true << uint(kOutsider) << int(Kind::SetupArchive)
                                                     << false;
    }

    void linkRule()
    {
        QFETCH(QString, link);
        QFETCH(bool, sharedFolder);
        QFETCH(uint, owner);
        QFETCH(int, kind);
        QFETCH(bool, followed);
        if (!needGroup())
            return;
        QTemporaryDir base;
        QVERIFY(makeDir(base.path(), 0755, 0));
        QVERIFY(makeDir(base.filePath("dir"), sharedFolder ? 02775 : 0755, sharedFolder ? m_vesk : 0));
        QVERIFY(makeDir(base.filePath("elsewhere"), 02775, m_vesk));
        const bool asFolder = link.endsWith(QLatin1String("sub"));
        const QString target = base.filePath(asFolder ? "elsewhere" : "elsewhere/file");
        QVERIFY(QFile::link(target, base.filePath(link)));
        QVERIFY(::lchown(QFile::encodeName(base.filePath(link)).constData(), owner, gid_t(-1)) == 0);
        const QString path = base.filePath(asFolder ? "dir/sub/file" : "dir/file");
        const QString result = as(Account::Operator, m_vesk, [&] {
            QString why;
            return vesk::sharedfile::replaceFile(path, "new", Kind(kind), &why) ? QStringLiteral("ok") : why;
        });
        QCOMPARE(contentOf(base.filePath("elsewhere/file")), followed ? QByteArray("new") : QByteArray("<absent>"));
        if (!followed) {
            QVERIFY2(result.contains(base.filePath(link)) && result.contains("not followed"), qPrintable(result));
            QVERIFY(S_ISLNK(statOf(base.filePath(link)).st_mode));
        }
    }

    // A removal goes through the walk: the entry goes (a link at the name
    // itself, never what it names), and a folder on the way that another
    // account swapped for its link is refused, not followed.
    void removeGoesThroughTheWalk_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("removed"); // what goes, below the base ("" for nothing)
        QTest::newRow("a file") << "file" << "dir/file";
        QTest::newRow("a link at the name") << "link" << "dir/file";
        QTest::newRow("another account's link as the folder") << "folder link" << "";
    }
    void removeGoesThroughTheWalk()
    {
        QFETCH(QString, layout);
        QFETCH(QString, removed);
        if (!needGroup())
            return;
        QTemporaryDir base;
        QVERIFY(makeDir(base.path(), 0755, 0));
        QVERIFY(makeDir(base.filePath("dir"), 02775, m_vesk));
        QVERIFY(makeDir(base.filePath("elsewhere"), 0755, 0));
        QVERIFY(put(base.filePath("elsewhere/file"), "root's", 0600, 0, 0));
        QString path = base.filePath("dir/file");
        if (layout == "file") {
            QVERIFY(put(path, "set-up", 0640, 0, m_vesk));
        } else if (layout == "link") {
            QVERIFY(QFile::link(base.filePath("elsewhere/file"), path));
        } else {
            QVERIFY(QFile::link(base.filePath("elsewhere"), base.filePath("dir/sub")));
            QVERIFY(::lchown(QFile::encodeName(base.filePath("dir/sub")).constData(), kOutsider, gid_t(-1)) == 0);
            path = base.filePath("dir/sub/file");
        }
        QString why;
        QCOMPARE(vesk::sharedfile::removeShared(path, &why), !removed.isEmpty());
        QCOMPARE(contentOf(base.filePath("elsewhere/file")), QByteArray("root's"));
        if (removed.isEmpty())
            QVERIFY2(why.contains(base.filePath("dir/sub")) && why.contains("not followed"), qPrintable(why));
        else
            QVERIFY(!QFileInfo::exists(base.filePath(removed)) && !QFileInfo(base.filePath(removed)).isSymLink());
    }

    // A full disk: the replacement fails, the old file stays whole and no
    // temporary file is left.
    void fullDisk_data()
    {
        QTest::addColumn<int>("who");
        QTest::newRow("root") << int(Account::Root);
        QTest::newRow("operator") << int(Account::Operator);
    }

    void fullDisk()
    {
        QFETCH(int, who);
        if (!needGroup())
            return;
        QTemporaryDir dir;
        QVERIFY(::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k,mode=2777") == 0);
        const QString path = dir.filePath("transaction.txt");
        QVERIFY(put(path, "old", 0660, 0, m_vesk));
        const QByteArray big(256 * 1024, 'x');
        const QString result = as(Account(who), m_vesk, [&] {
            QString why;
            if (vesk::sharedfile::replaceFile(path, big, Kind::Transaction, &why))
                return QStringLiteral("replaced");
            return why;
        });
        QVERIFY2(result.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(result));
        QCOMPARE(contentOf(path), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"transaction.txt"});
        QVERIFY(::umount(QFile::encodeName(dir.path()).constData()) == 0);
    }

    // The temporary file of a killed writer goes at the next replacement of
    // its kind in that folder by a program started after it; a live
    // writer's, another kind's and one younger than the program stay.
    void leftoversOfAKilledWriter()
    {
        if (!needGroup())
            return;
        QTemporaryDir base;
        QVERIFY(makeDir(base.path(), 0755, 0));
        const QString dir = base.filePath("archive");
        QVERIFY(makeDir(dir, 02775, m_vesk));
        const QString path = dir + QStringLiteral("/00-11-22-33-44-55.txt");
        auto leftovers = [&](const char *tag) {
            return QDir(dir).entryList({QStringLiteral("*.%1~*").arg(QLatin1String(tag))}, QDir::Files);
        };

        // Still writing, for a long time already.
        int ready[2], hold[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(hold) == 0);
        char c;
        const pid_t live = ::fork();
        if (live == 0) {
            ::close(hold[1]);
            vesk::sharedfile::Replacement r;
            if (r.open(path, Kind::SetupArchive))
                r.write("a set-up coming in");
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
            [[maybe_unused]] const ssize_t m = ::read(hold[0], &c, 1); // until the test is done
            ::_exit(0);
        }
        ::close(hold[0]);
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        const QStringList liveOnes = leftovers("archive");
        QCOMPARE(liveOnes.size(), 1);

        // Killed while writing.
        const pid_t killed = ::fork();
        if (killed == 0) {
            vesk::sharedfile::Replacement r;
            if (r.open(path, Kind::SetupArchive))
                r.write("half a set-up");
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        ::kill(killed, SIGKILL);
        ::waitpid(killed, nullptr, 0);
        QStringList dead = leftovers("archive");
        dead.removeAll(liveOnes.first());
        QCOMPARE(dead.size(), 1);
        // Both from before the next program's start.
        age(dir + u'/' + dead.first());
        age(dir + u'/' + liveOnes.first());

        // Another kind's, and one unlocked but younger than the program.
        const QString other = path + QStringLiteral(".transaction~Ab12Cd");
        QVERIFY(put(other, "x", 0600, 0, 0));
        age(other);
        const QString young = path + QStringLiteral(".archive~Yo12Ng");
        QVERIFY(put(young, "x", 0600, 0, 0));

        const QString result = as(Account::Operator, m_vesk, [&] {
            QString why;
            return vesk::sharedfile::replaceFile(path, "whole", Kind::SetupArchive, &why) ? QStringLiteral("ok") : why;
        });
        QCOMPARE(result, QStringLiteral("ok"));
        QStringList left = leftovers("archive");
        left.sort();
        QStringList expected{liveOnes.first(), QFileInfo(young).fileName()};
        expected.sort();
        QCOMPARE(left, expected);
        QVERIFY(QFile::exists(other));
        QCOMPARE(contentOf(path), QByteArray("whole"));

        ::close(hold[1]);
        ::waitpid(live, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
    }

    // A folder is shared only where its parent shares: the group a
    // set-group-ID parent hands down, or vesk in a parent of group vesk.
    // Anywhere else (a parent of no sharing group, as a path from the
    // settings may name, or an account outside the group) every new folder
    // on the way is the maker's alone; errno is clear on success.
    void makeFolderByAccount_data()
    {
        QTest::addColumn<int>("writer");
        QTest::addColumn<int>("parent");
        QTest::addColumn<bool>("groupFolder"); // the last folder is one of the group's own
        QTest::addColumn<int>("mode");         // of every new folder; the group's own is 02775
        QTest::newRow("operator, parent of vesk") << int(Writer::Operator) << int(Folder::Vesk) << false << 02775;
        QTest::newRow("account outside the group, parent of vesk") << int(Writer::Outsider) << int(Folder::Vesk) << false << 0755;
        QTest::newRow("set-group-ID parent of another group") << int(Writer::Operator) << int(Folder::OtherGroupSgid) << false << 02775;
        QTest::newRow("root, parent of no sharing group") << int(Writer::Root) << int(Folder::Plain) << false << 0755;
        QTest::newRow("operator, parent of no sharing group") << int(Writer::Operator) << int(Folder::Plain) << false << 0755;
        QTest::newRow("root, the data folder below a parent of no sharing group") << int(Writer::Root) << int(Folder::Plain) << true << 0755;
    }

    void makeFolderByAccount()
    {
        QFETCH(int, writer);
        QFETCH(int, parent);
        QFETCH(bool, groupFolder);
        QFETCH(int, mode);
        if (!needGroup())
            return;
        QTemporaryDir base;
        const gid_t parentGroup = Folder(parent) == Folder::OtherGroupSgid ? kOperatorGroup
                                  : Folder(parent) == Folder::Vesk         ? m_vesk
                                                                           : gid_t(0);
        QVERIFY(makeDir(base.path(), Folder(parent) == Folder::OtherGroupSgid ? 02777 : 0777, parentGroup));
        const QString folder = base.filePath("Archive/sub");
        const auto make = [&] {
            errno = EPERM;
            if (!vesk::sharedfile::makeFolder(folder, groupFolder ? vesk::sharedfile::FolderRole::GroupFolder
                                                                  : vesk::sharedfile::FolderRole::AsParent))
                return QStringLiteral("failed: %1").arg(errno);
            return QStringLiteral("errno %1").arg(errno);
        };
        QCOMPARE(runAs(Writer(writer), m_vesk, make), QStringLiteral("errno 0"));
        const gid_t own = Writer(writer) == Writer::Root       ? gid_t(0)
                          : Writer(writer) == Writer::Operator ? kOperatorGroup
                                                               : kOutsiderGroup;
        const struct stat above = statOf(base.filePath("Archive"));
        QCOMPARE(int(above.st_mode & 07777), mode);
        QCOMPARE(above.st_gid, mode == 0755 ? own : parentGroup);
        const struct stat made = statOf(folder);
        if (groupFolder) {
            QCOMPARE(int(made.st_mode & 07777), 02775);
            QCOMPARE(made.st_gid, m_vesk);
        } else {
            QCOMPARE(int(made.st_mode & 07777), mode);
            QCOMPARE(made.st_gid, mode == 0755 ? own : parentGroup);
        }
    }

    void modesWhateverTheUmask_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("mode");
        QTest::newRow("machine settings") << int(Kind::Settings) << 0644;
        QTest::newRow("own settings") << int(Kind::UserSettings) << 0600;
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
        QCOMPARE(int(modeOnDisk(file)), vesk::test::sharedModeAt(file, mode));

        // A lock file made for the first time.
        const QString lock = dir.filePath("file.lock");
        const int fd = vesk::sharedfile::openLockFile(lock, Kind(kind));
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        QCOMPARE(int(modeOnDisk(lock)), vesk::test::lockModeAt(lock));
    }

    // A file read whole is refused past the cap, far above any legal one,
    // and named; one at the cap is read.
    void readWholeIsCapped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.ini");
        for (const qint64 size : {vesk::sharedfile::MaxReadBytes, vesk::sharedfile::MaxReadBytes + 1}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(f.resize(size)); // sparse: costs no disk
            f.close();
            QByteArray bytes;
            QString why;
            const bool read = vesk::sharedfile::readShared(path, bytes, &why);
            QCOMPARE(read, size == vesk::sharedfile::MaxReadBytes);
            QCOMPARE(bytes.size(), read ? size : 0);
            if (!read) {
                QCOMPARE(errno, EFBIG);
                QVERIFY2(why.startsWith(path), qPrintable(why));
            }
        }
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

    // A file named by content: read with this account's rights only where
    // nobody else could have chosen it; else only where group vesk could
    // read it itself (mode or ACL, every folder on the way searchable).
    // Whatever is planted at the name is refused at once, and named.
    void namedFileRights_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("naming");
        QTest::addColumn<int>("error"); // 0: read
        using vesk::sharedfile::Naming;
        const int own = int(Naming::Own), priv = int(Naming::Private), shared = int(Naming::Shared);
        const struct {
            const char *layout;
            int own, priv, shared;
        } rows[] = {
            // Root's own file, 0600 in a 0700 folder: root names it for itself only.
            {"root-only file", 0, 0, EACCES},
            {"group-readable file", 0, 0, 0},
            {"file every account reads", 0, 0, 0},
            // Group vesk's class decides for its members, whatever others may.
            {"group's file closed to the group, open to others", 0, 0, EACCES},
            {"group-readable file in a root-only folder", 0, 0, EACCES},
            // A folder the group writes: a member could have put it there.
            {"root-only file in the group's folder", 0, EACCES, EACCES},
            {"group-readable file in the group's folder", 0, 0, 0},
            {"root-only file of a member's", 0, EACCES, EACCES},
            {"group-writable root-only file", 0, EACCES, EACCES},
            // In a sticky folder of root's, another account gave root's file a second name.
            {"second name of a root-only file in a sticky folder", 0, EACCES, EACCES},
            {"root-only file alone in a sticky folder", 0, 0, EACCES},
            {"ACL giving the group read", 0, 0, 0},
            {"ACL giving the group read, masked", 0, 0, EACCES},
            {"ACL on the folder closing it to the group", 0, 0, EACCES},
            {"FIFO", EINVAL, EINVAL, EINVAL},
            {"socket", EINVAL, EINVAL, EINVAL}, // refused on its handle: never opened
            {"folder", EINVAL, EINVAL, EINVAL},
            {"link to /dev/zero", EINVAL, EINVAL, EINVAL},
            {"member's link in the group's folder", ELOOP, ELOOP, ELOOP},
            {"missing", ENOENT, ENOENT, ENOENT},
        };
        for (const auto &r : rows) {
            QTest::addRow("%s, own", r.layout) << QString::fromLatin1(r.layout) << own << r.own;
            QTest::addRow("%s, named by root's", r.layout) << QString::fromLatin1(r.layout) << priv << r.priv;
            QTest::addRow("%s, named by the group's", r.layout) << QString::fromLatin1(r.layout) << shared << r.shared;
        }
    }
    void namedFileRights()
    {
        QFETCH(QString, layout);
        QFETCH(int, naming);
        QFETCH(int, error);
        if (!needGroup())
            return;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QByteArray content = "BEGIN_OV_SETUP V1.1\nsecret=1\nEND_OV_SETUP\n";
        const QString priv = dir.filePath("private"), open = dir.filePath("open"), group = dir.filePath("group"),
                      sticky = dir.filePath("sticky");
        QVERIFY(makeDir(priv, 0700, 0));
        QVERIFY(makeDir(open, 0755, 0));
        QVERIFY(makeDir(group, 02775, m_vesk));
        QVERIFY(makeDir(sticky, 01777, 0));
        QString path = open + "/file";
        const auto setAcl = [](const QString &at, const char *text) {
            acl_t acl = ::acl_from_text(text);
            const bool set = acl && ::acl_set_file(QFile::encodeName(at).constData(), ACL_TYPE_ACCESS, acl) == 0;
            if (acl)
                ::acl_free(acl);
            return set;
        };
        int sock = -1;
        if (layout == "root-only file") {
            path = priv + "/file";
            QVERIFY(put(path, content, 0600, 0, 0));
        } else if (layout == "group-readable file") {
            QVERIFY(put(path, content, 0640, 0, m_vesk));
        } else if (layout == "file every account reads") {
            QVERIFY(put(path, content, 0644, 0, 0));
        } else if (layout == "group's file closed to the group, open to others") {
            QVERIFY(put(path, content, 0604, 0, m_vesk));
        } else if (layout == "group-readable file in a root-only folder") {
            path = priv + "/file";
            QVERIFY(put(path, content, 0644, 0, m_vesk));
        } else if (layout == "root-only file in the group's folder") {
            path = group + "/file";
            QVERIFY(put(path, content, 0600, 0, 0));
        } else if (layout == "group-readable file in the group's folder") {
            path = group + "/file";
            QVERIFY(put(path, content, 0640, 0, m_vesk));
        } else if (layout == "root-only file of a member's") {
            QVERIFY(put(path, content, 0600, kOperator, kOperatorGroup));
        } else if (layout == "group-writable root-only file") {
            QVERIFY(put(path, content, 0620, 0, m_vesk));
        } else if (layout == "second name of a root-only file in a sticky folder") {
            QVERIFY(put(priv + "/file", content, 0600, 0, 0));
            path = sticky + "/file";
            QVERIFY(::link(QFile::encodeName(priv + "/file").constData(), QFile::encodeName(path).constData()) == 0);
        } else if (layout == "root-only file alone in a sticky folder") {
            path = sticky + "/file";
            QVERIFY(put(path, content, 0600, 0, 0));
        } else if (layout.startsWith("ACL")) {
            QVERIFY(put(path, content, 0600, 0, 0));
            const QByteArray vesk = QByteArray::number(m_vesk);
            if (layout == "ACL giving the group read")
                QVERIFY(setAcl(path, ("u::rw-,g::---,g:" + vesk + ":r--,m::r--,o::---").constData()));
            else if (layout == "ACL giving the group read, masked")
                QVERIFY(setAcl(path, ("u::rw-,g::---,g:" + vesk + ":r--,m::---,o::---").constData()));
            else {
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
                QVERIFY(setAcl(open, ("u::rwx,g::r-x,g:" + vesk + ":---,m::r-x,o::r-x").constData()));
            }
        } else if (layout == "FIFO") {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
        } else if (layout == "socket") {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const QByteArray p = QFile::encodeName(path);
            QVERIFY(size_t(p.size()) < sizeof a.sun_path);
            std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
            QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        } else if (layout == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (layout == "link to /dev/zero") {
            QVERIFY(::symlink("/dev/zero", QFile::encodeName(path).constData()) == 0);
        } else if (layout == "member's link in the group's folder") {
            QVERIFY(put(priv + "/file", content, 0600, 0, 0));
            path = group + "/file";
            QVERIFY(::symlink(QFile::encodeName(priv + "/file").constData(), QFile::encodeName(path).constData()) == 0);
            QVERIFY(::lchown(QFile::encodeName(path).constData(), kOperator, m_vesk) == 0);
        } else {
            QCOMPARE(layout, QString("missing"));
        }
        const auto closeSock = qScopeGuard([&] {
            if (sock >= 0)
                ::close(sock);
        });
        const vesk::test::HangGuard guard("a named file's open");
        vesk::sharedfile::NamedFile f;
        const bool opened = f.open(path, vesk::sharedfile::Naming(naming));
        QByteArray bytes;
        const bool read = opened && f.readAll(bytes, 1 << 20);
        QVERIFY2(read == (error == 0), qPrintable(f.why()));
        if (error == 0) {
            QCOMPARE(bytes, content);
            QCOMPARE(f.asGroup(), vesk::sharedfile::Naming(naming) == vesk::sharedfile::Naming::Shared
                                      || (vesk::sharedfile::Naming(naming) == vesk::sharedfile::Naming::Private
                                          && vesk::sharedfile::othersCouldChange(path)));
        } else {
            QCOMPARE(f.error(), error);
            QVERIFY(!f.isOpen());
            // The refusal names the file (or the link it refused).
            QVERIFY2(f.why().contains(path), qPrintable(f.why()));
        }
    }

    // Group vesk is looked up once, and again whenever /etc/group is another
    // file or changed: a file the group may read only under the id the group
    // file gives now is judged by that id, never by one seen before.
    void groupFollowsTheGroupFile()
    {
        if (!needGroup())
            return;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const gid_t moved = kVesk + 10;
        const QByteArray content = "BEGIN_OV_SETUP V1.1\nsecret=1\nEND_OV_SETUP\n";
        const QString path = dir.filePath("setup.txt");
        QVERIFY(put(path, content, 0640, 0, moved));
        const auto readAsGroup = [&] {
            vesk::sharedfile::NamedFile f;
            QByteArray bytes;
            return f.open(path, vesk::sharedfile::Naming::Shared) && f.readAll(bytes, 1 << 20) && bytes == content;
        };
        QVERIFY(!readAsGroup());
        QFile real(QStringLiteral("/etc/group"));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QByteArray text;
        for (const QByteArray &line : real.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith("vesk:"))
                text += line + '\n';
        text += "vesk:x:" + QByteArray::number(moved) + ":\n";
        const QString other = dir.filePath("group");
        QVERIFY(put(other, text, 0644, 0, 0));
        QVERIFY(::mount(QFile::encodeName(other).constData(), "/etc/group", nullptr, MS_BIND, nullptr) == 0);
        auto bound = qScopeGuard([] { ::umount2("/etc/group", MNT_DETACH); });
        QVERIFY(readAsGroup());
        bound.dismiss();
        QVERIFY(::umount2("/etc/group", MNT_DETACH) == 0);
        QVERIFY(!readAsGroup());
    }

    // What is read comes from the one open: whatever takes the name after
    // it (a FIFO renamed over the file) is never opened.
    void namedFileReadFromItsOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("setup.txt");
        QVERIFY(put(path, "first\n", 0644, 0, 0));
        vesk::sharedfile::NamedFile f;
        QVERIFY2(f.open(path, vesk::sharedfile::Naming::Private), qPrintable(f.why()));
        const QString fifo = dir.filePath("fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
        QVERIFY(::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(path).constData()) == 0);
        const vesk::test::HangGuard guard("a read of a renamed-over file");
        QByteArray bytes;
        QVERIFY(f.readAll(bytes, 100));
        QCOMPARE(bytes, QByteArray("first\n"));
        // Read again from its start by the next reader; a cap refuses more.
        QVERIFY(f.rewind());
        QVERIFY(!f.readAll(bytes, 3));
        QCOMPARE(f.error(), EFBIG);
        QVERIFY(bytes.isEmpty());
        QVERIFY(f.rewind());
        QCOMPARE(f.read(3), QByteArray("fir"));
        QCOMPARE(f.read(100), QByteArray("st\n"));
        QCOMPARE(f.read(100), QByteArray());
        QCOMPARE(f.error(), 0);
    }

    // A lease the owner of a shared file holds on it (an operator's own
    // database, lock or set-up) never holds an open of the door: each is
    // refused at once and says why, and the sweep of a killed writer's
    // temporary files passes over a leased one. (A blocking open would wait
    // the kernel's lease-break time, then go on and read or remove it.)
    void leaseRefusesAtOnce_data()
    {
        QTest::addColumn<QString>("open");
        for (const char *open : {"readShared", "openSharedRead", "NamedFile shared", "NamedFile own", "openInPlace",
                                 "openLockFile", "Replacement::openOld", "replaceFile's sweep"})
            QTest::newRow(open) << QString::fromLatin1(open);
    }
    void leaseRefusesAtOnce()
    {
        QFETCH(QString, open);
        if (!needGroup())
            return;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString folder = dir.filePath("shared");
        QVERIFY(makeDir(folder, 02775, m_vesk));
        const QString path = folder + QStringLiteral("/Vesk2.ovd");
        const bool sweep = open == QLatin1String("replaceFile's sweep");
        // What the operator saved last, and so owns; for the sweep, a
        // temporary file it left, older than this program.
        const QString leased = sweep ? path + QStringLiteral(".database~AbCdEf") : path;
        QVERIFY(put(leased, "operator's\n", 0664, kOperator, m_vesk));
        if (sweep)
            age(leased);
        const vesk::test::MemberLease lease(leased, kOperator, kOperatorGroup);
        if (!lease.held())
            QSKIP(qPrintable(lease.why));
        const vesk::test::HangGuard guard("an open of a leased file", 240000);
        QString why;
        int fd = -1;
        int err = 0;
        if (open == QLatin1String("readShared")) {
            QByteArray bytes;
            QVERIFY(!vesk::sharedfile::readShared(path, bytes, &why));
            err = errno;
        } else if (open == QLatin1String("openSharedRead")) {
            fd = vesk::sharedfile::openSharedRead(path, &why);
            err = errno;
        } else if (open.startsWith(QLatin1String("NamedFile"))) {
            vesk::sharedfile::NamedFile f;
            QVERIFY(!f.open(path, open.endsWith(QLatin1String("own")) ? vesk::sharedfile::Naming::Own
                                                                      : vesk::sharedfile::Naming::Shared));
            err = f.error();
            why = f.why();
        } else if (open == QLatin1String("openInPlace")) {
            vesk::sharedfile::InPlace how;
            how.append = true;
            fd = vesk::sharedfile::openInPlace(path, how);
            err = errno;
            why = how.why;
        } else if (open == QLatin1String("openLockFile")) {
            vesk::sharedfile::LockOpening how;
            fd = vesk::sharedfile::openLockFile(path, Kind::Database, how);
            err = errno;
            why = how.why;
        } else if (open == QLatin1String("Replacement::openOld")) {
            vesk::sharedfile::Replacement r;
            QVERIFY(r.open(path, Kind::Database, &why));
            QVERIFY(!r.openOld(fd, &why));
            err = errno;
        } else {
            QVERIFY2(vesk::sharedfile::replaceFile(path, "new\n", Kind::Database, &why), qPrintable(why));
            QCOMPARE(contentOf(path), QByteArray("new\n"));
            // Still there, looked at without an open (which would break the lease).
            const struct stat left = statOf(leased);
            QVERIFY(S_ISREG(left.st_mode) && left.st_uid == kOperator && left.st_size == 11);
            return;
        }
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd, -1);
        QCOMPARE(err, EWOULDBLOCK);
        QCOMPARE(why, path + QStringLiteral(": another program holds a lease on it: not opened"));
    }

    // A group of thousands of members has a line far longer than a fixed
    // look-up buffer: it is found all the same, so a new database in a
    // folder of the group is the group's and group-writable, and a file the
    // group may read is read by the group rule.
    void largeGroupIsFound()
    {
        if (!needGroup())
            return;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QFile real(QStringLiteral("/etc/group"));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QByteArray text;
        for (const QByteArray &line : real.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith("vesk:"))
                text += line + '\n';
        QByteArrayList members;
        for (int i = 0; i < 2000; ++i)
            members += QByteArray("operator") + QByteArray::number(i).rightJustified(4, '0');
        text += "vesk:x:" + QByteArray::number(m_vesk) + ":" + members.join(',') + "\n";
        const QString groupFile = dir.filePath("group");
        QVERIFY(put(groupFile, text, 0644, 0, 0));
        const QString folder = dir.filePath("shared");
        QVERIFY(makeDir(folder, 0775, m_vesk));
        const QString readable = folder + QStringLiteral("/setup.txt");
        QVERIFY(put(readable, "group's\n", 0640, 0, m_vesk));
        const QString out = vesk::test::inChild(
            [&] {
                QString why;
                if (!vesk::sharedfile::replaceFile(folder + QStringLiteral("/Vesk2.ovd"), "db\n", Kind::Database, &why))
                    return why;
                const struct stat st = statOf(folder + QStringLiteral("/Vesk2.ovd"));
                QByteArray bytes;
                int err = 0;
                const bool read = vesk::sharedfile::readNamed(readable, vesk::sharedfile::Naming::Shared, 100, bytes,
                                                              &err, &why);
                return QStringLiteral("%1 %2|%3")
                    .arg(st.st_mode & 07777, 0, 8)
                    .arg(st.st_gid)
                    .arg(read ? QString::fromLatin1(bytes) : why);
            },
            [&] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount(QFile::encodeName(groupFile).constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                    return QStringLiteral("no mount namespace with the large group");
                return QString();
            });
        if (out.startsWith(QLatin1String("no mount namespace")))
            QSKIP(qPrintable(out));
        QCOMPARE(out, QStringLiteral("660 %1|group's\n").arg(m_vesk));
    }

    // Without /proc the judged handle cannot be reopened: the file is not
    // opened by its name instead, and the refusal says why. A replacement,
    // which opens only what it makes, still goes.
    void noProcNoOpenByName()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: a mount namespace without /proc");
        QTemporaryDir dir;
        const QString path = dir.filePath("setup.txt");
        QVERIFY(put(path, "first\n", 0644, 0, 0));
        const QString out = vesk::test::inChild(
            [&] {
                QString text;
                vesk::sharedfile::NamedFile f;
                text += f.open(path, vesk::sharedfile::Naming::Own) ? QStringLiteral("opened|") : f.why() + u'|';
                QByteArray bytes;
                QString why;
                text += vesk::sharedfile::readShared(path, bytes, &why) ? QStringLiteral("read|") : why + u'|';
                text += vesk::sharedfile::replaceFile(dir.filePath("new.txt"), "x", vesk::sharedfile::Kind::RunnerOutput,
                                                      &why)
                            ? QStringLiteral("replaced")
                            : why;
                return text;
            },
            [] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::umount2("/proc", MNT_DETACH) != 0)
                    return QStringLiteral("no mount namespace without /proc");
                return QString();
            });
        if (out.startsWith(QLatin1String("no mount namespace")))
            QSKIP(qPrintable(out));
        const QStringList parts = out.split(u'|');
        QCOMPARE(parts.size(), 3);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(parts[i].contains(path) && parts[i].contains(QLatin1String("/proc is not mounted")), qPrintable(out));
        QCOMPARE(parts[2], QStringLiteral("replaced"));
    }

    // Whether a naming file is one another account could change.
    void othersCouldChange_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("open");
        QTest::newRow("root's file in root's folders") << "root" << false;
        QTest::newRow("the group's reading, root's writing") << "root, group reads" << false;
        QTest::newRow("in the group's folder") << "group folder" << true;
        QTest::newRow("group-writable") << "group writes" << true;
        QTest::newRow("a member's file") << "member" << true;
        QTest::newRow("missing") << "missing" << true;
    }
    void othersCouldChange()
    {
        QFETCH(QString, layout);
        QFETCH(bool, open);
        if (!needGroup())
            return;
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString group = dir.filePath("group");
        QVERIFY(makeDir(group, 02775, m_vesk));
        QString path = dir.filePath("env.ini");
        if (layout == "root")
            QVERIFY(put(path, "x", 0600, 0, 0));
        else if (layout == "root, group reads")
            QVERIFY(put(path, "x", 0640, 0, m_vesk));
        else if (layout == "group folder")
            QVERIFY(put(path = group + "/env.ini", "x", 0640, 0, m_vesk));
        else if (layout == "group writes")
            QVERIFY(put(path, "x", 0660, 0, m_vesk));
        else if (layout == "member")
            QVERIFY(put(path, "x", 0640, kOperator, m_vesk));
        QCOMPARE(vesk::sharedfile::othersCouldChange(path), open);
        QCOMPARE(vesk::sharedfile::namingBy(path),
                 open ? vesk::sharedfile::Naming::Shared : vesk::sharedfile::Naming::Private);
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
