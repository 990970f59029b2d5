/*
 * Reads the kernel's running error counters for a serial port and names the kinds that changed
 * between two readings. The caller keeps the earlier counts and passes them in with the new ones.
 * Sources are made through a replaceable factory, and a separate lookup turns a port number into
 * its device path.
 */
#include "SerialLineErrors.h"

#include "mRegistry.h"

#include <QStringList>
#include <QVariant>

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace vesk::remote {

namespace {
class KernelSource : public LineErrorSource {
public:
    explicit KernelSource(int fd) : m_fd(fd) {}
    bool Read(LineErrorCounts &c) override
    {
        serial_icounter_struct ic {};
        // On failure the caller's counts stay untouched, because they are filled only after the
        // ioctl succeeds.
        if (m_fd < 0 || ::ioctl(m_fd, TIOCGICOUNT, &ic) != 0)
            return false;
        c.breaks = quint32(ic.brk);
        c.frame = quint32(ic.frame);
        c.overrun = quint32(ic.overrun);
        c.rxOverflow = quint32(ic.buf_overrun);
        c.parity = quint32(ic.parity);
        return true;
    }

private:
    int m_fd;
};
}

std::unique_ptr<LineErrorSource> KernelLineErrors(int fd) { return std::make_unique<KernelSource>(fd); }

// The reference leads to one shared factory, so assigning to it changes the source for later
// callers too.
LineErrorFactory &LineErrorSourceFactory()
{
    static LineErrorFactory factory = [](int fd) { return KernelLineErrors(fd); };
    return factory;
}

QStringList RisenLineErrors(const LineErrorCounts &before, const LineErrorCounts &now)
{
    QStringList out;
    // Comparing with != still notices a counter that wrapped round from its highest value to zero.
    if (now.breaks != before.breaks)
        out << QStringLiteral("BREAK");
    if (now.frame != before.frame)
        out << QStringLiteral("Frame Error");
    if (now.overrun != before.overrun)
        out << QStringLiteral("OverRun Error");
    if (now.rxOverflow != before.rxOverflow)
        out << QStringLiteral("RX Over Error");
    if (now.parity != before.parity)
        out << QStringLiteral("Parity Error");
    return out;
}

QString SerialDevicePath(int port)
{
    if (port < 1 || port > 4)
        return {};
    const QString name = QStringLiteral("COM") + QString::number(port);
    QVariant v;
    // A setting of blanks only counts as absent, so COM2 then gives /dev/ttyS1.
    if (mRegistry::ReadValue(name, 1, v) && !v.toString().trimmed().isEmpty())
        return v.toString().trimmed();
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
}

}
