#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The raw-socket core of the loopback test servers (the mock AI provider and
// the scripted HTTP server): a listener on a loopback address with a port the
// system picks, one thread per connection, requests read byte for byte and
// answers written exactly as described, so that every byte on the wire
// (framing, cuts, resets, stalls) is under the test's control.
namespace brackwen::testing::raw {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // waited before this piece is written
};

enum class Framing { ContentLength, Chunked, Close };
enum class Ending {
    End,    // finish the response and keep the connection
    Close,  // close the connection (a short body if the length promised more)
    Reset,  // abort with a TCP reset (SO_LINGER 0)
    Stall,  // keep the connection open and send nothing more
};

// A response written byte for byte as described.
struct RawAction {
    int status = 200;
    std::string content_type = "application/json";
    Headers headers;  // extra headers, e.g. Retry-After or Location
    std::vector<Piece> pieces;
    Framing framing = Framing::ContentLength;
    // The Content-Length to announce instead of the sum of the pieces.
    std::optional<std::uint64_t> declared_length;
    Ending ending = Ending::End;
    std::chrono::milliseconds head_delay{0};
    // Accept the request, then close before writing any head.
    bool close_before_head = false;
    // Stall before writing any head.
    bool stall_before_head = false;
    // A generated body of this many bytes (after the pieces), written in
    // blocks and never held in memory.
    std::uint64_t generated_bytes = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    Headers headers;  // in order, names and values as sent
    std::string raw_head;
    std::string body;                      // decoded from chunks when chunked
    int connection = 0;                    // 1 for the first connection accepted, and so on
    std::chrono::milliseconds arrival{0};  // since the server started

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first
};

std::string lower(std::string_view s);
std::string reason_phrase(int status);

class RawHttpServer;

// One accepted connection, as a responder sees it.
class Connection {
  public:
    Connection(RawHttpServer& server, int fd) : server_(server), fd_(fd) {}
    int fd() const { return fd_; }
    bool send(std::string_view data);
    // Writes the described response; false when the connection must end.
    bool write(const RawAction& action);
    // Waits until the peer closes or the server stops.
    void stall();
    // Sleeps unless the server stops first; false when it stopped.
    bool sleep_for(std::chrono::milliseconds d);
    // Appends what arrives next to `buf`; false on end of stream or stop.
    bool read_more(std::string& buf);
    // Bytes read past the current request (the start of an upgraded stream).
    std::string& pending() { return pending_; }
    bool stopping() const;

  private:
    friend class RawHttpServer;
    RawHttpServer& server_;
    int fd_;
    std::string pending_;
};

class RawHttpServer {
  public:
    // Answers one request on its connection's thread; false ends the
    // connection.
    using Responder = std::function<bool(Connection&, const RecordedRequest&)>;

    // Listens at once on `address` ("127.0.0.1", "127.0.0.2", "::1", ...).
    explicit RawHttpServer(Responder responder, const std::string& address = "127.0.0.1");
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }

    // Closes the listener now and opens it again on the same port after
    // `duration`; connections in between are refused.
    void refuse_connections_for(std::chrono::milliseconds duration);

    // Ends every connection and joins every thread; idempotent.
    void stop();

  private:
    friend class Connection;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string address_;
    int port_ = 0;
};

}  // namespace brackwen::testing::raw
