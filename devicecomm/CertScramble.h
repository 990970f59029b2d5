#pragma once
// The scrambled form in which a certificate password travels to the devices
// in an object command: 34 upper-case hexadecimal digits, the key byte and a
// scrambled 16-byte block. It only keeps the password from being read at a
// glance; it travels over plain HTTP and protects nothing.
//
// The key byte and the two position orders must be the ones the devices use
// to undo it. They are settings (CertScrambleKey, a number 0..255;
// CertScrambleEven and CertScrambleOdd, the 16 positions 1..16 separated by
// commas), with defaults of this program's own.
#include <QString>
#include <array>
#include <cstdint>

namespace CertScramble {

constexpr int MaxPasswordChars = 15;

struct Constants {
    std::uint8_t K = 0;
    std::array<std::uint8_t, 16> E{}; // new position j takes old position E[j] (0-based), K even
    std::array<std::uint8_t, 16> O{}; // the same when K is odd
};

Constants Defaults();
// "1,2,...,16" style list of the 16 positions, each once; false when it is not.
bool ParsePermutation(const QString &text, std::array<std::uint8_t, 16> &out);
QString PermutationText(const std::array<std::uint8_t, 16> &perm);
// The settings' values; a missing or malformed value gives its default.
Constants FromSettings();

// The scrambled form; an empty text for an empty password or one longer
// than MaxPasswordChars characters.
QString Scramble(const QString &password, const Constants &c);

} // namespace CertScramble
