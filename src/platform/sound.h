#pragma once

#include <string_view>
#include <vector>

namespace brackwen::platform {

struct Tone {
    double frequency_hz;
    int duration_ms;
};

// Plays sine tones one after the other through one playback stream of the
// sound server and waits until it has drained. False when no server answers
// or the stream fails. One stream, so that a sink waking from suspension
// cannot swallow the first tone.
bool play_tones(const std::vector<Tone>& tones);

// Plays a named desktop event sound (such as "complete") through the event
// sound library. False when it cannot be played.
bool play_event_sound(std::string_view event_id);

}  // namespace brackwen::platform
