#pragma once
#include <QByteArrayView>
#include <QString>

// Many short texts made at once (the fields of a database load), written side
// by side into blocks of some ten thousand characters instead of a heap block
// each. Every text is a plain QString that shares its block's header: making
// one copies no more than its characters and counts one holder more,
// releasing one counts one less, and the block goes with the last of its
// texts, wherever copies of them have gone (another window, another thread).
// A text changed while its block is shared is copied first, as any shared
// QString is.
class TextBlocks {
public:
    TextBlocks() = default;
    TextBlocks(const TextBlocks &) = delete;
    TextBlocks &operator=(const TextBlocks &) = delete;
    ~TextBlocks() { retire(); }

    // Copies a line of ASCII bytes into the block, each ";" ending a text
    // there; false, and nothing copied, when a byte is not ASCII or the line
    // is too long to share a block.
    bool takeLine(QByteArrayView line);
    // A part of the line taken last, between its ";": the text of its bytes,
    // as QString::fromLatin1 makes it (no bytes: a null text).
    QString text(QByteArrayView part);

private:
    // Lets go of the block being filled: its texts keep it.
    void retire();

    // Holds the block being filled, and a count of holders for every text
    // it can take, given to its texts without an atomic step each; the
    // counts not given go back when it is retired.
    QString::DataPointer m_block;
    int m_counts = 0; // held for texts still to be made
    qsizetype m_used = 0;
    const char *m_line = nullptr;  // the bytes of the line taken last
    char16_t *m_copy = nullptr;    // and where they were copied
};
