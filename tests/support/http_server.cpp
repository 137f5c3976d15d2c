/*
 * Runs an httplib server on a background thread and answers from the routes a test registers.
 * route() wraps each handler so that the request is copied into a list first, and respond() and
 * stream() build on route(), so their requests are recorded too. Server threads fill the list
 * while the test reads it, so a mutex guards it. The constructor returns once the server is
 * running, and stop() ends it and joins the thread.
 */
#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace brackwen::testing {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, so each byte passes through unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
    // A missing header and an empty one both give an empty string.
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackHttpServer::LoopbackHttpServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    // Listening blocks, so it has its own thread; the loop below waits until the server runs, so a
    // test can connect as soon as the constructor returns.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop() {
    server_.stop();
    // The joinable check lets the destructor call stop() again after a test already has.
    if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
    r.body = req.body;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, Handler inner) {
    // Recording comes before the answer, so a client that has its reply can count on finding the
    // request in requests().
    Handler handler = [this, inner = std::move(inner)](const httplib::Request& req, httplib::Response& res) {
        record(req);
        inner(req, res);
    };
    if (method == "GET") {
        server_.Get(path, handler);
    } else if (method == "POST") {
        server_.Post(path, handler);
    } else if (method == "PUT") {
        server_.Put(path, handler);
    } else if (method == "DELETE") {
        server_.Delete(path, handler);
    } else if (method == "PATCH") {
        server_.Patch(path, handler);
    } else {
        throw std::invalid_argument("unsupported method " + method);
    }
}

void LoopbackHttpServer::respond(const std::string& method, const std::string& path, int status,
                                 std::string body, std::string content_type) {
    route(method, path, [status, body = std::move(body), content_type = std::move(content_type)](
                            const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, content_type);
    });
}

void LoopbackHttpServer::stream(const std::string& method, const std::string& path, StreamedResponse response) {
    // The content provider runs after the route handler has returned, so the handler and the
    // provider share ownership of the response.
    auto shared = std::make_shared<StreamedResponse>(std::move(response));
    route(method, path, [shared](const httplib::Request&, httplib::Response& res) {
        res.status = shared->status;
        for (const auto& [k, v] : shared->headers) res.set_header(k, v);
        res.set_chunked_content_provider(shared->content_type, [shared](std::size_t index, httplib::DataSink& sink) {
            // `index` counts bytes already sent; walk the pieces by a counter of our own.
            (void)index;
            // One provider call sends all the pieces; a failed write ends it early.
            for (const auto& piece : shared->pieces) {
                if (shared->delay.count() > 0) std::this_thread::sleep_for(shared->delay);
                if (!sink.write(piece.data(), piece.size())) return false;
            }
            sink.done();
            return true;
        });
    });
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackHttpServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace brackwen::testing
