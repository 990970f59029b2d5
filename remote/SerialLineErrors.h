#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

// The line errors of a serial port (break, framing, overrun, receive buffer
// overflow, parity), counted by the kernel: Qt's serial port no longer
// reports them. A source is polled; a test puts its own in place.
namespace vesk::remote {

struct LineErrorCounts {
    quint32 breaks = 0;
    quint32 frame = 0;
    quint32 overrun = 0;
    quint32 rxOverflow = 0;
    quint32 parity = 0;
    bool operator==(const LineErrorCounts &) const = default;
};

class LineErrorSource {
public:
    virtual ~LineErrorSource() = default;
    // The counts so far; false when the line cannot tell (a pty has no line errors).
    virtual bool Read(LineErrorCounts &counts) = 0;
};

// The kernel's counters of the open port's descriptor (TIOCGICOUNT).
std::unique_ptr<LineErrorSource> KernelLineErrors(int fd);

// Makes the source for a port opened on a descriptor; tests replace it.
using LineErrorFactory = std::function<std::unique_ptr<LineErrorSource>(int fd)>;
LineErrorFactory &LineErrorSourceFactory();

// The texts of the kinds that rose from before to now, in the order break,
// framing, overrun, overflow, parity: "BREAK", "Frame Error", "OverRun Error",
// "RX Over Error", "Parity Error".
QStringList RisenLineErrors(const LineErrorCounts &before, const LineErrorCounts &now);

// The device path of COM1 to COM4: the machine setting COM<n>, by default
// /dev/ttyS0 to /dev/ttyS3; empty for another number.
QString SerialDevicePath(int port);

}
