/*
 * Carries out one step of a run on a device by trading XML documents over a non-blocking TCP
 * socket, either one from ConnectDevice or one the caller already holds. RunXmlCommand turns the
 * current job into named parameters; exchange then takes them through BuildAdminCommand,
 * PostAdminXml, ReceiveAdminXml and ParseAdminXml, which leaves its findings in run.Xml. ErrorText
 * in run.Xml is the shared failure channel: the stages set and clear it as they go, and
 * RunXmlCommand prints what is left of it at the end. A firmware download repeats the exchange
 * piece by piece, fed by a FirmwareStream.
 */
#include "mXML.h"
#include "HttpChunked.h"
#include "HostLookup.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "RunnerEnv.h"
#include "StatusLog.h"
#include "TextCodec.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mXML {
using RunAllCmd::Run;
using RunAllCmd::XmlState;
using RunAllCmd::env::msg;

namespace {
// Connect, send, receive and retry time-outs are multiplied by this value, so a limit given in
// seconds is really a number of rounds of this length.
std::atomic<int> g_secondMs{1000}; // test knob: the length of a second

const QString kNoResponse = QStringLiteral("No response from Orva Device");
const QString kBrokenPipe = QStringLiteral("Broken pipe");
const QString kEmpty = QStringLiteral("Empty XML Data");
const QString kSyntax = QStringLiteral("Syntax Error or Not Orva XML data");

// A readable (or writable) wait of at most ms, pumping every round.
// 1 ready, 0 timed out, -1 error on the socket, Cancelled.
constexpr int Cancelled = -2;
int waitFd(int fd, short events, int ms, const vesk::CancelFn &cancel)
{
    short revents = 0;
    switch (vesk::waitFor(fd, events, ms, cancel, &revents)) {
    case vesk::WaitResult::Ready: break;
    case vesk::WaitResult::TimedOut: return 0;
    case vesk::WaitResult::Cancelled: return Cancelled;
    case vesk::WaitResult::Failed:
    case vesk::WaitResult::Refused: return -1;
    }
    // POLLNVAL means the descriptor is not open, so no later call on it could tell more.
    if (revents & POLLNVAL)
        return -1;
    // A hang-up without the wanted event still counts as ready: the caller's next recv or send
    // then reports the end or the error itself. Only a bare POLLERR gives -1.
    return (revents & events) ? 1 : ((revents & POLLERR) ? -1 : 1);
}

// Fills in family and address and leaves the port at 0 for the caller to set. The look-up result
// goes into s_addr as it stands, so it has to be in network byte order.
bool resolveIPv4(const QString &target, sockaddr_in &addr, const vesk::CancelFn &cancel)
{
    addr = {};
    addr.sin_family = AF_INET;
    quint32 found = 0;
    if (vesk::hostlookup::resolveTargetWaiting(target, found, cancel) != vesk::hostlookup::Answer::Found)
        return false;
    addr.sin_addr.s_addr = found;
    return true;
}

// The cancel of a step's waits: the run's Abort, asked at once (No lets
// the step wait on), but never on a socket of the caller, which the runner
// does not cancel (its server stops between devices).
vesk::CancelFn stepCancel(Run &run)
{
    if (run.Xml.UsesCallerSocket)
        return [] { return false; };
    // The function holds run by reference, so it must not outlive the run.
    return [&run] { return RunAllCmd::CheckCancel(run); };
}

// -1 refused, -2 other failure (or cancelled), otherwise the connected socket.
int connectOnce(const sockaddr_in &addr, int timeoutMs, const vesk::CancelFn &cancel)
{
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait for it can pump
    // events and be cancelled. The socket stays that way afterwards; PostAdminXml and
    // ReceiveAdminXml count on EAGAIN instead of blocking.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -2;
    int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return e == ECONNREFUSED ? -1 : -2;
    }
    if (r != 0) {
        if (const int w = waitFd(fd, POLLOUT, timeoutMs, cancel); w != 1) {
            if (w == Cancelled) {
                ::close(fd);
                return -2;
            }
            // After a plain time-out SO_ERROR is still 0, which gives -2 and ends the attempts in
            // ConnectDevice; only ECONNREFUSED gives the -1 that is tried again.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            ::close(fd);
            return err == ECONNREFUSED ? -1 : -2;
        }
        // Writable only says that the attempt is over. SO_ERROR tells whether it succeeded, so it
        // must be read before the socket is handed out.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            ::close(fd);
            return err == ECONNREFUSED ? -1 : -2;
        }
    }
    // Turns off the gathering of small writes, so the short tail of a request is not held back
    // until the device acknowledges earlier data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

QString hex(qint64 v) { return QString::number(v, 16).toUpper(); }

// The run's wire profile picks the notation: error 32 reads "0x20" with HexSendError and "32"
// without.
QString sendError(const Run &run, int error)
{
    return run.Wire.HexSendError ? QStringLiteral("Send XML SRV socket error: 0x") + hex(error)
                                 : QStringLiteral("Send XML SRV socket error: ") + QString::number(error);
}

} // namespace

// At least 1 ms, since a zero would turn the time-outs into polls that give up at once.
void SetSecondMs(int ms) { g_secondMs = qMax(1, ms); }
int SecondMs() { return g_secondMs; }

// ---------------------------------------------------------------- documents

QString FormatDate(const QDateTime &local, DayDigits day)
{
    // Fixed English names, because QLocale or the system language must not change what the device
    // reads.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = local.date();
    const QTime t = local.time();
    // qBound keeps the table index in range for an invalid date too: dayOfWeek() is then 0 and
    // becomes 1, index 0.
    return QStringLiteral("%1, %2 %3 %4 %5 GMT")
        .arg(QLatin1String(days[qBound(1, d.dayOfWeek(), 7) - 1]))
        .arg(d.day(), day == DayDigits::Two ? 2 : 1, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[qBound(1, d.month(), 12) - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.toString(QStringLiteral("HH:mm:ss")));
}

// Names and values go into the document as they are, so a caller must pass text through EscapeText
// first where it may hold "<" or line breaks.
QString BuildAdminCommand(const QString &commandName, const Params &params, const QDateTime &now)
{
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                                 "<!DOCTYPE OrvaAdmin SYSTEM \"ovadmin.dtd\">\r\n"
                                 "<OrvaAdmin><Command><Date>");
    doc += FormatDate(now);
    doc += QStringLiteral("</Date><CmdName>") + commandName + QStringLiteral("</CmdName>");
    int n = 0;
    for (const auto &p : params) {
        // Counted before the test for an empty value, so a skipped parameter also uses up one of
        // the MaxParams places.
        if (n++ >= MaxParams)
            break;
        if (p.second.isEmpty())
            continue;
        // The end tag must not repeat the attributes: the name 'Setup length="6"' opens with the
        // whole text and closes with "</Setup>".
        const qsizetype blank = p.first.indexOf(QLatin1Char(' '));
        const QString bare = blank < 0 ? p.first : p.first.left(blank);
        doc += QLatin1Char('<') + p.first + QLatin1Char('>') + p.second + QStringLiteral("</") + bare
               + QLatin1Char('>');
    }
    doc += QStringLiteral("</Command></OrvaAdmin>");
    return doc;
}

QString BuildHttpRequest(const QString &document, const QString &hostIP)
{
    QString req = QStringLiteral("POST /scripts/ovadmin.cgi HTTP/1.1\r\n"
                                 "Content-type: text/xml\r\n"
                                 "Host: ")
                  + hostIP + QStringLiteral("\r\n");
    // Sizes here and in the chunk heads count characters, so they match the bytes sent only while
    // the code page writes one byte for each character.
    if (document.size() < ChunkChars) {
        req += QStringLiteral("Content-length: ") + QString::number(document.size())
               + QStringLiteral("\r\n\r\n") + document;
        return req;
    }
    req += QStringLiteral("Transfer-Coding: chunked\r\n\r\n");
    // A document of 5000 characters goes out as a piece headed "1000" (4096 in hex) and one headed
    // "388" (904).
    for (qsizetype pos = 0; pos < document.size(); pos += ChunkChars) {
        const QString piece = document.mid(pos, ChunkChars);
        req += hex(piece.size()) + QStringLiteral("\r\n") + piece + QStringLiteral("\r\n");
    }
    req += QStringLiteral("0\r\n");
    return req;
}

// Makes text fit for an element: a tab becomes a blank, "<" becomes "&lt;", and other control
// characters become "<BR>".
QString EscapeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // A whole run of control characters gives one "<BR>", so "a\r\n\r\nb" becomes "a<BR>b".
        // Empty lines are therefore lost and UnescapeText cannot bring them back.
        if (u < 32 && u != 9) {
            if (!inRun)
                out += QStringLiteral("<BR>");
            inRun = true;
            continue;
        }
        inRun = false;
        if (u == 9)
            out += QLatin1Char(' ');
        else if (u == '<')
            out += QStringLiteral("&lt;");
        else
            out += c;
    }
    return out;
}

QString UnescapeText(const QString &text, bool strip)
{
    QString out = text;
    // Must come before "&lt;" is turned back: an escaped "&lt;BR>" stands for the literal text
    // "<BR>" and would otherwise end up as a line break.
    out.replace(QStringLiteral("<BR>"), QStringLiteral("\r\n"));
    // Takes off a single line break at the end, not a series of them.
    if (strip && out.endsWith(QStringLiteral("\r\n")))
        out.chop(2);
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    return out;
}

// Both forms of the euro sign, 0x80 as in Windows-1252 and U+20AC, become 0xA4, its place in
// ISO-8859-15. That keeps the character within one byte.
QString MapEuroSign(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() == 0x80 || c.unicode() == 0x20AC)
            c = QChar(0xA4);
    return out;
}

QString BytesToPcdata(const QByteArray &bytes)
{
    // Bytes past the limit are dropped without a sign, so callers have to stay below it:
    // FileToPcdata refuses larger files and FirmwareStream reads at most 32768 bytes at a time.
    const QByteArray data = bytes.left(MaxPcdataBytes);
    // The length attribute counts hex digits, not bytes: 256 bytes give length="512".
    return QStringLiteral("<PCDATA length=\"%1\">").arg(data.size() * 2)
           + QString::fromLatin1(data.toHex().toUpper()) + QStringLiteral("</PCDATA>");
}

int FileToPcdata(const QString &file, QString &element, qint64 sizeLimit, vesk::sharedfile::Naming naming,
                 QString *why)
{
    // Cleared first, so element is empty whenever the result is 0 or negative.
    element.clear();
    if (file.isEmpty())
        return -1;
    vesk::sharedfile::NamedFile f;
    if (!f.open(file, naming)) {
        if (why)
            *why = f.why();
        return -1;
    }
    const qint64 size = f.size();
    if (size == 0)
        return 0;
    // Both limits apply, so a sizeLimit above MaxPcdataBytes has no effect. This refusal leaves
    // why untouched; only a failed open or read fills it.
    if (size > sizeLimit || size > MaxPcdataBytes)
        return -2;
    const QByteArray data = f.read(MaxPcdataBytes);
    if (f.error() != 0) {
        if (why)
            *why = f.why();
        return -1;
    }
    element = BytesToPcdata(data);
    return int(data.size());
}

// ---------------------------------------------------------------- answers

QString DechunkResponse(const QString &text)
{
    // The headers stay in front of the joined body, as the answer's reader
    // has always had them.
    const qsizetype body = vesk::http::chunkedBodyStart(text);
    // A negative start means the text is not a chunked answer, and it is passed through whole.
    return body < 0 ? text : text.left(body - 2) + vesk::http::joinChunks(text, body);
}

// Finds the tag by plain text search, without a real XML parser. For "<A><B>x</B></A>", tag "B"
// and start 1 it returns 4 and sets text to "x". A non-zero result says only that the start tag is
// there; text may still be empty.
qsizetype GetElementText(const QString &document, const QString &tag, qsizetype start, QString &text)
{
    // Cleared before the search, so text must not be the same string as document.
    text.clear();
    if (tag.isEmpty())
        return 0;
    const QString open = QLatin1Char('<') + tag;
    // Turns the 1-based start into an index; 0 and 1 both mean the beginning.
    qsizetype from = qMax<qsizetype>(0, start - 1);
    qsizetype at = -1;
    while ((at = document.indexOf(open, from)) >= 0) {
        // The tag name must end here: "<Name>" is not found by a look-up of "Nam".
        const qsizetype after = at + open.size();
        if (after >= document.size())
            return 0;
        const QChar c = document.at(after);
        if (c == QLatin1Char('>') || c == QLatin1Char('/') || c.isSpace())
            break;
        // Only a longer name was met here, so the search goes on one character further.
        from = at + 1;
    }
    if (at < 0)
        return 0;
    const qsizetype gt = document.indexOf(QLatin1Char('>'), at + open.size());
    // An element such as "<Output/>", or a start tag that is never closed, counts as present with
    // empty text, which callers can tell from an absent one.
    if (gt < 0 || document.at(gt - 1) == QLatin1Char('/'))
        return at + 1;
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    // The first end tag of that name wins, so an element nested in one of the same name would end
    // the outer one early.
    const qsizetype end = document.indexOf(close, gt + 1);
    if (end < 0)
        return at + 1;
    text = document.mid(gt + 1, end - gt - 1);
    return at + 1;
}

// Walks down OrvaAdmin, SenderInfo and MacAddress, which must all be present, and then reads
// either a request or a Response. ErrorText is set ahead of each check, so an early return already
// carries the fitting message.
int ParseAdminXml(XmlState &st, const QString &text, bool request)
{
    // Emptied before anything is checked, so a refused document cannot leave the previous device's
    // result or sender behind.
    st.Result.clear();
    st.Output.clear();
    st.SenderMac.clear();
    st.SenderVersion.clear();
    st.SenderComment.clear();
    st.SenderFQDN.clear();
    st.SenderName.clear();
    st.SenderDHCP = 0;
    if (text.isEmpty()) {
        st.ErrorText = kEmpty;
        return -1;
    }
    st.ErrorText = kSyntax;
    // Has to run before the line breaks are removed, because the chunk heads are marked off by
    // them.
    QString doc = DechunkResponse(text);
    // Breaks that belong to a value travel as "<BR>", which UnescapeText restores later; raw ones
    // are dropped wherever they stand.
    doc.remove(QLatin1Char('\n'));
    doc.remove(QLatin1Char('\r'));

    QString admin, sender, value;
    if (!GetElementText(doc, QStringLiteral("OrvaAdmin"), 1, admin))
        return -1;
    if (!GetElementText(admin, QStringLiteral("SenderInfo"), 1, sender))
        return -1;
    if (!GetElementText(sender, QStringLiteral("MacAddress"), 1, value))
        return -1;
    // Upper case, because senderDiffers compares it with the upper-cased address of the job.
    st.SenderMac = value.toUpper();
    GetElementText(sender, QStringLiteral("Version"), 1, st.SenderVersion);
    GetElementText(sender, QStringLiteral("Comment"), 1, st.SenderComment);
    GetElementText(sender, QStringLiteral("FQDN"), 1, st.SenderFQDN);
    GetElementText(sender, QStringLiteral("Name"), 1, st.SenderName);
    GetElementText(sender, QStringLiteral("DHCP"), 1, value);
    // -1 stands for yes and 0 for anything else, including a missing element.
    st.SenderDHCP = value == QLatin1String("yes") ? -1 : 0;
    st.FactorySettings = 0;

    if (request) {
        // A request for another command keeps 255 and also keeps the syntax message in ErrorText,
        // so the caller has to go by the result.
        int result = 255;
        st.RequestCommand.clear();
        if (GetElementText(admin, QStringLiteral("CmdName"), 1, value) && value == QLatin1String("ov_autoconf")) {
            st.RequestCommand = value;
            st.ErrorText.clear();
            result = 1;
        }
        // Stays 0 when the element is missing or holds no number; "41.6" gives 42.
        st.RequestNumber = 0;
        if (GetElementText(admin, QStringLiteral("Request"), 1, value)) {
            bool ok = false;
            const double d = value.trimmed().toDouble(&ok);
            // Rounded to a 16-bit number; anything outside that range is no request number.
            if (ok && d >= -32768.5 && d < 32767.5)
                st.RequestNumber = int(qRound(d));
        }
        // Three states: 0 when the element is absent, 1 for "True", 2 for any other text.
        if (GetElementText(admin, QStringLiteral("FactorySettings"), 1, value))
            st.FactorySettings = value == QLatin1String("True") ? 1 : 2;
        return result;
    }

    // An ErrorId outranks a Response in the same document, and its text becomes the message.
    if (GetElementText(admin, QStringLiteral("ErrorId"), 1, value)) {
        st.ErrorText = value;
        return -1;
    }
    st.ErrorText = QStringLiteral("No Response");
    QString response;
    if (!GetElementText(admin, QStringLiteral("Response"), 1, response))
        return -1;
    st.ErrorText = QStringLiteral("No Response Result");
    if (!GetElementText(response, QStringLiteral("Result"), 1, value))
        return -1;
    st.Result = value;
    st.ErrorText.clear();
    GetElementText(response, QStringLiteral("Output"), 1, st.Output);
    // Says that the answer was complete, not that the command succeeded: Result may be an error
    // such as "ERR 6", which RunXmlCommand tests for.
    return 1;
}

QString DeviceErrorLine(const QString &answer)
{
    // An answer with a colon already carries its own text.
    if (answer.contains(QLatin1Char(':')))
        return answer;
    // The number starts at the fifth character ("ERR 6"); at most nine digits are read.
    qint64 n = 0;
    // Stopping before index 13 keeps n to nine digits. "ERR 6" gives 6 and with it XML_ERROR5; an
    // answer with no digit at that place gives 0, which has no text.
    for (qsizetype i = 4; i < answer.size() && i < 13 && answer.at(i).isDigit(); ++i)
        n = n * 10 + answer.at(i).digitValue();
    QString key;
    if (n == 1)
        key = QStringLiteral("XML_ERROR1");
    else if (n == 2)
        key = QStringLiteral("XML_ERROR2");
    else if (n == 3)
        key = QStringLiteral("XML_ERROR3");
    else if (n == 4)
        key = QStringLiteral("XML_ERROR4");
    else if (n >= 5 && n <= 7)
        key = QStringLiteral("XML_ERROR5");
    else if (n == 8)
        key = QStringLiteral("XML_ERROR8");
    else if (n >= 9 && n <= 12)
        key = QStringLiteral("XML_ERROR9");
    else if (n == 106)
        key = QStringLiteral("DEVICE_MSG_ERROR3");
    else if (n >= 300 && n <= 307)
        key = QStringLiteral("XML_ERROR") + QString::number(n);
    // An unknown number still shows the raw answer, followed by ": " and nothing more.
    return answer + QStringLiteral(": ") + (key.isEmpty() ? QString() : msg(key));
}

void ShowDeviceError(Run &run, const QString &answer)
{
    mCmdRSH::AddStatusLine(run.StatusBox, DeviceErrorLine(answer));
}

// ---------------------------------------------------------------- firmware

struct FirmwareStream::Impl {
    // Shared, because RunFiles may hold the same open file; close() only gives up this stream's
    // hold on it.
    std::shared_ptr<vesk::sharedfile::NamedFile> file;
    // Running total of bytes read, checked against MaxFirmwareBytes after each read.
    qint64 read = 0;
};

FirmwareStream::~FirmwareStream() { close(); }

void FirmwareStream::close()
{
    delete m_impl;
    m_impl = nullptr;
}

// A file of 70000 bytes comes as 256, 32768, 32768 and 4208 bytes, and the call after that returns
// 0. Each call replaces FirmwareChunk, so it must be used before the next one.
int FirmwareStream::ReadFirmwareChunk(const QString &file, RunAllCmd::RunFiles *files)
{
    FirmwareChunk.clear();
    qint64 want = FirmwareChunkBytes;
    if (!file.isEmpty()) {
        // Lets go of a file from an earlier use, so one stream can serve several files in turn.
        close();
        m_impl = new Impl;
        if (files) {
            m_impl->file = files->open(file);
        } else {
            m_impl->file = std::make_shared<vesk::sharedfile::NamedFile>();
            m_impl->file->open(file, vesk::sharedfile::Naming::Own);
        }
        // Refused by size before a byte is read, so nothing of an oversized file reaches a device.
        if (!m_impl->file->isOpen() || m_impl->file->size() > MaxFirmwareBytes) {
            close();
            return -1;
        }
        want = FirmwareHeadBytes;
    }
    // With no file open the answer is 0, the same as at the end, so further calls after the end do
    // no harm.
    if (!m_impl)
        return 0;
    const QByteArray data = m_impl->file->read(want);
    m_impl->read += data.size();
    // The total is checked again here because a file can grow after its size was taken.
    if (m_impl->file->error() != 0 || m_impl->read > MaxFirmwareBytes) {
        close();
        return -1;
    }
    if (data.isEmpty()) {
        close();
        return 0;
    }
    FirmwareChunk = BytesToPcdata(data);
    return int(data.size());
}

// ---------------------------------------------------------------- network

void CloseSocket(int &fd)
{
    // A descriptor of -1 is accepted, and the caller's variable is set to -1, so a second call
    // does nothing.
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
}

int ConnectDevice(const CommandJob &job, bool noRetry, const vesk::CancelFn &cancel)
{
    const int port = RunAllCmd::env::xmlPort();
    if (port <= 0 || port > 65535)
        return -1;
    sockaddr_in addr{};
    if (!resolveIPv4(job.Target, addr, cancel))
        return -1;
    addr.sin_port = htons(quint16(port));
    // An unreachable device is given up after the answer time-out.
    const int connectMs = RunAllCmd::env::xmlTimer() * g_secondMs;
    // At most 21 attempts with 20 pauses between them, about 20 seconds at the normal second, not
    // counting the attempts themselves.
    for (int attempt = 0; attempt < 21; ++attempt) {
        const int fd = connectOnce(addr, connectMs, cancel);
        if (fd >= 0)
            return fd;
        // Only a refusal is tried again; a time-out, a cancel or any other failure (-2) ends it at
        // once, as does noRetry.
        if (fd != -1 || noRetry || attempt == 20)
            return -1;
        // Refused: the device's service may still be starting.
        if (!vesk::pauseFor(g_secondMs, cancel))
            return -1;
    }
    return -1;
}

// Encodes the whole request first and then sends it. With progress it goes in pieces of 4096 bytes
// with a dot after each full one: 10000 bytes make two dots, the last 1808 none. Without progress
// it is a single piece.
bool PostAdminXml(Run &run, int fd, const QString &document, bool progress)
{
    run.Xml.ErrorText.clear();
    const QByteArray wire = vesk::codec::toAnsi(BuildHttpRequest(document, RunAllCmd::env::hostIP()));
    qsizetype pos = 0;
    while (pos < wire.size()) {
        const qsizetype piece = progress ? qMin<qsizetype>(ChunkChars, wire.size() - pos) : wire.size() - pos;
        qsizetype sentPiece = 0;
        // send may take fewer bytes than offered, so the rest is offered again after a new wait.
        while (sentPiece < piece) {
            // A device that takes nothing for a whole answer time-out is gone.
            const int w = waitFd(fd, POLLOUT, RunAllCmd::env::xmlTimer() * g_secondMs, stepCancel(run));
            if (w == Cancelled) {
                // Aborted: not the device's fault, and nothing to tell of it.
                run.Xml.ErrorText.clear();
                return false;
            }
            if (w != 1) {
                // The wait gives no errno of its own, so a time-out is shown as ETIMEDOUT and a
                // broken socket as EPIPE.
                run.Xml.ErrorText = sendError(run, w == 0 ? ETIMEDOUT : EPIPE);
                return false;
            }
            // MSG_NOSIGNAL makes a connection closed by the device come back as EPIPE; without it
            // SIGPIPE would end the process by default.
            const ssize_t n = ::send(fd, wire.constData() + pos + sentPiece, size_t(piece - sentPiece), MSG_NOSIGNAL);
            if (n < 0) {
                // The socket can be full again although the wait said ready; the loop then just
                // waits once more.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                run.Xml.ErrorText = sendError(run, errno);
                return false;
            }
            sentPiece += n;
        }
        pos += piece;
        if (progress && piece == ChunkChars)
            mCmdRSH::AppendStatusText(run.StatusBox, QStringLiteral(" ."));
    }
    return true;
}

bool ReceiveAdminXml(Run &run, int fd, QString &text, int limitSeconds)
{
    // Stands until the first byte arrives, so silence or an early close leaves the right message
    // without further code.
    run.Xml.ErrorText = kNoResponse;
    text.clear();
    QByteArray got;
    bool arrived = false;
    int limit = limitSeconds;
    // Silent rounds in a row, each one g_secondMs long; arriving data sets the count back to 0.
    int empty = 0;
    qint64 sinceDot = 0;
    // A device that keeps trickling bytes is given ten minutes at most.
    QElapsedTimer total;
    total.start();
    // A limit of up to 30 gives 600 seconds in all; a limit of 60 gives 1200.
    const qint64 totalMs = qint64(qMax(limitSeconds, 30)) * 20 * g_secondMs;
    char buf[8192];
    const vesk::CancelFn cancel = stepCancel(run);
    for (;;) {
        // The window's events between the rounds, also while bytes keep coming.
        const int w = vesk::pauseFor(0, cancel) ? waitFd(fd, POLLIN, g_secondMs, cancel) : Cancelled;
        if (w == Cancelled) {
            run.Xml.ErrorText.clear();
            return false;
        }
        if (w == 0) {
            if (++empty >= limit || total.elapsed() > totalMs)
                break;
            continue;
        }
        if (w < 0) {
            run.Xml.ErrorText = kBrokenPipe;
            // Leaves only the loop: if bytes came in before the break, the function still returns
            // true and the parser judges what there is.
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // 0 means the device closed the connection, which may be the normal end of an answer.
        if (n <= 0)
            break;
        // The end tag has 12 characters, so at most 11 of them can lie in the earlier data. Going
        // back just that far avoids searching the whole answer after each read.
        const qsizetype searchFrom = qMax<qsizetype>(0, got.size() - 11); // the tag may straddle two reads
        got.append(buf, n);
        run.Xml.ErrorText.clear();
        arrived = true;
        if (got.size() > MaxAnswerBytes) {
            run.Xml.ErrorText = kSyntax;
            text = vesk::codec::fromAnsi(got);
            return false;
        }
        // The end tag, or the end of a chunked answer whose chunks cut the tag apart.
        const bool chunkedEnd = got.endsWith("\n0\r\n\r\n") || got.endsWith("\n0\r\n");
        // Joining the chunks means decoding everything received, so it is tried only when the data
        // ends like a last chunk.
        if (got.indexOf("</OrvaAdmin>", searchFrom) >= 0
            || (chunkedEnd && DechunkResponse(QString::fromLatin1(got)).contains(QLatin1String("</OrvaAdmin>")))) {
            RunAllCmd::Pause(200);
            break;
        }
        sinceDot += n;
        if (sinceDot > 4095) {
            mCmdRSH::AppendStatusText(run.StatusBox, QStringLiteral(" ."));
            sinceDot = 0;
        }
        // Needed here as well as in the silent branch, because a device that sends something in
        // every round never gets there.
        if (total.elapsed() > totalMs)
            break;
        // From now on 30 silent rounds end the wait, whatever limit the caller gave for the first
        // byte.
        limit = 30;
        empty = 0;
    }
    text = vesk::codec::fromAnsi(got);
    return arrived;
}

namespace {
// One command and its answer. True means a complete answer is in run.Xml, whatever its Result
// says; on false ErrorText holds the reason, or is empty after an abort.
bool exchange(Run &run, int fd, const QString &name, const Params &params, int limit, bool progress)
{
    const QDateTime now = run.hooks.Now ? run.hooks.Now() : QDateTime::currentDateTime();
    const QString doc = BuildAdminCommand(name, params, now);
    if (!PostAdminXml(run, fd, doc, progress && run.Wire.ProgressSends))
        return false;
    QString answer;
    if (!ReceiveAdminXml(run, fd, answer, limit))
        return false;
    return ParseAdminXml(run.Xml, answer, false) == 1;
}

// The answer came from another device than the step names (the address now
// belongs to someone else): said in the log; true when they differ.
bool senderDiffers(Run &run, const CommandJob &job)
{
    const QString want = job.MacAddress.trimmed().toUpper();
    // An address missing on either side counts as no difference, so a step without a known MAC
    // address still goes through.
    if (want.isEmpty() || run.Xml.SenderMac.isEmpty() || want == run.Xml.SenderMac.trimmed())
        return false;
    // Cut to 17 characters, the length of a MAC address with separators, so that a stray long
    // value does not flood the log.
    mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("XML_MAC_MISMATCH")) + QLatin1Char(' ')
                                              + run.Xml.SenderMac.left(17));
    return true;
}
} // namespace

// Builds the parameters for the job's command, runs the exchange and then handles the answer by
// command. The socket must already be connected. It is left open after a failure and after the
// commands that fetch data, so the caller still has to close it.
bool RunXmlCommand(Run &run, int &fd)
{
    CommandJob *jp = run.Current();
    if (!jp)
        return false;
    // A copy, so the step keeps its values while the waits below let other events run.
    const CommandJob job = *jp;
    const int code = job.CommandCode;
    const bool callerSocket = run.Xml.UsesCallerSocket;
    run.LastProtocol = 1;
    const RunAllCmd::WireProfile &wire = run.Wire;
    // Counted in rounds of g_secondMs; a profile without its own number falls back to the general
    // XML time-out.
    int limit = wire.AnswerRounds > 0 ? wire.AnswerRounds : RunAllCmd::env::xmlTimer();

    if (job.TargetNumber != 0) {
        mCmdRSH::AppendStatusText(run.StatusBox, QStringLiteral(" (XML):"));
        RunAllCmd::Pause(500);
    }
    // Guards the two table look-ups; a code outside the tables gets an empty name and no label.
    const bool known = code >= 0 && code < RunAllCmd::CommandCount;
    const QString name = known ? RunAllCmd::CommandNames[size_t(code)] : QString();
    QString label = known ? RunAllCmd::CommandLabels[size_t(code)] : QString();
    if (code == RunAllCmd::CMD_REBOOT && job.ResourceIndex != 0)
        label = msg(QStringLiteral("LABEL_BEFORE_XMLCMD7"));
    if (!label.isEmpty())
        mCmdRSH::AddStatusLine(run.StatusBox, label);

    Params params;
    if (!job.Password.isEmpty() && code != 1 && code != 6 && code != 9)
        params.append({QStringLiteral("Password"), wire.MapEuroSign ? MapEuroSign(job.Password) : job.Password});
    if (code == RunAllCmd::CMD_SETUP_GET)
        params.append({QStringLiteral("FullSetup"), job.FullSetup == 1 ? QStringLiteral("True") : QStringLiteral("False")});
    if (code == RunAllCmd::CMD_FACTORY)
        params.append({QStringLiteral("Resource"), QStringLiteral("reset")});
    if (code == RunAllCmd::CMD_SETUP_SEND) {
        // Escaped before it is measured, because the attribute must match the text sent: "a\r\nb"
        // becomes "a<BR>b" with length 6.
        const QString setup = EscapeText(run.SetupBuffer);
        params.append({QStringLiteral("Setup length=\"%1\"").arg(setup.size()), setup});
    }
    // This command has no job fields of its own: TftpServer carries the message text and
    // ResourceIndex the timer.
    if (code == RunAllCmd::CMD_MESSAGE && !job.TftpServer.isEmpty())
        params.append({QStringLiteral("Message"), EscapeText(job.TftpServer)});
    if (code == RunAllCmd::CMD_MESSAGE && job.ResourceIndex != 0)
        params.append({QStringLiteral("Timer"), QString::number(job.ResourceIndex)});
    if (code == RunAllCmd::CMD_OBJECT) {
        // Here too the job's fields carry other things than they are named for, FirmwarePath being
        // the Blob value. They are sent without escaping.
        params.append({QStringLiteral("Action"), job.TftpServer});
        // ResourceIndex outranks NativeTftp, so at most one Clear parameter is sent.
        if (job.ResourceIndex != 0)
            params.append({QStringLiteral("Clear"), QStringLiteral("All")});
        else if (job.NativeTftp != 0)
            params.append({QStringLiteral("Clear"), QStringLiteral("Logo")});
        params.append({QStringLiteral("Object"), job.RemoteRouter});
        params.append({QStringLiteral("FriendlyName"), job.NewNetmask});
        params.append({QStringLiteral("CertPassword"), job.NewName});
        params.append({QStringLiteral("Blob"), job.FirmwarePath});
    }
    if (code == RunAllCmd::CMD_REBOOT && job.ResourceIndex != 0) {
        // An index outside the table gives an empty value, which BuildAdminCommand leaves out of
        // the document.
        const int r = job.ResourceIndex;
        params.append({QStringLiteral("Resource"),
                       r > 0 && r < RunAllCmd::ResourceCount ? RunAllCmd::ResourceKeywords[size_t(r)] : QString()});
    }
    FirmwareStream firmware;
    if (code == RunAllCmd::CMD_DOWNLOAD && !job.FileName.isEmpty()) {
        // Takes the place of the profile's limit for the first exchange of a download; the later
        // pieces get limits of their own.
        limit = 20;
        // Refuses a file that cannot be read, an empty one and one of a single byte, before
        // anything has been sent.
        if (firmware.ReadFirmwareChunk(job.FirmwarePath, &run.Files) <= 1) {
            mCmdRSH::AddStatusLine(run.StatusBox, msg(QStringLiteral("ALL_ERR_FILE1")) + QLatin1Char(' ') + job.FirmwarePath);
            return false;
        }
        // The first 256 bytes travel with the command itself, so the device can turn the download
        // down before the bulk of the file is sent.
        params.append({QStringLiteral("Firmware"), firmware.FirmwareChunk});
    }

    bool result = false;
    if (exchange(run, fd, name, params, limit, true)) {
        // Checked for every command because it also writes the log line, but only the download
        // acts on the result.
        const bool otherDevice = senderDiffers(run, job);
        if (run.Xml.Result != QLatin1String("OK")) {
            ShowDeviceError(run, run.Xml.Result);
            // For this command the output is kept in readable form after an error as well, for the
            // caller to use.
            if (code == RunAllCmd::CMD_OBJECT)
                run.Xml.Output = UnescapeText(run.Xml.Output, false);
        } else if (code == RunAllCmd::CMD_VERSION) {
            run.DeviceVersion = UnescapeText(run.Xml.Output, true);
            result = true;
        } else if (code == RunAllCmd::CMD_SETUP_GET || code == RunAllCmd::CMD_STATISTICS) {
            mCmdRSH::AddStatusLine(run.StatusBox, run.Xml.Result);
            run.CommandOutput = UnescapeText(run.Xml.Output, false);
            result = true;
        } else if (code == RunAllCmd::CMD_DOWNLOAD) {
            // Firmware goes only to the device the step was meant for.
            if (!otherDevice) {
                const QString fwName = QStringLiteral("Firmware");
                for (;;) {
                    mCmdRSH::AppendStatusText(run.StatusBox, QStringLiteral(" ."));
                    const int n = firmware.ReadFirmwareChunk(QString());
                    if (n <= 0) {
                        mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("OK"));
                        if (callerSocket) {
                            result = true;
                        } else {
                            // The connection is given up before waiting for the device to restart.
                            CloseSocket(fd);
                            result = RunAllCmd::RshContext(run).waitForReboot(false);
                        }
                        break;
                    }
                    // A piece shorter than 32768 bytes is taken as the last and may get a longer
                    // wait. Without profile numbers and with a time-out of 10, a full piece has 20
                    // rounds and a short one 35.
                    const int chunkLimit = wire.PieceRounds > 0
                                               ? (n < FirmwareChunkBytes ? wire.LastPieceRounds : wire.PieceRounds)
                                               : RunAllCmd::env::xmlTimer() * 2 + (n < FirmwareChunkBytes ? 15 : 0);
                    // Later pieces carry the Firmware parameter alone; the password went only with
                    // the first exchange.
                    if (!exchange(run, fd, name, Params{{fwName, firmware.FirmwareChunk}}, chunkLimit, false))
                        break;
                    if (run.Xml.Result != QLatin1String("OK")) {
                        ShowDeviceError(run, run.Xml.Result);
                        break;
                    }
                }
            }
        } else {
            result = true;
            if (!callerSocket)
                CloseSocket(fd);
            mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("OK"));
            if (!run.Xml.Output.isEmpty()) {
                if (code == RunAllCmd::CMD_OBJECT)
                    run.Xml.Output = UnescapeText(run.Xml.Output, false);
                else
                    mCmdRSH::AddStatusLine(run.StatusBox, UnescapeText(run.Xml.Output, true));
            }
            // Waits only for a plain restart of the whole device: no resource named, no new
            // address, neither no-wait flag set, and a connection that belongs to this run.
            if (code == RunAllCmd::CMD_REBOOT && job.ResourceIndex == 0 && job.NewIPAddress.isEmpty()
                && job.NoWaitAfterReset == 0 && job.NoRebootWait == 0 && !callerSocket)
                result = RunAllCmd::RshContext(run).waitForReboot(false);
        }
    }
    // An error the device itself reported was already shown by ShowDeviceError, and ParseAdminXml
    // cleared ErrorText for it, so it is not written twice. An aborted step adds no line either.
    if (!result && !run.Xml.ErrorText.isEmpty())
        mCmdRSH::AddStatusLine(run.StatusBox, run.Xml.ErrorText);
    return result;
}

} // namespace mXML
