#pragma once
// The client messages of the remote framebuffer protocol as this client sends
// them, and the VNC authentication response. Every multi-byte value is
// big-endian; the padding of SetPixelFormat and SetEncodings is blanks.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace vesk::remote::rfb {

constexpr qint32 EncRaw = 0;
constexpr qint32 EncHextile = 5;
constexpr qint32 EncDesktopSize = -223;
constexpr qint32 EncRichCursor = -239;
// The devices' own pseudo-encodings.
constexpr qint32 EncPointerPosition = 0x4F525600;
constexpr qint32 EncSecondScreen = 0x4F525601;

// "RFB 003.008" and a line feed.
QByteArray VersionReply(const QByteArray &version);
// Cltbpp 16: RGB565; anything else: 32-bit true colour, shifts 16/8/0.
QByteArray SetPixelFormat(int cltbpp);
// Hextile, Raw, DesktopSize, second screen, then RichCursor when the device's
// cursor is rendered, then the pointer position when it is also followed.
QByteArray SetEncodings(bool renderCursor, bool mouseLocate);
QByteArray UpdateRequest(bool incremental, int width, int height);
QByteArray KeyEvent(bool down, quint32 keysym);
QByteArray PointerEvent(int buttonMask, int x, int y);

// The 16-byte answer to a 16-byte challenge: both halves DES-encrypted with
// the password's first 8 bytes (zero-padded, each byte's bits reversed). The
// password is taken in the workstation's code page. Empty when the challenge
// is not 16 bytes.
QByteArray VncAuthResponse(const QByteArray &challenge, const QString &password);

}
