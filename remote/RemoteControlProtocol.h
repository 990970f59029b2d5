#pragma once
// The text-mode remote-control wire format between the console and a
// device: the device's greeting and commands (parsed from bytes in any split,
// with every size checked against the screen and glyph limits), the console's
// messages, and the session's one-byte chaining cipher.
//
// The cipher keeps nothing secret: its key travels in the clear just before
// it is used, so the session and the password it carries can be read by
// anyone who sees the traffic. It exists because the devices speak it.
#include <QByteArray>
#include <QString>
#include <functional>

namespace RemoteControl {

// What the console keeps of a device's screen.
constexpr int MaxColumns = 132, MaxRows = 44;
constexpr int MaxCellWidth = 32, MaxCellHeight = 50;
constexpr int MaxGlyphRows = 50, MaxGlyphWidth = 24, GlyphCount = 512;
constexpr int MaxPayload = 65001;
constexpr int SessionLabels = 6;

constexpr char ESC = 0x1B;
inline const QByteArray DeviceGreeting = QByteArrayLiteral("SrvOrva");
inline const QByteArray ConsoleGreeting = QByteArrayLiteral("CltOrva");

// One complete command of the device.
struct Command {
    char letter = 0;
    QByteArray header; // "c", "s", "D", "d": the header bytes
    QByteArray data;   // the fixed bytes, the data part, or the text of "N"; for "T" the type and its rows
    quint8 byte(int i) const { return quint8(data.at(i)); }   // data byte i, from 0
    quint8 head(int i) const { return quint8(header.at(i)); } // header byte i, from 0
};

// Bytes per glyph row for a glyph width.
constexpr int GlyphRowBytes(int width) { return width <= 8 ? 1 : width <= 16 ? 2 : 3; }

class Parser {
public:
    enum State { Greeting = 0, Between = 1, Letter = 2, Fixed = 3, Text = 4, CursorType = 5, Header = 6 };

    struct Events {
        std::function<void()> greetingDone;    // "SrvOrva" complete
        std::function<void()> greetingFailed;  // 7 bytes that are not "SrvOrva"
        std::function<void(const Command &)> command;
        std::function<void(const QString &report)> protocolError;
    };

    explicit Parser(Events events = {}) : m_events(std::move(events)) {}
    void setEvents(Events events) { m_events = std::move(events); }

    // The size of the screen that positions are checked against ("S" changes it).
    void setScreen(int columns, int rows)
    {
        m_columns = columns;
        m_rows = rows;
    }

    // One read of the socket, already decrypted. A command may be split
    // anywhere between reads.
    void Feed(const QByteArray &block);

    // No more bytes are parsed (the session has ended or failed).
    void Stop() { m_stopped = true; }
    bool Stopped() const { return m_stopped; }
    State state() const { return m_state; }

    // The report of a protocol error: the byte (value and position from 1 in
    // the read), the parser's state and every byte of the read.
    static QString ErrorReport(quint8 byte, int position, int state, const QByteArray &block);

private:
    void dispatch();
    void fail(quint8 byte, int index, const QByteArray &block);
    bool headerByteOk(int i, quint8 b) const;
    bool dataByteOk(int i, quint8 b) const;
    int headerPayload() const;

    Events m_events;
    State m_state = Greeting;
    bool m_stopped = false;
    bool m_greetingFailed = false;
    QByteArray m_greeting;
    Command m_cmd;
    int m_headerRemaining = 0;
    int m_payloadRemaining = 0;
    int m_columns = 80, m_rows = 25;
};

// The console's messages.
QByteArray EncryptionAnswer(bool on, quint8 key);
QByteArray PasswordMessage(const QByteArray &password);
QByteArray KeysMessage(const QByteArray &codes);
QByteArray MouseMessage(int column, int row, int buttons);
QByteArray SessionChoiceMessage(int number);

// The byte-wise chaining XOR of the session.
class Cipher {
public:
    // Both chains start at key XOR chainStart; the cipher is on afterwards.
    void Start(quint8 key, quint8 chainStart);
    void Off() { m_on = false; }
    bool On() const { return m_on; }
    quint8 Key() const { return m_key; }

    // In place; nothing changes while the cipher is off.
    void Encrypt(QByteArray &bytes);
    void Decrypt(QByteArray &bytes);

private:
    bool m_on = false;
    quint8 m_key = 0, m_send = 0, m_receive = 0;
};

// A key from 1 to 255, from the system's random source.
quint8 NewSessionKey();

// The chain-start constant shared with the devices: the setting
// RemoteControlCipherStart (0 to 255), else the default below. Real devices
// need their own value there.
constexpr quint8 DefaultCipherStart = 0xA5;
quint8 CipherStartFromSettings();

} // namespace RemoteControl
