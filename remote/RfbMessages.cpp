/*
 * Builds the client's protocol messages as byte blocks and computes the answer to the server's
 * password challenge. Apart from the version line, a message starts with its type byte, and the
 * local helpers append the wider fields high byte first. No state is kept between calls and
 * nothing is sent from here; the caller gets the finished bytes.
 */
#include "RfbMessages.h"
#include "TextCodec.h"

#include <QList>
#include <nettle/des.h>

namespace vesk::remote::rfb {

namespace {
void u16(QByteArray &b, int v)
{
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}
void u32(QByteArray &b, quint32 v)
{
    b.append(char(v >> 24));
    b.append(char((v >> 16) & 0xFF));
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}
// Bit i moves to bit 7 - i, so 0x61 becomes 0x86. VNC authentication feeds DES the password bytes
// in this mirrored order.
quint8 reverseBits(quint8 v)
{
    quint8 r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1 << i))
            r |= quint8(0x80 >> i);
    return r;
}
}

QByteArray VersionReply(const QByteArray &version)
{
    return version + '\n';
}

QByteArray SetPixelFormat(int cltbpp)
{
    const bool sixteen = cltbpp == 16;
    QByteArray b;
    b.append('\0');
    b.append("   ", 3);
    b.append(char(sixteen ? 16 : 32));
    b.append(char(sixteen ? 16 : 32));
    b.append('\0'); // little-endian
    b.append('\1'); // true colour
    u16(b, sixteen ? 31 : 255);
    u16(b, sixteen ? 63 : 255);
    u16(b, sixteen ? 31 : 255);
    b.append(char(sixteen ? 11 : 16));
    b.append(char(sixteen ? 5 : 8));
    b.append('\0');
    b.append("   ", 3);
    return b;
}

QByteArray SetEncodings(bool renderCursor, bool mouseLocate)
{
    QList<qint32> list{EncHextile, EncRaw, EncDesktopSize, EncSecondScreen};
    if (renderCursor) {
        list << EncRichCursor;
        if (mouseLocate)
            list << EncPointerPosition;
    }
    QByteArray b;
    b.append('\2');
    b.append(' ');
    // The count comes from the list itself, so it stays right when the options add entries.
    u16(b, int(list.size()));
    for (qint32 e : list)
        u32(b, quint32(e));
    return b;
}

QByteArray UpdateRequest(bool incremental, int width, int height)
{
    QByteArray b;
    b.append('\3');
    b.append(char(incremental ? 1 : 0));
    // The requested area starts at the desktop's corner (0, 0), so width and height cover all of
    // it.
    u16(b, 0);
    u16(b, 0);
    u16(b, width);
    u16(b, height);
    return b;
}

QByteArray KeyEvent(bool down, quint32 keysym)
{
    QByteArray b;
    b.append('\4');
    b.append(char(down ? 1 : 0));
    b.append('\0');
    b.append('\0');
    u32(b, keysym);
    return b;
}

QByteArray PointerEvent(int buttonMask, int x, int y)
{
    QByteArray b;
    b.append('\5');
    b.append(char(buttonMask & 0xFF));
    u16(b, x & 0xFFFF);
    u16(b, y & 0xFFFF);
    return b;
}

QByteArray VncAuthResponse(const QByteArray &challenge, const QString &password)
{
    if (challenge.size() != 16)
        return {};
    const QByteArray pw = vesk::codec::toAnsi(password);
    uint8_t key[DES_KEY_SIZE] = {};
    // A password shorter than the key leaves the remaining key bytes zero; bytes past the eighth
    // are ignored.
    for (int i = 0; i < DES_KEY_SIZE && i < pw.size(); ++i)
        key[i] = reverseBits(quint8(pw[i]));
    struct des_ctx ctx;
    // A weak key (the password's bytes all 0x80, 0xFE...) is reported but still
    // set; the server computes the same answer from it.
    des_set_key(&ctx, key);
    QByteArray out(16, '\0');
    // Nettle encrypts the two 8-byte blocks independently with the same key, without chaining.
    des_encrypt(&ctx, 16, reinterpret_cast<uint8_t *>(out.data()),
                reinterpret_cast<const uint8_t *>(challenge.constData()));
    return out;
}

}
