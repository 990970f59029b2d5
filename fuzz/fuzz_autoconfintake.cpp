// The current service's intake driven as a crowd of peers would: connections
// from a few addresses opened, fed in pieces of any size and order, closed
// and swept, as the input's bytes choose. A shadow of what each connection
// sent checks that the bytes held never pass the budget by more than one
// read, that a connection given up over the budget belonged to an address
// above its share, that the waiting table keeps its size, and that a whole
// request comes out exactly as it was sent.
#include "FuzzSupport.h"
#include "Intake.h"

#include <map>

VESK_FUZZ_DEFAULT_INIT()

namespace {
using CurrentService::Intake;
using State = CurrentService::RequestReader::State;

constexpr qint64 Budget = 6000;
constexpr size_t Capacity = 12;
constexpr qsizetype ReadSize = 4096; // the service's read buffer

const QByteArray Request = "<OrvaAdmin><SenderInfo><MacAddress>02:5E:71:0B:00:2A</MacAddress>"
                           "<Version>QJ42-1.2/3.06.12</Version></SenderInfo>"
                           "<Command><CmdName>ov_autoconf</CmdName></Command></OrvaAdmin>";

struct Peer {
    quint32 source = 0;
    QByteArray script; // what it sends, in order
    qsizetype sent = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Intake::Limits limits;
    limits.capacity = Capacity;
    limits.budget = Budget;
    Intake intake(limits);
    std::map<int, Peer> peers;
    auto now = Intake::Clock::time_point();
    int nextId = 1;
    std::vector<Intake::Drop> dropped;

    auto bytesOf = [&](quint32 source) {
        qint64 n = 0;
        for (const auto &[id, p] : peers)
            n += p.source == source ? p.sent : 0;
        return n;
    };
    auto settle = [&] {
        // Drops over the budget come in order: each from an address above
        // its share while the total was over the budget.
        for (const Intake::Drop &d : dropped) {
            VESK_FUZZ_CHECK(peers.count(d.id));
            if (d.why == Intake::Why::OverBudget) {
                qint64 total = 0;
                std::map<quint32, qint64> by;
                for (const auto &[id, p] : peers) {
                    total += p.sent;
                    if (p.sent > 0)
                        by[p.source] += p.sent;
                }
                VESK_FUZZ_CHECK(total > Budget);
                VESK_FUZZ_CHECK(bytesOf(d.source) * qint64(by.size()) > Budget);
            }
            peers.erase(d.id);
            VESK_FUZZ_CHECK(!intake.has(d.id));
        }
        dropped.clear();
        VESK_FUZZ_CHECK(intake.size() == peers.size());
        VESK_FUZZ_CHECK(intake.size() <= Capacity);
        qint64 total = 0;
        for (const auto &[id, p] : peers)
            total += p.sent;
        VESK_FUZZ_CHECK(intake.held() == total);
    };

    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i], arg = data[i + 1];
        switch (op % 4) {
        case 0: { // a new connection from one of four addresses
            Peer p;
            p.source = 1 + arg % 4;
            p.script = (arg & 0x10) ? Request : QByteArray("<OrvaAdmin>") + QByteArray(20000, 'x');
            const int id = nextId++;
            const int before = intake.countOf(p.source);
            if (intake.admit(id, p.source, now, dropped)) {
                peers[id] = p;
            } else {
                // Refused only when full and its address holds as much as any.
                VESK_FUZZ_CHECK(intake.size() >= Capacity);
                for (const auto &[other, q] : peers)
                    VESK_FUZZ_CHECK(intake.countOf(q.source) <= before + 1);
            }
            settle();
            break;
        }
        case 1: { // a piece from one of them
            if (peers.empty())
                break;
            auto it = peers.begin();
            std::advance(it, (op >> 2) % peers.size());
            const int id = it->first;
            Peer &p = it->second;
            const qsizetype piece = qMin<qsizetype>(1 + qsizetype(arg) * 17 % ReadSize, p.script.size() - p.sent);
            if (piece <= 0)
                break;
            const State st = intake.feed(id, p.script.constData() + p.sent, piece, now, dropped);
            VESK_FUZZ_CHECK(intake.held() <= Budget + ReadSize);
            if (st == State::Complete) {
                VESK_FUZZ_CHECK(intake.take(id) == p.script.left(p.sent + piece));
                peers.erase(id);
            } else if (st == State::Invalid) {
                intake.forget(id);
                peers.erase(id);
            } else if (intake.has(id)) {
                p.sent += piece;
            }
            // A dropped one is in the list; the shadow counts its piece first.
            for (const Intake::Drop &d : dropped)
                if (d.id == id)
                    p.sent += piece;
            settle();
            break;
        }
        case 2: // time passes
            now += std::chrono::milliseconds(arg * 250);
            intake.sweep(now, dropped);
            for (const Intake::Drop &d : dropped)
                VESK_FUZZ_CHECK(d.why == Intake::Why::Silent);
            settle();
            break;
        case 3: // a peer goes away
            if (!peers.empty()) {
                auto it = peers.begin();
                std::advance(it, arg % peers.size());
                intake.forget(it->first);
                peers.erase(it);
                settle();
            }
            break;
        }
    }
    return 0;
}
