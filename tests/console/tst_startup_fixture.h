#pragma once
// What the start-up, shutdown, drag-and-drop and find tests share: fresh
// settings files per test, the language file, a small inventory on disk and
// a main window loaded the way the program loads it.
#include "ConsoleStartup.h"
#include "DatabaseLockFile.h"
#include "ConsoleSetup.h"
#include "Inventory.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "frmMain.h"
#include "mCmdRSH.h"
#include "mSQL.h"
#include "mTranslate.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace startup {

// Root
//   Alpha:   a1 (.010), a2 (.011), Beta: b1 (.020, comment "hall")
//   Gamma:   g1 without address
//   top (.001) directly under the root
struct Layout {
    QString alpha, beta, gamma, a1, a2, b1, g1, top;
};

inline Layout fill(Inventory &inv)
{
    Layout l;
    l.alpha = inv.AddFolder(Inventory::RootKey, QStringLiteral("Alpha"));
    l.a1 = inv.AddDevice(l.alpha, QStringLiteral("a1"), QStringLiteral("192.168.001.010"),
                         QStringLiteral("02:5E:71:00:00:01"), QStringLiteral("1/QJ1"), QString());
    l.a2 = inv.AddDevice(l.alpha, QStringLiteral("a2"), QStringLiteral("192.168.001.011"),
                         QStringLiteral("02:5E:71:00:00:02"), QString(), QString());
    l.beta = inv.AddFolder(l.alpha, QStringLiteral("Beta"));
    l.b1 = inv.AddDevice(l.beta, QStringLiteral("b1"), QStringLiteral("192.168.001.020"),
                         QStringLiteral("02:5E:71:0B:00:03"), QStringLiteral("2/QJ3"), QStringLiteral("hall"));
    l.gamma = inv.AddFolder(Inventory::RootKey, QStringLiteral("Gamma"));
    l.g1 = inv.AddDevice(l.gamma, QStringLiteral("g1"), QString(), QStringLiteral("02:5E:71:00:00:04"), QString(),
                         QString());
    l.top = inv.AddDevice(Inventory::RootKey, QStringLiteral("top"), QStringLiteral("010.000.000.001"),
                          QStringLiteral("02:5E:71:36:00:05"), QString(), QString());
    return l;
}

// Writes the small inventory as a text database file.
inline void writeTextDatabase(const QString &path)
{
    Inventory inv;
    inv.LoadDatabase(path + QStringLiteral(".none"), true);
    fill(inv);
    QVERIFY(inv.SaveDatabase(path));
}

inline void setText(const char *name, const QString &value)
{
    QCOMPARE(vesk::settings::writeText(QString::fromLatin1(name), value), 0);
}
inline void setNumber(const char *name, int value)
{
    QCOMPARE(vesk::settings::writeNumber(QString::fromLatin1(name), value), 0);
}
inline QString storedText(const char *name)
{
    vesk::settings::StoredValue v;
    if (vesk::settings::readValue(QString::fromLatin1(name), v) != vesk::settings::ReadStatus::Ok)
        return QStringLiteral("<missing>");
    return v.type == vesk::settings::ValueType::Number ? QString::number(v.number) : v.text;
}
inline QString userValue(const char *key)
{
    return vesk::settings::ownFile().value(QStringLiteral("UserGUI/") + QLatin1String(key), QStringLiteral("<missing>")).toString();
}

// One test's world: its own settings files and folder, the English texts,
// a host that resolves to a fixed address, nothing bound or locked.
class World {
public:
    QTemporaryDir dir;
    QString host = QStringLiteral("console1");
    QString address = QStringLiteral("10.20.30.40");

    World()
    {
        qputenv("VESK_SETTINGS", dir.filePath(QStringLiteral("machine.conf")).toLocal8Bit());
        qputenv("VESK_USER_SETTINGS", dir.filePath(QStringLiteral("user.conf")).toLocal8Bit());
        qputenv("VESK_MACHINE_KEY", dir.filePath(QStringLiteral("machine.key")).toLocal8Bit());
        qputenv("VESK_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qunsetenv("SSH_CONNECTION");
        qunsetenv("SSH_CLIENT");
        Settings = SettingsRecord{};
        vesk::test::useEnglishTexts();
        LockFilePath.clear();
        mSQL::LastSqlError = 0;
        frmMain::ReadHostName = [this] { return host; };
        frmMain::ResolveHostName = [this](const QString &) { return address; };
        vesk::test::resetConsoleInventory();
    }
    ~World()
    {
        DatabaseLockFile::ReleaseLock();
        mCmdRSH::CloseRshListener(ConsoleRshListener());
        mSQL::CloseDatabase();
        Inventory::instance().setStore(nullptr);
        frmMain::ReadHostName = nullptr;
        frmMain::ResolveHostName = nullptr;
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Stored values of a console that has run here before, over dbFile.
    void settled(const QString &dbFile)
    {
        setText("DBFile", dbFile);
        setText("HostIP", address);
        setNumber("DontNotifyChangeIP", 0);
        setNumber("IPAutoUpdate", 0);
    }

    // A text database, net.ovd, that such a console has run over; its path.
    QString settledDatabase()
    {
        const QString db = path(QStringLiteral("net.ovd"));
        writeTextDatabase(db);
        settled(db);
        return db;
    }
};

// A main window over the console's inventory, loaded; nullptr when the
// load ended the program.
inline std::unique_ptr<frmMain> load(bool *ended = nullptr)
{
    auto m = std::make_unique<frmMain>(Inventory::instance());
    const bool ok = m->Form_Load();
    if (ended)
        *ended = !ok;
    if (!ok)
        return nullptr;
    return m;
}

inline QString keyOf(const Inventory &inv, const QString &name)
{
    if (name == QLatin1String("Root"))
        return Inventory::RootKey;
    for (const QString &k : inv.subtreeKeys(Inventory::RootKey))
        if (inv.nodeText(k) == name)
            return k;
    return {};
}

} // namespace startup
