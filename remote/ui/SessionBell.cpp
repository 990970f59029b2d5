/*
 * Rings by a sound file or by a generated tone. Play counts the ring, then hands it to a
 * QSoundEffect made on first use; while that effect is still loading, a pending flag lets its
 * status signal ring the tone should the file fail. The tone path builds its samples, buffer and
 * sink afresh for each ring.
 */
#include "SessionBell.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtMath>

SessionBell::SessionBell(const QString &file, QObject *parent) : QObject(parent), m_file(file)
{
}

SessionBell::~SessionBell()
{
    if (m_sink)
        m_sink->stop();
}

QByteArray SessionBell::Tone(int hz, int ms, int sampleRate)
{
    // At 22050 Hz, 150 ms give 3307 samples (3307.5 cut down), so 6614 bytes.
    const int n = sampleRate * ms / 1000;
    QByteArray pcm(n * 2, Qt::Uninitialized);
    auto *s = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < n; ++i)
        s[i] = qint16(12000 * qSin(2 * M_PI * hz * i / sampleRate));
    return pcm;
}

void SessionBell::Play()
{
    ++m_rings;
    if (QFileInfo(m_file).isFile()) {
        if (!m_effect) {
            m_effect = new QSoundEffect(this);
            // A file that turns out unplayable rings the tone instead.
            connect(m_effect, &QSoundEffect::statusChanged, this, [this] {
                const bool failed = m_effect->status() == QSoundEffect::Error;
                if (failed && m_tonePending)
                    playTone();
                if (failed || m_effect->status() == QSoundEffect::Ready)
                    m_tonePending = false;
            });
            m_effect->setSource(QUrl::fromLocalFile(m_file));
        }
        m_tonePending = m_effect->status() == QSoundEffect::Loading || m_effect->status() == QSoundEffect::Null;
        if (m_effect->status() != QSoundEffect::Error) {
            m_effect->play();
            return;
        }
    }
    playTone();
}

void SessionBell::playTone()
{
    const QAudioDevice dev = QMediaDevices::defaultAudioOutput();
    if (dev.isNull())
        return;
    QAudioFormat f;
    f.setSampleRate(22050);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    if (!dev.isFormatSupported(f))
        return;
    // The old sink reads from the old buffer, so it is stopped and deleted before the buffer goes;
    // a new tone cuts a running one short.
    if (m_sink)
        m_sink->stop();
    delete m_sink;
    delete m_buffer;
    m_buffer = new QBuffer(this);
    m_buffer->setData(Tone(2000, 150, f.sampleRate()));
    m_buffer->open(QIODevice::ReadOnly);
    m_sink = new QAudioSink(dev, f, this);
    m_sink->start(m_buffer);
}
