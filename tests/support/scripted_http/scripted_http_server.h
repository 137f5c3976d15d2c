#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "raw_http/raw_http_server.h"

// A loopback HTTP server whose every answer a test scripts, on the raw-socket
// core of the test servers: routes by method and path pattern, answers byte
// for byte (status, headers, JSON or raw body, Content-Length or chunked,
// generated bodies, delayed pieces, stalls, closes, resets, redirects), a
// WebSocket upgrade with scripted frames, and a record of every request.
// The later mocks (search broker, plugin catalogue, MCP registry, update
// feed, remote agent service) are scripts for this server.
namespace brackwen::testing::scripted {

using raw::Ending;
using raw::Framing;
using raw::Headers;
using raw::Piece;
using raw::RawAction;

// What the server saw of one request.
struct Request : raw::RecordedRequest {
    std::string path;   // the target before "?"
    std::string query;  // after "?", without it
};

// A WebSocket session after the upgrade: a ping first when `ping` is set,
// text frames sent in order, each after its delay, while the client's frames
// are recorded; then a close frame when `close_after` is set, else the
// session lasts until the client closes. A received text frame holding a
// JSON object whose "type" has an entry in `replies` is answered with those
// texts, unless the session `stall`s (it then reads and records but never
// writes). Texts pushed to the server (`push_websocket`) go to every open
// session.
struct WebSocketScript {
    struct Send {
        std::string text;
        std::chrono::milliseconds delay{0};
    };
    std::vector<Send> sends;
    bool close_after = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> replies;
    bool ping = false;
    bool stall = false;
};

using Answer = std::variant<RawAction, WebSocketScript>;

// Answer builders for the common cases; every field stays open to change.
RawAction json_answer(int status, const nlohmann::json& body);
RawAction text_answer(int status, std::string body, std::string content_type = "text/plain");
RawAction redirect_answer(int status, std::string location);
// A body of `bytes` filler bytes, never held in memory.
RawAction generated_answer(std::uint64_t bytes, Framing framing = Framing::ContentLength);
// The body in `count` pieces of `piece` bytes, each after `delay`.
RawAction trickle_answer(std::size_t count, std::string piece, std::chrono::milliseconds delay,
                         Framing framing = Framing::Chunked);

class ScriptedHttpServer {
  public:
    using Handler = std::function<Answer(const Request&)>;

    // Listens at once on `address` (127.0.0.1, or another loopback address
    // such as 127.0.0.2 or ::1) on a port the system picks.
    explicit ScriptedHttpServer(const std::string& address = "127.0.0.1");
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const;
    const std::string& address() const;
    // "http://127.0.0.1:PORT" ("http://[::1]:PORT" for IPv6).
    std::string origin() const;
    std::string url(const std::string& path) const { return origin() + path; }

    // A route: the method ("*" for any) and an ECMAScript regular
    // expression the whole path must match. The first route registered
    // that matches answers; `times` limits how often (0: always). A request
    // no route takes gets 404.
    void on(const std::string& method, const std::string& path_pattern, Answer answer, int times = 0);
    void on(const std::string& method, const std::string& path_pattern, Handler handler, int times = 0);
    // Routes from the JSON script format (see load_script_json in the .cpp).
    void load_script_json(const std::string& json_text);

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // The frames (text or binary payloads) WebSocket clients sent, in order.
    std::vector<std::string> websocket_received() const;
    // WebSocket upgrades served so far.
    std::size_t websocket_sessions() const;
    // Sends `text` to every open WebSocket session.
    void push_websocket(const std::string& text);
    // Closes every open WebSocket session with a close frame.
    void close_websockets();
    void clear_requests();

    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brackwen::testing::scripted
