#pragma once
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

// The one reader of IPv4 address texts. Addresses come in two forms: the
// padded form the inventory stores (192.168.001.010) and the plain form the
// wire gets (192.168.1.10). Numbers are always decimal: a padded part is
// never read as octal.
namespace vesk::ipv4 {

// Digits and dots only, exactly three dots, not ending in "." (no range
// check: the text is meant as an address rather than a host name).
bool looksDotted(QStringView text);

// Padded form when plain is false, plain form when true. A text that is not
// four dot-separated decimal numbers comes back unchanged, and so does one
// with a number above 999, which the padded form could not hold. An empty
// part counts as 0.
QString normalize(const QString &text, bool plain);

// Four decimal numbers of 0..255 with one to three digits each, separated by
// dots and nothing else: the address in host order.
std::optional<quint32> parse(QStringView text);

// The plain form of an address text in either form, surrounding blanks
// ignored; empty when the text is no address under parse's rule.
QString plainForm(const QString &text);

// The value of a text that looksDotted (parts made plain first, so "1..2.3"
// is 1.0.2.3); none when a part is above 255 or the text is not dotted.
std::optional<quint32> dottedValue(const QString &text);

// Network-order value of an address, all ones for text that is no address.
quint32 networkOrder(const QString &text);
}
