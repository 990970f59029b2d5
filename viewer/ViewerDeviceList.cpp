#include "ViewerDeviceList.h"

#include "CommandLine.h"
#include "Inventory.h"
#include "Prompt.h"
#include "SessionAddress.h"
#include "SharedFile.h"
#include "Settings.h"
#include "TextCodec.h"
#include "TextDatabaseReader.h"
#include "Pump.h"
#include "mOrvaDevice.h"
#include "mProgress.h"
#include "mSQL.h"
#include "mTranslate.h"
#include "frmTelnet.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>


namespace ovviewer {

QList<ViewerDeviceEntry> ViewerDeviceList;

namespace {
namespace prompt = vesk::prompt;

// The hourglass for the whole load, back to the default on every way out.
struct BusyCursor {
    BusyCursor()
    {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::restoreOverrideCursor();
    }
};

QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

QString hex(int n) { return QString::number(quint32(n), 16).toUpper(); }

void showRead(QWidget *owner, const QString &path, const TextDatabaseRead &read)
{
    switch (read.outcome) {
    case TextDatabaseRead::Outcome::Ok:
        break;
    case TextDatabaseRead::Outcome::OpenError:
        // Why it was not taken on a line of its own: a lease another
        // program holds is not a missing file.
        prompt::critical(owner, QStringLiteral("Open error on ") + path
                                    + (read.why.isEmpty() ? QString() : QLatin1Char('\n') + read.why));
        break;
    case TextDatabaseRead::Outcome::BadHeader:
        prompt::msgBox(owner, QStringLiteral("bad header"));
        break;
    case TextDatabaseRead::Outcome::ReadError:
        prompt::critical(owner, QStringLiteral("Read error on ") + path);
        break;
    }
}

// A wait beside the window that ended without the work's answer: the
// window's close says nothing; any other end names the database.
void showUnread(QWidget *owner, const QString &name, vesk::WaitResult r, int err, const QString &peer)
{
    switch (r) {
    case vesk::WaitResult::Ready:
    case vesk::WaitResult::Cancelled:
        return;
    case vesk::WaitResult::Refused:
        prompt::critical(owner, name + QStringLiteral(": ") + vesk::refusedText());
        return;
    case vesk::WaitResult::TimedOut:
        prompt::critical(owner, name + QStringLiteral(": not read within %1 seconds (the %2 does not answer)")
                                           .arg(DatabaseReadMs / 1000)
                                           .arg(peer));
        return;
    case vesk::WaitResult::Failed:
        break;
    }
    prompt::critical(owner, name + QStringLiteral(": not read, no thread could be started (%1)")
                                       .arg(QString::fromLocal8Bit(std::strerror(err))));
}

// What a read of the SQL tables found, as the viewer's open and read take
// them: the database and both tables must be there (nothing is made), and
// the device rows are taken as they come, up to the list's size.
struct SqlDatabaseRead {
    enum class Outcome { Ok, LogInFailed, NoDatabase, NoTables, QueryFailed };
    Outcome outcome = Outcome::LogInFailed;
    int errorNumber = 0;
    QString errorText;
    QList<ViewerDeviceEntry> devices;
    qsizetype rows = 0;
};

struct SqlTarget {
    vesk::sql::ServerConfig config;
    QString server, login, password, database;
};

const QString kLeafQuery = QStringLiteral("SELECT * FROM T_LEAFS");

// For any thread: it blocks as long as the server does. The connection is
// this read's own, made, used and dropped on the calling thread, so a read
// left to end alone meets no later one.
SqlDatabaseRead readSqlDatabase(const SqlTarget &t, std::atomic<int> &step)
{
    static std::atomic<int> reads{0};
    SqlDatabaseRead out;
    vesk::sql::SqlServer s(QStringLiteral("ovviewer_list_%1").arg(++reads));
    s.config = t.config;
    s.LoginTimeout = 5;
    s.LoginSecure = false;
    const auto failed = [&](SqlDatabaseRead::Outcome o) {
        out.outcome = o;
        out.errorNumber = s.lastErrorNumber();
        out.errorText = s.lastErrorText();
        return out;
    };
    step = 1;
    if (!s.Connect(t.server, t.login, t.password))
        return failed(SqlDatabaseRead::Outcome::LogInFailed);
    step = 2;
    if (!s.UseDatabase(t.database))
        return failed(SqlDatabaseRead::Outcome::NoDatabase);
    step = 3;
    bool haveLeafs = false, haveNodes = false;
    for (const QString &name : s.Tables()) {
        // Some servers fold unquoted names to lower case.
        haveLeafs = haveLeafs || name.compare(QLatin1String("T_LEAFS"), Qt::CaseInsensitive) == 0;
        haveNodes = haveNodes || name.compare(QLatin1String("T_NODES"), Qt::CaseInsensitive) == 0;
    }
    if (!haveLeafs || !haveNodes)
        return failed(SqlDatabaseRead::Outcome::NoTables);
    step = 4;
    vesk::sql::QueryResults r;
    if (!s.ExecuteWithResults(kLeafQuery, {}, r))
        return failed(SqlDatabaseRead::Outcome::QueryFailed);
    out.outcome = SqlDatabaseRead::Outcome::Ok;
    out.rows = r.cells.size();
    const int rows = int(qMin<qsizetype>(out.rows, MaxViewerDevices));
    out.devices.reserve(rows);
    for (int row = 1; row <= rows; ++row)
        out.devices.append({r.GetColumnString(row, 3), mOrvaDevice::NormalizeIP(r.GetColumnString(row, 4), false),
                            r.GetColumnString(row, 5)});
    return out;
}

QString sqlName(const QString &server, const QString &database)
{
    return database + QStringLiteral(" on SQL server ") + server;
}

bool loadSql(QWidget *owner)
{
    const SqlTarget target{mSQL::Server().config, Settings.SQLServer, Settings.SQLUsername, Settings.SQLPassword,
                           Settings.SQLDatabaseName};
    // The password may be empty; the other three may not.
    if (target.server.isEmpty() || target.login.isEmpty() || target.database.isEmpty()) {
        prompt::critical(owner, QStringLiteral("SQL: not enough param for opening database"));
        return true;
    }
    BusyCursor busy;
    mProgress::OpenProgress(msg("SQL_PROGRESS0"), 5);
    // The log-in, the look for the tables and the query wait on the server:
    // all of them run beside the window, in one wait bounded as the text
    // database's read is. The box follows the steps from the window's side.
    auto step = std::make_shared<std::atomic<int>>(0);
    QTimer steps;
    int shown = 0;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        const int now = step->load();
        if (now == shown)
            return;
        shown = now;
        QString text;
        switch (now) {
        case 1: text = msg("SQL_PROGRESS1").replace(QStringLiteral("xxx"), target.server); break;
        case 2: text = msg("SQL_PROGRESS2").replace(QStringLiteral("xxx"), target.database); break;
        case 3: text = msg("SQL_PROGRESS4"); break;
        default: text = msg("SQL_PROGRESS7"); break;
        }
        mProgress::StepProgress(text, now);
    });
    steps.start(vesk::WaitRoundMs);
    auto read = vesk::runBesideFor([target, step] { return readSqlDatabase(target, *step); }, DatabaseReadMs);
    const int err = errno;
    steps.stop();
    mProgress::CloseProgress();
    if (!read.ready()) {
        showUnread(owner, sqlName(target.server, target.database), read.result, err, QStringLiteral("server"));
        return false;
    }
    SqlDatabaseRead &got = *read.value;
    switch (got.outcome) {
    case SqlDatabaseRead::Outcome::Ok:
        break;
    case SqlDatabaseRead::Outcome::LogInFailed:
        prompt::msgBox(owner,
                       msg("SQL_MSG2")
                               .replace(QStringLiteral("xxx"), target.server)
                               .replace(QStringLiteral("yyy"), target.login)
                           + QStringLiteral("\n\nError number : ") + hex(got.errorNumber)
                           + QStringLiteral("\nDescription : ") + got.errorText,
                       prompt::Buttons::Ok, prompt::Icon::Critical, QStringLiteral("SQL ERROR"));
        return true;
    case SqlDatabaseRead::Outcome::NoDatabase:
        prompt::msgBox(owner, QStringLiteral("SQL Database not available"));
        return true;
    case SqlDatabaseRead::Outcome::NoTables:
        prompt::msgBox(owner, QStringLiteral("SQL Database table(s) not available"));
        return true;
    case SqlDatabaseRead::Outcome::QueryFailed:
        prompt::msgBox(owner,
                       QStringLiteral("Query: ") + kLeafQuery + QStringLiteral("\nError ") + hex(got.errorNumber)
                           + QStringLiteral(": ") + got.errorText,
                       prompt::Buttons::Ok, prompt::Icon::Critical, QStringLiteral("SQL QUERY ERROR"));
        return true;
    }
    ViewerDeviceList = std::move(got.devices);
    if (got.rows > MaxViewerDevices)
        prompt::warning(owner,
                        msg("OVVIEWER_LIST_CUT").replace(QStringLiteral("xxx"), QString::number(MaxViewerDevices)));
    return true;
}

bool loadText(QWidget *owner, const QString &path)
{
    if (path.isEmpty())
        return true;
    // The file may sit on a volume that does not answer: read beside the
    // window, into what the work alone owns.
    auto read = vesk::runBesideFor([path] { return ReadTextDatabase(path); }, DatabaseReadMs);
    const int err = errno;
    if (!read.ready()) {
        showUnread(owner, path, read.result, err, QStringLiteral("volume"));
        return false;
    }
    ViewerDeviceList = std::move(read.value->devices);
    showRead(owner, path, *read.value);
    return true;
}
}

TextDatabaseRead ReadTextDatabase(const QString &path)
{
    TextDatabaseRead read;
    // The database lies in the group's folder: opened by the shared files'
    // rules (no wait on a FIFO or a lease a member put at its name, no
    // device, a link only by the link rule). Read a piece at a time, as the
    // console's load reads it, so its size is bounded as the console's is.
    QFile f;
    const int fd = vesk::sharedfile::openSharedRead(path, &read.why);
    if (fd < 0)
        return read;
    if (!f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        read.why = path + QStringLiteral(": ") + f.errorString();
        ::close(fd);
        return read;
    }
    // Once through: the list keeps nothing of an earlier load, so it need
    // not know the file whole before it starts.
    TextDatabaseReader reader(f);
    switch (reader.startOnce()) {
    case TextDatabaseReader::Start::Ready:
        break;
    case TextDatabaseReader::Start::BadHeader:
        read.outcome = TextDatabaseRead::Outcome::BadHeader;
        return read;
    case TextDatabaseReader::Start::Empty:
        read.why = path + QStringLiteral(": the file is empty");
        return read;
    default:
        read.why = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EIO));
        return read;
    }
    read.outcome = TextDatabaseRead::Outcome::Ok;
    TextDatabaseReader::Record r;
    TextDatabaseReader::Next got;
    while ((got = reader.next(r)) == TextDatabaseReader::Next::Record) {
        // The root, the folders and devices without a MAC or an address are
        // not listed; the address as the console holds it.
        if (r.slot < 0)
            continue;
        ViewerDeviceEntry e{reader.text(r.fields[2]), TextDatabaseReader::storedAddress(reader.text(r.fields[4])),
                            reader.text(r.fields[3])};
        if (e.MAC.isEmpty() || e.Address.isEmpty())
            continue;
        if (read.devices.size() >= MaxViewerDevices) {
            got = TextDatabaseReader::Next::Refused;
            break;
        }
        read.devices.append(std::move(e));
    }
    if (got == TextDatabaseReader::Next::Refused || reader.readFailed())
        read.outcome = TextDatabaseRead::Outcome::ReadError;
    return read;
}

QString DatabaseName()
{
    return Settings.DBType != 0 ? sqlName(Settings.SQLServer, Settings.SQLDatabaseName) : Settings.DBFile;
}

bool LoadDeviceList(QWidget *owner, const QString &path)
{
    ViewerDeviceList.clear();
    return Settings.DBType != 0 ? loadSql(owner) : loadText(owner, path);
}

bool HostCheckLoads() { return Settings.OvViewerUseDB != 0 && ViewerDeviceCount() == 0; }

std::optional<bool> IsHostAllowed(QWidget *owner, const QString &host)
{
    if (Settings.OvViewerUseDB == 0)
        return true;
    if (ViewerDeviceCount() == 0 && !LoadDeviceList(owner, Settings.DBFile))
        return std::nullopt;
    const auto plain = vesk::remote::SessionHost(host);
    if (!plain)
        return false;
    const QString padded = mOrvaDevice::NormalizeIP(*plain, false);
    for (const ViewerDeviceEntry &e : ViewerDeviceList)
        if (e.Address == padded)
            return true;
    return false;
}

void ShowStatusOrError(QWidget *owner, const QString &text)
{
    if (Options.AutoMode)
        prompt::critical(owner, text);
    else if (frmTelnet *w = frmTelnet::instance())
        w->AddStatusLine(text);
}
}
