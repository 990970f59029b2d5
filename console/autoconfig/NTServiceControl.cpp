#include "NTServiceControl.h"

#include "AutoConfUnit.h"
#include "SharedFile.h"
#include "Systemctl.h"
#include "mTranslate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace NTServiceControl {

QString ServiceAccount;
QString ServicePassword;
int ServiceStartType = 0;
QString ProgramFolder;

namespace {

QString g_lastError;

// A reason in the user's language, followed by what it is about.
QString reason(const char *key, const char *english, const QString &about)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english)) + u' ' + about;
}

namespace systemctl = vesk::systemctl;
using systemctl::Result;

// A look at a unit's properties is short.
constexpr int ShowTimeoutMs = 10000;

struct UnitState {
    bool installed = false;
    int state = 0;
};

int stateNumber(const QString &active)
{
    if (active == QLatin1String("active") || active == QLatin1String("reloading"))
        return SERVICE_RUNNING;
    if (active == QLatin1String("activating"))
        return SERVICE_START_PENDING;
    if (active == QLatin1String("deactivating"))
        return SERVICE_STOP_PENDING;
    return SERVICE_STOPPED; // inactive, failed, maintenance
}

UnitState queryUnit(const QString &unit)
{
    UnitState s;
    const auto v = systemctl::show(unit, {QStringLiteral("LoadState"), QStringLiteral("ActiveState")}, ShowTimeoutMs);
    const QString active = v.value(QStringLiteral("ActiveState"));
    if (v.value(QStringLiteral("LoadState")) != QLatin1String("loaded") || active.isEmpty())
        return s;
    s.installed = true;
    s.state = stateNumber(active);
    return s;
}

// The unit that stands for the DNS cache: the first running one, else the
// first installed one; "" when there is none.
QString findUnit(int *state)
{
    QString first;
    int firstState = 0;
    for (const QString &unit : DnsCacheUnits()) {
        const UnitState s = queryUnit(unit);
        if (!s.installed)
            continue;
        if (s.state == SERVICE_RUNNING) {
            *state = s.state;
            return unit;
        }
        if (first.isEmpty()) {
            first = unit;
            firstState = s.state;
        }
    }
    *state = firstState;
    return first;
}

int resultCode(const Result &r)
{
    if (!r.finished)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    return r.exitCode;
}

// Runs one change of the auto-configuration unit; on failure LastError
// holds what systemctl said.
int change(const QStringList &args, int timeoutMs)
{
    const Result r = systemctl::run(args, timeoutMs);
    const int code = resultCode(r);
    if (code != 0) {
        if (!r.started)
            g_lastError = reason("AUTOCONF_SRV_NORUN", "This program could not be run:", systemctl::program());
        else if (!r.finished)
            g_lastError = reason("AUTOCONF_SRV_NOANSWER", "No answer in time from:",
                                 systemctl::program() + u' ' + args.value(0));
        else
            g_lastError = r.error.isEmpty() ? reason("AUTOCONF_SRV_STATUS", "Failed with exit status:",
                                                     QString::number(code) + QStringLiteral(" (") + systemctl::program()
                                                         + u' ' + args.value(0) + u')')
                                            : r.error;
    }
    return code;
}

// A start waits for the service to be ready, a stop for the service's grace
// time (45 s in the unit): both are bounded well beyond that.
constexpr int ChangeTimeoutMs = 120000;

QString unitName() { return AutoConfServiceName + QStringLiteral(".service"); }

// The program's path as the quoted first word of ExecStart, "%" doubled so
// that no specifier acts on it. None for signs systemd refuses in a program's
// name (quotes, backslash) and control characters, which no unit line holds.
std::optional<QString> quotedProgram(const QString &path)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\' || c == u'"' || c == u'\'')
            return std::nullopt;
        if (c == u'%')
            out += c;
        out += c;
    }
    return out + u'"';
}

} // namespace

QString LastError() { return g_lastError; }

QString UnitDir()
{
    const QString dir = qEnvironmentVariable("VESK_UNIT_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : QDir::cleanPath(dir);
}

QString UnitPath() { return UnitDir() + u'/' + unitName(); }

std::optional<QString> UnitUser(const QString &account, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (account == LocalSystem)
        return QString();
    QString name = account;
    // The local machine's prefix of the Windows form names a local user.
    if (name.startsWith(QLatin1String(".\\")))
        name = name.mid(2);
    // Only names a User= line takes as they stand: no blank, "=", "%", line
    // break or other sign a unit file reads as syntax. A backslash is kept
    // for domain users that the name service knows as DOMAIN\user.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._@\\\\-]{0,254}$"));
    if (!safe.match(name).hasMatch() || name.endsWith(u'\\'))
        return fail(reason("AUTOCONF_SRV_BADUSER", "This is not a user name:", account));
    const QByteArray local = name.toLocal8Bit();
    const struct passwd *pw = ::getpwnam(local.constData());
    if (!pw)
        return fail(reason("AUTOCONF_SRV_NOUSER", "No such user on this machine:", name));
    if (pw->pw_uid == 0)
        return QString();
    const QString canonical = QString::fromLocal8Bit(pw->pw_name);
    if (!safe.match(canonical).hasMatch())
        return fail(reason("AUTOCONF_SRV_BADUSER", "This is not a user name:", canonical));
    return canonical;
}

std::optional<QString> UnitText(const QString &user)
{
    const QString folder = ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ProgramFolder;
    const auto exec = quotedProgram(QDir::cleanPath(QDir(folder).absoluteFilePath(AutoConfProgramName)));
    if (!exec)
        return std::nullopt;
    const bool root = user.isEmpty();
    const bool vesk = ::getgrnam("vesk") != nullptr;
    QStringList lines;
    for (const QString &line : QString::fromUtf8(AutoConfUnitTemplate).split(u'\n')) {
        if (line.startsWith(QLatin1String("ExecStart=")))
            lines << QStringLiteral("ExecStart=") + *exec;
        else if (!root && line.startsWith(QLatin1String("#User=")))
            lines << QStringLiteral("User=") + user;
        // The account reads the settings through the group, and binds a port
        // under 1024 only with the capability.
        else if (!root && vesk && line.startsWith(QLatin1String("#SupplementaryGroups=")))
            lines << line.mid(1);
        else if (!root && line.startsWith(QLatin1String("#AmbientCapabilities=")))
            lines << line.mid(1);
        else
            lines << line;
    }
    return lines.join(u'\n');
}

int QueryAutoConfState()
{
    const UnitState s = queryUnit(unitName());
    return s.installed ? s.state : 0;
}

int QueryAutoConfConfig()
{
    const auto v = systemctl::show(
        unitName(), {QStringLiteral("LoadState"), QStringLiteral("UnitFileState"), QStringLiteral("User")},
        ShowTimeoutMs);
    if (v.isEmpty())
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (v.value(QStringLiteral("LoadState")) != QLatin1String("loaded"))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    const QString user = v.value(QStringLiteral("User"));
    ServiceAccount = user.isEmpty() || user == QLatin1String("root") ? LocalSystem : user.left(255);
    ServiceStartType = v.value(QStringLiteral("UnitFileState")).startsWith(QLatin1String("enabled"))
                           ? SERVICE_AUTO_START
                           : SERVICE_DEMAND_START;
    return 0;
}

int InstallAutoConfService(int automatic)
{
    g_lastError.clear();
    // A unit runs under its user without a password: nothing keeps it.
    ServicePassword.fill(u'\0');
    ServicePassword.clear();
    QString why;
    const auto user = UnitUser(ServiceAccount, &why);
    if (!user) {
        g_lastError = why;
        return ERROR_INVALID_SERVICE_ACCOUNT;
    }
    if (QueryAutoConfConfig() == 0) {
        g_lastError = reason("AUTOCONF_SRV_EXISTS", "The service is installed already:", unitName());
        return ERROR_SERVICE_EXISTS;
    }
    const auto text = UnitText(*user);
    if (!text) {
        g_lastError = reason("AUTOCONF_SRV_BADPATH", "This folder cannot be named in a unit file:",
                             ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ProgramFolder);
        return ERROR_ACCESS_DENIED;
    }
    // A unit file already there (one the manager did not load) is put back
    // as it was when the install fails; one made here goes again.
    QFile before(UnitPath());
    const bool existed = before.exists();
    QByteArray oldText;
    QFileDevice::Permissions oldMode;
    if (existed && before.open(QIODevice::ReadOnly)) {
        oldText = before.readAll();
        oldMode = before.permissions();
        before.close();
    }
    if (!vesk::sharedfile::replaceFile(UnitPath(), text->toUtf8(), vesk::sharedfile::Kind::ServiceUnit, &why)) {
        g_lastError = why;
        return ERROR_ACCESS_DENIED;
    }
    int code = change({QStringLiteral("daemon-reload")}, ChangeTimeoutMs);
    if (code == 0 && automatic == 1)
        code = change({QStringLiteral("enable"), QStringLiteral("--"), unitName()}, ChangeTimeoutMs);
    if (code == 0)
        return 0;
    // Back as it was, keeping the reason of the failure.
    const QString failure = g_lastError;
    if (existed) {
        if (vesk::sharedfile::replaceFile(UnitPath(), oldText, vesk::sharedfile::Kind::ServiceUnit))
            QFile::setPermissions(UnitPath(), oldMode);
    } else {
        QFile::remove(UnitPath());
    }
    change({QStringLiteral("daemon-reload")}, ChangeTimeoutMs);
    g_lastError = failure;
    return code;
}

int RemoveAutoConfService()
{
    g_lastError.clear();
    if (const int code = QueryAutoConfConfig())
        return code;
    change({QStringLiteral("stop"), QStringLiteral("--"), unitName()}, ChangeTimeoutMs);
    if (const int code = change({QStringLiteral("disable"), QStringLiteral("--"), unitName()}, ChangeTimeoutMs))
        return code;
    g_lastError.clear();
    QFile f(UnitPath());
    if (f.exists() && !f.remove()) {
        g_lastError = UnitPath() + QStringLiteral(": ") + f.errorString();
        return ERROR_ACCESS_DENIED;
    }
    return change({QStringLiteral("daemon-reload")}, ChangeTimeoutMs);
}

int StartAutoConfService()
{
    g_lastError.clear();
    return change({QStringLiteral("start"), QStringLiteral("--"), unitName()}, ChangeTimeoutMs);
}

int StopAutoConfService()
{
    g_lastError.clear();
    return change({QStringLiteral("stop"), QStringLiteral("--"), unitName()}, ChangeTimeoutMs);
}

QStringList DnsCacheUnits()
{
    return {QStringLiteral("systemd-resolved.service"), QStringLiteral("nscd.service")};
}

int QueryDnsCacheState()
{
    int state = 0;
    findUnit(&state);
    return state;
}

int StopDnsCache(int permanently)
{
    int state = 0;
    const QString unit = findUnit(&state);
    if (unit.isEmpty())
        return ERROR_SERVICE_DOES_NOT_EXIST;
    int configCode = 0;
    if (permanently == -1) {
        // Only the start at boot changes, as a demand-start service.
        configCode = resultCode(systemctl::run({QStringLiteral("disable"), QStringLiteral("--"), unit}, 60000));
    }
    const int stopCode = resultCode(systemctl::run({QStringLiteral("stop"), QStringLiteral("--"), unit}, 60000));
    return stopCode != 0 ? stopCode : configCode;
}

} // namespace NTServiceControl
