/*
 * Synthesizes tones as 16-bit mono samples and plays them through PulseAudio, or asks libcanberra
 * to play a named event sound. The tone path renders the whole sequence into one buffer before
 * writing it. Each call opens and releases its own stream or context, so no state passes between
 * calls, and failures come back as false.
 */
#include "platform/sound.h"

#include <canberra.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace brackwen::platform {

namespace {

// A sine tone with 5 ms fades so that it starts and ends without a click.
void append_tone(std::vector<std::int16_t>& out, std::uint32_t rate, const Tone& tone) {
    const std::size_t frames =
        static_cast<std::size_t>(rate) * static_cast<std::size_t>(tone.duration_ms) / 1000;
    // rate / 200 is 5 ms, or 220 frames at 44100 Hz. The cap at half the tone keeps the two ramps
    // from overlapping: a 5 ms tone has 220 frames and fades over 110.
    const std::size_t fade = std::min<std::size_t>(frames / 2, rate / 200);
    for (std::size_t i = 0; i < frames; ++i) {
        double gain = 0.5;
        if (i < fade) gain *= static_cast<double>(i) / static_cast<double>(fade);
        // With 0 or 1 frames fade is 0, and neither condition holds, so nothing is divided by
        // zero.
        if (frames - i <= fade) gain *= static_cast<double>(frames - i) / static_cast<double>(fade);
        out.push_back(static_cast<std::int16_t>(
            gain * 32767.0 * std::sin(2.0 * M_PI * tone.frequency_hz * static_cast<double>(i) / rate)));
    }
}

}  // namespace

bool play_tones(const std::vector<Tone>& tones) {
    constexpr std::uint32_t kRate = 44100;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kRate;
    spec.channels = 1;
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Brackwen", PA_STREAM_PLAYBACK, nullptr, "completion sound",
                                      &spec, nullptr, nullptr, &error);
    if (!stream) return false;
    std::vector<std::int16_t> samples;
    for (const auto& tone : tones)
        append_tone(samples, kRate, tone);
    // Freeing the stream without draining it would cut off samples still buffered.
    const bool ok =
        pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), &error) == 0 &&
        pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    return ok;
}

bool play_event_sound(std::string_view event_id) {
    ca_context* context = nullptr;
    if (ca_context_create(&context) != CA_SUCCESS) return false;
    // A string_view need not end in a null character, which the C call needs.
    const std::string id(event_id);
    const int result = ca_context_play(context, 0, CA_PROP_EVENT_ID, id.c_str(), CA_PROP_APPLICATION_NAME,
                                       "Brackwen", nullptr);
    ca_context_destroy(context);
    return result == CA_SUCCESS;
}

}  // namespace brackwen::platform
