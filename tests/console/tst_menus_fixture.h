#pragma once
// A small inventory and a main window with its commands set up, for the
// menu and toolbar tests.
#include "EntryPoints.h"
#include "frmPing.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmMain.h"
#include "mTranslate.h"
#include "mVariable.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QtTest>

namespace menus {

inline const QString kWake = QStringLiteral("02:5E:71:36:00:02");  // first family: wake-on-LAN, remote access, store for one
inline const QString kPlain = QStringLiteral("02:5E:71:00:00:01"); // first family, plain
inline const QString kNoIp = QStringLiteral("02:5E:71:00:00:05");  // first family, no address

// Root
//   Site A: A-wake (kWake), B-plain (kPlain), Sub: S-one
//   Site B: NoAddr (kNoIp, no address)
struct Fixture {
    Inventory inv;
    QString siteA, sub, siteB, wake, plain, subDevice, noAddr;
    explicit Fixture(const QString &dir)
    {
        inv.LoadDatabase(dir + QStringLiteral("/none.ovd"), true);
        siteA = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site A"));
        wake = inv.AddDevice(siteA, QStringLiteral("A-wake"), QStringLiteral("192.168.001.011"), kWake,
                             QStringLiteral("1.2/QJ2"), QStringLiteral("hall"));
        plain = inv.AddDevice(siteA, QStringLiteral("B-plain"), QStringLiteral("192.168.001.010"), kPlain, QString(),
                              QString());
        sub = inv.AddFolder(siteA, QStringLiteral("Sub"));
        subDevice = inv.AddDevice(sub, QStringLiteral("S-one"), QStringLiteral("010.000.000.005"),
                                  QStringLiteral("02:5E:71:00:00:09"), QString(), QString());
        siteB = inv.AddFolder(Inventory::RootKey, QStringLiteral("Site B"));
        noAddr = inv.AddDevice(siteB, QStringLiteral("NoAddr"), QString(), kNoIp, QString(), QString());
        inv.SetModified(false);
    }
};

inline QAction *act(frmMain &w, const QString &name)
{
    QAction *a = w.action(name);
    if (!a)
        qFatal("no action %s", qPrintable(name));
    return a;
}

// A click on a tree node, as the window's own handler makes it.
inline void selectNode(frmMain &w, const QString &key)
{
    w.SetSelectedTreeKey(key);
    w.UpdateMenusForNode(key.at(0));
    w.SelectTreeNode();
}

// A click on list rows of the shown node.
inline void selectRows(frmMain &w, const QStringList &keys)
{
    w.FocusedPane = 2;
    w.SelectListKeys(keys);
    w.BuildTargetList(false);
}

inline void commonInit()
{
    Settings = SettingsRecord{};
    Settings.LanguageFile = QStringLiteral("ENGLISH.LNG");
    Settings.XMLPort = 80;
    Settings.DHCPServer = 0;
    Settings.DBType = 0;
    Settings.UseArchiveSetup = 0;
    Settings.UseHookMenu = 1;
    Settings.EnabledShipping = 0;
    RemoteSessionClientIP.clear();
    TargetFolderNode.clear();
    MainFollowsDialog = false;
    EntryPoints::clear();
    EntryPoints::quiet = true;
    frmMain::OpenDocument = nullptr;
    QFile::remove(vesk::settings::userSettingsPath());
}

inline QString callText(const EntryPoints::Call &c)
{
    return c.args.isEmpty() ? c.name : c.name + QLatin1Char('(') + c.args.join(QLatin1Char(',')) + QLatin1Char(')');
}

inline QStringList callTexts()
{
    QStringList out;
    for (const EntryPoints::Call &c : EntryPoints::calls())
        out << callText(c);
    return out;
}

} // namespace menus
