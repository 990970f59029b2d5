#pragma once
// The combined desktop of a VNC session (one or two screens of the device) as
// an image with no window; the decoders write into it and the session window
// only paints it.
#include <QImage>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::remote {

struct VncScreenInfo {
    QString name;
    int width = 0;
    int height = 0;
    int yOffset = 0;
    int xOffset = 0;
};

class RfbFramebuffer {
public:
    // Largest desktop side accepted from a server; a larger one would not fit
    // in memory as an image.
    static constexpr int MaxSide = 8192;

    // realBpp 16 keeps the 16-bit pixel words as received (RGB565 image);
    // any other depth keeps 0x00RRGGBB colour values (32-bit image).
    // bytesPerPixel (2 or 4) is the pixel size on the wire.
    void setFormat(int realBpp, int bytesPerPixel);
    int realBpp() const { return m_realBpp; }
    int bytesPerPixel() const { return m_bytesPerPixel; }
    bool sixteen() const { return m_realBpp == 16; }

    // The desktop becomes w x h; the old picture is kept, moved by (dx, dy)
    // and cut to the new size. False (nothing changed) for a size outside
    // 0..MaxSide. The picture itself is made again only when it is next used
    // (drawn into or shown), once for a run of changes; a change back to the
    // picture's own size makes nothing.
    bool resizeDesktop(int w, int h, int dx = 0, int dy = 0);
    int desktopWidth() const { return m_width; }
    int desktopHeight() const { return m_height; }
    const QImage &image() const
    {
        settle();
        return m_image;
    }
    QImage &image()
    {
        settle();
        return m_image;
    }

    VncScreenInfo screens[2];

    // A wire pixel as a colour value 0x00RRGGBB.
    static quint32 colourFrom16(const uchar *p)
    {
        const quint32 w = quint32(p[0]) | (quint32(p[1]) << 8);
        return ((w >> 11) * 8) << 16 | (((w >> 5) & 63) * 4) << 8 | (w & 31) * 8;
    }
    static quint32 colourFrom32(const uchar *p)
    {
        quint32 v; // one load: bytes blue, green, red, unused
        std::memcpy(&v, p, 4);
        return qFromLittleEndian(v) & 0xFFFFFFu;
    }
    // A wire pixel as the image stores it, for a given format: decoders
    // that convert many pixels pick the format once, outside their loops.
    template <bool Sixteen, int WireBytes>
    static quint32 imagePixelAs(const uchar *p)
    {
        if constexpr (Sixteen) {
            if constexpr (WireBytes == 2)
                return quint32(p[0]) | (quint32(p[1]) << 8);
            const quint32 c = colourFrom32(p);
            return ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31);
        }
        return 0xFF000000u | (WireBytes == 2 ? colourFrom16(p) : colourFrom32(p));
    }

    // Converts n wire pixels from src into the picture's row at dst.
    template <bool Sixteen, int WireBytes>
    static void convertRow(uchar *dst, const uchar *src, int n)
    {
        if constexpr (Sixteen) {
            auto *out = reinterpret_cast<quint16 *>(dst);
            if constexpr (WireBytes == 2) {
                std::memcpy(out, src, size_t(n) * 2); // little-endian words, as the image keeps them
            } else {
                for (int i = 0; i < n; ++i)
                    out[i] = quint16(imagePixelAs<true, 4>(src + 4 * i));
            }
        } else {
            auto *out = reinterpret_cast<quint32 *>(dst);
            int i = 0;
            if constexpr (WireBytes == 4) {
#if defined(__SSE2__)
                // Four pixels at a time: the wire's little-endian words are
                // the image's, but for the alpha byte.
                const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
                for (; i + 4 <= n; i += 4) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * i));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(v, alpha));
                }
#endif
            } else {
#if defined(__SSE2__)
                // Eight pixels at a time: each 5-6-5 word widened in its
                // 16-bit lane to the byte pairs blue-green and red-alpha,
                // then interleaved into four-byte pixels.
                const __m128i low5 = _mm_set1_epi16(0x1F);
                const __m128i high6 = _mm_set1_epi16(0xFC);
                const __m128i high5 = _mm_set1_epi16(0xF8);
                const __m128i alpha = _mm_set1_epi16(short(0xFF00));
                for (; i + 8 <= n; i += 8) {
                    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
                    const __m128i blue = _mm_slli_epi16(_mm_and_si128(w, low5), 3);
                    const __m128i green = _mm_and_si128(_mm_srli_epi16(w, 3), high6);
                    const __m128i red = _mm_and_si128(_mm_srli_epi16(w, 8), high5);
                    const __m128i blueGreen = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
                    const __m128i redAlpha = _mm_or_si128(red, alpha);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi16(blueGreen, redAlpha));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), _mm_unpackhi_epi16(blueGreen, redAlpha));
                }
#endif
            }
            for (; i < n; ++i)
                out[i] = imagePixelAs<false, WireBytes>(src + WireBytes * i);
        }
    }

    // Writes n wire pixels from src at (x, y) of the desktop; the caller has
    // checked the span lies inside.
    void putRow(int x, int y, const uchar *src, int n);
    // The colour 0x00RRGGBB the desktop shows at (x, y).
    quint32 colourAt(int x, int y) const;

private:
    void settle() const; // makes the picture of the size changes made since its last use

    mutable QImage m_image;
    mutable int m_width = 0;  // the desktop's size
    mutable int m_height = 0;
    mutable int m_imageWidth = 0; // the size the picture was made for
    mutable int m_imageHeight = 0;
    mutable int m_pendingDx = 0, m_pendingDy = 0;
    mutable bool m_resizePending = false;
    int m_realBpp = 32;
    int m_bytesPerPixel = 4;
};

}
