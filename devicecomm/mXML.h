#pragma once
// The console's side of the devices' XML administration protocol: one XML
// command document posted over HTTP to /scripts/ovadmin.cgi, one XML answer
// document back. The text helpers and the parser take text and give values;
// the network calls wait in bounded rounds (vesk::waitFor) inside the
// caller's wait scope, whose cancel they take.
#include "RunState.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace mXML {

constexpr int MaxParams = 10;
constexpr int MaxPcdataBytes = 98304;
constexpr int FirmwareHeadBytes = 256;
constexpr int FirmwareChunkBytes = 32768;
// A firmware file larger than this is not sent: no device's firmware comes
// near it, and a file that never ends is no firmware.
constexpr qint64 MaxFirmwareBytes = 64 * 1024 * 1024;
constexpr int ChunkChars = 4096;
// An answer larger than this is not a device's answer; the receive stops.
constexpr qsizetype MaxAnswerBytes = 8 * 1024 * 1024;

using Params = QList<QPair<QString, QString>>; // name (may carry attributes after a blank), value

// "Tue, 05 Mar 2013 14:07:09 GMT" of the local clock, not converted; the
// services write the day without its leading zero ("Tue, 5 Mar 2013 ...").
enum class DayDigits { Two, AsIs };
QString FormatDate(const QDateTime &local, DayDigits day = DayDigits::Two);

// The command document: XML declaration, DOCTYPE, then OrvaAdmin/Command
// with Date, CmdName and the non-empty parameters (at most MaxParams).
QString BuildAdminCommand(const QString &commandName, const Params &params, const QDateTime &now);

// The HTTP request around a document; hostIP goes into the Host header.
// Up to 4095 characters: Content-length; longer: chunked in 4096-character pieces.
QString BuildHttpRequest(const QString &document, const QString &hostIP);

QString EscapeText(const QString &text);
QString UnescapeText(const QString &text, bool strip);
QString MapEuroSign(const QString &text);
QString BytesToPcdata(const QByteArray &bytes);
// Bytes encoded, 0 for an empty file, -1 no name / cannot open, -2 too big.
// Read through the shared files' entry with naming's rights; why says what
// refused it.
int FileToPcdata(const QString &file, QString &element, qint64 sizeLimit,
                 vesk::sharedfile::Naming naming = vesk::sharedfile::Naming::Own, QString *why = nullptr);

// A chunked HTTP body joined; any other text unchanged.
QString DechunkResponse(const QString &text);
// 1-based position of the element's start tag at or after start (1-based), 0 when absent.
qsizetype GetElementText(const QString &document, const QString &tag, qsizetype start, QString &text);
// 1 good answer / "ov_autoconf" request, 255 request for another command, -1 invalid (st.ErrorText says why).
int ParseAdminXml(RunAllCmd::XmlState &st, const QString &text, bool request);

// The device error text of a Result other than "OK" (answer, ": " and the text).
QString DeviceErrorLine(const QString &answer);
void ShowDeviceError(RunAllCmd::Run &run, const QString &answer);

// Streams a firmware file: the first FirmwareHeadBytes, then FirmwareChunkBytes per call.
class FirmwareStream {
public:
    ~FirmwareStream();
    // With a name: (re)opens the file and reads its head; empty: the next chunk.
    // Bytes read (FirmwareChunk holds their PCDATA), -1 when the file cannot
    // be opened or read, or is larger than MaxFirmwareBytes. The file is
    // the one files holds for the name (opened once), or one opened with
    // this account's rights.
    int ReadFirmwareChunk(const QString &file, RunAllCmd::RunFiles *files = nullptr);
    QString FirmwareChunk;

private:
    void close();
    struct Impl;
    Impl *m_impl = nullptr;
};

// ---------- network ----------

// A connected TCP socket to the step's target on XMLPort, or -1 (XMLPort 0,
// unresolvable, refused after the retries, unreachable; a look-up cancel
// ends). Silent.
int ConnectDevice(const CommandJob &job, bool noRetry, const vesk::CancelFn &cancel = {});
// Sends the request of a document; false with st.ErrorText on a socket error.
bool PostAdminXml(RunAllCmd::Run &run, int fd, const QString &document, bool progress);
// Waits for an answer; true when any data arrived. limitSeconds of silence
// before the first data, 30 after it.
bool ReceiveAdminXml(RunAllCmd::Run &run, int fd, QString &text, int limitSeconds);
// Runs run.CurrentJob over the connection; true on success. fd may be closed (set to -1).
bool RunXmlCommand(RunAllCmd::Run &run, int &fd);

void CloseSocket(int &fd);

// Length of the second of the waits (1000 ms); tests shorten it.
void SetSecondMs(int ms);
int SecondMs();
} // namespace mXML
