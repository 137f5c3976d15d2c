#pragma once

#include <cstddef>
#include <functional>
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
// ignored, and a sink destroyed unanswered answers with its prefix followed by
// "no reply was produced", so that no failure leaves the interface waiting.
// Move-only; safe to answer from any thread.
class ReplySink {
  public:
    using Deliver = std::function<void(Reply)>;

    ReplySink() = default;
    explicit ReplySink(Deliver deliver) : deliver_(std::move(deliver)) {}
    ReplySink(ReplySink&& other) noexcept
        : deliver_(std::move(other.deliver_)), prefix_(std::move(other.prefix_)) {
        other.deliver_ = nullptr;
    }
    ReplySink& operator=(ReplySink&& other) noexcept {
        if (this != &other) {
            abandon();
            deliver_ = std::move(other.deliver_);
            prefix_ = std::move(other.prefix_);
            other.deliver_ = nullptr;
        }
        return *this;
    }
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;
    ~ReplySink() { abandon(); }

    // The text put before "no reply was produced" if the sink is dropped.
    void set_failure_prefix(std::string prefix) { prefix_ = std::move(prefix); }
    const std::string& failure_prefix() const { return prefix_; }

    bool answered() const { return !deliver_; }
    void answer(Reply reply) {
        if (!deliver_) return;
        Deliver deliver = std::move(deliver_);
        deliver_ = nullptr;
        deliver(std::move(reply));
    }

  private:
    void abandon() {
        if (deliver_) answer(Reply::error(prefix_ + "no reply was produced"));
    }
    Deliver deliver_;
    std::string prefix_;
};

}  // namespace brackwen::commands
