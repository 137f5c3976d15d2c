#pragma once

// What the user sees of a streaming reply, decided chunk by chunk:
// - reasoning written inline between think tags is split from the answer
//   (a tag cut across chunks is still recognised);
// - the answer is accepted up to and including the first complete request in
//   the retired text protocol, and nothing after it;
// - the accepted answer is shown live as `delta` events, except text that
//   opens with runtime protocol text, with the last 96 characters held back
//   so that a marker arriving later is never shown in part.
// Every scan is resumable: a reply is read once however it is chunked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/reply_scan.h"
#include "agent/provider/provider_types.h"
#include "agent/events/emitter.h"

namespace brackwen::provider {

// Chunk kinds handed in by the stream decoders.
inline constexpr int kAnswerChunk = 0;
inline constexpr int kReasoningChunk = 1;
inline constexpr int kNativeActionBoundary = 2;

// Characters of visible text held back from live deltas.
inline constexpr std::size_t kLiveHoldBackChars = 96;
// Bytes after which an opening "{" that is not a request is shown.
inline constexpr std::size_t kUndecidedLimitBytes = 240;

struct AcceptedText {
    std::string text;
    bool stop = false;
};

enum class LiveDeltaMode { Undecided, PassThrough, Suppressed };

struct LiveDeltaState {
    std::string held_back;
    std::vector<std::string> pending;
    std::string pending_joined;
    std::size_t pending_skip = 0;  // leading white space of pending_joined
    LiveDeltaMode mode = LiveDeltaMode::Undecided;
    bool hide = false;
    bool streamed = false;
    events::AiStreamEmitter* emitter = nullptr;
    std::string session_id;
    std::string message_id;
};

struct InlineThinkingBuffer {
    std::string text;
    bool inside_thinking = false;
};

// Accepts the answer up to the end of the first complete text-protocol
// request. Inactive (passing everything) when live deltas are hidden.
class VisibleTextFilter {
  public:
    explicit VisibleTextFilter(bool active);
    AcceptedText accept(std::string_view text);
    bool active() const { return active_; }
    bool stopped() const { return stopped_; }
    // Everything given, cut at the request's end once stopped.
    const std::string& accumulated() const { return accumulated_; }

    struct Candidate {
        std::size_t start;
        std::size_t cut;
    };

  private:
    struct Fenced {
        IncrementalFinder marker;
        std::size_t marker_size;
        bool subagent;
        std::optional<bool> considered;
        std::optional<std::size_t> content_start;
        std::optional<std::size_t> object_start;
        std::optional<IncrementalObjectEnd> object;
        std::optional<IncrementalFenceClose> fence;
    };
    struct Tagged {
        IncrementalFinder open;
        std::string_view close_tag;
        bool subagent;
        std::optional<bool> considered;
        std::optional<std::size_t> object_start;
        std::optional<IncrementalObjectEnd> object;
        std::optional<IncrementalFinder> close;
    };
    std::optional<Candidate> fenced_candidate(Fenced& f);
    std::optional<Candidate> tagged_candidate(Tagged& t);
    std::optional<Candidate> bare_candidate();

    bool active_;
    bool stopped_ = false;
    std::string accumulated_;
    Fenced fenced_tool_;
    Fenced fenced_subagent_;
    Tagged tagged_tool_;
    Tagged tagged_subagent_;
    std::optional<std::size_t> bare_start_;
    bool bare_impossible_ = false;
    IncrementalFinder calls_{"\"calls\"", false};
    IncrementalFinder name_{"\"name\"", false};
    IncrementalFinder tasks_{"\"tasks\"", false};
    IncrementalFinder prompt_{"\"prompt\"", false};
    std::optional<IncrementalObjectEnd> bare_object_;
};

// The five sinks of one provider request.
struct StreamSinks {
    StreamSinks(events::AiStreamEmitter* emitter, std::string session_id, std::string message_id,
                bool hide_live_deltas);
    bool native_action = false;
    LiveDeltaState live;
    InlineThinkingBuffer thinking;
    VisibleTextFilter filter;
    std::vector<std::string> text_chunks;
};

struct ThinkTag {
    std::size_t position;
    std::size_t length;
    bool closing;
};

// The earliest of "<think>", "</think>", "<mm:think>", "</mm:think>" (ASCII
// case ignored); on equal positions the earlier of that list.
std::optional<ThinkTag> scan_think_tags(std::string_view text);

// One decoded chunk of the stream (kind 0 answer, 1 reasoning, 2 native
// action boundary): the visible text accepted now and whether the answer has
// ended.
AcceptedText split_inline_thinking(StreamSinks& sinks, std::string_view chunk, int kind);

AcceptedText route_stream_text(StreamSinks& sinks, bool thinking, std::string_view text);
// As route_stream_text, and nothing after a native action boundary.
AcceptedText route_flushed_text(StreamSinks& sinks, bool thinking, std::string_view text);
AcceptedText filter_visible_stream_text(VisibleTextFilter& filter, std::string_view text);
bool mentions_subagent_request(std::string_view text);
void strip_runtime_markers(LiveDeltaState& state, std::string_view text);
void stream_visible_delta_text(LiveDeltaState& state, std::string_view text);
void emit_visible_delta(LiveDeltaState& state, std::string text);
void emit_thinking_delta(LiveDeltaState& state, std::string text);

// After the stream: routes what the thinking buffer still holds (a held-back
// partial tag included), then shows the text still held back or still
// undecided when live deltas are shown.
void finish_stream_sinks(StreamSinks& sinks);

// The sink the provider exchange feeds.
class TurnStreamSink final : public provider::StreamSink {
  public:
    explicit TurnStreamSink(StreamSinks& sinks) : sinks_(sinks) {}
    provider::SinkAnswer accept(const std::string& text, provider::StreamDeltaKind kind) override;

  private:
    StreamSinks& sinks_;
};

}  // namespace brackwen::provider
