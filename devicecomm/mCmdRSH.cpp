// The RSH client: the command connection to the device's port 514 and the
// device's back-connection (its standard-error channel) to our listener.
#include "mCmdRSH.h"
#include "mTranslate.h"
#include "HostLookup.h"
#include "IPv4Text.h"
#include "Prompt.h"
#include "Pump.h"
#include "TextCodec.h"
#include "mPing.h"

#include <QElapsedTimer>
#include <QStringList>

#include <atomic>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mCmdRSH {

namespace {
// Test knobs: the port devices listen on and the length of a second.
std::atomic<quint16> g_devicePort{514};
std::atomic<int> g_secondMs{1000};
constexpr qsizetype MaxLine = 65536; // a back-connection line longer than this is cut

QString msg(const char *key, const char *english) { return Message(key, english); }

void pause(int ms) { vesk::pauseFor(ms); }
}

QString Message(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

int GetWordBE(const QByteArray &two)
{
    // Fewer than two bytes read as 0. Otherwise the high byte comes first: 0x02 0x10 gives 2 * 256
    // + 16 = 528.
    if (two.size() < 2)
        return 0;
    return quint8(two[0]) * 256 + quint8(two[1]);
}

QByteArray PutWordBE(int value)
{
    QByteArray b(2, '\0');
    b[0] = char((value >> 8) & 0xFF);
    b[1] = char(value & 0xFF);
    return b;
}

void CloseSocket(int &fd)
{
    // The caller's variable becomes -1, so closing the same socket twice does nothing the second
    // time. RunRshStep relies on this when it closes both sockets on its way out.
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
}

// ---------- command line ----------

QString CommandName(int code)
{
    // The index is the command code. Codes 7 and 8 have empty names, and a code outside 0 to 11
    // gives an empty string.
    static const char *names[12] = {"ov_reboot", "ov_version", "setup_get", "setup_send", "ov_download", "ov_serial",
                                    "ov_getstat", "", "", "ov_message", "ov_object", "ov_shutdown"};
    return code >= 0 && code < 12 ? QString::fromLatin1(names[code]) : QString();
}

QString BuildCommandLine(const RshStep &s, const QString &hostIP)
{
    QString line = CommandName(s.CommandCode);
    if (s.CommandCode == 5)
        line += QStringLiteral(" reset");
    if (s.CommandCode == 2 && s.FullSetup == 0)
        line += QStringLiteral("_lite");
    // A reboot with a resource index becomes another command altogether. The name is replaced
    // before the password is added, because the password follows the name and the keyword follows
    // the password.
    const bool resource = s.CommandCode == 0 && s.ResourceIndex != 0;
    if (resource)
        line = QStringLiteral("ov_sinit");
    if (!s.Password.isEmpty())
        line += ' ' + s.Password;
    if (resource)
        line += ' ' + s.ResourceKeyword;
    if (s.CommandCode == 4) {
        if (!s.FileName.isEmpty())
            line += ' ' + s.FileName + ' ';
        line += ' ' + (s.NativeTftp == 1 ? hostIP : s.TftpServer) + ' ';
        line += ' ' + s.RemoteRouter + ' ';
    }
    return line;
}

bool IsDeviceError(const QString &line)
{
    // "ERR" or "ERROR" as a word of its own; "Transferring" or "Interrupted" are not errors.
    for (qsizetype i = line.indexOf(QLatin1String("ERR")); i >= 0; i = line.indexOf(QLatin1String("ERR"), i + 1)) {
        if (i > 0 && line[i - 1].isLetter())
            continue;
        // The character after "ERR" or "ERROR" decides. "ERR: busy" stops at the colon and is an
        // error; "ERRORS" goes on with a letter and is not.
        qsizetype end = i + 3;
        if (line.mid(end, 2) == QLatin1String("OR"))
            end += 2;
        if (end >= line.size() || !line[end].isLetter())
            return true;
    }
    return false;
}

// ---------- line assembly ----------

QStringList RshLineAssembler::feed(const QByteArray &bytes, RshResult &res)
{
    QStringList lines;
    // Bytes after the last line feed stay in m_line until a later call completes the line, so a
    // line may arrive in several pieces.
    for (char c : bytes) {
        if (c == '\0' || c == '\r')
            continue;
        if (c != '\n') {
            // Bytes beyond the limit are dropped, but the line still ends only at its line feed.
            if (m_line.size() < MaxLine)
                m_line.append(c);
            continue;
        }
        QString line = vesk::codec::fromAnsi(m_line);
        m_line.clear();
        // Each line overwrites the one before, so the last complete line remains, in the device's
        // own wording because the replacement comes after this.
        res.DeviceVersion = line;
        // For the version command the lines are only recorded in the result and none is returned
        // for the status box.
        if (!m_version) {
            line.replace(QLatin1String("cmos busy"), QLatin1String("the terminal set-up is already in use"));
            lines << line;
        }
        // Empty lines do not count: the field stays empty until the first line that has text.
        if (res.FirstAnswerLine.isEmpty())
            res.FirstAnswerLine = line;
    }
    return lines;
}

bool StatusBudget::take(const QStringList &lines, QString &batch)
{
    batch.clear();
    int taken = 0;
    for (const QString &line : lines) {
        // The first line that does not fit ends the batch, and all the lines from there on are
        // counted as left out. With five lines and two taken, the count grows by three.
        if (m_lines >= MaxLines || m_chars + line.size() > MaxChars) {
            m_leftOut += lines.size() - taken;
            break;
        }
        if (taken)
            batch += QStringLiteral("\r\n");
        batch += line;
        ++taken;
        ++m_lines;
        // The two extra characters stand for the line break, counted for the first line of a batch
        // as well.
        m_chars += line.size() + 2;
    }
    // False means the batch is empty, and the caller then writes no status line.
    return taken > 0;
}

QString StatusBudget::leftOutLine() const
{
    if (!m_leftOut)
        return {};
    return msg("CDM_STATUSBOX_CUT", "Further lines from the device left out:") + QLatin1Char(' ')
        + QString::number(m_leftOut);
}

QString SetupAssembler::feed(const QByteArray &bytes, RshResult &res)
{
    QByteArray out;
    auto endLine = [&]() {
        // Only a short line can be a trailer; longer ones are not kept.
        if (m_line == "END_OV_SETUP" || m_line == "END_OV8530_SETUP" || m_line == "END_OV8560_SETUP") {
            out.append('\n');
            res.SetupComplete = true;
        } else {
            out.append("\r\n");
        }
        m_line.clear();
    };
    for (char c : bytes) {
        if (c == '\0')
            continue;
        // A CR is held back because its LF may come only with the next call. "A\r" followed by
        // "\nB" gives "A\r\nB" in total, while a CR followed by anything else is passed on as it
        // is.
        if (m_pendingCR) {
            m_pendingCR = false;
            if (c == '\n') { // CR LF from the device is one line end, not CR CR LF
                endLine();
                continue;
            }
            out.append('\r');
            if (m_line.size() <= 32)
                m_line.append('\r');
        }
        if (c == '\r') {
            m_pendingCR = true;
            continue;
        }
        if (c == '\n') {
            endLine();
            continue;
        }
        out.append(c);
        // The longest trailer has 16 characters. Keeping a few more is enough to tell a longer
        // line apart without storing it twice.
        if (m_line.size() <= 32)
            m_line.append(c);
    }
    return vesk::codec::fromAnsi(out);
}

QString SetupAssembler::flush()
{
    // Called when the command connection closes: a CR still held back has no LF to wait for any
    // more and would otherwise be missing from the output.
    if (!m_pendingCR)
        return {};
    m_pendingCR = false;
    return QStringLiteral("\r");
}

// ---------- listener ----------

bool OpenRshListener(RshListener &listener, int firstPort)
{
    CloseRshListener(listener);
    int err = 0;
    // Tries one port after another up to 1060 and keeps the first that can be bound. Only a failed
    // bind moves on to the next port; a failure to create the socket or to listen ends the search.
    for (int port = firstPort; port <= 1060; ++port) {
        // Non-blocking, so that an accept finds nothing rather than hanging when a connection
        // vanishes between the wait and the accept.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            vesk::prompt::msgBox(QStringLiteral("Can not create ACCEPT socket. Err ") + QString::number(errno));
            return false;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(quint16(port));
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (port > 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
            if (::listen(fd, 5) != 0) {
                vesk::prompt::msgBox(QStringLiteral("Listen error : ") + QString::number(errno));
                ::close(fd);
                return false;
            }
            listener.m_fd = fd;
            listener.m_port = quint16(port);
            return true;
        }
        // Saved before close(), which may change errno; the message after the loop reports the
        // last port's error.
        err = errno;
        ::close(fd);
    }
    vesk::prompt::msgBox(QStringLiteral("Bind error ") + QString::number(err)
                         + QStringLiteral(": no more TCP port available "));
    return false;
}

void CloseRshListener(RshListener &listener)
{
    if (listener.m_fd >= 0)
        ::close(listener.m_fd);
    listener.m_fd = -1;
    listener.m_port = 0;
}

RshListener::~RshListener() { CloseRshListener(*this); }

quint16 ListenerPort(const RshListener &listener) { return listener.m_fd >= 0 ? listener.m_port : 0; }
// A port of 0 restores 514, just as a length of 0 or less restores the full second below.
void SetRshDevicePort(quint16 port) { g_devicePort = port ? port : 514; }
void SetRshSecondMs(int ms) { g_secondMs = ms > 0 ? ms : 1000; }

// ---------- the exchange ----------

namespace {
bool sendAll(int fd, const QByteArray &b)
{
    qsizetype done = 0;
    QElapsedTimer t;
    t.start();
    while (done < b.size()) {
        // The socket is non-blocking and may take only a part, so the loop goes on from what was
        // accepted. MSG_NOSIGNAL turns a connection closed by the device into an error return
        // instead of a SIGPIPE that would end the program.
        const ssize_t n = ::send(fd, b.constData() + done, size_t(b.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        // The ten seconds count from the start of the whole send, not from the last progress.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && t.elapsed() < 10LL * g_secondMs) {
            vesk::waitFor(fd, POLLOUT, vesk::WaitRoundMs);
            continue;
        }
        return false;
    }
    return true;
}

// Single-byte device text; the euro sign travels as ISO-8859-15 (0xA4).
QByteArray deviceBytes(const QString &s)
{
    QByteArray b = vesk::codec::toAnsi(s);
    b.replace('\x80', '\xA4');
    return b;
}
}

// Runs one command in fixed stages: ping if wanted, resolve the address, connect, send our
// listener's port, accept the device's back-connection, send the command line, then read both
// connections. The device's messages come over the back-connection and the command's output over
// the command connection. The result is true when the device closed its connections in the
// expected way or enough output came for stopFlag; silence, errors and Abort otherwise give false.
// Texts passed to box appear only when silent is off, while status lines are written in either
// case.
bool RunRshStep(const Context &ctx, const RshStep &step, RshResult &res, const QString &hostIP, bool enabledRSH,
                bool stopFlag, bool pingFlag, bool silent)
{
    auto statusLine = [&ctx](const QString &s) {
        if (ctx.addStatusLine)
            ctx.addStatusLine(s);
    };
    auto statusAppend = [&ctx](const QString &s) {
        if (ctx.appendStatusText)
            ctx.appendStatusText(s);
    };
    const int secondMs = g_secondMs;
    const int listenFd = ctx.listener ? ctx.listener->Socket() : -1;
    const quint16 listenPort = ctx.listener ? ListenerPort(*ctx.listener) : 0;
    if (!enabledRSH)
        return false;
    res.FirstAnswerLine.clear();
    const int code = step.CommandCode;
    // These two codes have names in the command table but are refused here before any connection
    // is made.
    if (code == 9 || code == 10) {
        statusLine(msg("CDM_STATUSBOX13", "ERR: command not supported by RSH"));
        return false;
    }
    // Empty when the target is not a plain IPv4 address; the trimmed text is then taken as a name
    // and looked up below.
    const QString plain = vesk::ipv4::plainForm(step.Target);
    const QString address = plain.isEmpty() ? step.Target.trimmed() : plain;
    if (step.TargetNumber != 0) {
        statusAppend(QStringLiteral(" (RSH):"));
        if (pingFlag && ctx.ping) {
            // A name never looked up is named so, not as a device that does not answer.
            if (const int status = ctx.ping(address); status != 0) {
                statusLine(status == mPing::StatusNoThread ? mPing::NotLookedUpText(address)
                                                           : msg("CDM_STATUSBOX8", "Device not alive"));
                return false;
            }
        }
        pause(secondMs);
    }
    const QString cmdLine = BuildCommandLine(step, hostIP);
    auto box = [&](const QString &text) {
        if (!silent)
            vesk::prompt::msgBox(text);
    };

    // Resolve the device's address.
    in_addr deviceAddr{};
    if (!plain.isEmpty()) {
        deviceAddr.s_addr = vesk::ipv4::networkOrder(plain);
    } else {
        quint32 found = 0;
        // An empty address counts as unanswered without any lookup.
        switch (address.isEmpty() ? vesk::hostlookup::Answer::NoAnswer
                                  : vesk::hostlookup::resolveIPv4Waiting(address, found, ctx.cancel)) {
        case vesk::hostlookup::Answer::Cancelled:
            // Stopped by the run's Abort, which says so itself.
            return false;
        case vesk::hostlookup::Answer::NoAnswer:
            box(msg("CDM_ERR_TCP1", "Unable to resolve host!"));
            return false;
        case vesk::hostlookup::Answer::NoThread:
            // The name was never asked: the box says why, not that it is unknown.
            box(mPing::NotLookedUpText(address));
            return false;
        case vesk::hostlookup::Answer::NotIPv4:
            box(msg("CDM_ERR_TCP2", "Can not get IP address"));
            return false;
        case vesk::hostlookup::Answer::Found:
            deviceAddr.s_addr = found;
            break;
        }
    }

    int cmd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int back = -1;
    if (cmd < 0) {
        box(QStringLiteral("Can not create SRV socket. Err ") + QString::number(errno));
        return false;
    }
    // Callers build the text before this runs, so an errno in it is still that of the failed call
    // and not one left by closing the sockets.
    auto fail = [&](const QString &text) {
        box(text);
        CloseSocket(cmd);
        CloseSocket(back);
        return false;
    };

    // Connect, in bounded rounds.
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(g_devicePort.load());
        sa.sin_addr = deviceAddr;
        int r = ::connect(cmd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        // On a non-blocking socket EINPROGRESS is the normal start of a connection, not a failure.
        if (r != 0 && errno != EINPROGRESS)
            return fail(msg("CDM_ERR_RSH1", "Can not connect to device"));
        if (r != 0) {
            const vesk::WaitResult connected = vesk::waitFor(cmd, POLLOUT, 20LL * secondMs, ctx.cancel);
            if (connected == vesk::WaitResult::Cancelled) {
                CloseSocket(cmd);
                return false;
            }
            const bool done = connected == vesk::WaitResult::Ready;
            // A writable socket only says that the attempt is over. Whether it succeeded is told
            // by SO_ERROR, which is 0 for an established connection.
            int soerr = 0;
            socklen_t l = sizeof soerr;
            ::getsockopt(cmd, SOL_SOCKET, SO_ERROR, &soerr, &l);
            if (!done || soerr != 0)
                return fail(msg("CDM_ERR_RSH1", "Can not connect to device"));
        }
    }

    // Tell the device where to connect back.
    QByteArray portText = QByteArray::number(listenPort);
    // The protocol wants the port as decimal text ended by a zero byte: port 1023 goes out as the
    // five bytes "1023" and NUL.
    portText.append('\0');
    if (!sendAll(cmd, portText))
        return fail(QStringLiteral("Send RSH SRV socket error: ") + QString::number(errno));

    // Wait for the back-connection from the device itself.
    {
        QElapsedTimer t;
        t.start();
        while (back < 0) {
            // The five seconds run over the whole loop, so connections from other addresses do not
            // prolong the wait.
            const qint64 left = 5LL * secondMs - t.elapsed();
            if (left <= 0 || listenFd < 0) {
                if (listenFd < 0)
                    pause(int(std::max<qint64>(left, 0)));
                statusLine(msg("CDM_ERR_RSH2", "No RSH response from the device. (Not an Orva device)"));
                CloseSocket(cmd);
                return false;
            }
            const vesk::WaitResult w = vesk::waitFor(listenFd, POLLIN, left, ctx.cancel);
            if (w == vesk::WaitResult::Cancelled) {
                // Aborted: the device did nothing wrong, nothing to tell.
                CloseSocket(cmd);
                return false;
            }
            if (w == vesk::WaitResult::Failed)
                return fail(QStringLiteral("Select 1 error: ") + QString::number(errno));
            // A wait that ran out goes back to the top, where no time is left and the missing
            // response is reported.
            if (w != vesk::WaitResult::Ready)
                continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&from), &fl, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                    continue;
                return fail(QStringLiteral("Accept socket error: ") + QString::number(errno));
            }
            if (from.sin_addr.s_addr != deviceAddr.s_addr) {
                ::close(fd); // somebody else: keep waiting for the device
                continue;
            }
            back = fd;
        }
    }

    // User names and the command line.
    {
        // The length is given because the literal holds zero bytes; without it the array would end
        // after the first "root". The two user names and the command each end in a zero byte.
        QByteArray b("root\0root\0", 10);
        b += deviceBytes(cmdLine);
        b.append('\0');
        if (!sendAll(cmd, b))
            return fail(QStringLiteral("Send RSH CLT socket error: ") + QString::number(errno));
    }

    // The exchange: both connections read until the device closes them; a
    // set-up is uploaded once the device's first answer line is in.
    const QByteArray upload = code == 3 ? vesk::codec::toAnsi(step.SetupText) : QByteArray();
    bool uploading = code == 3;
    qsizetype uploadPos = 0;
    bool firstPiece = true;
    // Replaces the six seconds for a single wait; 0 means no override.
    int overrideMs = 0;
    bool result = false;
    RshLineAssembler backLines(code == 1);
    StatusBudget budget;
    SetupAssembler output;
    QByteArray buf(65536, '\0');
    // A device that never stops talking must not hold the run for ever.
    constexpr qint64 MaxReceived = 16LL * 1024 * 1024;
    qint64 received = 0;
    auto takeOutput = [&](const QString &text) {
        if (text.isEmpty())
            return;
        // The first output opens a new status line, and the dots for this and later pieces are
        // appended to it.
        if (res.CommandOutput.isEmpty())
            statusLine(QString());
        // The assembler has already seen this piece, so the piece that carries the trailer adds no
        // dot.
        if (!res.SetupComplete)
            statusAppend(QStringLiteral("."));
        res.CommandOutput += text;
    };
    for (;;) {
        // The window's events between the rounds; Abort ends the exchange.
        if (!vesk::pauseFor(0, ctx.cancel))
            break;
        // Both connections closed is the regular end of an exchange.
        if (cmd < 0 && back < 0) {
            result = true;
            break;
        }
        bool wantWrite = false;
        // The upload waits for the device's first answer line. If that line is an error, nothing
        // is sent and the result stays false.
        if (!res.FirstAnswerLine.isEmpty() && uploading) {
            if (IsDeviceError(res.FirstAnswerLine))
                break;
            wantWrite = cmd >= 0;
        }
        // One wait of 6 s (or the override), in rounds.
        pollfd fds[2];
        // The positions in fds, or -1 for a connection not polled in this round. A socket can be
        // closed while the round is handled, so the later branches test the descriptor as well as
        // the position.
        int nfds = 0, iCmd = -1, iBack = -1;
        if (cmd >= 0) {
            iCmd = nfds;
            // POLLOUT is asked for only during an upload. An idle connection is nearly always
            // writable, and the wait would return at once each time.
            fds[nfds++] = pollfd{cmd, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        }
        if (back >= 0) {
            iBack = nfds;
            fds[nfds++] = pollfd{back, POLLIN, 0};
        }
        const qint64 waitMs = overrideMs ? overrideMs : 6LL * secondMs;
        // The result is still false here unless stopFlag had already made it true, in which case a
        // device that falls silent does no harm.
        if (vesk::waitFor(fds, nfds_t(nfds), waitMs, ctx.cancel) != vesk::WaitResult::Ready)
            break; // silence, failure or Abort: the result stays as it is
        overrideMs = 0;
        bool leave = false;
        if (received > MaxReceived)
            break;

        if (iCmd >= 0 && (fds[iCmd].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(cmd, buf.data(), 65535, 0);
            // EAGAIN and EINTR match none of the branches, so the next round simply tries again.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                leave = true;
            } else if (n == 0) {
                CloseSocket(cmd);
                // Must come after the last received bytes have been fed and before the output is
                // used.
                takeOutput(output.flush());
                if (back < 0) {
                    result = true;
                    leave = true;
                }
            } else if (n > 0) {
                received += n;
                takeOutput(output.feed(QByteArray(buf.constData(), int(n)), res));
                // More than 500 characters are enough for this caller. The result is settled and
                // the back-connection closed, but the command connection is still read until it
                // closes or falls silent.
                if (stopFlag && res.CommandOutput.size() > 500) {
                    result = true;
                    CloseSocket(back);
                }
            }
        }
        if (!leave && back >= 0 && iBack >= 0 && (fds[iBack].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(back, buf.data(), 65535, 0);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                leave = true;
            } else if (n == 0) {
                // For the version command the answer is complete when the back-connection closes;
                // the others also wait for the command connection to close.
                if (code == 1) {
                    result = true;
                    leave = true;
                } else {
                    CloseSocket(back);
                    if (cmd < 0) {
                        result = true;
                        leave = true;
                    }
                }
            } else if (n > 0) {
                received += n;
                QString batch;
                // The lines are fed to the assembler even when the budget is used up, so the first
                // answer line and the version are still recorded.
                if (budget.take(backLines.feed(QByteArray(buf.constData(), int(n)), res), batch))
                    statusLine(batch);
            }
        }
        if (!leave && wantWrite && cmd >= 0 && iCmd >= 0 && (fds[iCmd].revents & POLLOUT)) {
            if (firstPiece) {
                statusLine(QStringLiteral("."));
                firstPiece = false;
            }
            // The position moves only by what the socket accepted. If 200 of 512 bytes go out, the
            // next piece starts 200 bytes further on and nothing is lost.
            const QByteArray piece = upload.mid(uploadPos, 512);
            if (piece.isEmpty()) {
                // An empty piece means that all the text has been sent. Closing the command
                // connection tells the device so, and it then has ten seconds, not six, to answer
                // over the back-connection.
                uploading = false;
                overrideMs = 10 * secondMs;
                CloseSocket(cmd);
            } else {
                const ssize_t n = ::send(cmd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    leave = true;
                } else if (n > 0) {
                    statusAppend(QStringLiteral("."));
                    uploadPos += n;
                    // Spaces the pieces a tenth of a second apart: 5120 bytes in ten full pieces
                    // take at least one second.
                    pause(secondMs / 10);
                }
            }
        }
        if (leave)
            break;
    }
    // Every way out of the loop passes here, and a socket closed earlier is already -1 and is
    // skipped.
    CloseSocket(cmd);
    CloseSocket(back);
    if (budget.leftOutLines())
        statusLine(budget.leftOutLine());

    // A download the device answered with an error fails even if both connections closed
    // regularly, and no transfer is started.
    if (code == 4 && IsDeviceError(res.FirstAnswerLine))
        return false;
    if (result) {
        // The wait for the restart applies only when the device itself announced "Reboot", no new
        // address was set and neither option turns the wait off. Its outcome then replaces the
        // result of the exchange.
        if (code == 0 && res.FirstAnswerLine.left(6) == QLatin1String("Reboot") && step.NoWaitAfterReset == 0
            && step.NewIPAddress.isEmpty() && step.NoRebootWait == 0)
            return ctx.waitForReboot ? ctx.waitForReboot(false) : result;
        // The exchange has only told the device to fetch the file. Whether the download succeeds
        // is decided by the transfer served here.
        if (code == 4)
            return ServeTftpDownload(ctx, true, step.FirmwarePath, step.Target);
    }
    return result;
}
}
