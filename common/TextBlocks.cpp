#include "TextBlocks.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Under the allocator's threshold for a mapping of its own, so that a freed
// block is there for the next one without fresh pages.
constexpr qsizetype kBlockChars = 30 * 1024;
// A longer line would waste the rest of too many blocks.
constexpr qsizetype kLongest = kBlockChars / 16;
}

bool TextBlocks::takeLine(QByteArrayView line)
{
    const qsizetype n = line.size();
    if (n > kLongest)
        return false;
    // Each text ends in a 0, as every QString's data does: the ";" after it,
    // and one more after the line.
    if (!m_block.d_ptr() || m_used + n + 1 > m_block.constAllocatedCapacity()) {
        retire();
        auto [header, data] = QTypedArrayData<char16_t>::allocate(kBlockChars);
        if (!header)
            return false;
        // Each character's place begins a text at most once, or twice
        // where a part is taken again.
        m_counts = int(header->alloc);
        header->ref_.storeRelaxed(1 + m_counts); // no one else knows of it yet
        m_block = QString::DataPointer(header, data, 0);
        m_used = 0;
    }
    char16_t *to = m_block.data() + m_used;
    const char *from = line.data();
    qsizetype i = 0;
#if defined(__SSE2__)
    int high = 0;
    const __m128i semi = _mm_set1_epi8(';'), zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        high |= _mm_movemask_epi8(bytes);
        const __m128i kept = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, semi), bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_unpacklo_epi8(kept, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i + 8), _mm_unpackhi_epi8(kept, zero));
    }
    if (high)
        return false;
#endif
    unsigned tail = 0;
    for (; i < n; ++i) {
        const uchar c = uchar(from[i]);
        tail |= c;
        to[i] = c == ';' ? 0 : c;
    }
    if (tail >= 0x80)
        return false;
    to[n] = 0;
    m_used += n + 1;
    m_line = from;
    m_copy = to;
    return true;
}

QString TextBlocks::text(QByteArrayView part)
{
    if (part.isEmpty())
        return QString();
    if (m_counts > 0)
        --m_counts;
    else
        m_block.d_ptr()->ref(); // the same part twice
    return QString(QString::DataPointer(m_block.d_ptr(), m_copy + (part.data() - m_line), part.size()));
}

void TextBlocks::retire()
{
    if (m_counts > 0)
        m_block.d_ptr()->ref_.fetchAndAddOrdered(-m_counts); // the block's own count keeps it
    m_counts = 0;
    m_block = QString::DataPointer();
}
