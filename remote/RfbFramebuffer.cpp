/*
 * Holds the desktop picture that pixel rows are converted into and colours are read from. A size
 * change is only recorded, its move added to earlier ones, and settle makes the new picture when
 * it is next needed. Drawing and reading therefore begin with settle; until it has run, m_width
 * and m_height may differ from the picture's own size.
 */
#include "RfbFramebuffer.h"

#include <cstring>
#include <utility>

namespace vesk::remote {

void RfbFramebuffer::setFormat(int realBpp, int bytesPerPixel)
{
    // A pending resize is made while m_realBpp still describes m_image: settle copies raw bytes at
    // the current pixel size, so changing the depth first would copy 2-byte pixels as 4-byte ones.
    settle();
    m_realBpp = realBpp == 16 ? 16 : (realBpp == 24 ? 24 : 32);
    m_bytesPerPixel = bytesPerPixel == 2 ? 2 : 4;
    if (!m_image.isNull())
        m_image = m_image.convertToFormat(sixteen() ? QImage::Format_RGB16 : QImage::Format_RGB32);
}

bool RfbFramebuffer::resizeDesktop(int w, int h, int dx, int dy)
{
    if (w < 0 || h < 0 || w > MaxSide || h > MaxSide)
        return false;
    if (w == m_width && h == m_height && dx == 0 && dy == 0 && (!m_image.isNull() || m_resizePending))
        return true;
    // The picture is made again when it is next used, so that a run of size
    // changes costs one new picture at the last size.
    m_width = w;
    m_height = h;
    m_pendingDx += dx;
    m_pendingDy += dy;
    m_resizePending = true;
    return true;
}

void RfbFramebuffer::settle() const
{
    if (!m_resizePending)
        return;
    m_resizePending = false;
    const int dx = std::exchange(m_pendingDx, 0), dy = std::exchange(m_pendingDy, 0);
    if (m_width == m_imageWidth && m_height == m_imageHeight && dx == 0 && dy == 0 && !m_image.isNull())
        return;
    // An empty desktop still gets a 1 x 1 picture, since a QImage with a zero side is null and
    // would look like a failed allocation below.
    QImage img(qMax(m_width, 1), qMax(m_height, 1), sixteen() ? QImage::Format_RGB16 : QImage::Format_RGB32);
    if (img.isNull()) {
        // No memory for it: the desktop keeps the picture it has.
        m_width = m_imageWidth;
        m_height = m_imageHeight;
        return;
    }
    img.fill(0);
    if (!m_image.isNull() && dx >= 0 && dy >= 0) {
        // Only the part that fits is copied: a picture 800 wide moved by 300 into a width of 1000
        // keeps min(700, 800) = 700 columns.
        const int cw = qMin(m_width - dx, m_imageWidth), ch = qMin(m_height - dy, m_imageHeight);
        const int px = sixteen() ? 2 : 4;
        for (int y = 0; cw > 0 && y < ch; ++y)
            std::memcpy(img.scanLine(y + dy) + dx * px, m_image.constScanLine(y), size_t(cw * px));
    }
    m_image = std::move(img);
    m_imageWidth = m_width;
    m_imageHeight = m_height;
}

void RfbFramebuffer::putRow(int x, int y, const uchar *src, int n)
{
    settle();
    if (y >= m_imageHeight || x + n > m_imageWidth)
        return; // a picture that could not be made at the new size
    uchar *dst = m_image.scanLine(y) + qsizetype(x) * (sixteen() ? 2 : 4);
    if (sixteen())
        m_bytesPerPixel == 2 ? convertRow<true, 2>(dst, src, n) : convertRow<true, 4>(dst, src, n);
    else
        m_bytesPerPixel == 2 ? convertRow<false, 2>(dst, src, n) : convertRow<false, 4>(dst, src, n);
}

quint32 RfbFramebuffer::colourAt(int x, int y) const
{
    settle();
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    if (sixteen()) {
        const quint32 w = reinterpret_cast<const quint16 *>(m_image.constScanLine(y))[x];
        // The low bits stay zero, as in colourFrom16: the word 0xFFFF gives 0xF8FCF8.
        return ((w >> 11) * 8) << 16 | (((w >> 5) & 63) * 4) << 8 | (w & 31) * 8;
    }
    return reinterpret_cast<const quint32 *>(m_image.constScanLine(y))[x] & 0xFFFFFFu;
}

}
