#include "ConsoleBench.h"
#include "ConsoleStartup.h"
#include "DatabaseLockFile.h"
#include "Inventory.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmMain.h"
#include "mCmdRSH.h"
#include "mTranslate.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vesk::bench {

void UseScratchFolder(const QTemporaryDir &dir)
{
    qputenv("VESK_SETTINGS", dir.filePath(QStringLiteral("machine.conf")).toLocal8Bit());
    qputenv("VESK_USER_SETTINGS", dir.filePath(QStringLiteral("user.conf")).toLocal8Bit());
    qputenv("VESK_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("VESK_MACHINE_KEY", dir.filePath(QStringLiteral("machine.key")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("VESK_LANG_DIR"))
        qputenv("VESK_LANG_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                                     .absolutePath()
                                     .toLocal8Bit());
}

void UseDatabase(const QString &path)
{
    vesk::settings::writeText(QStringLiteral("DBFile"), path);
    vesk::settings::writeNumber(QStringLiteral("DontNotifyChangeIP"), 0);
}

QString UseSite(const QTemporaryDir &dir, const std::function<void(Inventory &)> &fill)
{
    UseScratchFolder(dir);
    const QString path = dir.filePath(QStringLiteral("site.ovd"));
    Inventory inv;
    inv.LoadDatabase(path + QStringLiteral(".none"), true);
    fill(inv);
    // Saved twice, as the console leaves the file once it has read it back:
    // every folder's children in their sorted order.
    if (!inv.SaveDatabase(path) || (inv.LoadDatabase(path), !inv.SaveDatabase(path))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    UseDatabase(path);
    return path;
}

frmMain *StartConsole()
{
    Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
    mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
    auto *m = new frmMain(Inventory::instance());
    if (!m->Form_Load()) {
        std::fprintf(stderr, "the start-up ended the console\n");
        std::exit(1);
    }
    return m;
}

void EndConsole(frmMain *m)
{
    m->close();
    delete m;
    QCoreApplication::processEvents();
    DatabaseLockFile::ReleaseLock();
    mCmdRSH::CloseRshListener(ConsoleRshListener());
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
}
