// A whole settings file as the programs read and write it: every value read,
// one value written, everything read again. The value written reads back and
// every other value is as it was; a write that fails leaves the file byte for
// byte as it was and says why.
#include "FuzzSupport.h"
#include "SettingsFile.h"

#include <QFile>

using namespace vesk::settings;

VESK_FUZZ_DEFAULT_INIT()

namespace {
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = vesk::fuzz::bytes(data, size);
    // The file this program writes: the machine's for root, else its own
    // (with no machine's file under it).
    if (!writesMachineFile())
        QFile::remove(machineSettingsPath());
    const QString path = writtenSettingsPath();
    QFile::remove(path);
    {
        QFile f(path);
        VESK_FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(input) == input.size());
    }
    const Contents before = parseContents(input);
    // Each top-level value reads as the file holds it.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // A value without a name is no value any program asks for.
        if (it.key().isEmpty() || it.key().contains(QLatin1Char('/'))
            || (!writesMachineFile() && machineOnly(it.key())))
            continue;
        StoredValue v;
        VESK_FUZZ_CHECK(readValue(it.key(), v) == ReadStatus::Ok);
        if (it.value().typeId() == QMetaType::QString && v.type == ValueType::Text)
            VESK_FUZZ_CHECK(decode(it.value().toString()).text == v.text);
    }
    // The first top-level key written again with another value, or a new one.
    QString name = QStringLiteral("FuzzWritten");
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!it.key().contains(QLatin1Char('/')) && !it.key().isEmpty()
            && (writesMachineFile() || !machineOnly(it.key()))) {
            name = it.key();
            break;
        }
    const int written = writeText(name, QStringLiteral("written by the fuzzer, \"quoted\"; and ,commas"));
    const QByteArray afterBytes = contentOf(path);
    if (written != 0) {
        // Refused only where QSettings' own rewrite would lose a value: the
        // file stays as it was, and the failure is named.
        VESK_FUZZ_CHECK(afterBytes == input);
        VESK_FUZZ_CHECK(!lastWriteFailure().isEmpty());
        return 0;
    }
    Contents after = parseContents(afterBytes);
    StoredValue v;
    VESK_FUZZ_CHECK(readValue(name, v) == ReadStatus::Ok && v.type == ValueType::Text
                    && v.text == QStringLiteral("written by the fuzzer, \"quoted\"; and ,commas"));
    Contents expected = before;
    for (auto it = expected.begin(); it != expected.end();)
        it = it.key().compare(name, Qt::CaseInsensitive) == 0 && !it.key().contains(QLatin1Char('/'))
                 ? expected.erase(it) : std::next(it);
    for (auto it = after.begin(); it != after.end();)
        it = it.key().compare(name, Qt::CaseInsensitive) == 0 && !it.key().contains(QLatin1Char('/'))
                 ? after.erase(it) : std::next(it);
    VESK_FUZZ_CHECK(after == expected);
    return 0;
}
