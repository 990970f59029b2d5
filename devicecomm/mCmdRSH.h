#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "SharedFile.h"

// The RSH client, the device's back-connection listener and the one-transfer
// TFTP server through which a device fetches its firmware from the console.
// Everything waits in bounded rounds (vesk::waitFor) with the context's cancel; all
// state of an exchange is in its Context, so runs on several threads do not
// meet. The status-log operations of the same module live in
// StatusLog.h.
namespace mCmdRSH {

class RshListener;
class TftpServer;

// What one exchange or transfer works with: the calls back into the run or
// window it serves, the listener for the device's back-connection and the
// TFTP server that serves firmware. The job runner builds one per step
// (RunAllCmd::RshContext), the BOOTP window its own. Without a status call
// the lines are dropped; without a ping, name look-up or reboot wait there is
// none; without a listener no device can connect back.
struct Context {
    std::function<void(const QString &)> addStatusLine;     // status log: one new line
    std::function<void(const QString &)> appendStatusText;  // status log: text on the last line
    std::function<bool(bool remoteTftp)> waitForReboot;      // the runner's reboot wait
    std::function<int(const QString &target)> ping;          // ping with retry and purge: its status, 0 alive
    std::function<bool()> cancel;                            // the run was stopped: a look-up ends
    std::function<QString(const QString &name)> resolveHostIP; // dotted text, empty when unknown
    std::function<bool()> currentJobNativeTftp;               // the current step serves its own firmware
    const RshListener *listener = nullptr;
    TftpServer *tftp = nullptr;
    // The firmware's one open (the run's files); none: opened with this
    // account's rights.
    std::function<std::shared_ptr<vesk::sharedfile::NamedFile>(const QString &path)> openFile;
};

// The text of a message key, or the English text when the language file lacks it.
QString Message(const char *key, const char *english);

// ---------- pure helpers ----------

int GetWordBE(const QByteArray &two);   // first byte * 256 + second; 0 when shorter than 2
QByteArray PutWordBE(int value);        // high byte, low byte

// ---------- TFTP (read requests only, one transfer per call) ----------

namespace tftp {
enum Opcode { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5 };
inline constexpr const char *FileName = "ORVAORVAORVA";
inline constexpr int BlockSize = 512;
// Block numbers are a signed 16-bit counter on the device side.
inline constexpr int MaxBlocks = 32767;
inline constexpr qint64 MaxFileSize = qint64(MaxBlocks) * BlockSize - 1; // 16,776,703

struct Packet {
    bool valid = false;     // long enough for its opcode
    int opcode = 0;
    int block = 0;          // ACK / DATA
    QByteArray fileName;    // RRQ
    QByteArray mode;        // RRQ
    int errorCode = 0;      // ERROR
    QByteArray errorText;   // ERROR, without its zero byte
};
Packet parse(const QByteArray &datagram);
QByteArray dataPacket(int block, const QByteArray &data);
// Error text whose message ends in "13": the device refused the file as firmware.
bool isNotFirmwareError(const Packet &p);
}

// The time unit of the transfer's waits (1000 ms); tests shorten it.
void SetTftpSecondMs(int ms);

// The console's one-transfer TFTP server. Each window that serves firmware
// owns one (a run holds its own); closed when destroyed.
class TftpServer {
public:
    TftpServer() = default;
    ~TftpServer();
    TftpServer(const TftpServer &) = delete;
    TftpServer &operator=(const TftpServer &) = delete;

private:
    friend bool OpenTftpServer(const Context &, const QString &, bool, quint16);
    friend quint16 TftpServerPort(const TftpServer &);
    friend bool ServeTftpDownload(const Context &, bool, const QString &, const QString &);
    friend void CloseTftpServer(TftpServer &);
    int m_fd = -1;
    quint16 m_port = 0;
};

// Binds ctx.tftp to (address, port); the device always uses 69, tests pass 0
// for any port. Status lines go to ctx unless silent.
bool OpenTftpServer(const Context &ctx, const QString &address, bool silent, quint16 port = 69);
// The port the server is bound to (0 when closed).
quint16 TftpServerPort(const TftpServer &server);
// Serves one download from ctx.tftp.
bool ServeTftpDownload(const Context &ctx, bool waitFlag, const QString &firmwarePath, const QString &target);
void CloseTftpServer(TftpServer &server);

// ---------- RSH ----------

// The fields of a command step that the exchange reads.
struct RshStep {
    QString Target;
    int CommandCode = 0;
    int TargetNumber = 0;
    QString FileName;
    QString FirmwarePath;
    int FullSetup = 0;
    int ResourceIndex = 0;
    QString ResourceKeyword;   // the keyword of ResourceIndex
    QString TftpServer;
    QString RemoteRouter;
    QString Password;
    int NativeTftp = 0;
    int NoWaitAfterReset = 0;
    QString NewIPAddress;
    int NoRebootWait = 0;
    QString SetupText;         // code 3: the set-up to upload
};

// What the exchange gives back (the runner's result buffers).
struct RshResult {
    QString CommandOutput;
    QString DeviceVersion;
    QString FirstAnswerLine;
    bool SetupComplete = false;
};

// Command names of the codes 0..11 (slots 7 and 8 empty).
QString CommandName(int code);
// The command line of a step (without the zero byte). hostIP is used for a
// firmware step that the console serves itself.
QString BuildCommandLine(const RshStep &step, const QString &hostIP);

// The device's error form: "ERR" (or "ERROR") as a word of its own, in capitals.
bool IsDeviceError(const QString &line);

// Assembles the back-connection's lines (status and answer lines).
class RshLineAssembler {
public:
    explicit RshLineAssembler(bool versionStep) : m_version(versionStep) {}
    // Feeds received bytes; returns the complete lines, "cmos busy" already
    // replaced unless it is a version step (version steps print nothing).
    QStringList feed(const QByteArray &bytes, RshResult &res);
private:
    bool m_version;
    QByteArray m_line;
};

// Bounds what a device's status lines add to the status log in one step, so
// that a device sending endless (or empty) lines cannot swamp the window: the
// lines of one receive go in as one batch, at most MaxLines lines and
// MaxChars characters per step; the rest is counted and named by one line.
class StatusBudget {
public:
    static constexpr int MaxLines = 1000;
    static constexpr qsizetype MaxChars = 100000;
    // The lines that still fit, joined by CR LF into one status line; false
    // when none of them fits (or there are none).
    bool take(const QStringList &lines, QString &batch);
    qint64 leftOutLines() const { return m_leftOut; }
    // The line that says how much was left out; empty when nothing was.
    QString leftOutLine() const;
private:
    int m_lines = 0;
    qsizetype m_chars = 0;
    qint64 m_leftOut = 0;
};

// Assembles the command connection's output (a set-up listing, statistics).
class SetupAssembler {
public:
    // Returns the text of this receive with CR LF line ends; a trailer line
    // ends with a bare LF and sets SetupComplete.
    QString feed(const QByteArray &bytes, RshResult &res);
    QString flush(); // what is left at the end of the exchange
private:
    QByteArray m_line;
    bool m_pendingCR = false;
};

// The listener for the device's back-connection. A program opens one and
// hands it to its runs; a run on another thread needs one of its own, since
// a listener gives each connection to whichever exchange accepts it first.
class RshListener {
public:
    RshListener() = default;
    ~RshListener();
    RshListener(const RshListener &) = delete;
    RshListener &operator=(const RshListener &) = delete;
    int Socket() const { return m_fd; }

private:
    friend bool OpenRshListener(RshListener &, int);
    friend void CloseRshListener(RshListener &);
    friend quint16 ListenerPort(const RshListener &);
    int m_fd = -1;
    quint16 m_port = 0;
};

// Opens the listener on the first free port from firstPort up to 1060.
bool OpenRshListener(RshListener &listener, int firstPort = 1024);
void CloseRshListener(RshListener &listener);
quint16 ListenerPort(const RshListener &listener); // 0 when closed

// The device's RSH port (514); tests point it elsewhere.
void SetRshDevicePort(quint16 port);
// Seconds of the exchange's waits (back-connection 5, silence 6, after upload 10).
void SetRshSecondMs(int ms);

// Runs one step over RSH. stopFlag: success once more than 500 characters of
// output arrived; pingFlag: ping before connecting; silent: no message boxes.
bool RunRshStep(const Context &ctx, const RshStep &step, RshResult &res, const QString &hostIP,
                bool enabledRSH, bool stopFlag, bool pingFlag, bool silent);

// Shuts a socket down and closes it; always sets it to -1.
void CloseSocket(int &fd);
}
