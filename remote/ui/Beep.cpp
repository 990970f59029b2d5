/*
 * Computes a sine tone as 16-bit mono samples and hands it to an audio sink that plays it in the
 * background and deletes itself afterwards.
 */
#include "Beep.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QtMath>

namespace vesk::remote {

namespace {
std::function<void(int, int)> &observer()
{
    static std::function<void(int, int)> o;
    return o;
}
}

void SetToneObserver(std::function<void(int, int)> o)
{
    observer() = std::move(o);
}

void PlayTone(int frequencyHz, int durationMs)
{
    // Runs before the device checks, so the observer sees the request even without a sound output.
    if (observer())
        observer()(frequencyHz, durationMs);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;
    // 100 ms gives 4410 samples, or 8820 bytes.
    const int samples = 44100 * durationMs / 1000;
    QByteArray pcm(samples * 2, '\0');
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < samples; ++i)
        out[i] = qint16(12000 * qSin(2 * M_PI * frequencyHz * i / 44100.0));
    auto *sink = new QAudioSink(device, format, QCoreApplication::instance());
    // The buffer must outlive this call while the sink reads from it; as the sink's child it is
    // deleted with it.
    auto *buffer = new QBuffer(sink);
    buffer->setData(pcm);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State s) {
        // The sink goes idle once the buffer has been read to its end.
        if (s == QAudio::IdleState || s == QAudio::StoppedState) {
            sink->stop();
            sink->deleteLater();
        }
    });
    sink->start(buffer);
}

}
