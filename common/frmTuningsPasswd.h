#pragma once
#include <QString>

// How the two passwords kept among the settings are stored, and read back.
// These are the preferences module's own operations; the preferences window
// may inherit this struct so that they are called through its name.
//
// Passwd: "" (no password), a salted PBKDF2-HMAC-SHA-256 hash
// "$pbkdf2-sha256$<iterations>$<salt>$<key>" (base64), or the earlier
// scrambled form (read only).
// SQLPassword: "", the machine-protected form "dp1:<base64>", or the earlier
// plain text (read only).
struct frmTuningsPasswd {
    // The earlier form's scramble: each character becomes the one whose
    // Windows-1252 code is the scrambling constant minus its own (modulo 256);
    // its own inverse. The constant is the setting PasswdScrambleConstant
    // (default 255).
    static QString CodeDecodePasswd(const QString &text);
    static QString CodeDecodePasswd(const QString &text, int constant);
    static int PasswdScrambleConstant();

    // The hashed form of a non-empty password, with a new salt every call.
    // On failure (random source) ok is false and the result empty: write
    // nothing then.
    static QString EncodePasswd(const QString &plain, bool *ok = nullptr);
    // Whether typed is the password that stored holds, in any of its forms.
    static bool MatchPasswd(const QString &typed, const QString &stored);
    static bool IsHashedPasswd(const QString &stored);

    // "" stays ""; any other text gets the protected form. On failure (no
    // machine key, random source) ok is false and the result empty: write
    // nothing then.
    static QString EncodeSQLPasswd(const QString &plain, bool *ok = nullptr);
    // The plain password of any stored form; "" when a protected value cannot
    // be unprotected (missing or other machine key, damaged value).
    static QString DecodeSQLPasswd(const QString &stored);
    static bool IsProtectedSQLPasswd(const QString &stored);

    // The box a saver shows when an encoding above failed (ok false):
    // PWD_STORE_ERROR1 and PWD_STORE_ERROR2 on two lines, warning icon.
    static void ReportStoreFailure();
};
