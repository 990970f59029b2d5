#pragma once
// The bell a device rings in a remote session: the sound file when it can be
// played, else a tone of 2000 Hz for 150 ms.
#include <QObject>
#include <QString>

class QAudioSink;
class QBuffer;
class QSoundEffect;

class SessionBell : public QObject {
    Q_OBJECT
public:
    // file: the wave file to play (it need not exist).
    explicit SessionBell(const QString &file, QObject *parent = nullptr);
    ~SessionBell() override;
    void Play();
    int Rings() const { return m_rings; }

    // The tone as 16-bit mono samples at the given rate.
    static QByteArray Tone(int hz, int ms, int sampleRate);

private:
    void playTone();
    QString m_file;
    QSoundEffect *m_effect = nullptr;
    QAudioSink *m_sink = nullptr;
    QBuffer *m_buffer = nullptr;
    int m_rings = 0;
    bool m_tonePending = false;
};
