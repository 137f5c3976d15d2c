#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brackwen::testing {

// What the server saw of one request.
struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path with the query, as sent
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::string header(const std::string& lower_name) const;
};

// A response sent in pieces, each piece flushed on its own after `delay`,
// e.g. one server-sent event per piece.
struct StreamedResponse {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> pieces;
    std::chrono::milliseconds delay{0};
    std::multimap<std::string, std::string> headers;
};

// A loopback HTTP server on 127.0.0.1 with a port chosen by the system. It
// records every request that reaches a route; routes answer with a fixed body, a handler, or a
// streamed response. Stops (and joins its thread) when destroyed.
class LoopbackHttpServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Register routes before or after start(); `path` is a regular expression
    // as cpp-httplib takes it.
    void route(const std::string& method, const std::string& path, Handler handler);
    void respond(const std::string& method, const std::string& path, int status, std::string body,
                 std::string content_type = "application/json");
    void stream(const std::string& method, const std::string& path, StreamedResponse response);

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();

    void stop();

  private:
    void record(const httplib::Request& req);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace brackwen::testing
