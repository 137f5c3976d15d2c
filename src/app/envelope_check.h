#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace brackwen::app {

// One message from a page: {"t":"invoke","id":N,"cmd":…,"args":{…},"tok":…,"label":…}.
// A call whose arguments are megabytes of text sends that text first, in
// parts of their own ({"t":"part","id":N,"text":…}), and then the call with
// "argsParts":true instead of "args": handing the page's text to the host
// holds the page's thread for as long as the text is long, and in parts the
// page draws and takes input between them.
struct Envelope {
    std::string type;  // "invoke", "part", or a notice of the relay
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    bool args_in_parts = false;  // the arguments are the joined parts sent under this id
    std::string text;            // of a part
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

// The parts of argument texts a page has sent for calls still to come, by
// call id, up to a bound on all of them together: a page that sends more
// gets an error for the call whose parts went over it.
class ArgumentParts {
  public:
    explicit ArgumentParts(std::size_t limit_bytes = std::size_t{512} << 20) : limit_(limit_bytes) {}

    void add(std::uint64_t id, std::string_view text);
    // The call's arguments: its parts joined and read as a JSON object.
    // The parts are gone afterwards, read or not.
    std::variant<nlohmann::json, std::string> take(std::uint64_t id);
    // A call sent with "argsParts" gets its joined parts as `args`; the error
    // says why it cannot run. Any other call is left as it is.
    std::optional<std::string> fill(Envelope& call);
    void clear();
    std::size_t bytes() const { return bytes_; }

  private:
    std::size_t limit_;
    std::size_t bytes_ = 0;
    std::map<std::uint64_t, std::string> texts_;
    std::set<std::uint64_t> over_;  // calls whose parts went over the bound
};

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
