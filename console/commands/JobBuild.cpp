#include "JobBuild.h"
#include "mString.h"

#include "Settings.h"
#include "mAutoConf.h"
#include "mCmdRSH.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mVariable.h"
#include "mXML.h"

#include "Pump.h"
#include "SharedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <memory>

namespace JobBuild {
namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

const QString Placeholder = QStringLiteral("%QJ%");

// A set-up kept for this run only (it may hold passwords): a new private
// temporary file, removed after the run.
QString tempSetupFile(Result &r)
{
    const QString f = mVariable::GetTempFileName();
    if (!f.isEmpty()) {
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        r.TempFiles << f;
    }
    return f;
}

// The archive file of the device when the archive is in use, else a temporary file.
QString archiveOrTemp(Result &r, const QString &mac, bool useArchive)
{
    if (useArchive && !Settings.ArchiveSetupFolder.isEmpty()) {
        const QString f = RunAllCmd::ArchiveFileName(mac);
        if (!f.isEmpty())
            return f;
    }
    return tempSetupFile(r);
}

class Builder {
public:
    Builder(Result &r, const Target &t, int ordinal) : m_r(r), m_t(t), m_ordinal(ordinal) {}
    CommandJob &add(int code)
    {
        CommandJob j;
        j.Target = m_t.IP;
        j.DisplayName = m_t.Name;
        j.MacAddress = m_t.MAC;
        j.CommandCode = qint16(code);
        j.TargetNumber = m_first ? qint16(m_ordinal) : qint16(0);
        m_first = false;
        m_r.Steps.push_back(j);
        return m_r.Steps.back();
    }

private:
    Result &m_r;
    const Target &m_t;
    int m_ordinal;
    bool m_first = true;
};

// How long one open and read of a file a group names may keep the window waiting (alive).
constexpr qint64 GroupFileReadMs = 30000;

// Work that may wait on a file another account names: beside the window
// where a handler waits in its scope, else here. Ready once it has ended.
vesk::WaitResult besideWindow(const std::function<void()> &work)
{
    if (vesk::waitPlace() != vesk::WaitPlace::InScope) {
        work();
        return vesk::WaitResult::Ready;
    }
    return vesk::runBeside(work, GroupFileReadMs);
}

// How the files the environment file names are read: as the group could,
// unless that file and its folders are root's and this account's alone.
vesk::sharedfile::Naming environmentNaming()
{
    const QString env = mAutoConf::AutoConfEnvFile;
    if (env.isEmpty())
        return vesk::sharedfile::Naming::Private;
    const auto judge = [env] { return vesk::sharedfile::namingBy(env); };
    if (vesk::waitPlace() != vesk::WaitPlace::InScope)
        return judge();
    // The work's answer is taken only once it has returned: one that ends
    // after the wait gave up answers no one.
    const auto judged = vesk::runBesideFor(judge, GroupFileReadMs);
    return judged.value.value_or(vesk::sharedfile::Naming::Shared);
}

// A file a group names, opened once by that naming and read through (its
// size checked), for the run to read from its first byte: kept in files.
// Empty on success, else the reason. A file already opened is not opened again.
QString openGroupFile(RunAllCmd::RunFiles &files, const QString &path, qint64 maxBytes)
{
    if (files.find(path))
        return {};
    using vesk::sharedfile::NamedFile;
    auto f = std::make_shared<NamedFile>();
    auto err = std::make_shared<int>(0);
    auto why = std::make_shared<QString>();
    const vesk::sharedfile::Naming naming = files.naming;
    const vesk::WaitResult ended = besideWindow([f, err, why, path, naming, maxBytes] {
        if (!f->open(path, naming)) {
            *err = f->error();
            *why = f->why();
            return;
        }
        qint64 total = 0;
        char buf[65536];
        for (;;) {
            const qint64 n = f->read(buf, sizeof buf);
            if (n < 0) {
                *err = f->error();
                *why = f->why();
                return;
            }
            if (n == 0)
                break;
            total += n;
            if (total > maxBytes) {
                *err = EFBIG;
                *why = path + QStringLiteral(": larger than %1 bytes: it is not sent").arg(maxBytes);
                return;
            }
        }
        if (!f->rewind()) {
            *err = f->error();
            *why = path + QStringLiteral(": cannot be read again from its start");
        }
    });
    // Refused at once when too many reads hang already: said so, not as a
    // read of this file that did not end.
    if (ended == vesk::WaitResult::Refused)
        return path + QStringLiteral(": ") + vesk::refusedText();
    if (ended != vesk::WaitResult::Ready)
        return path + QStringLiteral(": not read within %1 seconds").arg(GroupFileReadMs / 1000);
    if (*err == ENOENT)
        return path + QStringLiteral(": ") + msg("ALL_ERR_FILE8");
    if (*err != 0)
        return *why;
    files.add(path, f);
    return {};
}

Result fail(Result &r, Error e)
{
    RemoveTempFiles(r.TempFiles);
    Result out;
    out.error = e;
    out.StatusLines = r.StatusLines;
    return out;
}
} // namespace

QString NativeTftpFileName() { return QString::fromLatin1(mCmdRSH::tftp::FileName); }

bool NeedsConfirmation(int mode, int targetCount)
{
    return targetCount > 1 && (mode == 0 || mode == 3 || mode == 4 || mode == 7);
}

QString MakeTargetFileName(QString &name, int count, int number)
{
    if (count == 1)
        return name;
    const QString mark = QStringLiteral("xxxx");
    if (!name.contains(mark)) {
        const qsizetype sep = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > sep)
            name.insert(dot, mark);
        else
            name.append(mark);
    }
    QString result = name;
    const qsizetype at = result.indexOf(mark);
    result.replace(at, mark.size(), (QStringLiteral("000") + QString::number(number)).right(4));
    return result;
}

// How long the look at a firmware file may keep the window waiting (alive).
constexpr qint64 FirmwareLookMs = 30000;

Error CheckFirmwareFile(const QString &path)
{
    if (path.isEmpty())
        return Error::FileMissing;
    // The user's own choice, opened once as it is served: a regular file
    // only (a FIFO or device at the name is refused at once, never waited
    // on), beside the window where its handler waits in a scope.
    auto seen = std::make_shared<qint64>(-1);
    const auto look = [path, seen] {
        vesk::sharedfile::NamedFile f;
        if (f.open(path, vesk::sharedfile::Naming::Own))
            *seen = f.size();
    };
    if (vesk::waitPlace() == vesk::WaitPlace::InScope) {
        const vesk::WaitResult r = vesk::runBeside(look, FirmwareLookMs);
        // Not looked at: too many reads hang already, which the file's
        // absence would not say.
        if (r == vesk::WaitResult::Refused)
            return Error::Refused;
        if (r != vesk::WaitResult::Ready)
            return Error::FileMissing;
    } else {
        look();
    }
    if (*seen < 0)
        return Error::FileMissing;
    const qint64 size = *seen;
    if (size == 0)
        return Error::FileEmpty;
    if (size < 512)
        return Error::FileTooShort;
    return Error::None;
}

bool MessageTimer(const QString &text, int &value)
{
    const double v = mString::RoundHalfEven(mString::LeadingNumber(text));
    if (v < -32768 || v > 32767)
        return false;
    value = int(v);
    return true;
}

QString ErrorMessage(Error e)
{
    switch (e) {
    case Error::FileNameRequired:
        return msg("ALL_ERR_FILE2");
    case Error::FileMissing:
        return msg("ALL_ERR_FILE8");
    case Error::FileEmpty:
        return msg("ALL_ERR_FILE3");
    case Error::FileTooShort:
        return msg("ALL_ERR_FILE7");
    case Error::TimerRange:
        return msg("CMD_ERR_TIMER");
    case Error::TooManySteps:
        return msg("CMD_ERR_TOOMANYSTEPS") + QLatin1Char(' ') + QString::number(RunAllCmd::MaxSteps);
    case Error::NoTempFile:
        return msg("ALL_ERR_FILE1") + QLatin1Char(' ') + mVariable::GetTempPath();
    case Error::Refused:
        return vesk::refusedText();
    default:
        return {};
    }
}

void RemoveTempFiles(const QStringList &files)
{
    for (const QString &f : files)
        QFile::remove(f);
}

Result Build(const Inputs &in, const QList<Target> &targets)
{
    Result r;
    r.Text1After = in.Text1;
    const int mode = in.Mode;
    const bool dbUpdate = Settings.DBAutoUpdate == 1;

    // Checks that come before any step.
    if ((mode == 1 || mode == 2 || mode == 6) && in.Check1 && in.Text1.isEmpty())
        return fail(r, Error::FileNameRequired);
    if ((mode == 3 || mode == 4) && in.Text1.isEmpty())
        return fail(r, Error::NoFile);
    if (mode == 4 && in.Check2 && !in.Text1.contains(Placeholder)) {
        const Error e = CheckFirmwareFile(in.Text1);
        if (e != Error::None)
            return fail(r, e);
        r.TftpNeeded = true;
    }
    int timer = 0;
    if (mode == 9 && !MessageTimer(in.Timer, timer))
        return fail(r, Error::TimerRange);
    if (mode == 8)
        r.EmptySetupText = RunAllCmd::BuildAutoConfSetup(in.Check1 ? 1 : 0, in.Text1, in.Check2 ? 1 : 0, in.Text2,
                                                         in.Text3);

    if (mode == 7)
        r.Files.naming = environmentNaming();
    const int count = int(targets.size());
    int ordinal = 0;
    for (int i = 1; i <= count; ++i) {
        const Target &t = targets.at(i - 1);
        int g = -1;
        QString values;
        if (mode == 7) {
            const mAutoConf::Match m = mAutoConf::FindDevice(t.MAC, QString(), t.IP, 0);
            g = m.Group;
            values = m.DeviceValues;
            if (g < 0 || size_t(g) >= mAutoConf::AutoConfGroups.size()) {
                r.StatusLines << t.MAC + QStringLiteral(" -> ") + msg("AUTOCONF_STATUS4");
                continue; // no step, no ordinal
            }
            r.StatusLines << t.MAC + QStringLiteral(" -> ") + msg("AUTOCONF_STATUS7") + QLatin1Char(' ')
                                 + mAutoConf::AutoConfGroups[size_t(g)].Name;
            // What the group names is opened before any step, and the run
            // reads those opens: a file refused ends this device's pass.
            const mAutoConf::AutoConfGroup &grp = mAutoConf::AutoConfGroups[size_t(g)];
            QString why;
            if (!grp.Firmware.isEmpty() && !grp.Firmware.contains(Placeholder))
                why = openGroupFile(r.Files, grp.Firmware, mXML::MaxFirmwareBytes);
            if (why.isEmpty() && !grp.Setup.isEmpty())
                why = openGroupFile(r.Files, grp.Setup, vesk::sharedfile::MaxReadBytes);
            if (!why.isEmpty()) {
                r.StatusLines << t.MAC + QStringLiteral(" -> ") + why;
                continue; // no step, no ordinal
            }
        }
        ++ordinal;
        Builder b(r, t, ordinal);

        switch (mode) {
        case 0: {
            CommandJob &j = b.add(RunAllCmd::CMD_REBOOT);
            j.ResourceIndex = qint16(in.ResourceIndex);
            j.Password = in.Password;
            j.NoRebootWait = in.Check1 ? 1 : 0;
            break;
        }
        case 1:
        case 2:
        case 6: {
            CommandJob &j = b.add(mode);
            j.Password = in.Password;
            if (in.Check1) {
                QString name = r.Text1After;
                j.FileName = MakeTargetFileName(name, count, i);
                r.Text1After = name;
            } else if (mode == 2 && Settings.UseArchiveSetup == 1 && !Settings.ArchiveSetupFolder.isEmpty()) {
                j.FileName = RunAllCmd::ArchiveFileName(t.MAC);
            }
            if (mode == 2)
                j.FullSetup = in.Check2 ? 1 : 0;
            break;
        }
        case 3: {
            CommandJob &j = b.add(RunAllCmd::CMD_SETUP_SEND);
            j.FileName = in.Text1;
            j.Password = in.Password;
            j.NewName = in.Text2;
            j.NewIPAddress = in.Text3;
            j.NewNetmask = in.Text4;
            j.NewRouter = in.Text5;
            if (in.Check1) {
                CommandJob &rb = b.add(RunAllCmd::CMD_REBOOT);
                rb.Password = in.Password;
                // A forced name or address: the device comes back under
                // another identity, so the runner does not wait for it.
                rb.NewIPAddress = in.Text2 + in.Text3;
            }
            break;
        }
        case 4: {
            if (in.Text1.contains(Placeholder)) {
                b.add(RunAllCmd::CMD_VERSION);
                r.TftpNeeded = true;
            }
            QString archive;
            if (in.Check1) {
                archive = archiveOrTemp(r, t.MAC, Settings.UseArchiveSetup == 1);
                // Without a file the set-up could not come back after the firmware.
                if (archive.isEmpty())
                    return fail(r, Error::NoTempFile);
                CommandJob &a = b.add(RunAllCmd::CMD_SETUP_GET);
                a.ArchiveStep = -1;
                a.Password = in.Password;
                a.FileName = archive;
                a.FullSetup = mOrvaDevice::HasNetSessions(t.MAC) ? 0 : 1;
            }
            CommandJob &fw = b.add(RunAllCmd::CMD_DOWNLOAD);
            fw.Password = in.Password;
            fw.FirmwarePath = in.Text1;
            fw.FileName = in.Check2 ? NativeTftpFileName() : in.Text1;
            fw.NativeTftp = in.Check2 ? 1 : 0;
            fw.TftpServer = in.Text2;
            fw.RemoteRouter = in.Text3;
            if (in.Check1) {
                CommandJob &s = b.add(RunAllCmd::CMD_SETUP_SEND);
                s.Password = in.Password;
                s.FileName = archive;
                CommandJob &rb = b.add(RunAllCmd::CMD_REBOOT);
                rb.Password = in.Password;
            }
            if (dbUpdate)
                b.add(RunAllCmd::CMD_VERSION);
            break;
        }
        case 5: {
            b.add(RunAllCmd::CMD_FACTORY).Password = in.Password;
            CommandJob &rb = b.add(RunAllCmd::CMD_REBOOT);
            rb.Password = in.Password;
            rb.NoWaitAfterReset = 1; // it comes back with its factory address
            break;
        }
        case 7: {
            const mAutoConf::AutoConfGroup &grp = mAutoConf::AutoConfGroups[size_t(g)];
            QString setup = grp.Setup;
            const bool firmware = !grp.Firmware.isEmpty();
            if (firmware && grp.Firmware.contains(Placeholder))
                b.add(RunAllCmd::CMD_VERSION);
            if (firmware && grp.Setup.isEmpty()) {
                // The device's own set-up goes back after the firmware.
                setup = archiveOrTemp(r, t.MAC, true);
                if (setup.isEmpty())
                    return fail(r, Error::NoTempFile);
                CommandJob &a = b.add(RunAllCmd::CMD_SETUP_GET);
                a.ArchiveStep = -1;
                a.FileName = setup;
                a.Password = in.Password;
            }
            if (firmware) {
                CommandJob &fw = b.add(RunAllCmd::CMD_DOWNLOAD);
                fw.Password = in.Password;
                fw.FirmwarePath = grp.Firmware;
                fw.FileName = NativeTftpFileName();
                fw.NativeTftp = 1;
                fw.TftpServer = in.Text2;
                fw.RemoteRouter = in.Text3;
                // Served by the console's own server whenever RSH carries it.
                r.TftpNeeded = true;
                if (dbUpdate)
                    b.add(RunAllCmd::CMD_VERSION);
            }
            if (!setup.isEmpty()) {
                CommandJob &s = b.add(RunAllCmd::CMD_SETUP_SEND);
                s.FileName = setup;
                s.Password = in.Password;
                mAutoConf::ParseTerminalValues(values, s);
                CommandJob &rb = b.add(RunAllCmd::CMD_REBOOT);
                rb.Password = in.Password;
                rb.NoWaitAfterReset = 1;
            }
            break;
        }
        case 8: {
            CommandJob &s = b.add(RunAllCmd::CMD_SETUP_SEND);
            s.FileName = QStringLiteral("OrvaEmptySetUp");
            s.Password = in.Password;
            break;
        }
        case 9: {
            CommandJob &m = b.add(RunAllCmd::CMD_MESSAGE);
            m.ResourceIndex = qint16(timer);
            m.TftpServer = in.Message;
            break;
        }
        case 11:
            b.add(RunAllCmd::CMD_SHUTDOWN).Password = in.Password;
            break;
        default:
            break;
        }
        // The list holds MaxSteps steps and its end mark: refuse before
        // building (and making files for) steps that could never run.
        if (r.Steps.size() > size_t(RunAllCmd::MaxSteps))
            return fail(r, Error::TooManySteps);
    }
    return r;
}

std::vector<CommandJob> ShippingSteps(const Target &target, const QString &firmware, const QString &tftpServer)
{
    Result r;
    // Only the firmware step is numbered as a device's first step.
    Builder b(r, target, 0);
    if (!firmware.isEmpty()) {
        CommandJob &fw = b.add(RunAllCmd::CMD_DOWNLOAD);
        fw.TargetNumber = 1;
        fw.FileName = NativeTftpFileName();
        fw.FirmwarePath = firmware;
        fw.TftpServer = tftpServer;
        fw.NativeTftp = 1;
    }
    b.add(RunAllCmd::CMD_FACTORY).NoRebootWait = 1;
    CommandJob &reboot = b.add(RunAllCmd::CMD_REBOOT);
    reboot.ResourceIndex = 0;
    reboot.NoRebootWait = 1;
    return std::move(r.Steps);
}
} // namespace JobBuild
