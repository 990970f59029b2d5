// Set-up texts as the runner reads, patches and writes them, the output files
// of a run, and the archived set-up file names.
#include "Prompt.h"
#include "RunAllCmd.h"
#include "RunnerEnv.h"
#include "SharedFile.h"
#include "StatusLog.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunAllCmd {
using env::msg;

namespace {
const QString kEmptySetupName = QStringLiteral("OrvaEmptySetUp");
constexpr qsizetype MaxSetupChars = MaxSetupBytes;

// The set-up as a run keeps it: from its first line to its end line.
QString checkSetupBuffer(Run &run)
{
    if (!run.SetupBuffer.startsWith(QLatin1String("BEGIN_OV")))
        return msg(QStringLiteral("ALL_ERR_FILE5"));
    static const QStringList ends = {QStringLiteral("END_OV_SETUP"), QStringLiteral("END_OV8530_SETUP"),
                                     QStringLiteral("END_OV8560_SETUP")};
    for (const QString &end : ends) {
        const qsizetype at = run.SetupBuffer.indexOf(end);
        if (at >= 0) {
            run.SetupBuffer = run.SetupBuffer.left(at) + end + QLatin1Char('\n');
            return {};
        }
    }
    return msg(QStringLiteral("ALL_ERR_FILE6"));
}

// One byte per character; characters beyond Latin-1 go through the ANSI code page.
QByteArray toBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 256)
            out.append(char(c.unicode()));
        else
            out.append(vesk::codec::toAnsi(QString(c)).left(1));
    }
    return out;
}

// 0-based start of the line on which key stands (at the line start, or after a
// single "#"), followed by "="; -1 when no line sets the key.
qsizetype findKeyLine(const QString &text, const QString &key, qsizetype &keyPos)
{
    keyPos = -1;
    if (key.isEmpty())
        return -1;
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(key, from);
        if (at < 0)
            return -1;
        qsizetype lineStart = at;
        if (at > 0 && text.at(at - 1) == QLatin1Char('#'))
            lineStart = at - 1;
        const bool atLineStart = lineStart == 0 || text.at(lineStart - 1) == QLatin1Char('\n');
        const qsizetype after = at + key.size();
        if (atLineStart && after < text.size() && text.at(after) == QLatin1Char('=')) {
            keyPos = at;
            return lineStart;
        }
        from = at + 1;
    }
    return -1;
}

// 0-based position of the first end line ("END_OV_SETUP", then the channel
// devices' forms) standing at a line start; -1 when none.
qsizetype findEndLine(const QString &text, bool onlyGeneric = false)
{
    static const QStringList ends = {QStringLiteral("END_OV_SETUP"), QStringLiteral("END_OV8530_SETUP"),
                                     QStringLiteral("END_OV8560_SETUP")};
    for (const QString &end : ends) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = text.indexOf(end, from);
            if (at < 0)
                break;
            if (at == 0 || text.at(at - 1) == QLatin1Char('\n'))
                return at;
            from = at + 1;
        }
        if (onlyGeneric)
            break;
    }
    return -1;
}

// The line ending used by the line that ends just before pos ("\r\n" or "\n").
QString lineEndBefore(const QString &text, qsizetype pos)
{
    if (pos >= 2 && text.at(pos - 1) == QLatin1Char('\n') && text.at(pos - 2) == QLatin1Char('\r'))
        return QStringLiteral("\r\n");
    return QStringLiteral("\n");
}

// Replaces the line starting at lineStart by newText, keeping its line end.
void replaceLine(QString &text, qsizetype lineStart, const QString &newText)
{
    qsizetype end = text.indexOf(QLatin1Char('\n'), lineStart);
    if (end < 0)
        end = text.size();
    else if (end > lineStart && text.at(end - 1) == QLatin1Char('\r'))
        --end;
    text.replace(lineStart, end - lineStart, newText);
}

// The value after "key=" of the first line setting key, up to the first
// control character.
QString valueAfter(const QString &text, const QString &key)
{
    qsizetype keyPos = -1;
    if (findKeyLine(text, key, keyPos) < 0)
        return {};
    qsizetype i = keyPos + key.size() + 1;
    const qsizetype start = i;
    while (i < text.size() && text.at(i).unicode() >= 32)
        ++i;
    return text.mid(start, i - start);
}
} // namespace

qsizetype FindSetupKey(const QString &text, const QString &key)
{
    qsizetype keyPos = -1;
    findKeyLine(text, key, keyPos);
    return keyPos + 1;
}

QString ReadSetupFile(Run &run, const QString &fileName)
{
    if (fileName.isEmpty())
        return msg(QStringLiteral("ALL_ERR_FILE2"));
    if (fileName == kEmptySetupName) {
        run.SetupBuffer = run.EmptySetupText;
    } else {
        // Opened once (or handed over by the caller that checked it), a
        // regular file only, by the run's rights.
        const auto f = run.Files.open(fileName);
        if (!f->isOpen())
            return msg(QStringLiteral("ALL_ERR_FILE1")) + fileName;
        // Read one byte more than allowed so that a larger file is recognised
        // without reading all of it.
        const QByteArray data = f->read(MaxSetupChars + 1);
        if (f->error() != 0)
            return msg(QStringLiteral("ALL_ERR_FILE1")) + fileName;
        return TakeSetupBytes(run, data);
    }
    return checkSetupBuffer(run);
}

QString TakeSetupBytes(Run &run, const QByteArray &data)
{
    if (data.isEmpty())
        return msg(QStringLiteral("ALL_ERR_FILE3"));
    if (data.size() > MaxSetupChars)
        return msg(QStringLiteral("ALL_ERR_FILE4"));
    run.SetupBuffer = vesk::codec::fromAnsi(data);
    return checkSetupBuffer(run);
}

void SetSetupKey(Run &run, const QString &key, const QString &value)
{
    if (value.isEmpty() || key.isEmpty())
        return;
    QString &buf = run.SetupBuffer;
    qsizetype keyPos = -1;
    const qsizetype lineStart = findKeyLine(buf, key, keyPos);
    if (lineStart >= 0) {
        replaceLine(buf, lineStart, key + QLatin1Char('=') + value);
        return;
    }
    const qsizetype end = findEndLine(buf);
    if (end < 0)
        return;
    buf.insert(end, key + QLatin1Char('=') + value + lineEndBefore(buf, end));
}

QString GetSetupValueAt(const Run &run, qsizetype position)
{
    const QString &buf = run.SetupBuffer;
    if (position <= 0 || position > buf.size())
        return {};
    const qsizetype at = position - 1;
    if (at > 0 && buf.at(at - 1) == QLatin1Char('#'))
        return {};
    const qsizetype lf = buf.indexOf(QLatin1Char('\n'), at);
    if (lf < 0)
        return {};
    QString line = buf.mid(at, lf - at);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || eq == line.size() - 1)
        return {};
    return line.mid(eq + 1);
}

bool HasPlaceholderAt(const Run &run, qsizetype position)
{
    return GetSetupValueAt(run, position).contains(QLatin1String("<$"));
}

void DeleteSetupLine(Run &run, qsizetype position)
{
    QString &buf = run.SetupBuffer;
    if (position <= 0 || position > buf.size())
        return;
    qsizetype start = position - 1;
    if (start > 0 && buf.at(start - 1) == QLatin1Char('#'))
        --start;
    const qsizetype lf = buf.indexOf(QLatin1Char('\n'), start);
    buf.remove(start, (lf < 0 ? buf.size() : lf + 1) - start);
}

void SetSetupName(Run &run, const QString &name)
{
    if (name.isEmpty())
        return;
    QString &buf = run.SetupBuffer;
    const qsizetype encPos = FindSetupKey(buf, QStringLiteral("ovname_encoding_string"));
    const bool encoding = encPos > 0 && GetSetupValueAt(run, encPos) == QLatin1String("yes");

    qsizetype pos = FindSetupKey(buf, QStringLiteral("tcp_ovname"));
    if (pos > 0 && !(HasPlaceholderAt(run, pos) && encoding))
        DeleteSetupLine(run, pos);
    pos = FindSetupKey(buf, QStringLiteral("ethernet_ovname"));
    if (pos > 0)
        DeleteSetupLine(run, pos);
    pos = FindSetupKey(buf, QStringLiteral("ethernet_ovDNS"));
    if (pos > 0)
        DeleteSetupLine(run, pos);

    const QString key = QStringLiteral("ethernet_dhcp_ovname");
    const QString line = key + QLatin1Char('=') + name;
    qsizetype keyPos = -1;
    const qsizetype lineStart = findKeyLine(buf, key, keyPos);
    if (lineStart >= 0) {
        replaceLine(buf, lineStart, line);
        return;
    }
    const qsizetype enc = FindSetupKey(buf, QStringLiteral("ovname_encoding_string"));
    if (enc > 0) {
        const qsizetype lf = buf.indexOf(QLatin1Char('\n'), enc - 1);
        if (lf < 0) {
            buf += QLatin1Char('\n') + line;
        } else {
            buf.insert(lf + 1, line + lineEndBefore(buf, lf + 1));
        }
        return;
    }
    const qsizetype end = findEndLine(buf, true);
    if (end >= 0)
        buf.insert(end, line + lineEndBefore(buf, end));
}

QString GetSetupComment(const QString &text)
{
    if (FindSetupKey(text, QStringLiteral("term_comment_string")) > 0)
        return valueAfter(text, QStringLiteral("term_comment_string"));
    return valueAfter(text, QStringLiteral("tcp_comment_string"));
}

QString GetSetupName(const QString &text)
{
    if (FindSetupKey(text, QStringLiteral("ethernet_ovname")) > 0)
        return valueAfter(text, QStringLiteral("ethernet_ovname"));
    return valueAfter(text, QStringLiteral("tcp_ovname"));
}

void UncommentOutputKey(Run &run, const QString &key)
{
    if (key.isEmpty())
        return;
    run.CommandOutput.replace(QStringLiteral("# ") + key, key);
    run.CommandOutput.replace(QStringLiteral("#") + key, key);
}

QString BuildAutoConfSetup(int enabled, const QString &timeout, int dhcp, const QString &server, const QString &port)
{
    const QString crlf = QStringLiteral("\r\n");
    QString s = QStringLiteral("BEGIN_OV_SETUP V1.1") + crlf;
    s += QStringLiteral("term_autoconf_force=") + (enabled ? QStringLiteral("yes") : QStringLiteral("no")) + crlf;
    if (enabled) {
        s += QStringLiteral("term_autoconf_to=") + timeout + crlf;
        s += QStringLiteral("term_autoconf_dhcp=") + (dhcp == 1 ? QStringLiteral("yes") : QStringLiteral("no")) + crlf;
        if (dhcp != 1) {
            if (env::isIPv4(server))
                s += QStringLiteral("term_autoconf_ip=") + server + crlf;
            else
                s += QStringLiteral("term_autoconf_name=") + server + crlf;
            s += QStringLiteral("term_autoconf_port=") + port + crlf;
        }
    }
    s += QStringLiteral("END_OV_SETUP") + crlf;
    return s;
}

// ---------------------------------------------------------------- output files

bool OpenOutputFile(Run &run, const QString &file)
{
    CloseOutputFile(run);
    // Written beside the file and renamed over it once whole: the old file
    // stays as it was until then.
    auto out = std::make_unique<vesk::sharedfile::Replacement>();
    if (!out->open(file, vesk::sharedfile::Kind::RunnerOutput))
        return false;
    run.OutputFile = std::move(out);
    return true;
}

bool WriteOutputFile(Run &run, const QString &file, QString *why)
{
    if (!run.OutputFile) {
        if (run.CommandOutput.isEmpty())
            return true;
        vesk::prompt::msgBox(QStringLiteral("bad handle"));
        return false;
    }
    if (!run.CommandOutput.isEmpty())
        mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("CDM_STATUSBOX1")) + QLatin1Char(' ') + file);
    const std::unique_ptr<vesk::sharedfile::Replacement> out = std::move(run.OutputFile);
    // Only a file whose every byte reached the disk replaces the old one.
    out->write(toBytes(run.CommandOutput));
    if (!out->commit()) {
        if (why)
            *why = QStringLiteral("Can't write %1 (%2): the file was not replaced")
                       .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!out->note().isEmpty())
        mCmdRSH::AddStatusLine(run.StatusBox, out->note());
    return true;
}

void CloseOutputFile(Run &run)
{
    // Not written whole: the temporary file goes.
    run.OutputFile.reset();
}

// ---------------------------------------------------------------- archive

QString ArchiveFileName(const QString &mac)
{
    // The name comes from a device's answer: only a MAC text may become a path.
    if (mac.size() != 17)
        return {};
    for (qsizetype i = 0; i < mac.size(); ++i) {
        const QChar c = mac.at(i);
        if (i % 3 == 2 ? c != QLatin1Char(':') && c != QLatin1Char('-') : !isxdigit(c.toLatin1()))
            return {};
    }
    QString folder = env::archiveSetupFolder();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QString name = mac;
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return folder + name + QStringLiteral(".txt");
}

bool GetFileDate(const QString &file, QDateTime &date)
{
    // Judged on the one open, never waited on (a FIFO at the name is refused).
    vesk::sharedfile::NamedFile f;
    struct stat st {};
    if (!f.open(file, vesk::sharedfile::Naming::Own) || ::fstat(f.handle(), &st) != 0)
        return false;
    date = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    return true;
}

} // namespace RunAllCmd
