#pragma once
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

// Secrets kept among the settings: password hashes and the machine-scope
// protection that stands in for the platform's data-protection service.
namespace vesk::secret {

// Bytes from the kernel's random source (getrandom). False on failure.
bool randomBytes(void *buffer, std::size_t length);
// Tests replace the random source (nullptr restores getrandom).
void setRandomSourceForTests(std::function<bool(void *, std::size_t)> source);

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, unsigned iterations,
                        std::size_t length);
// Compares every byte whatever the first difference.
bool equalConstantTime(const QByteArray &a, const QByteArray &b);

// The machine key file: VESK_MACHINE_KEY, else /etc/vesk/machine.key. It
// holds 32 random bytes, mode 0640, group "vesk" when that group exists;
// a key file that others may read or write is refused.
QString machineKeyPath();

enum class KeyError { None, Missing, Unsafe, Unreadable, CannotCreate, Random };

// AES-256-GCM under the machine key: nonce (12) || ciphertext || tag (16).
// protect creates the key file when it is missing. The key file is judged
// before it is opened: only a regular file at its own name (no link) is
// read. why names the key file and the reason it was not used.
std::optional<QByteArray> protect(const QByteArray &plain, KeyError *error = nullptr, QString *why = nullptr);
// Empty optional when the key is missing or unsafe or the data was not
// protected under it (or was altered).
std::optional<QByteArray> unprotect(const QByteArray &data, KeyError *error = nullptr, QString *why = nullptr);
}
