/*
 * Gathers a request from pieces until the receiver reports it whole, and reads a MAC address out
 * of one.
 */
#include "RequestReader.h"

#include "ServiceLog.h"

namespace CurrentService {

RequestReader::State RequestReader::feed(const char *data, qsizetype size)
{
    if (m_state != State::Incomplete || size <= 0)
        return m_state;
    // Tested before the append, so a refused piece adds nothing: with 65,000 bytes held, 536 more
    // pass and 537 make it Invalid.
    if (size > MaxBytes - m_receiver.message().size())
        return m_state = State::Invalid;
    switch (m_receiver.append(QByteArray(data, size))) {
    case AdminTransport::Receiver::State::Complete: m_state = State::Complete; break;
    case AdminTransport::Receiver::State::TooLarge: m_state = State::Invalid; break;
    case AdminTransport::Receiver::State::Incomplete: break;
    }
    return m_state;
}

QString RequestMac(const QByteArray &request)
{
    AdminTransport::AdminMessage req;
    QString result;
    AdminTransport::ParseAdminXml(request, req, result);
    return ServiceLog::IsMacAddress(req.MacAddress) ? req.MacAddress.toUpper() : QString();
}

} // namespace CurrentService
