#pragma once
// What every fuzz program shares: a quiet prompt service, a Qt application
// object, a scratch folder for parsers that read files, and a check that
// stops the run (and so reports the input) when an invariant breaks.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

// Call from LLVMFuzzerInitialize: installs the prompt handler that answers
// every box with its first harmless button, without a window or a line on stderr.
void init(int *argc, char ***argv);

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Writes the bytes to a file of the given name in this process's scratch
// folder (on tmpfs when there is one) and returns its path.
QString writeFile(const QByteArray &content, const QString &name = QStringLiteral("input"));
QString scratchPath(const QString &name);

// Reports the failed invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const char *file, int line);
}

#define VESK_FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) \
            ::vesk::fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

// LLVMFuzzerInitialize for a program that needs nothing but init().
#define VESK_FUZZ_DEFAULT_INIT() \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) \
    { \
        ::vesk::fuzz::init(argc, argv); \
        return 0; \
    }
