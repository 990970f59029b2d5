#pragma once
#include <QString>
#include <QtGlobal>

// Name look-ups for IPv4 (the resolver of the C library: hosts file, DNS).
namespace vesk::hostlookup {

enum class Answer { Found, NoAnswer, NotIPv4 };

// The first IPv4 address of the name, in network order.
Answer resolveIPv4(const QString &name, quint32 &addr);

// The address of a device target: a dotted text (either form, see
// vesk::ipv4::looksDotted) is read as numbers, NotIPv4 when a part is above
// 255; any other text is a name looked up as by resolveIPv4.
Answer resolveTarget(const QString &target, quint32 &addr);

// The registered name of the address (network order); empty when none.
// At most 255 characters.
QString reverse(quint32 addr);
}
