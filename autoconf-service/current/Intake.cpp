/*
 * Keeps the table of connections whose requests are still arriving, and picks which to give up
 * when places, bytes or time run out. A connection enters through admit, grows through feed and
 * leaves through take, forget or a drop. Sets ordered by count, bytes, age and size mirror the
 * tables, so a victim is found at the end of a set without a scan. The code takes no lock.
 */
#include "Intake.h"

namespace CurrentService {

int Intake::countOf(quint32 source) const
{
    const auto it = m_addrs.find(source);
    return it == m_addrs.end() ? 0 : it->second.count;
}

qint64 Intake::bytesOf(quint32 source) const
{
    const auto it = m_addrs.find(source);
    return it == m_addrs.end() ? 0 : it->second.bytes;
}

std::vector<int> Intake::ids() const
{
    std::vector<int> out;
    out.reserve(m_conns.size());
    for (const auto &[id, c] : m_conns)
        out.push_back(id);
    return out;
}

bool Intake::admit(int id, quint32 source, Clock::time_point now, std::vector<Drop> &dropped)
{
    if (m_conns.size() >= m_limits.capacity) {
        if (m_byCount.empty())
            return false;
        const auto [most, biggest] = *m_byCount.rbegin();
        // With the fullest address at 3, a newcomer holding 1 gets in (both end at 2), while one
        // holding 2 is refused, since the places would only change hands.
        if (countOf(source) + 1 >= most)
            return false;
        drop(m_addrs[biggest].byAge.begin()->second, Why::Room, dropped);
    }
    Conn &c = m_conns[id];
    c.source = source;
    c.seq = ++m_seq;
    c.deadline = now + m_limits.whole;
    c.silentUntil = now + m_limits.firstPiece;
    Addr &a = m_addrs[source];
    m_byCount.erase({a.count, source});
    m_byCount.insert({++a.count, source});
    a.byAge.insert({c.seq, id});
    a.bySize.insert({0, id});
    return true;
}

// The sets are keyed by the old figures, so the entries come out before the figures change and go
// back in after. An address with zero bytes stays out of m_byBytes.
void Intake::setHeld(int id, Conn &c, qsizetype held)
{
    Addr &a = m_addrs[c.source];
    a.bySize.erase({c.held, id});
    if (a.bytes > 0)
        m_byBytes.erase({a.bytes, c.source});
    a.bytes += held - c.held;
    m_held += held - c.held;
    c.held = held;
    a.bySize.insert({c.held, id});
    if (a.bytes > 0)
        m_byBytes.insert({a.bytes, c.source});
}

void Intake::forget(int id)
{
    const auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    Conn &c = it->second;
    // Zeroing first takes its bytes off both totals and leaves its size entry at the known key {0,
    // id}.
    setHeld(id, c, 0);
    Addr &a = m_addrs[c.source];
    a.bySize.erase({0, id});
    a.byAge.erase({c.seq, id});
    m_byCount.erase({a.count, c.source});
    if (--a.count > 0)
        m_byCount.insert({a.count, c.source});
    else
        m_addrs.erase(c.source);
    m_conns.erase(it);
}

void Intake::drop(int id, Why why, std::vector<Drop> &dropped)
{
    const auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    // Recorded before forget, which destroys the entry the source is read from.
    dropped.push_back({id, it->second.source, why});
    forget(id);
}

RequestReader::State Intake::feed(int id, const char *data, qsizetype size, Clock::time_point now,
                                  std::vector<Drop> &dropped)
{
    const auto it = m_conns.find(id);
    if (it == m_conns.end())
        return RequestReader::State::Invalid;
    Conn &c = it->second;
    const RequestReader::State state = c.reader.feed(data, size);
    if (state != RequestReader::State::Incomplete)
        return state;
    setHeld(id, c, c.reader.received());
    // Only the silence limit moves; the deadline set in admit stays, so a slow trickle cannot hold
    // a place for ever.
    c.silentUntil = now + m_limits.nextPiece;
    // The address holding the most is above its share whenever the total
    // is above the budget: an address within its share never gives way.
    while (m_held > m_limits.budget && !m_byBytes.empty()) {
        const quint32 most = m_byBytes.rbegin()->second;
        drop(m_addrs[most].bySize.rbegin()->second, Why::OverBudget, dropped);
    }
    // Incomplete even if this connection was itself dropped above: the caller learns that from
    // dropped or has().
    return m_conns.count(id) ? state : RequestReader::State::Incomplete;
}

QByteArray Intake::take(int id)
{
    const auto it = m_conns.find(id);
    if (it == m_conns.end())
        return {};
    QByteArray request = it->second.reader.request();
    forget(id);
    return request;
}

std::vector<int> Intake::late(Clock::time_point now) const
{
    std::vector<int> out;
    for (const auto &[id, c] : m_conns)
        if (now >= c.silentUntil || now >= c.deadline)
            out.push_back(id);
    return out;
}

void Intake::sweep(Clock::time_point now, std::vector<Drop> &dropped)
{
    // late returns its own list, so dropping does not disturb a walk over m_conns.
    for (int id : late(now))
        drop(id, Why::Silent, dropped);
}

} // namespace CurrentService
