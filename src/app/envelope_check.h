#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brackwen::app {

// One message from a page: {"t":"invoke","id":N,"cmd":…,"args":{…},"tok":…,"label":…}.
struct Envelope {
    std::string type;  // "invoke"
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string token;
    std::string label;
};

// A page message that is no usable envelope: why, and what of it could still
// be read without parsing it whole (the id to answer, and the token and label
// that say which page sent it).
struct RefusedEnvelope {
    std::string message;
    std::optional<std::string> id_json;  // JSON text of a usable id
    std::optional<std::string> token;
    std::optional<std::string> label;
};

// Reads a page message with the nesting cap of the record readers: deeper
// documents, invalid JSON (a lone surrogate escape included), a bad `t`,
// `cmd`, `id`, `tok` or `label` are refused. Nothing here recurses into the
// page's value beyond that cap.
std::variant<Envelope, RefusedEnvelope> read_envelope(std::string_view text);

// The raw text of the value of a top-level key of a JSON object text, found
// by a flat scan that never recurses (so any depth of nesting is skipped):
// a number, or a string of at most 128 bytes with no escapes. Nothing for
// any other value or when the key is absent.
std::optional<std::string> scan_top_level_value(std::string_view text, std::string_view key);

// The error reply for an id given as JSON text.
std::string refusal_reply(std::string_view id_json, std::string_view message);

// Lets at most `per_window` lines through in each window of time; the first
// line let through after some were held back says how many.
class LogLimiter {
  public:
    explicit LogLimiter(std::size_t per_window = 10,
                        std::chrono::steady_clock::duration window = std::chrono::minutes(1))
        : per_window_(per_window), window_(window) {}

    std::optional<std::string> admit(
        std::string_view line, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  private:
    std::mutex mutex_;
    std::size_t per_window_;
    std::chrono::steady_clock::duration window_;
    std::chrono::steady_clock::time_point window_start_{};
    std::size_t admitted_ = 0;
    std::size_t held_back_ = 0;
};

}  // namespace brackwen::app
