/*
 * Turns a password of limited length into a fixed-length hex text, using a key byte K and two
 * permutations of 16 positions. FromSettings starts from Defaults and overlays the stored values
 * that are acceptable; Scramble then works from the resulting constants alone.
 */
#include "CertScramble.h"

#include "TextCodec.h"
#include "mRegistry.h"

#include <QStringList>
#include <QVariant>

namespace CertScramble {

Constants Defaults()
{
    Constants c;
    c.K = 0xA7;
    c.E = {5, 12, 0, 9, 14, 3, 7, 10, 1, 15, 6, 11, 2, 8, 13, 4};
    c.O = {11, 2, 14, 7, 0, 9, 4, 13, 6, 1, 15, 10, 3, 12, 8, 5};
    return c;
}

// Reads 16 comma-separated positions counted from 1 and stores them from 0. Refusing repeats and
// values outside 1 to 16 leaves only true permutations; out is written only on success.
bool ParsePermutation(const QString &text, std::array<std::uint8_t, 16> &out)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 16)
        return false;
    std::array<bool, 16> seen{};
    std::array<std::uint8_t, 16> perm{};
    for (int i = 0; i < 16; ++i) {
        bool ok = false;
        const int v = parts[i].trimmed().toInt(&ok);
        if (!ok || v < 1 || v > 16 || seen[size_t(v - 1)])
            return false;
        seen[size_t(v - 1)] = true;
        perm[size_t(i)] = std::uint8_t(v - 1);
    }
    out = perm;
    return true;
}

QString PermutationText(const std::array<std::uint8_t, 16> &perm)
{
    QStringList parts;
    for (std::uint8_t p : perm)
        parts.append(QString::number(int(p) + 1));
    return parts.join(u',');
}

Constants FromSettings()
{
    Constants c = Defaults();
    QVariant v;
    if (mRegistry::ReadValue(QStringLiteral("CertScrambleKey"), mRegistry::REG_DWORD, v)) {
        bool ok = false;
        const int k = v.toInt(&ok);
        if (ok && k >= 0 && k <= 255)
            c.K = std::uint8_t(k);
    }
    QVariant e;
    // A malformed list leaves the default in place, as ParsePermutation does not touch its output
    // on failure. The result is ignored for that reason.
    if (mRegistry::ReadValue(QStringLiteral("CertScrambleEven"), mRegistry::REG_SZ, e))
        ParsePermutation(e.toString(), c.E);
    QVariant o;
    if (mRegistry::ReadValue(QStringLiteral("CertScrambleOdd"), mRegistry::REG_SZ, o))
        ParsePermutation(o.toString(), c.O);
    return c;
}

QString Scramble(const QString &password, const Constants &c)
{
    if (password.isEmpty() || password.size() > MaxPasswordChars)
        return QString();
    const QByteArray bytes = vesk::codec::toAnsi(password);
    std::array<std::uint8_t, 16> block{};
    // The length takes byte 0, the characters follow, and unused bytes stay zero.
    block[0] = std::uint8_t(password.size());
    for (int i = 0; i < password.size() && i < bytes.size() && i < MaxPasswordChars; ++i)
        block[size_t(i + 1)] = std::uint8_t(bytes[i]);
    for (size_t k = 0; k < 16; ++k) {
        const std::uint8_t b = block[k];
        // Swaps the two halves of the byte, then adds its position from 1, modulo 256. An 'A'
        // (0x41) at k = 1 becomes 0x14, then 0x16.
        block[k] = std::uint8_t(((b & 0x0F) << 4) | (b >> 4));
        block[k] = std::uint8_t(block[k] + (k + 1));
    }
    // The parity of K picks the table: 0xA7 is odd, so O is used.
    const auto &perm = (c.K % 2 == 0) ? c.E : c.O;
    std::array<std::uint8_t, 16> out{};
    for (size_t j = 0; j < 16; ++j)
        out[j] = block[perm[j] & 0x0F];
    const std::uint8_t high = c.K >> 4, low = c.K & 0x0F;
    std::uint8_t key = 0;
    for (size_t j = 0; j < 16; ++j) {
        // The halves of K alternate: 0xA7 adds 0x0A, 0x07, 0x0A and so on. With a high half of 0
        // the low half comes first, since key starts at 0.
        key = (key == high) ? low : high;
        out[j] = std::uint8_t(out[j] + key);
    }
    // K leads the text, so the result is 34 digits: 2 for K and 32 for the block.
    QString hex = QStringLiteral("%1").arg(int(c.K), 2, 16, QLatin1Char('0'));
    for (std::uint8_t b : out)
        hex += QStringLiteral("%1").arg(int(b), 2, 16, QLatin1Char('0'));
    return hex.toUpper();
}

} // namespace CertScramble
