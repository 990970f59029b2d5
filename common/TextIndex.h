#pragma once
#include <algorithm>
#include <QHash>
#include <QRandomGenerator>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// Groups keyed by a text of which nearly every one has a usual form that
// packs into a number (a MAC, an address in the stored form): such a text
// is keyed by its number, which takes no copy of the text and hashes and
// compares in one step; any other text is keyed by itself. KeyOf gives the
// number, or the text to key by when there is none.
struct TextIndexKey {
    std::optional<quint64> number;
    QString text;
};

// Groups by a number below 2^64 - 1: open addressing with linear probing, so
// that a look-up reads one or two neighbouring entries and no entry is a heap
// block of its own; clear() keeps the memory for the next load. The numbers
// come from outside (devices, discovery, files), so the place of a number
// is its hash under a seed drawn once per process: a set of numbers built to
// fall into one run (quadratic probing time) cannot be built without the
// seed. Nothing may depend on the order forEach visits the groups in.
template <typename Group>
class NumberTable {
public:
    NumberTable() : m_seed(processSeed()) {}
    Group &operator[](quint64 key)
    {
        Q_ASSERT(key != kEmpty);
        if ((m_size + 1) * 4 > m_slots.size() * 3)
            rehash(std::max<size_t>(16, m_slots.size() * 2));
        for (size_t at = home(key);; at = (at + 1) & m_mask) {
            Entry &e = m_slots[at];
            if (e.key == key)
                return e.group;
            if (e.key == kEmpty) {
                e.key = key;
                ++m_size;
                return e.group;
            }
        }
    }
    const Group *find(quint64 key) const
    {
        const size_t at = slotOf(key);
        return at == kNone ? nullptr : &m_slots[at].group;
    }
    Group *find(quint64 key) { return const_cast<Group *>(std::as_const(*this).find(key)); }
    void remove(quint64 key)
    {
        size_t hole = slotOf(key);
        if (hole == kNone)
            return;
        // The entries after it that probed past the hole move back into it.
        for (size_t at = (hole + 1) & m_mask; m_slots[at].key != kEmpty; at = (at + 1) & m_mask) {
            const size_t want = home(m_slots[at].key);
            if (((at - want) & m_mask) >= ((at - hole) & m_mask)) {
                m_slots[hole] = m_slots[at];
                hole = at;
            }
        }
        m_slots[hole] = Entry();
        --m_size;
    }
    void reserve(size_t n)
    {
        size_t size = 16;
        while (n * 4 > size * 3)
            size *= 2;
        if (size > m_slots.size())
            rehash(size);
    }
    void clear()
    {
        if (m_size)
            std::fill(m_slots.begin(), m_slots.end(), Entry());
        m_size = 0;
    }
    template <typename F> void forEach(F &&visit) const
    {
        for (const Entry &e : m_slots)
            if (e.key != kEmpty)
                visit(e.group);
    }

private:
    static constexpr quint64 kEmpty = ~quint64(0);
    static constexpr size_t kNone = ~size_t(0);
    struct Entry {
        quint64 key = kEmpty;
        Group group{};
    };
    static quint64 processSeed()
    {
        static const quint64 seed = QRandomGenerator::system()->generate64();
        return seed;
    }
    // The seeded number through a finaliser whose every output bit depends
    // on every input bit; the top bits pick the slot.
    size_t home(quint64 key) const
    {
        quint64 x = key ^ m_seed;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        return size_t(x >> m_shift);
    }
    size_t slotOf(quint64 key) const
    {
        if (m_size == 0)
            return kNone;
        for (size_t at = home(key);; at = (at + 1) & m_mask) {
            if (m_slots[at].key == key)
                return at;
            if (m_slots[at].key == kEmpty)
                return kNone;
        }
    }
    void rehash(size_t size) // a power of two
    {
        std::vector<Entry> old(size);
        old.swap(m_slots);
        m_mask = size - 1;
        m_shift = 64;
        for (size_t s = size; s > 1; s >>= 1)
            --m_shift;
        m_size = 0;
        for (const Entry &e : old)
            if (e.key != kEmpty)
                (*this)[e.key] = e.group;
    }

    std::vector<Entry> m_slots;
    quint64 m_seed;
    size_t m_mask = 0;
    int m_shift = 64;
    size_t m_size = 0;
};

template <typename Group, TextIndexKey (*KeyOf)(const QString &)>
class TextIndex {
public:
    // The group of text, made empty when there is none.
    Group &operator[](const QString &text)
    {
        const TextIndexKey k = KeyOf(text);
        return k.number ? m_numbers[*k.number] : m_texts[k.text];
    }
    const Group *find(const QString &text) const
    {
        const TextIndexKey k = KeyOf(text);
        if (k.number)
            return m_numbers.find(*k.number);
        const auto it = m_texts.constFind(k.text);
        return it == m_texts.cend() ? nullptr : &*it;
    }
    Group *find(const QString &text) { return const_cast<Group *>(std::as_const(*this).find(text)); }
    void remove(const QString &text)
    {
        const TextIndexKey k = KeyOf(text);
        if (k.number)
            m_numbers.remove(*k.number);
        else
            m_texts.remove(k.text);
    }
    void reserve(qsizetype size) { m_numbers.reserve(size_t(std::max<qsizetype>(size, 0))); }
    void clear()
    {
        m_numbers.clear();
        m_texts.clear();
    }
    template <typename F> void forEach(F &&visit) const
    {
        m_numbers.forEach(visit);
        for (const Group &g : m_texts)
            visit(g);
    }

private:
    NumberTable<Group> m_numbers;
    QHash<QString, Group> m_texts;
};
