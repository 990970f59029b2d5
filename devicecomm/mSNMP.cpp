/*
 * Builds an SNMP get request for one fixed object in a shared buffer and picks the value out of
 * the answer. BeginMessage comes first, the Put functions append in wire order, EndMessage fills
 * in the total length and Message returns a copy. The buffer holds one message at a time, while
 * ReadSysDescr uses none of this state.
 */
#include "mSNMP.h"

namespace mSNMP {

std::array<quint8, PacketSize> Packet{};
qint16 PacketLength = 0;
QByteArray SysDescrOid;
// Stays set until BeginMessage clears it, so one test after the last Put covers the whole message.
bool Overflow = false;

namespace {
const QByteArray kSysDescrOid = QByteArray::fromHex("2B06010201010100");
}

void BeginMessage()
{
    PacketLength = 0;
    Overflow = false;
    SysDescrOid = kSysDescrOid;
    PutByte(0x30);
    PutByte(0x82);
    // Two length bytes held open; EndMessage writes the second one.
    PutByte(0x00);
    PutByte(0x00);
}

bool PutByte(quint8 b)
{
    if (PacketLength < 0 || PacketLength >= PacketSize) {
        Overflow = true;
        return false;
    }
    Packet[size_t(PacketLength)] = b;
    ++PacketLength;
    return true;
}

bool PutString(const QByteArray &text)
{
    // Checked as a whole, so a text that does not fit adds no bytes.
    if (PacketLength + text.size() > PacketSize) {
        Overflow = true;
        return false;
    }
    for (char c : text)
        PutByte(quint8(c));
    return true;
}

bool PutInteger(quint8 v)
{
    return PutByte(0x02) && PutByte(0x01) && PutByte(v);
}

bool PutOctetString(const QByteArray &text)
{
    if (text.size() > 255 || PacketLength + 2 + text.size() > PacketSize) {
        Overflow = true;
        return false;
    }
    PutByte(0x04);
    PutByte(quint8(text.size()));
    return PutString(text);
}

bool PutGetRequestHeader()
{
    // The fixed length 0x1B (27) fits three PutInteger calls (9 bytes), PutVarBindHeader (16) and
    // PutNull (2).
    return PutByte(0xA0) && PutByte(0x1B);
}

bool PutVarBindHeader()
{
    // The lengths assume an eight-byte SysDescrOid followed by PutNull: 2 + 8 + 2 = 12 (0x0C),
    // plus that sequence's own four bytes = 16 (0x10).
    static const quint8 head[] = {0x30, 0x10, 0x30, 0x82, 0x00, 0x0C, 0x06, 0x08};
    if (PacketLength + int(sizeof head) + SysDescrOid.size() > PacketSize) {
        Overflow = true;
        return false;
    }
    for (quint8 b : head)
        PutByte(b);
    return PutString(SysDescrOid);
}

bool PutNull()
{
    return PutByte(0x05) && PutByte(0x00);
}

bool EndMessage()
{
    // The four opening bytes are not counted: a PacketLength of 44 stores 40.
    const int len = PacketLength - 4;
    if (PacketLength < 4 || len > 255) {
        Overflow = true;
        return false;
    }
    Packet[3] = quint8(len);
    return true;
}

QByteArray Message()
{
    const int n = qBound(0, int(PacketLength), PacketSize);
    return QByteArray(reinterpret_cast<const char *>(Packet.data()), n);
}

AnswerResult ReadSysDescr(const QByteArray &datagram, QByteArray &value)
{
    value.clear();
    // Searches for the object's bytes instead of walking the nested fields before them.
    const qsizetype at = datagram.indexOf(kSysDescrOid);
    if (at < 0)
        return AnswerResult::NoOid;
    qsizetype i = at + kSysDescrOid.size();
    const qsizetype n = datagram.size();
    auto byteAt = [&](qsizetype k) { return quint8(datagram[k]); };
    if (i >= n || byteAt(i) != 0x04)
        return i >= n ? AnswerResult::Truncated : AnswerResult::NotOctetString;
    ++i;
    if (i >= n)
        return AnswerResult::Truncated;
    qsizetype len = 0;
    const quint8 form = byteAt(i++);
    if (form < 0x80) {
        len = form;
    } else if (form == 0x81) {
        if (i + 1 > n)
            return AnswerResult::Truncated;
        len = byteAt(i++);
    } else if (form == 0x82) {
        if (i + 2 > n)
            return AnswerResult::Truncated;
        // High byte first: 01 2C gives 300.
        len = (qsizetype(byteAt(i)) << 8) | byteAt(i + 1);
        i += 2;
    } else {
        return AnswerResult::BadLengthForm;
    }
    // mid stops at the end of the datagram: with 300 announced and 200 present, value gets 200
    // bytes and the result is CutShort.
    value = datagram.mid(i, len);
    return len > n - i ? AnswerResult::CutShort : AnswerResult::Ok;
}
}
