/*
 * Seals short secrets with AES-256-GCM under a key kept in a file on this machine, and opens them
 * again. protect makes the key file when it is missing, while unprotect only reads it, since a new
 * key could not open an old value. A sealed value is the nonce, the ciphertext and the tag, in
 * that order, and both functions must agree on this layout and on the associated text. Random
 * bytes for keys and nonces come through randomBytes, which tests can redirect. PBKDF2 and a
 * constant-time comparison are offered beside this and do not touch the key file.
 */
#include "SecretStore.h"
#include "SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::secret {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = GCM_DIGEST_SIZE;
// Binds a protected value to its use here.
constexpr char kAssociated[] = "Vesk machine secret v1";

// A function-local static is built at its first use, so it is ready even when called during static
// initialisation. The reference lets setRandomSourceForTests replace it.
std::function<bool(void *, std::size_t)> &testSource()
{
    static std::function<bool(void *, std::size_t)> source;
    return source;
}

bool kernelRandom(void *buffer, std::size_t length)
{
    auto *p = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // advances by what came and retries on EINTR. A length of 0 succeeds without a call.
        const ssize_t n = ::getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<QByteArray> readKey(KeyError &error, QString &why)
{
    const QString path = machineKeyPath();
    // Judged on a handle before anything opens it: a FIFO, device or
    // terminal planted at the key's name is refused unopened (nothing waits,
    // no terminal is taken), and a link there is not followed.
    sharedfile::NamedFile file;
    if (!file.open(path, sharedfile::Naming::Own, false)) {
        // Only ENOENT becomes Missing, the one error on which protect makes a key. A key that
        // exists but cannot be opened must not lead to a new one.
        error = file.error() == ENOENT ? KeyError::Missing : KeyError::Unreadable;
        why = file.why();
        return std::nullopt;
    }
    struct stat st {};
    QByteArray key(kKeySize, '\0');
    std::optional<QByteArray> result;
    // Asks the open handle, not the path, so the mode and size judged belong to the very file that
    // is read.
    if (::fstat(file.handle(), &st) != 0) {
        error = KeyError::Unreadable;
        why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (st.st_mode & (S_IROTH | S_IWOTH)) {
        // Any read or write bit for others refuses the key: mode 0640 passes here, 0644 does not.
        error = KeyError::Unsafe;
        why = QStringLiteral("%1: other accounts may read or write it: the key is not used").arg(path);
    } else if (st.st_size != static_cast<off_t>(kKeySize)
               || file.read(key.data(), kKeySize) != static_cast<qint64>(kKeySize)) {
        // The size must match exactly: a 33-byte file, such as a key with a newline added, is
        // refused rather than cut to 32.
        error = KeyError::Unreadable;
        why = QStringLiteral("%1: not a key of %2 bytes: it is not used").arg(path).arg(kKeySize);
    } else {
        result = key;
    }
    // On success result shares this buffer, so fill detaches first and the returned key stays
    // intact. On a failed read it clears what had been read.
    key.fill('\0');
    return result;
}

// Creates the key file once: written under a temporary name and linked into
// place, so a program starting at the same moment either finds no key or the
// whole one, and the first link wins.
bool createKey(KeyError &error, QString &why)
{
    const QString path = machineKeyPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    unsigned char key[kKeySize];
    if (!randomBytes(key, sizeof key)) {
        error = KeyError::Random;
        why = QStringLiteral("no random bytes for a new key");
        return false;
    }
    // The machine key's mode and group; the first program to put it in
    // place wins, a later one reads that key.
    sharedfile::Replacement out;
    bool ok = out.open(path, sharedfile::Kind::MachineKey, &why);
    ok = ok && out.write(reinterpret_cast<const char *>(key), sizeof key);
    ::explicit_bzero(key, sizeof key);
    // EEXIST counts as success: another program put its key in place first. The bytes made here
    // are then not the key, which is why protect reads the file again.
    if (ok && !out.commitNew(&why) && errno != EEXIST)
        ok = false;
    if (!ok) {
        error = KeyError::CannotCreate;
        if (why.isEmpty())
            why = QStringLiteral("%1: the key cannot be made (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return ok;
}
}

bool randomBytes(void *buffer, std::size_t length)
{
    if (testSource())
        return testSource()(buffer, length);
    return kernelRandom(buffer, length);
}

void setRandomSourceForTests(std::function<bool(void *, std::size_t)> source)
{
    // An empty function brings back the kernel's source, as randomBytes tests for one before
    // calling it.
    testSource() = std::move(source);
}

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, unsigned iterations,
                        std::size_t length)
{
    QByteArray out(static_cast<qsizetype>(length), '\0');
    // nettle asserts that iterations is above 0, so a caller must not pass a count of 0.
    pbkdf2_hmac_sha256(static_cast<std::size_t>(password.size()),
                       reinterpret_cast<const uint8_t *>(password.constData()), iterations,
                       static_cast<std::size_t>(salt.size()), reinterpret_cast<const uint8_t *>(salt.constData()),
                       length, reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

bool equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    // A difference in length returns early and so shows in the timing; for equal lengths the time
    // does not depend on where the contents differ.
    if (a.size() != b.size())
        return false;
    return memeql_sec(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) != 0;
}

QString machineKeyPath()
{
    const QString env = qEnvironmentVariable("VESK_MACHINE_KEY");
    // A variable set to an empty string counts as unset.
    return env.isEmpty() ? QStringLiteral("/etc/vesk/machine.key") : env;
}

std::optional<QByteArray> protect(const QByteArray &plain, KeyError *error, QString *why)
{
    KeyError e = KeyError::None;
    QString reason;
    auto key = readKey(e, reason);
    // When createKey fails, its error and text replace Missing, so the caller learns why no key
    // could be made.
    if (!key && e == KeyError::Missing && createKey(e, reason))
        key = readKey(e, reason);
    if (!key) {
        if (error)
            *error = e;
        if (why)
            *why = reason;
        return std::nullopt;
    }
    // The size is 12 + plain + 16: a secret of 5 bytes gives 33.
    QByteArray out(static_cast<qsizetype>(kNonceSize + static_cast<std::size_t>(plain.size()) + kTagSize), '\0');
    auto *o = reinterpret_cast<uint8_t *>(out.data());
    // The nonce is drawn anew for each value and stored in front of it. Repeating one under the
    // same key would break GCM's secrecy and its tag.
    if (!randomBytes(o, kNonceSize)) {
        if (error)
            *error = KeyError::Random;
        return std::nullopt;
    }
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, reinterpret_cast<const uint8_t *>(key->constData()));
    gcm_aes256_set_iv(&ctx, kNonceSize, o);
    // GCM takes the associated data after the nonce and before any ciphertext. The 1 taken off
    // leaves out the terminating NUL; changing the text would make every value already sealed fail
    // its tag check.
    gcm_aes256_update(&ctx, sizeof kAssociated - 1, reinterpret_cast<const uint8_t *>(kAssociated));
    gcm_aes256_encrypt(&ctx, static_cast<std::size_t>(plain.size()), o + kNonceSize,
                       reinterpret_cast<const uint8_t *>(plain.constData()));
    gcm_aes256_digest(&ctx, kTagSize, o + kNonceSize + plain.size());
    key->fill('\0');
    if (error)
        *error = KeyError::None;
    return out;
}

std::optional<QByteArray> unprotect(const QByteArray &data, KeyError *error, QString *why)
{
    KeyError e = KeyError::None;
    QString reason;
    auto key = readKey(e, reason);
    if (!key) {
        if (error)
            *error = e;
        if (why)
            *why = reason;
        return std::nullopt;
    }
    // Fewer than 28 bytes cannot hold a nonce and a tag. The error is None because the key was
    // read well and the data is what fails; exactly 28 bytes is a sealed empty secret. This check
    // also keeps the unsigned subtraction below from wrapping.
    if (static_cast<std::size_t>(data.size()) < kNonceSize + kTagSize) {
        if (error)
            *error = KeyError::None;
        return std::nullopt;
    }
    const auto *in = reinterpret_cast<const uint8_t *>(data.constData());
    const std::size_t length = static_cast<std::size_t>(data.size()) - kNonceSize - kTagSize;
    QByteArray plain(static_cast<qsizetype>(length), '\0');
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, reinterpret_cast<const uint8_t *>(key->constData()));
    gcm_aes256_set_iv(&ctx, kNonceSize, in);
    gcm_aes256_update(&ctx, sizeof kAssociated - 1, reinterpret_cast<const uint8_t *>(kAssociated));
    gcm_aes256_decrypt(&ctx, length, reinterpret_cast<uint8_t *>(plain.data()), in + kNonceSize);
    uint8_t tag[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, tag);
    key->fill('\0');
    if (error)
        *error = KeyError::None;
    // The tag is known only after decrypting, so the plaintext exists before it is proven and is
    // wiped on a mismatch. No value together with KeyError::None tells the caller that the data
    // was altered or sealed under another key.
    if (!memeql_sec(tag, in + kNonceSize + length, kTagSize)) {
        plain.fill('\0');
        return std::nullopt;
    }
    return plain;
}
}
