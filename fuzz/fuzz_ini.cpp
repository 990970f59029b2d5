// The INI reader of the language and environment files: every section and
// key it lists can be read, and a value it writes reads back as written.
#include "FuzzSupport.h"
#include "IniFile.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = vesk::fuzz::writeFile(vesk::fuzz::bytes(data, size), QStringLiteral("file.ini"));
    const QStringList sections = vesk::ini::sectionNames(path);
    for (qsizetype s = 0; s < sections.size() && s < 4; ++s) {
        const QStringList keys = vesk::ini::keyNames(path, sections.at(s));
        for (qsizetype k = 0; k < keys.size() && k < 4; ++k) {
            const QString v = vesk::ini::readString(path, sections.at(s), keys.at(k), QString(), 255);
            VESK_FUZZ_CHECK(v.size() <= 254);
        }
    }
    // Bounded lookups of a name the file may or may not hold.
    VESK_FUZZ_CHECK(vesk::ini::readString(path, QStringLiteral("Global"), QStringLiteral("TcpPort"),
                                          QStringLiteral("80"), 4).size() <= 3);
    const QString section = sections.isEmpty() ? QStringLiteral("New") : sections.first();
    const QString value = QStringLiteral("written value");
    if (vesk::ini::writeString(path, section, QStringLiteral("FuzzKey"), value))
        VESK_FUZZ_CHECK(vesk::ini::readString(path, section, QStringLiteral("FuzzKey"), QString()) == value);
    return 0;
}
