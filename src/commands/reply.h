#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace brackwen::commands {

// The one answer of a call: JSON text of the result, raw bytes, or an error
// text (which the interface receives as a JSON string).
struct Reply {
    enum class Kind { json, bytes, error };
    Kind kind = Kind::json;
    std::string data;

    static Reply json(std::string text) { return {Kind::json, std::move(text)}; }
    static Reply bytes(std::string raw) { return {Kind::bytes, std::move(raw)}; }
    static Reply error(std::string text) { return {Kind::error, std::move(text)}; }
    bool ok() const { return kind != Kind::error; }
};

// Bytes past its end that a large reply's text should keep free: the bridge
// wraps the text in its envelope and batch in place, without copying it.
inline constexpr std::size_t kReplyEnvelopeRoom = 96;

// The reply channel of one call. It answers exactly once: a second answer is
// refused and logged, and a sink destroyed unanswered answers with its prefix
// followed by "no reply was produced", so that no failure leaves the interface
// waiting. Move-only; safe to answer from any thread, also from two at once.
class ReplySink {
  public:
    using Deliver = std::function<void(Reply)>;

    ReplySink() = default;
    explicit ReplySink(Deliver deliver) : channel_(std::make_unique<Channel>()) {
        channel_->deliver = std::move(deliver);
    }
    ReplySink(ReplySink&& other) noexcept = default;
    ReplySink& operator=(ReplySink&& other) noexcept {
        if (this != &other) {
            abandon();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;
    ~ReplySink() { abandon(); }

    // The text put before "no reply was produced" if the sink is dropped.
    void set_failure_prefix(std::string prefix);
    std::string failure_prefix() const;
    // The command named in the log line of a refused second answer.
    void set_command(std::string name);

    bool answered() const;
    // Delivers `reply` and returns true; a call that was answered already
    // (or a sink that was moved away) refuses it, logs the refusal and
    // returns false.
    bool answer(Reply reply);

  private:
    struct Channel {
        mutable std::mutex mutex;
        Deliver deliver;  // empty once answered
        std::string prefix;
        std::string command;
    };
    void abandon();

    std::unique_ptr<Channel> channel_;
};

// The held reply of a body that answers later, from another thread or from a
// completion callback. Copies share the one call: the first answer goes out,
// every later one is refused and logged. When the last copy is dropped
// unanswered, the call fails with its prefix and "no reply was produced".
class DeferredReply {
  public:
    explicit DeferredReply(ReplySink sink) : sink_(std::make_shared<ReplySink>(std::move(sink))) {}

    bool answer(Reply reply) const { return sink_->answer(std::move(reply)); }
    bool answered() const { return sink_->answered(); }

  private:
    std::shared_ptr<ReplySink> sink_;
};

}  // namespace brackwen::commands
