/*
 * Turns the chunks of one provider reply into accepted answer text and live events.
 * TurnStreamSink::accept hands each chunk to split_inline_thinking, which cuts answer text at
 * think tags; route_stream_text then sends reasoning straight to the emitter and answer text
 * through VisibleTextFilter, into text_chunks and on to strip_runtime_markers, which decides
 * whether it may be shown. All progress sits in the StreamSinks of the request, so chunks must
 * come in order, and finish_stream_sinks must run after the last one to release what is held.
 * Accepted and shown text are separate: suppressed live text is still returned.
 */
#include "agent/provider/inline_thinking.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.h"

namespace brackwen::provider {

namespace {

// Six of these texts, all but the two closing tags, have lower-cased twins in
// kRuntimeMarkersLower; a change here must be made there as well, or the check of a reply's
// opening and the search further on look for different texts.
constexpr std::string_view kFencedToolMarker = "```brackwen-tool";
constexpr std::string_view kFencedSubagentMarker = "```brackwen-subagents";
constexpr std::string_view kToolOpenTag = "<brackwen-tool>";
constexpr std::string_view kToolCloseTag = "</brackwen-tool>";
constexpr std::string_view kSubagentOpenTag = "<brackwen-subagents>";
constexpr std::string_view kSubagentCloseTag = "</brackwen-subagents>";
constexpr std::string_view kUsageFactsMarker = "[Brackwen tool usage facts for this assistant message]";
constexpr std::string_view kToolResultsMarker =
    "[Brackwen workspace tool results for this assistant message]";

struct TagSpec {
    std::string_view text;
    bool closing;
};
constexpr std::array<TagSpec, 4> kThinkTags{{
    {"<think>", false},
    {"</think>", true},
    {"<mm:think>", false},
    {"</mm:think>", true},
}};

// The runtime markers as they are searched in lower-cased text.
constexpr std::array<std::string_view, 6> kRuntimeMarkersLower{
    "```brackwen-tool",
    "```brackwen-subagents",
    "<brackwen-tool>",
    "<brackwen-subagents>",
    "[brackwen tool usage facts for this assistant message]",
    "[brackwen workspace tool results for this assistant message]",
};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i)
        if (lower(text[i]) != lower_prefix[i]) return false;
    return true;
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte offset where the last `keep` characters of `text` begin.
std::size_t offset_of_last_chars(std::string_view text, std::size_t keep) {
    std::size_t pos = text.size();
    std::size_t seen = 0;
    while (pos > 0) {
        --pos;
        if (!is_continuation_byte(text[pos]) && ++seen == keep) return pos;
    }
    return 0;
}

// The length of the longest end of `text` that is a proper beginning of a
// think tag (ASCII case ignored).
std::size_t partial_tag_suffix(std::string_view text) {
    // The longest tag, "</mm:think>", has 11 bytes, so a proper beginning has at most 10; a longer
    // tag in the table needs a larger bound. The longest end is tried first: "abc</thi" gives 5,
    // and those five bytes wait for the next chunk.
    const std::size_t longest = std::min<std::size_t>(10, text.size());
    for (std::size_t h = longest; h > 0; --h) {
        const std::string_view end = text.substr(text.size() - h);
        for (const auto& tag : kThinkTags)
            if (tag.text.size() > h && starts_with_ignore_ascii_case(end, tag.text.substr(0, h))) return h;
    }
    return 0;
}

// The length of a UTF-8 sequence cut off at the end of `text` (0 when the
// text ends on a whole character), so that no routed piece splits one.
std::size_t incomplete_utf8_suffix(std::string_view text) {
    // A sequence has at most four bytes, so a cut one shows its lead byte among the last three.
    // The bytes E2 82 give 2, since E2 announces three bytes; with AC added the sequence is whole
    // and the result is 0.
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(text[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        if (b < 0xC0) return 0;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return need > back ? back : 0;
    }
    return 0;
}

}  // namespace

// ---- think tags -------------------------------------------------------------

std::optional<ThinkTag> scan_think_tags(std::string_view text) {
    std::optional<ThinkTag> best;
    for (const auto& tag : kThinkTags) {
        // Searching with the case ignored gives the same offsets as searching
        // a lower-cased copy.
        IncrementalFinder finder(tag.text, true);
        const auto pos = finder.advance(text);
        if (pos && (!best || *pos < best->position)) best = ThinkTag{*pos, tag.text.size(), tag.closing};
    }
    return best;
}

// ---- sinks -------------------------------------------------------------------

StreamSinks::StreamSinks(events::AiStreamEmitter* emitter, std::string session_id, std::string message_id,
                         bool hide_live_deltas)
    : filter(!hide_live_deltas) {
    live.hide = hide_live_deltas;
    live.emitter = emitter;
    live.session_id = std::move(session_id);
    live.message_id = std::move(message_id);
}

AcceptedText split_inline_thinking(StreamSinks& sinks, std::string_view chunk, int kind) {
    // The boundary latches: from here on answer and reasoning chunks alike yield nothing, and text
    // still in the thinking buffer is dropped later by route_flushed_text.
    if (kind == kNativeActionBoundary) {
        sinks.native_action = true;
        return {};
    }
    if (sinks.native_action) return {};
    // Reasoning the provider sends as such skips the buffer, so a tag cut between two answer
    // chunks survives a reasoning chunk in between.
    if (kind == kReasoningChunk) {
        emit_thinking_delta(sinks.live, std::string(chunk));
        return {};
    }
    auto& buffer = sinks.thinking;
    buffer.text.append(chunk);
    AcceptedText collected;
    // One chunk can hold several pieces, so their accepted texts are joined. At a stop the buffer
    // is emptied, since nothing after the request may be routed, not even by finish_stream_sinks.
    auto route = [&](bool thinking, std::size_t length) {
        AcceptedText routed =
            route_stream_text(sinks, thinking, std::string_view(buffer.text).substr(0, length));
        collected.text += routed.text;
        if (routed.stop) {
            buffer.text.clear();
            collected.stop = true;
        }
        return routed.stop;
    };
    for (;;) {
        const auto tag = scan_think_tags(buffer.text);
        if (!tag) {
            // Without a whole tag, everything but a possible tag beginning or a cut character is
            // routed now. For "Hi <th" the piece "Hi " goes out and "<th" stays; the next pass
            // finds only held bytes and returns. An empty buffer returns the same way, as 0 equals
            // 0.
            std::size_t held = partial_tag_suffix(buffer.text);
            if (held == 0) held = incomplete_utf8_suffix(buffer.text);
            if (held == buffer.text.size()) return collected;
            const std::size_t length = buffer.text.size() - held;
            if (route(buffer.inside_thinking, length)) return collected;
            buffer.text.erase(0, length);
            continue;
        }
        // Text before a closing tag counts as reasoning even when no opening tag was seen:
        // "plan</think>answer" in one chunk routes "plan" as thinking and "answer" as visible. The
        // piece is routed before inside_thinking changes, because it belongs to the state ahead of
        // the tag.
        if (tag->position > 0 && route(tag->closing || buffer.inside_thinking, tag->position))
            return collected;
        buffer.inside_thinking = !tag->closing;
        buffer.text.erase(0, tag->position + tag->length);
    }
}

AcceptedText route_stream_text(StreamSinks& sinks, bool thinking, std::string_view text) {
    if (thinking) {
        emit_thinking_delta(sinks.live, std::string(text));
        return {};
    }
    AcceptedText accepted = filter_visible_stream_text(sinks.filter, text);
    if (!accepted.text.empty()) {
        strip_runtime_markers(sinks.live, accepted.text);
        sinks.text_chunks.push_back(accepted.text);
    }
    return accepted;
}

AcceptedText route_flushed_text(StreamSinks& sinks, bool thinking, std::string_view text) {
    if (sinks.native_action) return {};
    return route_stream_text(sinks, thinking, text);
}

// Answer text flushed here lands in text_chunks and the live events only, so a caller that needs
// it must read text_chunks afterwards. Once the filter has stopped, the loop is skipped and only
// the live remainder is handled.
void finish_stream_sinks(StreamSinks& sinks) {
    auto& buffer = sinks.thinking;
    while (!sinks.filter.stopped()) {
        const auto tag = scan_think_tags(buffer.text);
        if (!tag) {
            const std::string rest = std::move(buffer.text);
            buffer.text.clear();
            if (!rest.empty()) route_flushed_text(sinks, buffer.inside_thinking, rest);
            break;
        }
        const std::string before = buffer.text.substr(0, tag->position);
        buffer.text.erase(0, tag->position + tag->length);
        const bool thinking = tag->closing || buffer.inside_thinking;
        buffer.inside_thinking = !tag->closing;
        if (!before.empty() && route_flushed_text(sinks, thinking, before).stop) break;
    }
    auto& live = sinks.live;
    if (live.hide) return;
    // A short answer that never reached a decision (a small JSON object, a
    // lone fence) is shown now rather than lost: reasoning deltas already
    // marked the request as streamed, so it would not be replayed.
    if (live.mode == LiveDeltaMode::Undecided && !live.pending.empty()) {
        // The mode changes before the replay because stream_visible_delta_text may set it to
        // Suppressed, and the loop then has to leave out the remaining pieces.
        live.mode = LiveDeltaMode::PassThrough;
        auto pending = std::move(live.pending);
        live.pending.clear();
        live.pending_joined.clear();
        for (const auto& piece : pending) {
            if (live.mode != LiveDeltaMode::PassThrough) break;
            stream_visible_delta_text(live, piece);
        }
    }
    // A marker would have emptied held_back and ended PassThrough, so what remains here holds no
    // whole marker and can be shown in full.
    if (live.mode == LiveDeltaMode::PassThrough && !live.held_back.empty()) {
        std::string held = std::move(live.held_back);
        live.held_back.clear();
        emit_visible_delta(live, std::move(held));
    }
}

// ---- visible-text filter -------------------------------------------------------

VisibleTextFilter::VisibleTextFilter(bool active)
    : active_(active),
      fenced_tool_{
          IncrementalFinder(kFencedToolMarker, false), kFencedToolMarker.size(), false, {}, {}, {}, {}, {}},
      fenced_subagent_{IncrementalFinder(kFencedSubagentMarker, false),
                       kFencedSubagentMarker.size(),
                       true,
                       {},
                       {},
                       {},
                       {},
                       {}},
      tagged_tool_{IncrementalFinder(kToolOpenTag, true), kToolCloseTag, false, {}, {}, {}, {}},
      tagged_subagent_{IncrementalFinder(kSubagentOpenTag, true), kSubagentCloseTag, true, {}, {}, {}, {}} {}

// Looks for a fenced request in everything accepted so far. The steps are remembered in `f`, so a
// later call goes on from there: marker, content start, first object character, then the end of
// the object or the closing fence. Offsets count from the start of accumulated_, which only grows
// until the filter stops, so they stay valid.
std::optional<VisibleTextFilter::Candidate> VisibleTextFilter::fenced_candidate(Fenced& f) {
    const std::string_view text = accumulated_;
    const auto marker = f.marker.advance(text);
    if (!marker) return std::nullopt;
    if (f.subagent) {
        if (!f.considered) f.considered = mentions_subagent_request(text.substr(0, *marker));
        if (!*f.considered) return std::nullopt;
    }
    if (!f.content_start) {
        std::size_t pos = *marker + f.marker_size;
        // A line break may still be arriving, as when "\r" ends one chunk and "\n" opens the next,
        // so the content start is stored only when another character follows.
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
        if (pos >= text.size()) return std::nullopt;  // the content has not begun
        f.content_start = pos;
        f.fence.emplace(pos);
    }
    if (!f.object_start) {
        const std::size_t pos = skip_white_space(text, *f.content_start);
        if (pos < text.size()) {
            f.object_start = pos;
            if (text[pos] == '{') f.object.emplace(pos);
        }
    }
    if (f.object) {
        if (const auto end = f.object->advance(text)) {
            // The cut takes in the closing fence only if it has already arrived with the object.
            // If "}" ends the chunk, the request is cut there, the filter stops and a fence in the
            // next chunk is dropped.
            const std::size_t after = skip_white_space(text, *end);
            if (text.substr(after).starts_with("```")) return Candidate{*marker, after + 3};
            return Candidate{*marker, *end};
        }
    }
    if (const auto close = f.fence->advance(text)) return Candidate{*marker, *close};
    return std::nullopt;
}

std::optional<VisibleTextFilter::Candidate> VisibleTextFilter::tagged_candidate(Tagged& t) {
    const std::string_view text = accumulated_;
    const auto open = t.open.advance(text);
    if (!open) return std::nullopt;
    if (t.subagent) {
        if (!t.considered) t.considered = mentions_subagent_request(text.substr(0, *open));
        if (!*t.considered) return std::nullopt;
    }
    const std::size_t after_tag = *open + (t.subagent ? kSubagentOpenTag.size() : kToolOpenTag.size());
    // The search for the closing tag begins behind the opening one. It decides only while no
    // object end is known, since a complete object returns first.
    if (!t.close) t.close.emplace(t.close_tag, true, after_tag);
    if (!t.object_start) {
        const std::size_t pos = skip_white_space(text, after_tag);
        if (pos < text.size()) {
            t.object_start = pos;
            if (text[pos] == '{') t.object.emplace(pos);
        }
    }
    if (t.object) {
        if (const auto end = t.object->advance(text)) {
            const std::size_t past = skip_prefix_ignore_ascii_case(text, *end, t.close_tag);
            return Candidate{*open, past};
        }
    }
    if (const auto close = t.close->advance(text)) return Candidate{*open, *close + t.close_tag.size()};
    return std::nullopt;
}

std::optional<VisibleTextFilter::Candidate> VisibleTextFilter::bare_candidate() {
    const std::string_view text = accumulated_;
    if (bare_impossible_) return std::nullopt;
    if (!bare_start_) {
        const std::size_t pos = skip_white_space(text);
        if (pos >= text.size()) return std::nullopt;
        if (text[pos] != '{') {
            bare_impossible_ = true;
            return std::nullopt;
        }
        bare_start_ = pos;
        bare_object_.emplace(pos);
    }
    // The four keys are sought in separate statements, so that a missing one does not keep the
    // rest from advancing. The object must be closed and a pair seen: "calls" with "name", or
    // "tasks" with "prompt".
    const bool calls = calls_.advance(text).has_value();
    const bool name = name_.advance(text).has_value();
    const bool tasks = tasks_.advance(text).has_value();
    const bool prompt = prompt_.advance(text).has_value();
    const auto end = bare_object_->advance(text);
    if (!end || !((calls && name) || (tasks && prompt))) return std::nullopt;
    return Candidate{*bare_start_, *end};
}

AcceptedText VisibleTextFilter::accept(std::string_view text) {
    if (!active_) return {std::string(text), false};
    if (stopped_) return {std::string(), true};
    const std::size_t before = accumulated_.size();
    accumulated_.append(text);
    // Every scanner runs on every call so that each keeps its place.
    const std::array<std::optional<Candidate>, 5> candidates{
        fenced_candidate(fenced_tool_),
        fenced_candidate(fenced_subagent_),
        tagged_candidate(tagged_tool_),
        tagged_candidate(tagged_subagent_),
        bare_candidate(),
    };
    std::optional<Candidate> chosen;
    for (const auto& candidate : candidates)
        if (candidate && (!chosen || candidate->start < chosen->start)) chosen = candidate;
    if (!chosen) return {std::string(text), false};
    stopped_ = true;
    // `cut` counts from the start of the reply, and `before` is the length given by earlier calls.
    // With before 100 and cut 130 the first 30 bytes of this chunk are accepted; a cut at or below
    // 100 accepts none, as earlier text cannot be taken back.
    std::string accepted =
        chosen->cut > before ? accumulated_.substr(before, chosen->cut - before) : std::string();
    accumulated_.resize(std::min(accumulated_.size(), chosen->cut));
    return {std::move(accepted), true};
}

AcceptedText filter_visible_stream_text(VisibleTextFilter& filter, std::string_view text) {
    return filter.accept(text);
}

bool mentions_subagent_request(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return true;
    if (count_chars(trimmed) > 600) return false;
    const std::string lowered = ascii_lower(trimmed);
    for (std::string_view word : {"```", "example", "format", "sample"})
        if (contains(lowered, word)) return false;
    for (std::string_view word : {"subagent", "sub-agent", "delegate", "parallel"})
        if (contains(lowered, word)) return true;
    return false;
}

// ---- live deltas ---------------------------------------------------------------

void strip_runtime_markers(LiveDeltaState& state, std::string_view text) {
    // Holds the opening of the answer until it is clear whether it is protocol text. The pieces
    // are kept apart for the replay below, and joined so that a marker spread over chunks can be
    // matched.
    if (state.hide || state.mode == LiveDeltaMode::Suppressed) return;
    if (state.mode == LiveDeltaMode::PassThrough) {
        stream_visible_delta_text(state, text);
        return;
    }
    state.pending.emplace_back(text);
    state.pending_joined.append(text);
    state.pending_skip = skip_white_space(state.pending_joined, state.pending_skip);
    const std::string_view t = std::string_view(state.pending_joined).substr(state.pending_skip);
    if (t.empty()) return;
    enum class Verdict { Wait, Pass, Suppress };
    const auto decide = [&]() {
        // A beginning such as "```bra" may still become a marker and waits, while "```json"
        // passes. A cut tag such as "<brack" is not waited for: it passes, and
        // stream_visible_delta_text catches the full tag in the characters it holds back.
        for (std::string_view marker :
             {kFencedToolMarker, kFencedSubagentMarker, kUsageFactsMarker, kToolResultsMarker})
            if (t.size() < marker.size() && marker.starts_with(t)) return Verdict::Wait;
        for (std::string_view marker :
             {kFencedToolMarker, kFencedSubagentMarker, kUsageFactsMarker, kToolResultsMarker})
            if (t.starts_with(marker)) return Verdict::Suppress;
        if (starts_with_ignore_ascii_case(t, kToolOpenTag) ||
            starts_with_ignore_ascii_case(t, kSubagentOpenTag))
            return Verdict::Suppress;
        if (t.starts_with("```")) return Verdict::Pass;
        if (!t.starts_with('{')) return Verdict::Pass;
        if ((contains(t, "\"calls\"") && contains(t, "\"name\"")) ||
            (contains(t, "\"tasks\"") && contains(t, "\"prompt\"")))
            return Verdict::Suppress;
        if (t.size() >= kUndecidedLimitBytes) return Verdict::Pass;
        return Verdict::Wait;
    };
    const Verdict verdict = decide();
    if (verdict == Verdict::Wait) return;
    auto pending = std::move(state.pending);
    state.pending.clear();
    state.pending_joined.clear();
    state.pending_skip = 0;
    if (verdict == Verdict::Suppress) {
        state.mode = LiveDeltaMode::Suppressed;
        return;
    }
    state.mode = LiveDeltaMode::PassThrough;
    for (const auto& piece : pending) {
        if (state.mode != LiveDeltaMode::PassThrough) break;
        stream_visible_delta_text(state, piece);
    }
}

void stream_visible_delta_text(LiveDeltaState& state, std::string_view text) {
    state.held_back.append(text);
    const std::string lowered = ascii_lower(state.held_back);
    std::size_t cut = std::string::npos;
    // Lowering ASCII letters keeps each byte in place, so an offset found in the copy is valid in
    // held_back. npos is the largest value, so std::min keeps the earliest hit.
    for (std::string_view marker : kRuntimeMarkersLower)
        cut = std::min(cut, lowered.find(marker));
    if (cut != std::string::npos) {
        std::string shown = state.held_back.substr(0, cut);
        state.held_back.clear();
        // The text ahead of the marker is still shown; the marker and what follows stay out of the
        // live events, as no function here leaves Suppressed again.
        state.mode = LiveDeltaMode::Suppressed;
        emit_visible_delta(state, std::move(shown));
        return;
    }
    // With 100 characters held, the first 4 go out and 96 stay. The longest marker has 60, so one
    // cut between chunks is still wholly held when its end arrives.
    if (count_chars(state.held_back) <= kLiveHoldBackChars) return;
    const std::size_t keep_from = offset_of_last_chars(state.held_back, kLiveHoldBackChars);
    std::string shown = state.held_back.substr(0, keep_from);
    state.held_back.erase(0, keep_from);
    emit_visible_delta(state, std::move(shown));
}

void emit_visible_delta(LiveDeltaState& state, std::string text) {
    if (text.empty()) return;
    if (state.emitter)
        state.emitter->emit(events::delta_event(state.session_id, state.message_id, std::move(text)));
    state.streamed = true;
}

void emit_thinking_delta(LiveDeltaState& state, std::string text) {
    // Checks `hide` itself, because the routing code calls it directly, without passing the test
    // in strip_runtime_markers.
    if (text.empty() || state.hide) return;
    if (state.emitter)
        state.emitter->emit(
            events::thinking_delta_event(state.session_id, state.message_id, std::move(text)));
    state.streamed = true;
}

provider::SinkAnswer TurnStreamSink::accept(const std::string& text, provider::StreamDeltaKind kind) {
    const int code = kind == provider::StreamDeltaKind::Text        ? kAnswerChunk
                     : kind == provider::StreamDeltaKind::Reasoning ? kReasoningChunk
                                                                    : kNativeActionBoundary;
    AcceptedText accepted = split_inline_thinking(sinks_, text, code);
    return provider::SinkAnswer{std::move(accepted.text), accepted.stop};
}

}  // namespace brackwen::provider
