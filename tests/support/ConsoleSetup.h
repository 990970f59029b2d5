#pragma once
// The window tests' common start: the English language file, as a console
// that was set up in English finds it, and an empty console inventory.
#include "Inventory.h"
#include "Settings.h"
#include "mTranslate.h"

#include <QFile>
#include <QTemporaryDir>

namespace vesk::test {

inline void useEnglishTexts()
{
    Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
    mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
}

// A console of the test's own: its settings and database in dir, the
// English texts, and no DHCP listener.
inline void useConsoleFolder(const QTemporaryDir &dir)
{
    qputenv("VESK_SETTINGS", QFile::encodeName(dir.filePath(QStringLiteral("Vesk V2.conf"))));
    useEnglishTexts();
    Settings.DHCPServer = 0;
    Settings.DBFile = dir.filePath(QStringLiteral("net.ovd"));
}

// What an earlier test left in the console's inventory is gone, as in a
// process that has just started.
inline void resetConsoleInventory()
{
    Inventory &inv = Inventory::instance();
    inv.setStore(nullptr);
    inv.setDatabaseReadOnly(false);
    inv.clearForLoad();
    inv.addFreshRoot();
    inv.loaderFinish();
    inv.SetModified(false);
}
}
