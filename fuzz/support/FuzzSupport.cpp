/*
 * Sets up the process a fuzz target runs in and gives it files to read. init() runs first and
 * makes the scratch folder; scratchPath() and writeFile() then build their paths inside it. A file
 * that can't be written and a failed check both end in abort().
 */
#include "FuzzSupport.h"
#include "Prompt.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vesk::fuzz {
namespace {
// Nothing shown, nothing written; a retry would only ask again.
vesk::prompt::UnattendedHandler g_prompt({vesk::prompt::Answer::Yes, vesk::prompt::Answer::Yes,
                                          vesk::prompt::Answer::Cancel, false},
                                         {});
// Null until init() runs. The folder is removed at normal exit, but abort() skips destructors and
// leaves it behind.
std::unique_ptr<QTemporaryDir> g_scratch;
// Never deleted: its destructor would run after Qt's own globals are gone.
QCoreApplication *g_app = nullptr;
// QCoreApplication keeps references to these, so they must live as long as it does.
int g_argc = 1;
char g_arg0[] = "fuzz";
char *g_argv[] = {g_arg0, nullptr};
}

void init(int *, char ***)
{
    vesk::prompt::setHandler(&g_prompt);
    if (!QCoreApplication::instance())
        g_app = new QCoreApplication(g_argc, g_argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vesk-fuzz-XXXXXX"));
    // Settings and data the code may touch stay in the scratch folder too.
    qputenv("VESK_SETTINGS", QFile::encodeName(g_scratch->filePath(QStringLiteral("Vesk.conf"))));
    qputenv("VESK_USER_SETTINGS", QFile::encodeName(g_scratch->filePath(QStringLiteral("user.conf"))));
    qputenv("VESK_DATA_DIR", QFile::encodeName(g_scratch->path()));
}

QString scratchPath(const QString &name)
{
    return g_scratch->filePath(name);
}

QString writeFile(const QByteArray &content, const QString &name)
{
    const QString path = scratchPath(name);
    QFile f(path);
    // Truncating matters when a name is reused: 4 bytes written after 10 leave a 4-byte file,
    // without the old tail.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz: invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}
}
