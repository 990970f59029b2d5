#pragma once
// The window tests' common start: the English language file, as a console
// that was set up in English finds it, and an empty console inventory.
#include "Inventory.h"
#include "Settings.h"
#include "mTranslate.h"

namespace vesk::test {

inline void useEnglishTexts()
{
    Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
    mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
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
