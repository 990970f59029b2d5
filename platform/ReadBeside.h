#pragma once
// Files the user names (typed in a box, picked in a dialog) and the windows
// read: through the file door as the account's own (sharedfile::Naming::Own),
// so that a link in a folder others can write is followed only where root or
// this account made it, and a FIFO, device or socket at the name is refused
// at once, never opened; read whole within a bound, and beside the window
// when asked on its thread (inside the handler's WaitScope), so a volume
// that does not answer never freezes it.
#include <QByteArray>
#include <QString>

#include <functional>

namespace vesk {
namespace sharedfile {
class NamedFile;
}

struct OwnFile {
    bool ok = false;
    int error = 0;    // errno: ENOENT, EINVAL (no regular file), ELOOP (a refused link), EFBIG,
                      // ECANCELED (the window's close ended the wait), ETIMEDOUT, EAGAIN (refused beside)
    QString why;      // the file and the reason, for the window to show; empty when cancelled
    QByteArray bytes; // the content, when read
};

constexpr qint64 OwnFileMaxBytes = 16LL * 1024 * 1024;
constexpr qint64 OwnFileWaitMs = 30000;

// Reads the file at path whole, at most maxBytes.
OwnFile readOwnFile(const QString &path, qint64 maxBytes = OwnFileMaxBytes, qint64 ms = OwnFileWaitMs);
// Only judges and opens it, as a read would: whether it can be read.
OwnFile checkOwnFile(const QString &path, qint64 ms = OwnFileWaitMs);
// Opens it as readOwnFile does and hands it, open at its start, to read,
// which reads it as it needs (a piece at a time: no bound on its size
// here), in the same wait: ok once read has returned, bytes left empty.
// read must own what it fills, as a wait that ends first leaves it to
// finish alone.
OwnFile readOwnFileWith(const QString &path, std::function<void(sharedfile::NamedFile &)> read,
                        qint64 ms = OwnFileWaitMs);

} // namespace vesk
