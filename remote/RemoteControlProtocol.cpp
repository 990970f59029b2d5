/*
 * Turns the device's byte stream into commands, builds the console's answers and applies the
 * session cipher. Feed drives a state machine one byte at a time and keeps the half-built command
 * in m_cmd between reads, so a read may end anywhere. A complete command leaves through dispatch;
 * a byte that breaks a limit goes to fail, which stops the parser for good. The incoming bytes
 * must have passed Cipher::Decrypt before Feed sees them, in stream order and once only.
 */
#include "RemoteControlProtocol.h"

#include "mRegistry.h"

#include <random>

namespace RemoteControl {

namespace {
// These letters must be the ones Feed sends to the Header state: their data length comes from
// headerPayload, and their data is copied in runs without a check of each byte.
bool hasHeader(char letter)
{
    return letter == 'c' || letter == 's' || letter == 'D' || letter == 'd';
}
} // namespace

QString Parser::ErrorReport(quint8 byte, int position, int state, const QByteArray &block)
{
    const QString nl = QStringLiteral("\r\n");
    QString r = QStringLiteral("*** PARSE ERROR ***") + nl + nl + QStringLiteral("Unexpected byte : <")
                + QString::number(byte, 16).toUpper() + QStringLiteral("h> (pos: ") + QString::number(position)
                + QStringLiteral(")") + nl + nl + QStringLiteral("Current state: ") + QString::number(state) + nl
                + nl + QStringLiteral("Data Stream:") + nl;
    r.reserve(r.size() + block.size() * 4);
    for (char c : block)
        r += QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper() + QStringLiteral("h ");
    return r;
}

// The parser is stopped before the handler is told, and m_state is left alone, so the handler
// finds it as it was at the bad byte.
void Parser::fail(quint8 byte, int index, const QByteArray &block)
{
    const int state = m_state;
    m_stopped = true;
    if (m_events.protocolError)
        m_events.protocolError(ErrorReport(byte, index + 1, state, block));
}

void Parser::dispatch()
{
    // State and command are reset before the handler runs, so the handler sees a parser ready for
    // the next command. A setScreen or Stop called from it already holds for the next byte of the
    // same read.
    m_state = Between;
    const Command cmd = std::move(m_cmd);
    m_cmd = Command{};
    if (m_events.command)
        m_events.command(cmd);
}

bool Parser::headerByteOk(int i, quint8 b) const
{
    if (m_cmd.letter == 'D') {
        if (i == 0)
            return b < m_columns;
        if (i == 3) {
            // The count is in cells of two bytes, low byte first. F4h 7Eh gives 244 + 126 * 256 =
            // 32500 cells or 65000 bytes, which still fits; one cell more is refused. The row in
            // header byte 1 is not checked here but by RemoteControlScreen::PutCells.
            const int count = quint8(m_cmd.header.at(2)) + b * 256;
            return b < 128 && count * 2 <= MaxPayload;
        }
        return true;
    }
    if (m_cmd.letter == 'd') {
        switch (i) {
        case 0: return b == 1 || b == 2;
        case 1: return b >= 1 && b <= MaxGlyphRows;
        case 2: return b >= 1 && b <= MaxGlyphWidth;
        // The last byte is the glyph count less one, and a load may not run past its page of 256:
        // from glyph 200, 55 (56 glyphs) passes and 56 fails.
        case 4: return quint8(m_cmd.header.at(3)) + b + 1 <= 256;
        default: return true;
        }
    }
    return true;
}

// Called before the byte is stored, so i is the number of data bytes already held. A refused byte
// never reaches the command.
bool Parser::dataByteOk(int i, quint8 b) const
{
    switch (m_cmd.letter) {
    case 'S':
        switch (i) {
        case 0: return b >= 1 && b <= MaxColumns;
        case 1: return b >= 1 && b <= MaxRows;
        case 2: return b >= 1 && b <= MaxCellWidth;
        default: return b >= 1 && b <= MaxCellHeight;
        }
    case 'M':
    case 'l':
        return i == 0 ? b < m_columns : b < m_rows;
    case 'A':
        return b <= SessionLabels;
    default:
        return true;
    }
}

int Parser::headerPayload() const
{
    const Command &c = m_cmd;
    switch (c.letter) {
    case 'c':
    case 's':
        return c.head(0);
    case 'D':
        return (c.head(2) + c.head(3) * 256) * 2;
    case 'd':
        // For 256 glyphs of 16 rows, 9 pixels wide, this is (255 + 1) * 16 * 2 = 8192 bytes.
        return (c.head(4) + 1) * c.head(1) * GlyphRowBytes(c.head(2));
    default:
        return 0;
    }
}

void Parser::Feed(const QByteArray &block)
{
    const int n = int(block.size());
    for (int i = 0; i < n && !m_stopped; ++i) {
        const quint8 b = quint8(block.at(i));
        switch (m_state) {
        case Greeting:
            m_greeting.append(char(b));
            if (m_greeting == DeviceGreeting) {
                m_state = Between;
                if (m_events.greetingDone)
                    m_events.greetingDone();
            } else if (m_greeting.size() >= DeviceGreeting.size()) {
                // The rest of this read is collected and ignored.
                m_stopped = true;
                if (m_events.greetingFailed)
                    m_events.greetingFailed();
            }
            break;
        case Between:
            if (b == quint8(ESC))
                m_state = Letter;
            else
                fail(b, i, block);
            break;
        case Letter: {
            m_cmd = Command{};
            m_cmd.letter = char(b);
            auto fixed = [&](int count) {
                m_state = Fixed;
                m_payloadRemaining = count;
            };
            auto header = [&](int count) {
                m_state = Header;
                m_headerRemaining = count;
            };
            switch (char(b)) {
            case 'P': case 'B': case 'E': case 'a': case 'b': dispatch(); break;
            case 'c': case 's': header(1); break;
            case 'M': case 'F': case 'V': case 'l': fixed(2); break;
            case 'S': fixed(4); break;
            case 'm': case 'A': fixed(1); break;
            case 'L': fixed(3); break;
            case 'C': fixed(16); break;
            case 'T': m_state = CursorType; break;
            case 'N': m_state = Text; break;
            case 'D': header(4); break;
            case 'd': header(5); break;
            default: fail(b, i, block); break;
            }
            break;
        }
        case Fixed:
            if (hasHeader(m_cmd.letter)) {
                // Takes as much of the data as this read holds. With 10 bytes left at i = 3 of an
                // 8-byte read, 5 are copied and i becomes 7, since the loop's own ++i steps over
                // the last one; the other 5 come from later reads.
                const int take = std::min(m_payloadRemaining, n - i);
                m_cmd.data.append(block.constData() + i, take);
                m_payloadRemaining -= take;
                i += take - 1;
            } else {
                if (!dataByteOk(int(m_cmd.data.size()), b)) {
                    fail(b, i, block);
                    break;
                }
                m_cmd.data.append(char(b));
                --m_payloadRemaining;
            }
            if (m_payloadRemaining == 0)
                dispatch();
            break;
        case Text:
            // The zero ends the text and is not stored, so an empty text is a command with empty
            // data.
            if (b == 0) {
                dispatch();
            } else if (m_cmd.data.size() >= MaxPayload) {
                fail(b, i, block);
            } else {
                m_cmd.data.append(char(b));
            }
            break;
        case CursorType:
            m_cmd.data.append(char(b));
            // Type 0 comes alone; another type is followed by two row bytes, so data holds either
            // 1 or 3 bytes.
            if (b != 0) {
                m_state = Fixed;
                m_payloadRemaining = 2;
            } else {
                dispatch();
            }
            break;
        case Header:
            if (!headerByteOk(int(m_cmd.header.size()), b)) {
                fail(b, i, block);
                break;
            }
            m_cmd.header.append(char(b));
            if (--m_headerRemaining == 0) {
                m_payloadRemaining = headerPayload();
                // A command without data must go out now: in the Fixed state it would be held back
                // until another byte arrived.
                if (m_payloadRemaining == 0)
                    dispatch();
                else
                    m_state = Fixed;
            }
            break;
        }
    }
}

QByteArray EncryptionAnswer(bool on, quint8 key)
{
    QByteArray m;
    m.append(ESC).append('E');
    if (on)
        m.append(char(1)).append(char(key));
    else
        m.append(char(0));
    return m;
}

QByteArray PasswordMessage(const QByteArray &password)
{
    QByteArray m;
    // No length is sent; the zero byte marks the end of the password.
    m.append(ESC).append('P').append(password).append(char(0));
    return m;
}

QByteArray KeysMessage(const QByteArray &codes)
{
    QByteArray m;
    m.append(ESC).append('K').append(char(quint8(codes.size()))).append(codes.left(255));
    return m;
}

QByteArray MouseMessage(int column, int row, int buttons)
{
    QByteArray m;
    m.append(ESC).append('M').append(char(quint8(column))).append(char(quint8(row))).append(char(quint8(buttons)));
    return m;
}

QByteArray SessionChoiceMessage(int number)
{
    QByteArray m;
    m.append(ESC).append('A').append(char(quint8(number)));
    return m;
}

void Cipher::Start(quint8 key, quint8 chainStart)
{
    m_key = key;
    m_send = m_receive = quint8(key ^ chainStart);
    m_on = true;
}

void Cipher::Encrypt(QByteArray &bytes)
{
    if (!m_on)
        return;
    // Each byte is chained to the encrypted byte before it. With key 12h and chain start A5h,
    // m_send starts at B7h; 41h becomes 41h ^ 12h ^ B7h = E4h, and a second 41h becomes B7h. A
    // message encrypted twice or out of order therefore upsets all that follows.
    for (char &c : bytes) {
        const quint8 e = quint8(c) ^ m_key ^ m_send;
        c = char(e);
        m_send = e;
    }
}

void Cipher::Decrypt(QByteArray &bytes)
{
    if (!m_on)
        return;
    for (char &c : bytes) {
        // The received byte is saved before it is overwritten, because the next byte is chained to
        // its encrypted form.
        const quint8 r = quint8(c);
        c = char(r ^ m_key ^ m_receive);
        m_receive = r;
    }
}

quint8 NewSessionKey()
{
    std::random_device rd;
    // Drawn as int because the standard distribution is not defined for 8-bit types.
    std::uniform_int_distribution<int> d(1, 255);
    return quint8(d(rd));
}

quint8 CipherStartFromSettings()
{
    QVariant v;
    if (mRegistry::ReadValue(QStringLiteral("RemoteControlCipherStart"), mRegistry::REG_DWORD, v)) {
        bool ok = false;
        const int c = v.toInt(&ok);
        // A value such as 256 or -1 falls back to the default instead of being cut to a byte.
        if (ok && c >= 0 && c <= 255)
            return quint8(c);
    }
    return DefaultCipherStart;
}

} // namespace RemoteControl
