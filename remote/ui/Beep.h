#pragma once
// A tone on the workstation's sound output, for a session's bell.
#include <functional>

namespace vesk::remote {

// Plays a sine tone without waiting for it to end; nothing when there is no
// sound output.
void PlayTone(int frequencyHz, int durationMs);

// Tests see the tones asked for (nullptr: none).
void SetToneObserver(std::function<void(int frequencyHz, int durationMs)> observer);

}
