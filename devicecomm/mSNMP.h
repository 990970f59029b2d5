#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

// Builds the SNMPv1 GetRequest for sysDescr.0 that discovery, the set-up wizard,
// the refresh and the import of auto-configured devices send, byte by byte in
// one module buffer; and reads the sysDescr.0 value out of an answer.
//
// Callers build it as: BeginMessage, PutInteger(0), PutOctetString("public"),
// PutGetRequestHeader, PutInteger(6), PutInteger(0), PutInteger(0),
// PutVarBindHeader, PutNull, EndMessage; then send Message().
namespace mSNMP {

inline constexpr int PacketSize = 501;

extern std::array<quint8, PacketSize> Packet;
extern qint16 PacketLength;
// 2B 06 01 02 01 01 01 00: 1.3.6.1.2.1.1.1.0, set by BeginMessage.
extern QByteArray SysDescrOid;
// Set when a write would pass the end of the buffer or a length does not fit
// one byte; the write is refused. Cleared by BeginMessage.
extern bool Overflow;

void BeginMessage();                         // 30 82 00 00
bool PutByte(quint8 b);
bool PutString(const QByteArray &text);      // each byte as one byte
bool PutInteger(quint8 v);                   // 02 01 v
bool PutOctetString(const QByteArray &text); // 04, length, bytes
bool PutGetRequestHeader();                  // A0 1B
bool PutVarBindHeader();                     // 30 10 30 82 00 0C 06 08 + OID
bool PutNull();                              // 05 00
bool EndMessage();                           // byte 3 = PacketLength - 4

// Bytes 0 to PacketLength - 1.
QByteArray Message();

// The value of sysDescr.0 in an answer datagram: the bytes after the first
// occurrence of the identifier, which must be an OCTET STRING whose length is
// one byte below 128, or 81 and one byte, or 82 and two bytes. A value whose
// length runs past the end of the datagram is cut short there (CutShort).
enum class AnswerResult {
    Ok,
    NoOid,           // the identifier is not in the datagram
    NotOctetString,  // the identifier is not followed by 04
    BadLengthForm,   // another length form: "ERROR PARSE SNMP!!!"
    Truncated,       // the datagram ends before the tag or the length
    CutShort         // value holds the bytes up to the end of the datagram
};
AnswerResult ReadSysDescr(const QByteArray &datagram, QByteArray &value);
}
