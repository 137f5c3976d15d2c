#pragma once

#include <string_view>

namespace brackwen::platform {

// Plays a sine tone through the sound server's simple playback stream and
// waits until it has drained. False when no server answers or the stream
// fails.
bool play_tone(double frequency_hz, int duration_ms);

// Plays a named desktop event sound (such as "complete") through the event
// sound library. False when it cannot be played.
bool play_event_sound(std::string_view event_id);

}  // namespace brackwen::platform
