/*
 * Turns passwords into the text forms that are stored, and checks or reads them back. EncodePasswd
 * makes a salted one-way hash, which MatchPasswd can only test by deriving it again from the typed
 * text. EncodeSQLPasswd makes a sealed form that DecodeSQLPasswd opens again. A prefix on the
 * stored text tells the newer forms from the older ones: without it, MatchPasswd unscrambles the
 * value and DecodeSQLPasswd returns it as it stands.
 */
#include "frmTuningsPasswd.h"
#include "SecretStore.h"
#include "TextCodec.h"
#include "Prompt.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include <QStringList>

namespace {
const QString kHashPrefix = QStringLiteral("$pbkdf2-sha256$");
const QString kProtectedPrefix = QStringLiteral("dp1:");
// Stored with every hash, so it can be raised without making stored values
// unreadable.
constexpr unsigned kIterations = 210000;
// Bounds a hand-edited count, so a check cannot be made to run for hours.
constexpr unsigned kMaxIterations = 10000000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

std::optional<QByteArray> fromBase64(const QString &text)
{
    // Without the abort option Qt skips characters outside the alphabet, and a damaged value would
    // decode to other bytes instead of being refused.
    auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return *r;
}
}

QString frmTuningsPasswd::CodeDecodePasswd(const QString &text)
{
    return CodeDecodePasswd(text, PasswdScrambleConstant());
}

QString frmTuningsPasswd::CodeDecodePasswd(const QString &text, int constant)
{
    QByteArray bytes = vesk::codec::toAnsi(text);
    // Subtracting from the constant undoes itself, so one routine both scrambles and unscrambles:
    // with 255, byte 65 becomes 190, and 190 becomes 65 again.
    for (char &c : bytes)
        c = static_cast<char>((constant - static_cast<unsigned char>(c)) & 0xFF);
    return vesk::codec::fromAnsi(bytes);
}

int frmTuningsPasswd::PasswdScrambleConstant()
{
    // Only needed to read values that older installations stored; the
    // constant they used is 255.
    QVariant v = 255;
    mRegistry::ReadValue(QStringLiteral("PasswdScrambleConstant"), mRegistry::REG_DWORD, v, false);
    return v.toInt() & 0xFF;
}

QString frmTuningsPasswd::EncodePasswd(const QString &plain, bool *ok)
{
    // Stays false for an empty password too, unlike in EncodeSQLPasswd, so a caller has to handle
    // "no password" before it reads false as a failure.
    if (ok)
        *ok = false;
    if (plain.isEmpty())
        return {}; // "" means no password: never a stored form of one
    QByteArray salt(kSaltSize, '\0');
    if (!vesk::secret::randomBytes(salt.data(), kSaltSize))
        return {};
    const QByteArray key = vesk::secret::pbkdf2Sha256(plain.toUtf8(), salt, kIterations, kKeySize);
    if (ok)
        *ok = true;
    return kHashPrefix + QString::number(kIterations) + QLatin1Char('$') + QString::fromLatin1(salt.toBase64())
        + QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

bool frmTuningsPasswd::IsHashedPasswd(const QString &stored)
{
    return stored.startsWith(kHashPrefix);
}

bool frmTuningsPasswd::MatchPasswd(const QString &typed, const QString &stored)
{
    if (stored.isEmpty())
        return typed.isEmpty();
    if (IsHashedPasswd(stored)) {
        // The prefix has "$" signs of its own, so it is cut off first; what is left, such as
        // "210000$salt$key", gives exactly three parts, since Base64 never contains "$".
        const QStringList parts = stored.mid(kHashPrefix.size()).split(QLatin1Char('$'));
        if (parts.size() != 3)
            return false;
        bool numOk = false;
        const uint iterations = parts[0].toUInt(&numOk);
        const auto salt = fromBase64(parts[1]);
        const auto key = fromBase64(parts[2]);
        // A key of no bytes would leave nothing to compare, so it is refused along with counts and
        // lengths out of range.
        if (!numOk || iterations == 0 || iterations > kMaxIterations || !salt || !key || key->isEmpty()
            || key->size() > 64)
            return false;
        // Count and length come from the stored value, not from the constants above, so hashes
        // made with other settings still match.
        const QByteArray derived = vesk::secret::pbkdf2Sha256(typed.toUtf8(), *salt, iterations,
                                                              static_cast<std::size_t>(key->size()));
        return vesk::secret::equalConstantTime(derived, *key);
    }
    return CodeDecodePasswd(stored) == typed;
}

QString frmTuningsPasswd::EncodeSQLPasswd(const QString &plain, bool *ok)
{
    if (ok)
        *ok = true;
    if (plain.isEmpty())
        return {};
    const auto sealed = vesk::secret::protect(plain.toUtf8());
    if (!sealed) {
        if (ok)
            *ok = false;
        return {};
    }
    return kProtectedPrefix + QString::fromLatin1(sealed->toBase64());
}

bool frmTuningsPasswd::IsProtectedSQLPasswd(const QString &stored)
{
    return stored.startsWith(kProtectedPrefix);
}

QString frmTuningsPasswd::DecodeSQLPasswd(const QString &stored)
{
    if (!IsProtectedSQLPasswd(stored))
        return stored; // empty, or the plain text of an older installation
    // Damaged Base64 and a failed unsealing both end in a null text, which a caller cannot tell
    // from an empty stored password.
    const auto data = fromBase64(stored.mid(kProtectedPrefix.size()));
    if (!data)
        return {};
    const auto plain = vesk::secret::unprotect(*data);
    return plain ? QString::fromUtf8(*plain) : QString();
}

void frmTuningsPasswd::ReportStoreFailure()
{
    vesk::prompt::warning(mTranslate::GetMessage(QStringLiteral("PWD_STORE_ERROR1")) + QStringLiteral("\r\n")
                          + mTranslate::GetMessage(QStringLiteral("PWD_STORE_ERROR2")));
}
