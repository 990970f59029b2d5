#include "RfbFramebuffer.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::remote {

void RfbFramebuffer::setFormat(int realBpp, int bytesPerPixel)
{
    m_realBpp = realBpp == 16 ? 16 : (realBpp == 24 ? 24 : 32);
    m_bytesPerPixel = bytesPerPixel == 2 ? 2 : 4;
    if (!m_image.isNull())
        m_image = m_image.convertToFormat(sixteen() ? QImage::Format_RGB16 : QImage::Format_RGB32);
}

bool RfbFramebuffer::resizeDesktop(int w, int h, int dx, int dy)
{
    if (w < 0 || h < 0 || w > MaxSide || h > MaxSide)
        return false;
    if (w == m_width && h == m_height && dx == 0 && dy == 0 && !m_image.isNull())
        return true;
    QImage img(qMax(w, 1), qMax(h, 1), sixteen() ? QImage::Format_RGB16 : QImage::Format_RGB32);
    if (img.isNull())
        return false;
    img.fill(0);
    if (!m_image.isNull() && dx >= 0 && dy >= 0) {
        const int cw = qMin(w - dx, m_width), ch = qMin(h - dy, m_height);
        const int px = sixteen() ? 2 : 4;
        for (int y = 0; cw > 0 && y < ch; ++y)
            std::memcpy(img.scanLine(y + dy) + dx * px, m_image.constScanLine(y), size_t(cw * px));
    }
    m_image = std::move(img);
    m_width = w;
    m_height = h;
    return true;
}

void RfbFramebuffer::putRow(int x, int y, const uchar *src, int n)
{
    if (sixteen()) {
        auto *dst = reinterpret_cast<quint16 *>(m_image.scanLine(y)) + x;
        if (m_bytesPerPixel == 2) {
            std::memcpy(dst, src, size_t(n) * 2); // little-endian words, as the image keeps them
        } else {
            for (int i = 0; i < n; ++i)
                dst[i] = quint16(imagePixel(src + 4 * i));
        }
        return;
    }
    auto *dst = reinterpret_cast<quint32 *>(m_image.scanLine(y)) + x;
    if (m_bytesPerPixel == 4) {
        int i = 0;
#if defined(__SSE2__)
        // Four pixels at a time: the wire's little-endian words are the
        // image's, but for the alpha byte.
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_or_si128(v, alpha));
        }
#endif
        for (; i < n; ++i) {
            quint32 v;
            std::memcpy(&v, src + 4 * i, 4); // bytes blue, green, red, unused
            dst[i] = qFromLittleEndian(v) | 0xFF000000u;
        }
    } else {
        for (int i = 0; i < n; ++i)
            dst[i] = 0xFF000000u | colourFrom16(src + 2 * i);
    }
}

void RfbFramebuffer::putTile(int x, int y, int w, int h, const quint32 *tile)
{
    uchar *line = m_image.bits() + qsizetype(y) * m_image.bytesPerLine();
    const qsizetype stride = m_image.bytesPerLine();
    for (int r = 0; r < h; ++r, line += stride, tile += 16) {
        if (sixteen()) {
            auto *d = reinterpret_cast<quint16 *>(line) + x;
            for (int c = 0; c < w; ++c)
                d[c] = quint16(tile[c]);
        } else {
            auto *d = reinterpret_cast<quint32 *>(line) + x;
            for (int c = 0; c < w; ++c)
                d[c] = tile[c] | 0xFF000000u;
        }
    }
}

void RfbFramebuffer::fill(int x, int y, int w, int h, quint32 pixel)
{
    // One look at the image's bits per rectangle, not one per row.
    uchar *line = m_image.bits() + qsizetype(y) * m_image.bytesPerLine();
    const qsizetype stride = m_image.bytesPerLine();
    if (sixteen()) {
        for (int r = 0; r < h; ++r, line += stride)
            std::fill_n(reinterpret_cast<quint16 *>(line) + x, w, quint16(pixel));
    } else {
        for (int r = 0; r < h; ++r, line += stride)
            std::fill_n(reinterpret_cast<quint32 *>(line) + x, w, pixel | 0xFF000000u);
    }
}

quint32 RfbFramebuffer::colourAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    if (sixteen()) {
        const quint32 w = reinterpret_cast<const quint16 *>(m_image.constScanLine(y))[x];
        return ((w >> 11) * 8) << 16 | (((w >> 5) & 63) * 4) << 8 | (w & 31) * 8;
    }
    return reinterpret_cast<const quint32 *>(m_image.constScanLine(y))[x] & 0xFFFFFFu;
}

}
