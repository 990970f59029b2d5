/*
 * Decodes the byte stream of one VNC (RFB) server, from the version line to screen updates, as a
 * state machine that can stop at any byte and go on when more arrive. feed() keeps the bytes and
 * calls step() until it returns false; step() reads by the state in m_st and picks the next one.
 * Pixels go into the shared framebuffer, while replies, notices and failures go through the sink.
 * start() has to come first, and the handshake pauses in AwaitPassword until providePassword() is
 * called. Once m_st is Failed, further bytes are ignored until the next start().
 */
#include "RfbConnection.h"
#include "RfbMessages.h"
#include "TextCodec.h"
#include "mTranslate.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::remote {

namespace {
// The version line is 12 bytes; a server that sends more without a line feed
// is not speaking the protocol.
constexpr int MaxVersionLine = 256;
}

RfbConnection::RfbConnection(int idx, RfbFramebuffer &fb, RfbSink &sink)
    : m_idx(idx), m_fb(fb), m_sink(sink)
{
}

// Puts the connection back at the version line, dropping leftover bytes and carried Hextile
// colours. A cltbpp other than 16 is taken as 32. m_result holds the text that a handshake failure
// without a message of its own reports, so it is filled here and replaced as the handshake moves
// on.
void RfbConnection::start(bool renderCursor, bool mouseLocate, int cltbpp)
{
    m_renderCursor = renderCursor;
    m_mouseLocate = mouseLocate;
    m_cltbpp = cltbpp == 16 ? 16 : 32;
    m_buf.clear();
    m_pos = 0;
    m_lost = false;
    m_hextileBackground = m_hextileForeground = 0;
    m_st = St::Version;
    m_result = mTranslate::GetMessage(QStringLiteral("VNC_ERR1"));
}

// Groups the states into three stages. The default branch makes a newly added state count as
// handshake, so a new state for reading updates has to be listed under Running, or
// connectionLost() and silence() would report the wrong kind of failure.
RfbConnection::Stage RfbConnection::stage() const
{
    switch (m_st) {
    case St::Failed:
        return Stage::Failed;
    case St::MsgType: case St::UpdateHeader: case St::RectHeader: case St::Raw:
    case St::Hextile: case St::Cursor: case St::SecondScreen:
        return Stage::Running;
    default:
        return Stage::Handshake;
    }
}

// True between two server messages with no byte of the next one waiting; a partly read update or a
// buffered remainder gives false.
bool RfbConnection::atMessageBoundary() const
{
    return m_st == St::MsgType && buffered() == 0;
}

// Like u16() and s32(), this takes bytes off the buffer without a length check: the caller has to
// make sure with need() that they are there.
quint8 RfbConnection::u8()
{
    return quint8(m_buf[m_pos++]);
}

// Big-endian, as RFB sends its numbers: the bytes 0x04 0x00 give 1024.
quint16 RfbConnection::u16()
{
    const uchar *d = data();
    m_pos += 2;
    return quint16(d[0] << 8 | d[1]);
}

qint32 RfbConnection::s32()
{
    const uchar *d = data();
    m_pos += 4;
    // The bytes are widened to unsigned before shifting, so a first byte of 0x80 or more gives a
    // negative number without overflowing a signed shift.
    return qint32(quint32(d[0]) << 24 | quint32(d[1]) << 16 | quint32(d[2]) << 8 | d[3]);
}

// Takes a piece of any size; a value may be split across calls, since a state that lacks bytes
// leaves m_pos where it was. providePassword() also calls this with no bytes to take up what
// arrived while the password was awaited.
void RfbConnection::feed(const QByteArray &bytes)
{
    if (m_st == St::Failed)
        return;
    // With nothing left over, the readers work on the arriving bytes
    // themselves (shared, not copied); only a remainder is kept apart.
    if (m_pos >= m_buf.size()) {
        m_buf = bytes;
        m_pos = 0;
    } else {
        m_buf.append(bytes);
    }
    while (m_st != St::Failed && step()) {
    }
    compact();
}

// Runs after each feed(), so that what is left starts at m_pos 0 in memory of the connection's
// own.
void RfbConnection::compact()
{
    if (m_pos >= m_buf.size()) {
        m_buf.clear();
        m_pos = 0;
    } else if (m_pos > 0) {
        // The remainder of a piece (at most one value's bytes) is copied
        // alone rather than keeping, or later appending to, the whole piece.
        m_buf = QByteArray(m_buf.constData() + m_pos, m_buf.size() - m_pos);
        m_pos = 0;
    } else {
        m_buf.detach(); // never hold on to the caller's bytes
    }
}

void RfbConnection::failHandshake(const QString &text)
{
    // The state is set before the sink is called, so a sink that calls back into the connection
    // already finds it failed.
    m_st = St::Failed;
    m_sink.rfbHandshakeFailed(m_idx, text);
}

void RfbConnection::failUpdate()
{
    m_st = St::Failed;
    m_sink.rfbUpdateFailed(m_idx);
}

// Answers rfbPasswordNeeded(), either from inside that call or later. No password, or an empty
// one, ends the handshake with its own message; a call in any other state does nothing.
void RfbConnection::providePassword(const std::optional<QString> &password)
{
    if (m_st != St::AwaitPassword)
        return;
    if (!password || password->isEmpty()) {
        failHandshake(mTranslate::GetMessage(QStringLiteral("VNC_ERR4")));
        return;
    }
    m_sink.rfbSend(m_idx, rfb::VncAuthResponse(m_challenge, *password));
    m_st = St::AuthResult;
    // The connection ended while the password was awaited. connectionLost() put off the report
    // until now, and no result can arrive any more.
    if (m_lost) {
        failHandshake(m_result);
        return;
    }
    // The server's bytes may already be in the buffer; without this they would wait for the next
    // piece to arrive.
    feed({});
}

// Reports the end of the connection by where it struck: a handshake failure with the current
// m_result, a read error between messages, or a failed update in the middle of one. During
// AwaitPassword it is just noted in m_lost, so the pending password request can still be answered.
void RfbConnection::connectionLost()
{
    switch (stage()) {
    case Stage::Failed:
        return;
    case Stage::Handshake:
        if (m_st == St::AwaitPassword)
            m_lost = true;
        else
            failHandshake(m_result);
        return;
    case Stage::Running:
        if (m_st == St::MsgType) {
            m_st = St::Failed;
            m_sink.rfbReadError(m_idx);
        } else {
            failUpdate();
        }
        return;
    }
}

void RfbConnection::silence()
{
    // Waiting for the password and sitting idle between messages can last any length of time, so
    // silence there is not a failure. In other states the server owes bytes.
    if (m_st == St::AwaitPassword || m_st == St::MsgType || m_st == St::Failed)
        return;
    if (stage() == Stage::Handshake)
        failHandshake(m_result);
    else
        failUpdate();
}

// Common end of the security paths. From here a failure reports the stage text, such as "Security
// 3.8", in place of an earlier text such as "Incorrect challenge".
void RfbConnection::afterSecurity()
{
    m_result = m_stageText;
    m_sink.rfbSend(m_idx, QByteArray(1, '\0')); // ClientInit: not shared
    m_st = St::ServerInit;
}

// Carries out one state. True means the loop in feed() should try again at once; false means more
// bytes or a password are needed, or the connection has failed. States with a fixed or announced
// length consume nothing until all of it is there, so they can simply be run again.
bool RfbConnection::step()
{
    switch (m_st) {
    case St::Version: {
        const qsizetype lf = m_buf.indexOf('\n', m_pos);
        if (lf < 0) {
            if (buffered() > MaxVersionLine)
                failHandshake(mTranslate::GetMessage(QStringLiteral("VNC_ERR2")) + QLatin1Char(' ')
                              + vesk::codec::fromAnsi(m_buf.mid(m_pos, MaxVersionLine)));
            return false;
        }
        const QByteArray line = m_buf.mid(m_pos, lf - m_pos);
        m_pos = lf + 1;
        if (line.isEmpty()) {
            failHandshake(m_result);
            return false;
        }
        // The match is exact, so other version numbers, and a line ending in a carriage return,
        // are refused with the line shown in the message.
        if (line != "RFB 003.008" && line != "RFB 003.003") {
            failHandshake(mTranslate::GetMessage(QStringLiteral("VNC_ERR2")) + QLatin1Char(' ')
                          + vesk::codec::fromAnsi(line));
            return false;
        }
        m_sink.rfbSend(m_idx, rfb::VersionReply(line));
        m_v38 = line == "RFB 003.008";
        m_stageText = m_v38 ? QStringLiteral("Security 3.8") : QStringLiteral("Security 3.3");
        m_result = m_stageText;
        m_st = m_v38 ? St::SecCount38 : St::Sec33;
        return true;
    }
    case St::Sec33: {
        if (!need(4))
            return false;
        // In 3.3 the server alone decides the type in four bytes: 0 is a refusal with a reason, 1
        // needs no authentication and has no result message, 2 is the password challenge.
        const qint32 type = s32();
        if (type == 0) {
            m_st = St::ReasonLen;
        } else if (type == 1) {
            afterSecurity();
        } else if (type == 2) {
            m_st = St::Challenge;
            m_result = QStringLiteral("Incorrect challenge");
        } else {
            failHandshake(QStringLiteral("Unexpected Security Type : ") + QString::number(type));
            return false;
        }
        return true;
    }
    case St::SecCount38: {
        if (!need(1))
            return false;
        m_secCount = u8();
        // A count of zero is the server's refusal, and a reason text follows in place of the list.
        m_st = m_secCount == 0 ? St::ReasonLen : St::SecTypes38;
        return true;
    }
    case St::SecTypes38: {
        if (!need(m_secCount))
            return false;
        int chosen = 0;
        // The loop runs through the whole list even after a choice, because u8() also moves m_pos
        // past it. The first supported type in the server's order wins: 16, 2, 1 gives 2.
        for (int i = 0; i < m_secCount; ++i) {
            const quint8 t = u8();
            if (!chosen && (t == 1 || t == 2))
                chosen = t;
        }
        if (!chosen) {
            failHandshake(QStringLiteral("Security 3.8 : no compliant type"));
            return false;
        }
        m_sink.rfbSend(m_idx, QByteArray(1, char(chosen)));
        if (chosen == 1) {
            m_st = St::NoneResult38;
        } else {
            m_st = St::Challenge;
            m_result = QStringLiteral("Incorrect challenge");
        }
        return true;
    }
    case St::NoneResult38: {
        if (!need(4))
            return false;
        // Version 3.8 sends a result even when no authentication was chosen, so it has to be read
        // before ClientInit goes out.
        if (s32() != 0) {
            failHandshake(QStringLiteral("Refused despite none authentication"));
            return false;
        }
        afterSecurity();
        return true;
    }
    case St::Challenge: {
        if (!need(16))
            return false;
        m_challenge = m_buf.mid(m_pos, 16);
        m_pos += 16;
        m_st = St::AwaitPassword;
        m_sink.rfbPasswordNeeded(m_idx);
        // The sink may have answered within the call, in which case the nested feed() has already
        // moved the state on and the loop can continue. It stops if the password is still awaited
        // or the handshake failed.
        return m_st != St::AwaitPassword && m_st != St::Failed;
    }
    case St::AwaitPassword:
        return false;
    case St::AuthResult: {
        if (!need(4))
            return false;
        if (s32() == 0) {
            afterSecurity();
            return true;
        }
        m_result = mTranslate::GetMessage(QStringLiteral("VNC_ERR3"));
        // A 3.3 server sends no reason after a failed result, so waiting for one would hang; 3.8
        // sends a length and a text, with m_result as the fallback.
        if (!m_v38) {
            failHandshake(m_result);
            return false;
        }
        m_st = St::ReasonLen;
        return true;
    }
    case St::ReasonLen: {
        if (!need(4))
            return false;
        m_textLen = s32();
        // An empty or oversized reason is not read; the text already in m_result is reported
        // instead.
        if (m_textLen <= 0 || m_textLen > MaxText) {
            failHandshake(m_result);
            return false;
        }
        m_st = St::Reason;
        return true;
    }
    case St::Reason: {
        if (!need(m_textLen))
            return false;
        const QString reason = vesk::codec::fromAnsi(m_buf.mid(m_pos, m_textLen));
        m_pos += m_textLen;
        if (!reason.isEmpty())
            m_result = reason;
        failHandshake(m_result);
        return false;
    }
    case St::ServerInit: {
        // The 24 bytes are width and height (2 + 2), the pixel format (16) and the length of the
        // name (4). Unlike a reason, the name may be empty.
        if (!need(24))
            return false;
        m_initW = u16();
        m_initH = u16();
        m_pos += 16; // the server's pixel format: ours is set below
        m_textLen = s32();
        if (m_textLen < 0 || m_textLen > MaxText || m_initW > RfbFramebuffer::MaxSide
            || m_initH > RfbFramebuffer::MaxSide) {
            failHandshake(m_result);
            return false;
        }
        m_st = St::ServerName;
        return true;
    }
    case St::ServerName: {
        if (!need(m_textLen))
            return false;
        VncScreenInfo &s = m_fb.screens[m_idx];
        // Clears what an earlier session left in this screen's entry, offsets included, before the
        // new name and size go in.
        s = VncScreenInfo{};
        s.name = vesk::codec::fromAnsi(m_buf.mid(m_pos, m_textLen));
        s.width = m_initW;
        s.height = m_initH;
        m_pos += m_textLen;
        m_sink.rfbSend(m_idx, rfb::SetPixelFormat(m_cltbpp));
        m_sink.rfbSend(m_idx, rfb::SetEncodings(m_renderCursor, m_mouseLocate));
        // Set before rfbHandshakeDone(), so that a sink asking for stage() there gets Running.
        m_st = St::MsgType;
        m_result.clear();
        m_sink.rfbHandshakeDone(m_idx);
        return true;
    }
    case St::MsgType: {
        if (!need(1))
            return false;
        const quint8 type = u8();
        if (type == 0) {
            m_st = St::UpdateHeader;
            return true;
        }
        if (type == 2) {
            m_sink.rfbBell(m_idx);
            return true;
        }
        // The length of any other message is not known here, so it cannot be skipped and the
        // stream cannot be followed past it.
        m_st = St::Failed;
        m_sink.rfbCommandError(m_idx);
        return false;
    }
    case St::UpdateHeader: {
        if (!need(3))
            return false;
        ++m_pos; // padding
        m_rectsLeft = u16();
        m_drawn = false;
        m_dirty = QRect();
        // Also handles an update of zero rectangles, which is reported as done straight away.
        nextRect();
        return true;
    }
    case St::RectHeader:
        return rectHeader();
    case St::Raw:
        return raw();
    case St::Hextile: {
        const int r = hextileTiles();
        if (r < 0)
            failUpdate();
        return r > 0;
    }
    case St::Cursor:
        return cursor();
    case St::SecondScreen: {
        if (!need(5))
            return false;
        const int layout = u8();
        const uchar *d = data();
        // The address bytes arrive in reverse order, with the last part first.
        const QString address = QStringLiteral("%1.%2.%3.%4").arg(d[3]).arg(d[2]).arg(d[1]).arg(d[0]);
        m_pos += 4;
        m_sink.rfbSecondScreen(m_idx, layout, address);
        nextRect();
        return true;
    }
    case St::Failed:
        return false;
    }
    return false;
}

// Moves on to the next rectangle header, or ends the update when none is left. Each rectangle has
// to end here exactly once, or the count would no longer match the stream. The state is back at
// MsgType before the sink hears of the finished update.
void RfbConnection::nextRect()
{
    if (m_rectsLeft > 0) {
        --m_rectsLeft;
        m_st = St::RectHeader;
        return;
    }
    m_st = St::MsgType;
    m_sink.rfbUpdateDone(m_idx, m_drawn, m_dirty);
}

// Reads the 12-byte header and chooses the state that reads the body. m_sentX and m_sentY stay as
// the server sent them; m_rx and m_ry add the screen's offset in the shared desktop, so x 100 on a
// screen at offset 1280 is drawn at 1380.
bool RfbConnection::rectHeader()
{
    if (!need(12))
        return false;
    const VncScreenInfo &s = m_fb.screens[m_idx];
    m_sentX = u16();
    // The row is read as signed, so 0xFFFF becomes -1 and is turned down by inside().
    m_sentY = qint16(u16());
    m_rw = u16();
    m_rh = u16();
    const qint32 enc = s32();
    m_rx = m_sentX + s.xOffset;
    m_ry = m_sentY + s.yOffset;
    m_row = m_col = 0;
    // The rectangle has to fit both the server's own screen and the shared desktop. The first test
    // keeps one server from drawing over a neighbour's area, the second keeps the writes within
    // the desktop.
    const auto inside = [&] {
        return m_sentX + m_rw <= s.width && m_sentY >= 0 && m_sentY + m_rh <= s.height && m_rx >= 0
            && m_ry >= 0 && m_rx + m_rw <= m_fb.desktopWidth() && m_ry + m_rh <= m_fb.desktopHeight();
    };
    switch (enc) {
    case rfb::EncRaw:
    case rfb::EncHextile:
        if (!inside()) {
            failUpdate();
            return false;
        }
        m_drawn = true;
        m_dirty |= QRect(m_rx, m_ry, m_rw, m_rh);
        // An empty rectangle has no body. Left to raw() or the tile loop, it would wait for, or
        // consume, bytes of the next header.
        if (m_rw == 0 || m_rh == 0)
            nextRect();
        else
            m_st = enc == rfb::EncRaw ? St::Raw : St::Hextile;
        return true;
    case rfb::EncRichCursor:
        // For a cursor, x and y are the hot spot and not a place on the screen, so the size alone
        // is checked. The limit also bounds what cursor() has to collect before it can draw.
        if (m_rw > 32 || m_rh > 32) {
            failUpdate();
            return false;
        }
        m_drawn = true;
        m_st = St::Cursor;
        return true;
    case rfb::EncDesktopSize: {
        if (m_rw > RfbFramebuffer::MaxSide || m_rh > RfbFramebuffer::MaxSide) {
            failUpdate();
            return false;
        }
        VncScreenInfo &ms = m_fb.screens[m_idx];
        ms.width = m_rw;
        ms.height = m_rh;
        m_drawn = true;
        m_sink.rfbDesktopSize(m_idx, m_rw, m_rh);
        // Worked out after the sink call, which may change the size of the desktop. It replaces
        // the area gathered so far, as the whole desktop now needs painting.
        m_dirty = QRect(0, 0, m_fb.desktopWidth(), m_fb.desktopHeight());
        nextRect();
        return m_st != St::Failed;
    }
    case rfb::EncPointerPosition:
        if (m_idx == 0)
            m_sink.rfbPointerPosition(m_idx, m_rx, m_ry);
        nextRect();
        return true;
    case rfb::EncSecondScreen:
        m_st = St::SecondScreen;
        return true;
    default:
        failUpdate();
        return false;
    }
}

// Draws whatever whole pixels have arrived, without waiting for the full rectangle, and keeps its
// place in m_row and m_col. With 4 bytes per pixel, 10 buffered bytes give 2 pixels and leave 2
// bytes for the next piece.
bool RfbConnection::raw()
{
    const int bpp = m_fb.bytesPerPixel();
    const qsizetype avail = buffered() / bpp;
    if (avail == 0)
        return false;
    qsizetype left = avail;
    while (left > 0 && m_row < m_rh) {
        // Goes no further than the end of the current row: in a rectangle 100 wide at column 90,
        // 25 pixels are split into 10 here and 15 on the next row. Pixels left after the last row
        // belong to what follows and are not consumed.
        const int n = int(qMin<qsizetype>(left, m_rw - m_col));
        m_fb.putRow(m_rx + m_col, m_ry + m_row, data(), n);
        m_pos += qsizetype(n) * bpp;
        left -= n;
        m_col += n;
        if (m_col == m_rw) {
            m_col = 0;
            ++m_row;
        }
    }
    if (m_row == m_rh) {
        if (m_traceDrawing)
            m_sink.rfbDrawn(m_idx, QRect(m_rx, m_ry, m_rw, m_rh));
        nextRect();
    }
    return true;
}

namespace {
// Filling the tiles' rows is most of Hextile's cost: the compiler leaves a
// loop of unknown length scalar at the normal build flags, so rows are
// stored sixteen bytes at a time.
template <typename Pixel>
inline void fillRow(Pixel *dst, int w, Pixel c)
{
    int i = 0;
#if defined(__SSE2__)
    constexpr int lanes = 16 / sizeof(Pixel);
    const __m128i v = sizeof(Pixel) == 2 ? _mm_set1_epi16(short(c)) : _mm_set1_epi32(int(c));
    if (w == 16) { // a whole tile's row, the common case: no loop
        for (int k = 0; k < 16; k += lanes)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), v);
        return;
    }
    if (w >= lanes) {
        // The last store may overlap the one before: no scalar tail.
        for (; i + lanes < w; i += lanes)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        // Ends exactly at the row's end: for 10 pixels of 16 bits, the loop stores 0 to 7 and this
        // stores 2 to 9.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + w - lanes), v);
        return;
    }
#endif
    for (; i < w; ++i)
        dst[i] = c;
}
}

// Picks the loop for the picture's pixel format and the bytes per pixel on the wire, which are
// independent of each other. The result is 1 when progress was made, 0 when more bytes are needed
// and -1 when the data is invalid.
int RfbConnection::hextileTiles()
{
    if (m_fb.sixteen())
        return m_fb.bytesPerPixel() == 2 ? hextileTilesAs<true, 2>() : hextileTilesAs<true, 4>();
    return m_fb.bytesPerPixel() == 2 ? hextileTilesAs<false, 2>() : hextileTilesAs<false, 4>();
}

// One copy per pixel format, so the tile loop converts pixels without asking
// the format each time. The loop works on local copies of the connection's
// position and colours: the picture's stores may alias anything, and would
// otherwise make every member be read again after each row.
template <bool Sixteen, int WireBytes>
int RfbConnection::hextileTilesAs()
{
    using Pixel = std::conditional_t<Sixteen, quint16, quint32>;
    constexpr int bpp = WireBytes;
    // The picture's memory is looked up once for a run of tiles, and the
    // tiles are painted straight into it.
    QImage &img = m_fb.image();
    // The tiles are written through a bare pointer, so the rectangle is checked against the image
    // itself at the start of each run, not just once in the header.
    if (m_rx + m_rw > img.width() || m_ry + m_rh > img.height())
        return -1;
    uchar *const bits = img.bits();
    const qsizetype stride = img.bytesPerLine();
    const auto fillRect = [bits, stride](int x, int y, int w, int h, Pixel c) {
        uchar *line = bits + qsizetype(y) * stride + qsizetype(x) * qsizetype(sizeof(Pixel));
        if (w == 1) { // a single pixel's column, the commonest subrectangle
            for (int r = 0; r < h; ++r, line += stride)
                *reinterpret_cast<Pixel *>(line) = c;
            return;
        }
        for (int r = 0; r < h; ++r, line += stride)
            fillRow(reinterpret_cast<Pixel *>(line), w, c);
    };
    const auto pixel = [](const uchar *p) { return Pixel(RfbFramebuffer::imagePixelAs<Sixteen, WireBytes>(p)); };

    const uchar *const buf = reinterpret_cast<const uchar *>(m_buf.constData());
    const qsizetype end = m_buf.size();
    const int rx = m_rx, ry = m_ry, rw = m_rw, rh = m_rh;
    const bool trace = m_traceDrawing;
    qsizetype pos = m_pos;
    int col = m_col, row = m_row;
    // Colours carried over from an earlier rectangle may be the initial
    // zero: a true-colour picture shows them opaque.
    constexpr Pixel opaque = Sixteen ? 0 : Pixel(0xFF000000u);
    Pixel bg = Pixel(m_hextileBackground) | opaque, fg = Pixel(m_hextileForeground) | opaque;
    int done = 0;
    for (;;) {
        // Tiles at the right and bottom edges are cut to the rectangle: a width of 20 gives tiles
        // 16 and 4 wide.
        const int tw = qMin(16, rw - col), th = qMin(16, rh - row);
        const int tx = rx + col, ty = ry + row;
        const qsizetype have = end - pos;
        // This break and those below leave pos at the tile's first byte. An incomplete tile is
        // therefore read again from its start when more bytes arrive, and nothing of it has been
        // drawn yet.
        if (have < 1)
            break;
        const uchar *d = buf + pos;
        const int sub = d[0];
        qsizetype p = 1;
        // Bit 1 marks a tile of plain pixels, and the other bits are then ignored. The background
        // and foreground colours pass through it unchanged.
        if (sub & 1) {
            const qsizetype len = qsizetype(tw) * th * bpp;
            if (have < p + len)
                break;
            uchar *line = bits + qsizetype(ty) * stride + qsizetype(tx) * qsizetype(sizeof(Pixel));
            for (int r = 0; r < th; ++r, line += stride)
                RfbFramebuffer::convertRow<Sixteen, WireBytes>(line, d + p + qsizetype(r) * tw * bpp, tw);
            p += len;
        } else {
            // Works on copies of the colours, so that a tile given up for lack of bytes does not
            // change those that its second reading starts from.
            Pixel tbg = bg, tfg = fg;
            if (sub & 2) {
                if (have < p + bpp)
                    break;
                tbg = pixel(d + p);
                p += bpp;
            }
            if (sub & 4) {
                if (have < p + bpp)
                    break;
                tfg = pixel(d + p);
                p += bpp;
            }
            int n = 0;
            if (sub & 8) {
                if (have < p + 1)
                    break;
                n = d[p++];
            }
            const bool coloured = sub & 16;
            // A subrectangle takes two bytes for place and size, plus its own colour if coloured:
            // three coloured ones at 4 bytes per pixel need 18 bytes.
            const qsizetype each = (coloured ? bpp : 0) + 2;
            if (have < p + n * each)
                break;
            fillRect(tx, ty, tw, th, tbg);
            uchar *const tile = bits + qsizetype(ty) * stride + qsizetype(tx) * qsizetype(sizeof(Pixel));
            for (int i = 0; i < n; ++i) {
                if (coloured) {
                    tfg = pixel(d + p);
                    p += bpp;
                }
                const int xy = d[p], wh = d[p + 1];
                p += 2;
                const int sx = xy >> 4, sy = xy & 15;
                if (wh == 0) { // a single pixel, the commonest sub-rectangle
                    if (sx < tw && sy < th)
                        reinterpret_cast<Pixel *>(tile + qsizetype(sy) * stride)[sx] = tfg;
                    continue;
                }
                // Sizes are stored less one: xy 0x52 with wh 0x31 is a 4 x 2 block at column 5,
                // row 2. Column 12 with width 6 would reach 18, past the tile's 16, and fails the
                // update.
                const int sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
                if (sx + sw > 16 || sy + sh > 16)
                    return -1;
                // An edge tile is smaller than 16 x 16: what lies past it is not drawn.
                const int w = qMin(sx + sw, tw) - sx, h = qMin(sy + sh, th) - sy;
                if (w > 0 && h > 0)
                    fillRect(tx + sx, ty + sy, w, h, tfg);
            }
            // Later tiles that leave out a colour use these. After coloured subrectangles, the
            // foreground is the colour of the last one.
            bg = tbg;
            fg = tfg;
        }
        pos += p;
        ++done;
        col += 16;
        bool rectDone = false;
        if (col >= rw) {
            col = 0;
            row += 16;
            rectDone = row >= rh;
        }
        // The locals go back to the members before the sink or nextRect() runs, as both may lead
        // to code that reads or changes the connection's state.
        if (rectDone || trace) {
            m_pos = pos;
            m_col = col;
            m_row = row;
            m_hextileBackground = bg;
            m_hextileForeground = fg;
            if (trace)
                m_sink.rfbDrawn(m_idx, QRect(tx, ty, tw, th));
            if (rectDone)
                nextRect();
            // The window paints each traced tile at once: the next run looks
            // the picture up again.
            return 1;
        }
    }
    // The bytes ran out within the rectangle. Whole tiles are kept as progress; with none
    // finished, 0 makes feed() wait for more.
    m_pos = pos;
    m_col = col;
    m_row = row;
    m_hextileBackground = bg;
    m_hextileForeground = fg;
    return done > 0 ? 1 : 0;
}

bool RfbConnection::cursor()
{
    const int bpp = m_fb.bytesPerPixel();
    const int maskRow = (m_rw + 7) / 8;
    // The pixels come first, then a mask of one bit per pixel with rows padded to whole bytes: 10
    // pixels take 2 bytes. The largest cursor, 32 x 32 at 4 bytes, comes to 4096 + 128 = 4224
    // bytes.
    const qsizetype len = qsizetype(m_rw) * m_rh * bpp + qsizetype(maskRow) * m_rh;
    if (!need(len))
        return false;
    const uchar *d = data();
    m_pos += len;
    // Only connection 0 supplies the cursor. The others' bytes are consumed all the same, to stay
    // in step with the stream.
    if (m_idx == 0) {
        // An empty cursor becomes a single transparent pixel, so that the sink still gets a valid
        // image.
        QImage img(qMax(m_rw, 1), qMax(m_rh, 1), QImage::Format_ARGB32);
        img.fill(0);
        const uchar *mask = d + qsizetype(m_rw) * m_rh * bpp;
        for (int r = 0; r < m_rh; ++r) {
            auto *line = reinterpret_cast<quint32 *>(img.scanLine(r));
            for (int c = 0; c < m_rw; ++c) {
                const uchar *px = d + (qsizetype(r) * m_rw + c) * bpp;
                // The leftmost pixel is the highest bit: column 9 is bit 0x40 of the row's second
                // byte. Pixels whose bit is clear keep the transparent fill.
                const bool shown = mask[r * maskRow + c / 8] & (0x80 >> (c % 8));
                if (shown)
                    line[c] = 0xFF000000u
                        | (bpp == 2 ? RfbFramebuffer::colourFrom16(px) : RfbFramebuffer::colourFrom32(px));
            }
        }
        m_sink.rfbCursor(m_idx, img, QPoint(m_sentX, m_sentY));
    }
    nextRect();
    return true;
}

}
