/*
 * Opens a file the user named and reads it, only checks it, or hands it to a caller's reader. The
 * three public functions differ just in the arguments they give ownFile, which packs the opening
 * and reading into one piece of work, passes it to runBeside and turns each end of that wait into
 * an OwnFile with an errno and a text.
 */
#include "ReadBeside.h"

#include "Pump.h"
#include "SharedFile.h"


#include <cerrno>
#include <cstring>
#include <memory>

namespace vesk {

namespace {

OwnFile ownFile(const QString &path, bool read, qint64 maxBytes, qint64 ms,
                std::function<void(sharedfile::NamedFile &)> reader = {})
{
    // The work owns its result: a wait that ends first leaves it to finish alone.
    auto result = std::make_shared<OwnFile>();
    // Captures by value, so no reference into the caller's frame is left when the wait gives up
    // first.
    const auto work = [result, path, read, maxBytes, reader = std::move(reader)] {
        sharedfile::NamedFile f;
        if (!f.open(path, sharedfile::Naming::Own)) {
            result->error = f.error();
            result->why = f.why();
            return;
        }
        // A reader takes precedence over read; with neither, a successful open alone gives ok.
        if (reader)
            reader(f);
        else if (read && !f.readAll(result->bytes, maxBytes)) {
            // Bytes read before the failure are dropped, so a failed result never carries part of
            // a file. With maxBytes 16777216 the EFBIG text says 16 MB.
            result->error = f.error();
            result->why = f.error() == EFBIG
                              ? path + QStringLiteral(": larger than %1 MB").arg(maxBytes / (1024 * 1024))
                              : f.why();
            result->bytes.clear();
            return;
        }
        result->ok = true;
    };
    switch (runBeside(work, ms)) {
    case WaitResult::Ready:
        // The work has returned, so nothing writes to the result while it is copied.
        return *result;
    case WaitResult::Cancelled:
        return {false, ECANCELED, QString(), {}};
    case WaitResult::TimedOut:
        return {false, ETIMEDOUT, path + QStringLiteral(": no answer within %1 s").arg(ms / 1000), {}};
    case WaitResult::Refused:
        return {false, EAGAIN, path + QStringLiteral(": ") + refusedText(), {}};
    case WaitResult::Failed:
        break;
    }
    // Copied first, as building the strings below may change errno.
    const int err = errno;
    return {false, err, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)), {}};
}

} // namespace

OwnFile readOwnFile(const QString &path, qint64 maxBytes, qint64 ms) { return ownFile(path, true, maxBytes, ms); }

OwnFile checkOwnFile(const QString &path, qint64 ms) { return ownFile(path, false, 0, ms); }

OwnFile readOwnFileWith(const QString &path, std::function<void(sharedfile::NamedFile &)> read, qint64 ms)
{
    return ownFile(path, false, 0, ms, std::move(read));
}

} // namespace vesk
