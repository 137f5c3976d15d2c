#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "raw_http/raw_http_server.h"

// A loopback AI provider for tests: 127.0.0.1 on a port the system picks,
// on the raw-socket core of the test servers, so that every byte on the wire
// (framing, cuts, resets, stalls) is under the test's control. It answers
// POST .../chat/completions, .../responses, .../messages and GET .../models
// under any prefix from per-route queues of scripted actions, and records
// every request exactly as it arrived.
namespace brackwen::testing::mock {

using raw::Ending;
using raw::Framing;
using raw::Headers;
using raw::Piece;
using raw::RawAction;
using raw::RecordedRequest;

struct ToolCallScript {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text
    int pieces = 1;         // the arguments are cut into this many deltas
};

struct UsageScript {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint64_t cache_creation_tokens = 0;
};

// One model turn in neutral form, rendered in the dialect of the request's
// path: a server-sent event stream when the body asks for "stream": true,
// the dialect's whole JSON response otherwise.
struct TurnScript {
    std::string model = "mock-model";
    std::string id = "mock-1";
    std::vector<std::string> reasoning;
    std::vector<std::string> text;
    std::vector<ToolCallScript> tool_calls;
    UsageScript usage;
    std::string finish = "stop";  // "stop", "tool_calls" or "length"

    bool whole_reply_to_stream = false;    // answer a streaming request with whole JSON
    bool crlf = false;                     // "\r\n" line ends
    bool comments = false;                 // ": keep-alive" comments and ping events
    bool no_final_blank = false;           // the last event has no closing blank line
    bool hostile_recut = false;            // cut inside UTF-8 characters and between CR and LF
    std::vector<std::size_t> cut_offsets;  // explicit cut points of the body
    std::chrono::milliseconds piece_delay{0};
    int status = 200;
};

enum class Route { Chat, Responses, Messages, Models, Any };

struct Action {
    Route route = Route::Any;
    // Taken only for a request whose body contains this text.
    std::optional<std::string> when_body_contains;
    int times = 1;  // 0: every time
    std::variant<RawAction, TurnScript> what;
    // Held, once taken, until this many requests have arrived in all (or the
    // mock stops): lets a test order the answers of parallel callers.
    std::size_t hold_until_requests = 0;
};

class MockProvider {
  public:
    MockProvider();  // listens at once
    ~MockProvider();
    MockProvider(const MockProvider&) = delete;
    MockProvider& operator=(const MockProvider&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT/v1"

    void enqueue(Action action);
    void enqueue(Route route, RawAction raw);
    void enqueue(Route route, TurnScript turn);
    // Appends actions (or runs commands) from the JSON script format.
    void load_script_json(const std::string& json_text);

    // Closes the listener now and opens it again on the same port after
    // `duration`; connections in between are refused.
    void refuse_connections_for(std::chrono::milliseconds duration);

    std::vector<RecordedRequest> requests() const;
    std::string requests_json() const;
    std::size_t request_count() const;
    // Blocks until `n` requests arrived or the time-out passed.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    void reset();  // drops queued actions and records

    // Like real services, answer HTTP 400 to a model request that repeats a
    // tool call id or carries a tool result whose call it does not hold
    // (off by default).
    void set_tool_call_checks(bool on);
    // The replies of a scripted conversation, one per model request in order,
    // each rendered in the dialect of the request it answers.
    void play(const std::vector<TurnScript>& replies);
    // Each recorded request body parsed as JSON (null when it is not JSON).
    std::vector<nlohmann::json> request_bodies() const;

    void stop();

    // The dialect rendering, exposed for tests of the mock itself.
    static std::string render_stream(Route route, const TurnScript& turn);
    static std::string render_whole(Route route, const TurnScript& turn);
    static std::vector<std::string> cut_body(const std::string& body, const TurnScript& turn);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// The refusal a service gives a request whose tool call ids do not pair up:
// a repeated call id, or a result without an earlier call of its id.
std::optional<std::string> check_tool_call_ids(Route route, const nlohmann::json& body);

// Parses one action of the JSON script format.
Action parse_action_json(const std::string& json_text);

}  // namespace brackwen::testing::mock
