#pragma once
// A device's request on the current service's connection as it arrives, in
// pieces of any size: the service's intake keeps one per waiting connection
// and hands the request on once it is whole.
#include "AdminTransport.h"

#include <QByteArray>
#include <QString>

namespace CurrentService {

class RequestReader {
public:
    // A request larger than this is not a device's request (one is about
    // 500 bytes).
    static constexpr qsizetype MaxBytes = 64 * 1024;
    enum class State { Incomplete, Complete, Invalid };

    // Adds the bytes that arrived; Complete once the request is whole,
    // Invalid once it cannot become a request. Bytes after either are ignored.
    State feed(const char *data, qsizetype size);
    State state() const { return m_state; }
    // The bytes received so far (what a budget counts, however the buffer
    // that holds them grows).
    qsizetype received() const { return m_receiver.message().size(); }
    const QByteArray &request() const { return m_receiver.message(); }

private:
    AdminTransport::Receiver m_receiver;
    State m_state = State::Incomplete;
};

// The MAC address a whole request names, upper-cased; empty when it names
// none or a text that is no MAC address.
QString RequestMac(const QByteArray &request);

} // namespace CurrentService
