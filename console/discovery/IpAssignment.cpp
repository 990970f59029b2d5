#include "IpAssignment.h"

#include "IPv4Text.h"
#include "Inventory.h"
#include "Pump.h"
#include "frmMain.h"
#include "mInterface.h"
#include "mOrvaDevice.h"
#include "mPing.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <net/if.h>

namespace IpAssignment {

namespace {
int runProcess(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return -1;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The interface the command path names: the console's, else the one the
// route to the address leaves by; empty when none is known.
QString interfaceFor(const Request &req, const QString &ip, const Env &env, QStringList &log)
{
    if (req.ifIndex > 0) {
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(unsigned(req.ifIndex), name))
            return QString::fromLocal8Bit(name);
    }
    QString out;
    const QStringList args = {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("route"),
                              QStringLiteral("get"), ip};
    log << (QStringLiteral("ip ") + args.join(QLatin1Char(' ')));
    if (env.runCommand(QStringLiteral("ip"), args, &out) != 0)
        return {};
    static const QRegularExpression dev(QStringLiteral("\\bdev\\s+(\\S+)"));
    const auto m = dev.match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

int runIp(const Env &env, const QStringList &args, QStringList &log)
{
    log << (QStringLiteral("ip ") + args.join(QLatin1Char(' ')));
    return env.runCommand(QStringLiteral("ip"), args, nullptr);
}
} // namespace

Env defaultEnv()
{
    Env e;
    e.deleteLearned = [](quint32 addr) { return mInterface::DeleteArpEntriesOf(addr); };
    e.addStatic = [](int ifIndex, const QString &ip, const QString &mac) {
        return mInterface::AddStaticArpEntry(ifIndex, ip, mac);
    };
    e.removeStatic = [](int ifIndex, const QString &ip) { return mInterface::RemoveStaticArpEntry(ifIndex, ip); };
    e.runCommand = runProcess;
    e.ping = [](const QString &ip, int timeoutMs) {
        QString text;
        return int(mPing::PingDevice(ip, text, false, timeoutMs));
    };
    e.pump = [] { vesk::pauseFor(0); };
    e.now = [] {
        static QElapsedTimer t;
        if (!t.isValid())
            t.start();
        return t.elapsed();
    };
    return e;
}

Check CheckInput(const QString &ip, const QString &mac)
{
    static const QRegularExpression pairs(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!pairs.match(mac).hasMatch())
        return Check::BadMac;
    if (!vesk::ipv4::parse(ip))
        return Check::BadAddress;
    return Check::Ok;
}

QString DashedMac(const QString &mac)
{
    QString d = mac.toUpper();
    d.replace(QLatin1Char(':'), QLatin1Char('-'));
    return d;
}

Result Run(const Request &req, const Env &env, const std::function<void(int n)> &onTry,
           const std::function<bool()> &stop)
{
    Result r;
    switch (CheckInput(req.ip, req.mac)) {
    case Check::BadMac:
        r.outcome = Outcome::BadMac;
        return r;
    case Check::BadAddress:
        r.outcome = Outcome::BadAddress;
        return r;
    case Check::Ok:
        break;
    }
    // Only checked texts reach the table or a command line.
    const QString ip = vesk::ipv4::plainForm(req.ip);
    const QString mac = req.mac.toUpper();
    QString dev;
    if (req.nativeArp) {
        const int purge = env.deleteLearned(vesk::ipv4::networkOrder(ip));
        if (purge == mInterface::ErrAccessDenied) {
            r.outcome = Outcome::NoPrivilege;
            return r;
        }
        if (env.addStatic(req.ifIndex, ip, DashedMac(mac)) == mInterface::ErrAccessDenied) {
            r.outcome = Outcome::NoPrivilege;
            return r;
        }
    } else {
        dev = interfaceFor(req, ip, env, r.commands);
        QStringList where;
        if (!dev.isEmpty())
            where = {QStringLiteral("dev"), dev};
        runIp(env, QStringList{QStringLiteral("-4"), QStringLiteral("neigh"), QStringLiteral("del"), ip} + where,
              r.commands);
        runIp(env,
              QStringList{QStringLiteral("-4"), QStringLiteral("neigh"), QStringLiteral("replace"), ip,
                          QStringLiteral("lladdr"), mac.toLower(), QStringLiteral("nud"), QStringLiteral("permanent")}
                  + where,
              r.commands);
    }

    const qint64 start = env.now();
    r.outcome = Outcome::NoAnswer;
    for (int n = 1; n <= Tries; ++n) {
        if (onTry)
            onTry(n);
        if (stop && stop()) {
            r.outcome = Outcome::Stopped;
            break;
        }
        r.tries = n;
        if (env.ping(ip, n <= ShortTries ? ShortTimeoutMs : LongTimeoutMs) == 0) {
            r.outcome = Outcome::Answered;
            break;
        }
        if (env.pump)
            env.pump();
    }
    r.elapsedMs = env.now() - start;

    // A wrong static binding must not outlive the set-up: the address may
    // later be someone else's.
    if (req.nativeArp) {
        env.removeStatic(req.ifIndex, ip);
    } else {
        QStringList where;
        if (!dev.isEmpty())
            where = {QStringLiteral("dev"), dev};
        runIp(env, QStringList{QStringLiteral("-4"), QStringLiteral("neigh"), QStringLiteral("del"), ip} + where,
              r.commands);
    }
    return r;
}

InventoryOps defaultInventory()
{
    InventoryOps ops;
    ops.findByMac = [](const QString &mac) { return ::Inventory::instance().FindDeviceByMAC(mac); };
    ops.versionOf = [](const QString &key) {
        return ::Inventory::instance().slot(mOrvaDevice::KeyNumber(key)).Version;
    };
    // Through the main window when there is one, so that its lists follow.
    ops.modify = [](const QString &key, const QString &name, const QString &ip, const QString &mac,
                    const QString &version, const QString &comment, bool forceName) {
        if (frmMain *m = frmMain::instance())
            return m->ModifyDevice(key, name, ip, mac, version, comment, forceName);
        return ::Inventory::instance().ModifyDevice(key, name, ip, mac, version, comment, forceName);
    };
    ops.add = [](const QString &parent, const QString &name, const QString &ip, const QString &mac,
                 const QString &version, const QString &comment) {
        if (frmMain *m = frmMain::instance())
            return m->AddDevice(parent, name, ip, mac, version, comment);
        return ::Inventory::instance().AddDevice(parent, name, ip, mac, version, comment);
    };
    return ops;
}

bool WriteInventory(const InventoryOps &inv, const QString &ip, const QString &mac, bool addUnknown)
{
    const QString stored = vesk::ipv4::normalize(vesk::ipv4::plainForm(ip), false);
    const QString upper = mac.toUpper();
    const QString key = inv.findByMac(mac);
    if (!key.isEmpty()) {
        // The device takes the address; its name, version and the user's
        // comment stay (an empty comment keeps the stored one).
        return inv.modify(key, QString(), stored, upper, inv.versionOf(key), QString(), false);
    }
    if (!addUnknown)
        return false;
    return !inv.add(QStringLiteral("Root"), mOrvaDevice::DefaultDeviceName(upper), stored, upper, QString(),
                    AutoComment)
                .isEmpty();
}
}
