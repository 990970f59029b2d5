#pragma once
// Shared set-up of the preferences tests: a clean settings file, the English
// texts, a fresh inventory and a systemctl that answers from a folder.
#include "ConsoleSetup.h"
#include "DatabaseLockFile.h"
#include "TestFiles.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "mRegistry.h"
#include "mSQL.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace tunings_test {

inline QVariant reg(const QString &name, int type)
{
    QVariant v;
    if (!mRegistry::ReadValue(name, type, v))
        return {};
    return v;
}
inline QVariant sz(const QString &name) { return reg(name, mRegistry::REG_SZ); }
inline QVariant dw(const QString &name) { return reg(name, mRegistry::REG_DWORD); }

// Names of the values the settings file holds.
inline QStringList storedNames()
{
    QSettings s(qEnvironmentVariable("VESK_SETTINGS"), QSettings::IniFormat);
    QStringList names;
    for (const QString &k : s.allKeys())
        names << k.section(QLatin1Char('/'), -1);
    names.sort();
    return names;
}

using vesk::test::resetConsoleInventory;

using vesk::test::readFile;
using vesk::test::writeFile;

// A fake systemctl: units/<unit> holds the ActiveState; calls are logged.
inline void installFakeSystemctl(const QString &dir)
{
    QDir().mkpath(dir + QStringLiteral("/units"));
    const QString script = dir + QStringLiteral("/systemctl");
    writeFile(script, "#!/bin/sh\n"
                      "dir=$(dirname \"$0\")\n"
                      "echo \"$*\" >> \"$dir/calls.log\"\n"
                      "for last; do :; done\n"
                      "if [ \"$1\" = show ]; then\n"
                      "  if [ -f \"$dir/units/$last\" ]; then\n"
                      "    echo LoadState=loaded; echo \"ActiveState=$(cat \"$dir/units/$last\")\"\n"
                      "  else echo LoadState=not-found; echo ActiveState=inactive; fi\n"
                      "fi\n"
                      "[ \"$1\" = stop ] && [ -f \"$dir/fail-stop\" ] && exit 5\n"
                      "exit 0\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(dir + QStringLiteral("/units"));
    qputenv("VESK_SYSTEMCTL", script.toLocal8Bit());
}

// Settings as a start-up leaves them, with the English texts.
inline void resetSettings(const QString &dataDir)
{
    QFile::remove(qEnvironmentVariable("VESK_SETTINGS"));
    Settings = SettingsRecord{};
    Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
    Settings.DBFile = dataDir + QStringLiteral("/Vesk.ovd");
    Settings.ArchiveSetupFolder = dataDir + QStringLiteral("/OrvaSetup");
    Settings.HostIP = QStringLiteral("127.0.0.1");
    Settings.CheckDNSCache = 0;
    mRegistry::ErrorShown = false;
    DatabaseLockFile::ReleaseLock();
    LockFilePath.clear();
    mSQL::CloseDatabase();
    resetConsoleInventory();
}
}
