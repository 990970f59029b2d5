#pragma once
// The connections whose request is still arriving, shared fairly among
// addresses: the table of waiting connections, the budget of bytes they
// hold and their deadlines. It decides, the caller does the sockets: each
// connection dropped comes back with its reason for the caller to close.
#include "RequestReader.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace CurrentService {

class Intake {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        size_t capacity = 1024; // waiting connections in all
        qint64 budget = 16 * 1024 * 1024; // bytes received of requests still arriving
        Clock::duration firstPiece = std::chrono::seconds(5);
        Clock::duration nextPiece = std::chrono::seconds(30);
        Clock::duration whole = std::chrono::seconds(30);
    };
    // Why a connection was dropped: room made for an address holding
    // fewer, over the budget, silent past its time.
    enum class Why { Room, OverBudget, Silent };
    struct Drop {
        int id;
        quint32 source;
        Why why;
    };

    explicit Intake(const Limits &limits) : m_limits(limits) {}

    // Takes a new connection. When the table is full, the oldest connection
    // of the address that holds the most makes room for it, provided its own
    // address would still hold fewer; else false (refused).
    bool admit(int id, quint32 source, Clock::time_point now, std::vector<Drop> &dropped);
    // Bytes that arrived. Over the budget the address that holds the most
    // bytes gives way, its largest connection first (this one among them,
    // perhaps). Complete: take() gives the request; Invalid: forget() it.
    RequestReader::State feed(int id, const char *data, qsizetype size, Clock::time_point now,
                              std::vector<Drop> &dropped);
    QByteArray take(int id);
    void forget(int id);
    // Connections past their time: late() names them, sweep() drops them.
    std::vector<int> late(Clock::time_point now) const;
    void sweep(Clock::time_point now, std::vector<Drop> &dropped);

    bool has(int id) const { return m_conns.count(id) != 0; }
    quint32 sourceOf(int id) const
    {
        const auto it = m_conns.find(id);
        return it == m_conns.end() ? 0 : it->second.source;
    }
    int countOf(quint32 source) const;
    qint64 bytesOf(quint32 source) const;
    // Addresses holding bytes now.
    size_t addressesHolding() const { return m_byBytes.size(); }
    size_t size() const { return m_conns.size(); }
    qint64 held() const { return m_held; }
    const Limits &limits() const { return m_limits; }
    std::vector<int> ids() const;

private:
    struct Conn {
        quint32 source = 0;
        RequestReader reader;
        qsizetype held = 0;
        uint64_t seq = 0;
        Clock::time_point deadline, silentUntil;
    };
    struct Addr {
        int count = 0;
        qint64 bytes = 0;
        std::set<std::pair<uint64_t, int>> byAge;
        std::set<std::pair<qsizetype, int>> bySize;
    };
    void drop(int id, Why why, std::vector<Drop> &dropped);
    void setHeld(int id, Conn &c, qsizetype held);

    Limits m_limits;
    std::unordered_map<int, Conn> m_conns;
    std::unordered_map<quint32, Addr> m_addrs;
    std::set<std::pair<int, quint32>> m_byCount;
    std::set<std::pair<qint64, quint32>> m_byBytes;
    qint64 m_held = 0;
    uint64_t m_seq = 0;
};

} // namespace CurrentService
