/*
 * Exercises taking and freeing the lock file that sits beside a database, when the file is free,
 * held, damaged or busy, and when several processes want it at once. The executable plays two
 * parts: main runs the Qt tests unless VESK_LOCK_CHILD is set, and then childMain takes the lock
 * once and prints a line that Child::result parses. LockFilePath, LockTaken and
 * Inventory::instance belong to the process, not to a test, so what one TakeLock leaves there
 * lasts until something changes it. The lock files do not carry over, because init gives every
 * test and data row a new name.
 */
#include "DatabaseLockFile.h"
#include "Pump.h"
#include "TestFiles.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "mTranslate.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using DatabaseLockFile::Outcome;

namespace {

// Has no line ending, so that a data row can append CRLF, LF or nothing at all.
const QByteArray kHeader = "ORVA DATABASE LOCK FILE V1.0";

QByteArray readFile(const QString &path) { return vesk::test::readFile(path, "<absent>"); }
using vesk::test::writeFile;

// With VESK_LANG_DIR unset this is a path relative to the working directory; initTestCase checks
// that the file exists before the tests rely on it.
QString languageFile() { return QDir(qEnvironmentVariable("VESK_LANG_DIR")).filePath(QStringLiteral("ENGLISH.LNG")); }

// A second console: takes the lock on the database named in the environment,
// answers OK to the lock box, and prints its outcome and the boxes it saw.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    mTranslate::LanguagePath = languageFile();
    // Child passes an empty name when the test needs no common start, and the console then goes
    // straight to the lock.
    const QString go = qEnvironmentVariable("VESK_LOCK_GO");
    if (!go.isEmpty()) {
        // Qt::endl flushes, so the parent can read the line through the pipe while this process is
        // still polling for the go file.
        QTextStream(stdout) << "ready" << Qt::endl; // at the start line
        QElapsedTimer t;
        t.start();
        // After ten seconds the child goes on to the lock even without the go file, so it cannot
        // wait forever on a parent that failed.
        while (!QFile::exists(go) && t.elapsed() < 10000)
            usleep(500);
    }
    // Must exist before TakeLock, because it both supplies the answer and collects the boxes
    // printed below.
    ScriptedPrompt prompt;
    prompt.answers.enqueue(vesk::prompt::Answer::Ok);
    // As at the console's start, before any window.
    vesk::WaitScope scope{vesk::WaitScope::Process{}};
    const Outcome o = DatabaseLockFile::TakeLock(qEnvironmentVariable("VESK_LOCK_CHILD"), 1,
                                                 qEnvironmentVariable("VESK_LOCK_HOST"), QStringLiteral("127.0.0.1"));
    QTextStream out(stdout);
    // Newlines inside a box become ~ so that the whole result stays on one line; the tab splits
    // the outcome number from the texts, which are joined by |.
    out << int(o) << '\t' << prompt.messages().join(u'|').replace(u'\n', u'~') << '\n';
    return 0;
}

// True when process pid has path open.
bool hasOpen(qint64 pid, const QString &path)
{
    // The links under /proc name the resolved file, so a path that goes through a symbolic link
    // has to be resolved too before the two can be equal.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // If the process has already ended, its directory is gone, the list is empty and the answer is
    // false.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}

// Runs this same executable as a second console. The constructor does not wait for the process, so
// a test that needs it running calls waitForStarted itself.
struct Child {
    QProcess proc;
    Child(const QString &db, const QString &host, const QString &go)
    {
        // Starts from a copy of the parent's environment because the child also needs
        // VESK_LANG_DIR to find its language file.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VESK_LOCK_CHILD", db);
        env.insert("VESK_LOCK_HOST", host);
        env.insert("VESK_LOCK_GO", go);
        proc.setProcessEnvironment(env);
        proc.start(QCoreApplication::applicationFilePath(), {});
    }
    // Outcome and box texts, or -1 when the child did not finish in time.
    std::pair<int, QString> result()
    {
        if (!proc.waitForFinished(60000)) {
            proc.kill();
            // Waits for the kill to take effect, so that the QProcess is not destroyed while its
            // process still runs.
            proc.waitForFinished(2000);
            return {-1, QString()};
        }
        // Expects only the outcome line to be left. A child started with a go file prints "ready"
        // first, and that line must be read off before this call or the number would not parse.
        const QString line = QString::fromLocal8Bit(proc.readAllStandardOutput()).trimmed();
        // With no boxes the trimming above has also removed the tab, and the second section is
        // then an empty string.
        return {line.section(u'\t', 0, 0).toInt(), line.section(u'\t', 1)};
    }
};

} // namespace

class TestDatabaseLockFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // No test creates this file: the lock works from the name alone, with ".lock" added to it.
    QString m_db;
    QString m_lock;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        mTranslate::LanguagePath = languageFile();
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }

    void init()
    {
        // Qt runs init before each data row as well, so the first row uses inv1.ovd and the next
        // inv2.ovd. A file or folder left at one lock path cannot change the result of the next
        // row.
        static int n = 0;
        m_db = m_dir.filePath(QStringLiteral("inv%1.ovd").arg(++n));
        m_lock = m_db + ".lock";
    }

    void lockStates_data()
    {
        QTest::addColumn<int>("kind"); // 0 file with the content, 1 no file, 2 a folder in its place
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        const int taken = int(Outcome::Taken), error = int(Outcome::ReadOnlyError);
        QTest::newRow("absent") << 1 << QByteArray() << taken << "";
        // Free means that the second line is there and empty. The first line is not checked, as
        // the "whatever" row below shows.
        QTest::newRow("free") << 0 << kHeader + "\r\n\r\n" << taken << "";
        QTest::newRow("free, LF lines") << 0 << kHeader + "\n\n" << taken << "";
        QTest::newRow("free, any first line") << 0 << QByteArray("whatever\r\n\r\n") << taken << "";
        QTest::newRow("empty file") << 0 << QByteArray() << taken << "";
        // A file with a first line but no second is an error, while a file of zero bytes counts as
        // free.
        QTest::newRow("one line") << 0 << kHeader + "\r\n" << error << "Lock File error 62: Input past end of file";
        QTest::newRow("one line, no end") << 0 << kHeader << error << "Lock File error 62: Input past end of file";
        // The text stops at the colon because the test compares only the start of the message,
        // leaving the reason after it open.
        QTest::newRow("unreadable") << 2 << QByteArray() << error << "Lock File error 21: ";
    }
    void lockStates()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, content);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        // Kind 1 matches neither branch, which leaves nothing at the lock path.
        if (kind == 0)
            writeFile(m_lock, content);
        else if (kind == 2)
            QVERIFY(QDir().mkdir(m_lock));
        ScriptedPrompt prompt;
        QCOMPARE(int(DatabaseLockFile::TakeLock(m_db, 1, "console1", "10.0.0.5")), outcome);
        QCOMPARE(LockFilePath, m_lock);
        if (message.isEmpty()) {
            QCOMPARE(prompt.messages(), QStringList());
        } else {
            QCOMPARE(prompt.messages().size(), 1);
            QVERIFY2(prompt.messages().first().startsWith(message), qPrintable(prompt.messages().first()));
            QCOMPARE(prompt.shown.first().icon, vesk::prompt::Icon::None);
            QCOMPARE(prompt.shown.first().title, QStringLiteral("Vesk"));
        }
        const bool isTaken = outcome == int(Outcome::Taken);
        QCOMPARE(Inventory::instance().DatabaseReadOnly(), !isTaken);
        QCOMPARE(DatabaseLockFile::LockTaken(), isTaken);
        if (isTaken) {
            // Header CRLF, holder CRLF splits at the line feeds into three parts: two that keep
            // their carriage return and an empty last one.
            const QList<QByteArray> lines = readFile(m_lock).split('\n');
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines[0], kHeader + "\r");
            QVERIFY2(lines[1].startsWith("console1 (10.0.0.5) - "), lines[1].constData());
            QVERIFY(lines[1].endsWith('\r'));
            // A normal exit frees it, and the file stays.
            QVERIFY(DatabaseLockFile::ReleaseLock());
            QCOMPARE(readFile(m_lock), kHeader + "\r\n\r\n");
            // The first call has already given the lock up, so a second finds nothing to free.
            QVERIFY(!DatabaseLockFile::ReleaseLock());
        } else if (kind == 0) {
            QCOMPARE(readFile(m_lock), content);
            // A lock that was not taken must not be freed, so even a damaged file keeps its bytes.
            // The folder row has no content to compare.
            QVERIFY(!DatabaseLockFile::ReleaseLock());
            QCOMPARE(readFile(m_lock), content);
        }
    }

    void heldByAnother_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("outcome");
        QTest::newRow("OK: read-only") << int(vesk::prompt::Answer::Ok) << int(Outcome::ReadOnlyHeld);
        QTest::newRow("Cancel: exit") << int(vesk::prompt::Answer::Cancel) << int(Outcome::Exit);
    }
    void heldByAnother()
    {
        QFETCH(int, answer);
        QFETCH(int, outcome);
        // The holder line is in the ANSI code page ("é" is one byte).
        const QByteArray held = kHeader + "\r\nr\xe9gie-desk7 (10.0.0.9) - 14/12/2026 09:00:00\r\n";
        writeFile(m_lock, held);
        ScriptedPrompt prompt;
        prompt.answers.enqueue(vesk::prompt::Answer(answer));
        QCOMPARE(int(DatabaseLockFile::TakeLock(m_db, 1, "console1", "10.0.0.5")), outcome);
        QCOMPARE(prompt.shown.size(), 1);
        const auto &box = prompt.shown.first();
        QCOMPARE(box.title, QStringLiteral("Orva Database Lock System"));
        QCOMPARE(box.icon, vesk::prompt::Icon::Critical);
        QCOMPARE(box.buttons, vesk::prompt::Buttons::OkCancel);
        // The byte E9 in the file must come out as the character U+00E9 here, which fails if the
        // line is read as UTF-8.
        QCOMPARE(box.text, QStringLiteral("The database is currently locked by:\n"
                                          "r\u00e9gie-desk7 (10.0.0.9) - 14/12/2026 09:00:00\n\n"
                                          "Click <Cancel> to exit Vesk\n"
                                          "Click <OK> to use the database in ReadOnly mode."));
        QVERIFY(Inventory::instance().DatabaseReadOnly());
        QVERIFY(!DatabaseLockFile::LockTaken());
        // Read-only: changes never enable Save, and exit leaves the file as it is.
        Inventory::instance().SetModified(true);
        QVERIFY(!Inventory::instance().saveMenuEnabled());
        // The inventory is shared by the whole process, so the flag is put back for the tests that
        // follow.
        Inventory::instance().SetModified(false);
        QVERIFY(!DatabaseLockFile::ReleaseLock());
        QCOMPARE(readFile(m_lock), held);
    }

    void notUsed()
    {
        ScriptedPrompt prompt;
        writeFile(m_lock, kHeader + "\r\nother (1.2.3.4) - x\r\n");
        // With 0 as the second argument the path is still set, but the file is neither obeyed nor
        // changed, although it names another holder.
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 0, "console1", ""), Outcome::NotUsed);
        QCOMPARE(LockFilePath, m_lock);
        // The held rows that run before this test leave the shared inventory read-only, so
        // TakeLock has to clear that state and not merely leave it alone.
        QVERIFY(!Inventory::instance().DatabaseReadOnly());
        QCOMPARE(prompt.messages(), QStringList());
        // Turning the lock on later in the session frees nobody's lock at exit.
        QVERIFY(!DatabaseLockFile::ReleaseLock());
        QCOMPARE(readFile(m_lock), kHeader + "\r\nother (1.2.3.4) - x\r\n");
        QFile::remove(m_lock);
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 0, "console1", ""), Outcome::NotUsed);
        QVERIFY(!QFile::exists(m_lock));
    }

    // SQL mode: the lock step is not run and the path stays empty.
    void sqlModeReleasesNothing()
    {
        QVERIFY(DatabaseLockFile::TakeLock(m_db, 1, "console1", "") == Outcome::Taken);
        const QByteArray before = readFile(m_lock);
        // A real lock was taken just above, so the empty path alone has to stop ReleaseLock from
        // touching the file.
        LockFilePath.clear();
        QVERIFY(!DatabaseLockFile::ReleaseLock());
        QCOMPARE(readFile(m_lock), before);
    }

    // A console that ended without its shutdown finds its own lock held.
    void ownStaleLock()
    {
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, "console1", "10.0.0.5"), Outcome::Taken);
        const QByteArray first = readFile(m_lock);
        ScriptedPrompt prompt;
        // The same host name and address do not make the lock reusable: a second TakeLock treats
        // the line as anyone else's and does not rewrite it.
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, "console1", "10.0.0.5"), Outcome::ReadOnlyHeld);
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().contains("\nconsole1 (10.0.0.5) - "));
        QCOMPARE(readFile(m_lock), first);
    }

    // Only the console whose holder line is still in the file frees it.
    void releaseOnlyOwnLock()
    {
        // The outer spaces are trimmed from the host name, and the missing address leaves empty
        // brackets in the line.
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, " h\u00f4te ", ""), Outcome::Taken);
        QVERIFY(readFile(m_lock).contains("\r\nh\xf4te () - "));
        const QByteArray other = kHeader + "\r\nother@desk (10.0.0.9) - later\r\n";
        // Overwrites the line while this process still counts itself the holder, so ReleaseLock
        // must look at the file and not only at its own state.
        writeFile(m_lock, other);
        ScriptedPrompt prompt;
        QVERIFY(!DatabaseLockFile::ReleaseLock());
        QCOMPARE(readFile(m_lock), other);
        // Removed by hand: nothing is created and nothing is asked.
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, "console1", ""), Outcome::ReadOnlyHeld);
        QCOMPARE(DatabaseLockFile::TakeLock(m_db + "x", 1, "console1", ""), Outcome::Taken);
        QFile::remove(m_db + "x.lock");
        QVERIFY(!DatabaseLockFile::ReleaseLock());
        QVERIFY(!QFile::exists(m_db + "x.lock"));
        // The single box comes from the TakeLock that met the other console's line; neither the
        // releases nor the missing file added one.
        QCOMPARE(prompt.messages().size(), 1);
    }

    // A holder line with characters the file's code page lacks (a host name,
    // or a date in some locales) still lets the console free its own lock.
    void releaseOwnLockOutsideCodePage()
    {
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, QStringLiteral("\u6771\u4eac"), ""), Outcome::Taken);
        // Each of the two characters is written as a question mark. The release must therefore
        // compare with the line as it was encoded, since the original text never matches the file.
        QVERIFY(readFile(m_lock).contains("\r\n?? () - "));
        QVERIFY(DatabaseLockFile::ReleaseLock());
        QCOMPARE(DatabaseLockFile::TakeLock(m_db, 1, "console1", ""), Outcome::Taken);
        QVERIFY(DatabaseLockFile::ReleaseLock());
    }

    void holderLine()
    {
        // The date and time are matched only as two non-empty parts, because their form depends on
        // the locale.
        const QRegularExpression form(QStringLiteral("^desk7 \\(10\\.0\\.0\\.5\\) - \\S+ \\S.*$"));
        QVERIFY(form.match(DatabaseLockFile::HolderLine(QStringLiteral("  desk7 "), "10.0.0.5")).hasMatch());
        // An empty host name is replaced by the machine's own name, while an empty address stays
        // empty.
        QVERIFY(DatabaseLockFile::HolderLine(QString(), QString())
                    .startsWith(QSysInfo::machineHostName() + QStringLiteral(" () - ")));
    }

    // A console that starts while another is between its check and its
    // rewrite waits for it, and then finds the lock held.
    void waitsForTheOtherConsolesRewrite()
    {
        // An empty file reads as free, so a child that checked it before getting the lock would
        // wrongly end up as the taker.
        writeFile(m_lock, QByteArray());
        const int fd = ::open(QFile::encodeName(m_lock).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        // A flock lock belongs to the open file description, so the child's own open of the same
        // file has to wait for this one.
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        Child child(m_db, "child", QString());
        QVERIFY(child.proc.waitForStarted(30000));
        // It has the lock file open: it is at its lock, which we hold.
        QTRY_VERIFY_WITH_TIMEOUT(hasOpen(child.proc.processId(), m_lock), 30000);
        const QByteArray held = kHeader + "\r\nfirst@desk (10.0.0.1) - now\r\n";
        // Written while the lock is still held; unlocking first would let the child see the empty
        // file and take it.
        QCOMPARE(::pwrite(fd, held.constData(), size_t(held.size()), 0), ssize_t(held.size()));
        ::flock(fd, LOCK_UN);
        ::close(fd);
        const auto [outcome, boxes] = child.result();
        QCOMPARE(outcome, int(Outcome::ReadOnlyHeld));
        QVERIFY2(boxes.contains("first@desk (10.0.0.1) - now"), qPrintable(boxes));
        QCOMPARE(readFile(m_lock), held);
    }

    // A lock that stays busy does not hang the start: read-only with an error.
    void busyLockGivesUp()
    {
        writeFile(m_lock, QByteArray());
        const int fd = ::open(QFile::encodeName(m_lock).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        Child child(m_db, "child", QString());
        // The descriptor stays locked until the child has ended, so the child can finish only by
        // giving up by itself, and within the time result allows.
        const auto [outcome, boxes] = child.result();
        ::close(fd);
        QCOMPARE(outcome, int(Outcome::ReadOnlyError));
        // The number is the platform's own EWOULDBLOCK, inserted here so that the test does not
        // depend on its value.
        QVERIFY2(boxes.startsWith(QStringLiteral("Lock File error %1: ").arg(EWOULDBLOCK)), qPrintable(boxes));
        QCOMPARE(readFile(m_lock), QByteArray());
    }

    // Consoles started together: exactly one takes the lock.
    void consolesRacing()
    {
        QTemporaryDir goDir;
        const QString go = goDir.filePath("go");
        // Held by pointer because a QProcess can be neither copied nor moved when the vector
        // grows.
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < 6; ++i) {
            children.push_back(std::make_unique<Child>(m_db, QStringLiteral("racer%1").arg(i), go));
            QVERIFY(children.back()->proc.waitForStarted(30000));
        }
        // All six must be at the start line before the go file appears, or an early child could
        // finish before a late one has begun. Reading "ready" here also leaves only the outcome
        // line for result.
        for (const auto &c : children) {
            QTRY_VERIFY_WITH_TIMEOUT(c->proc.canReadLine(), 30000);
            QCOMPARE(c->proc.readLine().trimmed(), QByteArray("ready"));
        }
        // The children look only for the file's existence; its content does not matter.
        writeFile(go, "go");
        int takers = 0, winner = -1;
        for (int i = 0; i < 6; ++i) {
            const auto [outcome, boxes] = children[size_t(i)]->result();
            if (outcome == int(Outcome::Taken)) {
                ++takers;
                winner = i;
            } else {
                QCOMPARE(outcome, int(Outcome::ReadOnlyHeld));
            }
        }
        QCOMPARE(takers, 1);
        // The name in the file must be that of the child that reported Taken: if child 3 won, the
        // line starts with racer3, followed by the address that childMain passes.
        QVERIFY(readFile(m_lock).contains(QStringLiteral("\r\nracer%1 (127.0.0.1)").arg(winner).toLatin1()));
    }
};

int main(int argc, char **argv)
{
    // Decided before any application object exists, since childMain creates its own and a process
    // may have only one. Even an empty value selects the child's part.
    if (qEnvironmentVariableIsSet("VESK_LOCK_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestDatabaseLockFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_databaselockfile.moc"
