/*
 * Decides whether a firmware file fits a device and differs from what it runs. The file's first
 * 256 bytes go to the block check, which rejects a wrong file or version text before comparing
 * revisions token by token. Each outcome leaves its message in text, so callers can show it
 * whatever the result.
 */
#include "FirmwareCheck.h"

#include "TextCodec.h"


namespace FirmwareCheck {

namespace {
bool isSeparator(char c) { return c == '&' || c == '-' || c == '.' || c == ':' || c == '_'; }

// Text of a block from offset up to its first zero byte.
QByteArray cString(const QByteArray &block, qsizetype offset)
{
    const QByteArray rest = block.mid(offset);
    const qsizetype zero = rest.indexOf('\0');
    return zero < 0 ? rest : rest.left(zero);
}
} // namespace

qsizetype TokenLength(const QByteArray &text)
{
    qsizetype n = 0;
    while (n < text.size() && !isSeparator(text[n]))
        ++n;
    return n;
}

Result AnalyseBlock(const QByteArray &block, const QString &path, const QString &version, QString &text)
{
    // Set first because the token loop returns UpgradeNeeded without touching text; the other
    // outcomes overwrite it.
    text = QStringLiteral("Firmware upgrade must be done.");
    if (block.size() < 256) {
        text = QStringLiteral("Can't read the first block (%1)").arg(path);
        return CannotJudge;
    }
    const QByteArray head = cString(block, 0);
    if (!head.contains("ORVA")) {
        text = QStringLiteral("This file (%1) is not an ORVA firmware").arg(path);
        return CannotJudge;
    }
    const QByteArray v = vesk::codec::toAnsi(version);
    const qsizetype dash = v.indexOf('-');
    if (dash < 0) {
        text = QStringLiteral("Malformed hardware/firmware revision (%1)").arg(version);
        return CannotJudge;
    }
    const QByteArray hardware = v.left(qMin<qsizetype>(dash, 19));
    if (!head.contains(hardware)) {
        text = QStringLiteral("This firmware file (%1) is not compliant with this terminal (%2).").arg(path, version);
        return CannotJudge;
    }
    const qsizetype slash = v.indexOf('/');
    if (slash < 0) {
        text = QStringLiteral("Malformed hardware/firmware revision (%1)").arg(version);
        return CannotJudge;
    }
    // With version "AB12-F01/3.06", hardware is "AB12" and device is "3.06"; the file's own
    // revision is read from offset 32 up to a zero byte.
    QByteArray device = v.mid(slash + 1).left(199);
    QByteArray file = cString(block.left(256), 32).left(199);
    // Every token is compared in full: 3.06 against 3.07 is an upgrade.
    for (;;) {
        const qsizetype a = TokenLength(device), b = TokenLength(file);
        if (device.isEmpty() && file.isEmpty()) {
            text = QStringLiteral("No need to upgrade firmware.");
            return Current;
        }
        // Any difference counts, so an older file also gives UpgradeNeeded, as does one side
        // ending first ("3.06" against "3.06.1").
        if (device.isEmpty() != file.isEmpty() || a != b || device.left(a) != file.left(b))
            return UpgradeNeeded;
        // Past the last token mid() gives an empty array, which ends the loop. Separators are not
        // compared: "3.06" equals "3-06".
        device = device.mid(a + 1); // the separator, whatever it is
        file = file.mid(b + 1);
    }
}

Result AnalyseFirmware(const QString &path, const QString &version, QString &text, vesk::sharedfile::Naming naming)
{
    vesk::sharedfile::NamedFile f;
    if (!f.open(path, naming)) {
        text = QStringLiteral("Can't open firmware file (%1)").arg(path);
        return CannotJudge;
    }
    const QByteArray block = f.read(256);
    return AnalyseBlock(block, path, version, text);
}

} // namespace FirmwareCheck
