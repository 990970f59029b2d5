#pragma once
#include <QHash>
#include <QString>
#include <optional>
#include <utility>

// Groups keyed by a text of which nearly every one has a usual form that
// packs into a number (a MAC, an address in the stored form): such a text
// is keyed by its number, which takes no copy of the text and hashes and
// compares in one step; any other text is keyed by itself. KeyOf gives the
// number, or the text to key by when there is none.
struct TextIndexKey {
    std::optional<quint64> number;
    QString text;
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
        if (k.number) {
            const auto it = m_numbers.constFind(*k.number);
            return it == m_numbers.cend() ? nullptr : &*it;
        }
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
    void reserve(qsizetype size) { m_numbers.reserve(size); }
    void clear()
    {
        m_numbers.clear();
        m_texts.clear();
    }
    template <typename F> void forEach(F &&visit) const
    {
        for (const Group &g : m_numbers)
            visit(g);
        for (const Group &g : m_texts)
            visit(g);
    }

private:
    QHash<quint64, Group> m_numbers;
    QHash<QString, Group> m_texts;
};
