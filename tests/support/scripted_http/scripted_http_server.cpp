/*
 * Serves HTTP requests and WebSocket sessions from answers that a test registers in code or in a
 * JSON script. For each request the raw server calls Impl::respond on the connection's thread,
 * which records the request, tries the built-in control routes, then takes the first usable route
 * and writes its answer or enters a WebSocket session. The test's thread and the connection
 * threads meet in Impl, whose lists and counters are guarded by one mutex that is released before
 * handlers run or answers are written. Sessions pick up pushes and close requests by polling. The
 * listener is open from construction, so a request that arrives before its route is added gets a
 * 404.
 */
#include "scripted_http/scripted_http_server.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace brackwen::testing::scripted {

using json = nlohmann::json;

// The content type stays at RawAction's default, "application/json", and the whole dump goes out
// as one piece without delay.
RawAction json_answer(int status, const json& body) {
    RawAction a;
    a.status = status;
    a.pieces = {{body.dump(), {}}};
    return a;
}

RawAction text_answer(int status, std::string body, std::string content_type) {
    RawAction a;
    a.status = status;
    a.content_type = std::move(content_type);
    a.pieces = {{std::move(body), {}}};
    return a;
}

RawAction redirect_answer(int status, std::string location) {
    RawAction a;
    a.status = status;
    a.content_type = "text/plain";
    a.headers = {{"Location", std::move(location)}};
    a.pieces = {{"redirect", {}}};
    return a;
}

// Leaves `pieces` empty, so the body consists of the generated bytes alone and a large size costs
// no memory here.
RawAction generated_answer(std::uint64_t bytes, Framing framing) {
    RawAction a;
    a.content_type = "application/octet-stream";
    a.framing = framing;
    a.generated_bytes = bytes;
    return a;
}

// The delay comes before every piece, the first included: 5 pieces at 100 ms take at least 500 ms
// after the head.
RawAction trickle_answer(std::size_t count, std::string piece, std::chrono::milliseconds delay, Framing framing) {
    RawAction a;
    a.content_type = "text/plain";
    a.framing = framing;
    for (std::size_t i = 0; i < count; ++i) a.pieces.push_back({piece, delay});
    return a;
}

namespace {

// One registered answer. `times` counts down to the last permitted use; since 0 there means no
// limit, exhaustion needs its own flag, `used_up`.
struct Route {
    std::string method;
    std::regex path;
    ScriptedHttpServer::Handler handler;
    int times = 0;
    bool used_up = false;
};

// Computes the handshake reply: the client's key joined to the protocol's fixed GUID, hashed with
// SHA-1 and encoded in Base64. The 20-byte digest becomes 28 characters plus a terminating NUL,
// which fits in `out`; `n` does not count the NUL.
std::string websocket_accept(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// Builds one unmasked, final frame (0x80 marks it final). The length takes the shortest of three
// forms, high byte first: 5 is the single byte 5, 300 is 126 followed by 0x01 0x2C, and 65536 is
// 127 followed by eight bytes.
std::string frame(unsigned opcode, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        out.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
        out.push_back(126);
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        out.push_back(127);
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
    }
    out.append(payload);
    return out;
}

struct Frame {
    unsigned opcode = 0;
    std::string payload;
};

// Takes one complete client frame off the front of `buf`, unmasked.
std::optional<Frame> take_frame(std::string& buf) {
    // An incomplete frame returns nullopt and leaves `buf` untouched, so the caller can append
    // more bytes and try again from the same start.
    if (buf.size() < 2) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(buf[i]); };
    std::size_t at = 2;
    // The low seven bits hold the length or the marker for a longer form, and the top bit says
    // whether a mask follows. For example, 0x85 means masked with 5 bytes of payload: the key is
    // at 2, the payload at 6, and 11 bytes are needed in all.
    std::uint64_t len = b(1) & 0x7F;
    if (len == 126) {
        if (buf.size() < 4) return std::nullopt;
        len = (std::uint64_t{b(2)} << 8) | b(3);
        at = 4;
    } else if (len == 127) {
        if (buf.size() < 10) return std::nullopt;
        len = 0;
        for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | b(i);
        at = 10;
    }
    const bool masked = (b(1) & 0x80) != 0;
    const std::size_t key_at = at;
    if (masked) at += 4;
    if (buf.size() < at + len) return std::nullopt;
    Frame f;
    f.opcode = b(0) & 0x0F;
    f.payload = buf.substr(at, static_cast<std::size_t>(len));
    if (masked) {
        // The four key bytes repeat over the payload, so payload byte 5 uses key byte 1. The key
        // is read from `buf`, which is why the frame is erased only afterwards.
        for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= buf[key_at + (i % 4)];
    }
    buf.erase(0, at + static_cast<std::size_t>(len));
    return f;
}

}  // namespace

// State shared by the test's thread and the connection threads. `mutex` guards the lists and
// counters. `server` is declared last and so destroyed first, before the state that its threads
// use.
struct ScriptedHttpServer::Impl {
    mutable std::mutex mutex;
    // Signalled after a request, a session or a frame has been added; wait_for_requests sleeps on
    // it.
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<Request> records;
    // Payloads of the data frames from all sessions, in the order they were recorded and without a
    // mark of which session sent them.
    std::vector<std::string> websocket_frames;
    // Texts pushed to open sessions; each session keeps its own cursor.
    std::vector<std::string> pushes;
    // Raised to end the sessions open at that moment.
    std::uint64_t close_generation = 0;
    // Counts the sessions opened so far; it does not go down when one ends.
    std::size_t sessions = 0;
    std::unique_ptr<raw::RawHttpServer> server;

    // The control routes of the program form: "GET /__requests" (method,
    // path and body of every other request), "POST /__ws/push" (the body
    // is pushed), "POST /__ws/close", "GET /__ws/received" (a JSON array of
    // the received frames) and "GET /__ws/sessions" ({"sessions": n}).
    std::optional<RawAction> control(const Request& req) {
        // Control requests are recorded like others, so they are filtered out here by their "/__"
        // prefix; requests() and request_count() do include them.
        if (req.method == "GET" && req.path == "/__requests") {
            std::lock_guard lock(mutex);
            json out = json::array();
            for (const auto& r : records)
                if (r.path.rfind("/__", 0) != 0) out.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
            return json_answer(200, out);
        }
        // Anything that is not a known control request yields nullopt and goes on to the ordinary
        // routes.
        if (req.path.rfind("/__ws/", 0) != 0) return std::nullopt;
        std::lock_guard lock(mutex);
        if (req.method == "POST" && req.path == "/__ws/push") {
            pushes.push_back(req.body);
            return json_answer(200, {{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/__ws/close") {
            ++close_generation;
            return json_answer(200, {{"ok", true}});
        }
        if (req.method == "GET" && req.path == "/__ws/received") return json_answer(200, websocket_frames);
        if (req.method == "GET" && req.path == "/__ws/sessions") return json_answer(200, {{"sessions", sessions}});
        return std::nullopt;
    }

    // Finds the first usable route in order of registration, so an earlier broad pattern hides
    // later ones. The handler is returned as a copy: it then runs without the mutex and may itself
    // call methods such as on() or requests(), which would deadlock if the lock were still held.
    std::optional<Handler> take_route(const Request& req) {
        std::lock_guard lock(mutex);
        for (auto& r : routes) {
            if (r.used_up || (r.method != "*" && r.method != req.method)) continue;
            // The pattern must match the entire path, without the query: "/a" does not match
            // "/a/b".
            if (!std::regex_match(req.path, r.path)) continue;
            // With `times` at 2, the first request leaves 1, and the second leaves 0 and retires
            // the route. A route registered with 0 never enters this branch and stays in use.
            if (r.times > 0 && --r.times == 0) r.used_up = true;
            return r.handler;
        }
        return std::nullopt;
    }

    // The returned bool is the responder's verdict for the raw server: false ends the connection.
    bool respond(raw::Connection& conn, const raw::RecordedRequest& raw_req) {
        Request req;
        static_cast<raw::RecordedRequest&>(req) = raw_req;
        // "/a?b=1" gives path "/a" and query "b=1". Without a "?", `q` is npos and the path is the
        // whole target.
        const auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        {
            // Recording comes before answering, so a test can see a request whose handler is still
            // running or whose answer is still being written.
            std::lock_guard lock(mutex);
            records.push_back(req);
        }
        changed.notify_all();
        // Control requests are tried first, so a catch-all route such as ".*" cannot shadow them.
        if (auto answer = control(req)) return conn.write(*answer);
        const auto handler = take_route(req);
        if (!handler) return conn.write(text_answer(404, "no route for " + req.method + " " + req.path));
        Answer answer = (*handler)(req);
        if (auto* raw = std::get_if<RawAction>(&answer)) return conn.write(*raw);
        return serve_websocket(conn, req, std::get<WebSocketScript>(answer));
    }

    // Runs a session on the connection's thread until it ends. After the upgrade every return is
    // false, because the stream no longer carries HTTP; only the 400 answer can leave the
    // connection open for another request.
    bool serve_websocket(raw::Connection& conn, const Request& req, const WebSocketScript& script) {
        const auto key = req.header("sec-websocket-key");
        const auto upgrade = req.header("upgrade");
        if (!key || !upgrade || raw::lower(*upgrade) != "websocket")
            return conn.write(text_answer(400, "a WebSocket upgrade was expected"));
        if (!conn.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                       websocket_accept(*key) + "\r\n\r\n"))
            return false;
        // The client's first frames may have arrived together with the handshake, so reading
        // starts from the bytes left over. Being a reference, `buf` is also where read_more
        // appends and take_frame consumes.
        std::string& buf = conn.pending();
        bool client_closed = false;
        std::size_t push_cursor = 0;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex);
            ++sessions;
            // The session starts behind the existing pushes and at the current close generation,
            // so only later calls affect it. If three texts were already pushed, the cursor starts
            // at 3 and the fourth is the first one sent.
            push_cursor = pushes.size();
            generation = close_generation;
        }
        changed.notify_all();
        if (script.ping && !conn.send(frame(0x9, "ping"))) return false;
        const auto replies_for = [&](const std::string& text) -> const std::vector<std::string>* {
            // Parsing with exceptions turned off yields a discarded value for invalid JSON, which
            // is not an object, so such text simply gets no reply.
            const json message = json::parse(text, nullptr, false);
            if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) return nullptr;
            const auto type = message["type"].get<std::string>();
            for (const auto& [name, texts] : script.replies)
                if (name == type) return &texts;
            return nullptr;
        };
        // Reads client frames until `until` or a close; false when the
        // session is over.
        const auto read_until = [&](std::chrono::steady_clock::time_point until) {
            for (;;) {
                while (auto f = take_frame(buf)) {
                    if (f->opcode == 0x8) {
                        // Echoes only the status code, the first two bytes of the client's close
                        // payload; an empty payload is answered with an empty one.
                        conn.send(frame(0x8, f->payload.substr(0, 2)));
                        client_closed = true;
                        return false;
                    }
                    if (f->opcode == 0x9) {
                        conn.send(frame(0xA, f->payload));
                    } else if (f->opcode == 0x1 || f->opcode == 0x2 || f->opcode == 0x0) {
                        // The replies must be looked up before the payload is moved into the
                        // record below. A stalled session still records frames and answers pings
                        // and closes, but sends no replies.
                        const auto* answers = script.stall ? nullptr : replies_for(f->payload);
                        {
                            std::lock_guard lock(mutex);
                            websocket_frames.push_back(std::move(f->payload));
                        }
                        changed.notify_all();
                        if (answers)
                            for (const auto& text : *answers)
                                if (!conn.send(frame(0x1, text))) return false;
                    }
                }
                // Texts are copied under the lock and sent after it is released, so a slow client
                // does not hold up other threads.
                std::vector<std::string> due;
                bool close_now = false;
                {
                    std::lock_guard lock(mutex);
                    if (!script.stall)
                        for (; push_cursor < pushes.size(); ++push_cursor) due.push_back(pushes[push_cursor]);
                    close_now = close_generation != generation;
                }
                for (const auto& text : due)
                    if (!conn.send(frame(0x1, text))) return false;
                if (close_now) {
                    // The two bytes are 0x03E8, status 1000, a normal closure.
                    conn.send(frame(0x8, std::string("\x03\xe8", 2)));
                    client_closed = true;
                    return false;
                }
                const auto now = std::chrono::steady_clock::now();
                // Gives false when the server is stopping, even if the deadline has passed as
                // well, so that callers leave the session.
                if (now >= until || conn.stopping()) return !conn.stopping();
                pollfd p{conn.fd(), POLLIN, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
                // Waits at most 50 ms at a time, because a push, a close request or a stop does
                // not wake poll; each is noticed on a following round. A 200 ms delay therefore
                // takes several rounds.
                if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0 && !conn.read_more(buf)) {
                    client_closed = true;
                    return false;
                }
            }
        };
        for (const auto& s : script.sends) {
            // The delay runs from the previous send, and client frames and pushes are still served
            // while it passes.
            if (!read_until(std::chrono::steady_clock::now() + s.delay)) return false;
            if (!conn.send(frame(0x1, s.text))) return false;
        }
        if (script.close_after) conn.send(frame(0x8, std::string("\x03\xe8", 2)));
        // The session stays open after the scripted sends, even when a close frame was just sent,
        // until the client closes, close_websockets() is called, a send fails or the server stops.
        while (!client_closed && read_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
        }
        return false;
    }
};

ScriptedHttpServer::ScriptedHttpServer(const std::string& address) : impl_(std::make_unique<Impl>()) {
    // Impl has to be complete before this line, since connection threads may call respond() as
    // soon as the listener is open. The lambda keeps a plain pointer, so Impl must outlive those
    // threads.
    impl_->server = std::make_unique<raw::RawHttpServer>(
        [impl = impl_.get()](raw::Connection& conn, const raw::RecordedRequest& req) { return impl->respond(conn, req); },
        address);
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

// Ends the connections but keeps Impl, so the recorded requests and frames can still be read
// afterwards. Calling it before the destructor does so again is fine, as the raw server's stop is
// idempotent.
void ScriptedHttpServer::stop() {
    impl_->server->stop();
    impl_->changed.notify_all();
}

int ScriptedHttpServer::port() const { return impl_->server->port(); }
const std::string& ScriptedHttpServer::address() const { return impl_->server->address(); }

std::string ScriptedHttpServer::origin() const {
    const std::string& a = address();
    const std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
    return "http://" + host + ":" + std::to_string(port());
}

// Wraps the fixed answer in a handler that returns a new copy for each request, so both overloads
// share one path.
void ScriptedHttpServer::on(const std::string& method, const std::string& path_pattern, Answer answer, int times) {
    on(method, path_pattern, Handler([answer = std::move(answer)](const Request&) { return answer; }), times);
}

void ScriptedHttpServer::on(const std::string& method, const std::string& path_pattern, Handler handler, int times) {
    std::lock_guard lock(impl_->mutex);
    // An invalid pattern makes std::regex throw here, before the route is added. Connections have
    // their own threads, so one handler may run for several requests at once and must guard any
    // state it shares.
    impl_->routes.push_back({method, std::regex(path_pattern), std::move(handler), times, false});
}

std::vector<Request> ScriptedHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t ScriptedHttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

// Returns true at once if `n` requests are already recorded, and false when the timeout passes
// first. The count includes control requests and starts again from zero after clear_requests().
bool ScriptedHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

std::vector<std::string> ScriptedHttpServer::websocket_received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->websocket_frames;
}

std::size_t ScriptedHttpServer::websocket_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

// Reaches the sessions open now at their next polling round; stalled sessions do not send it. The
// text stays in the list, but later sessions start behind it.
void ScriptedHttpServer::push_websocket(const std::string& text) {
    std::lock_guard lock(impl_->mutex);
    impl_->pushes.push_back(text);
}

void ScriptedHttpServer::close_websockets() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->close_generation;
}

// `pushes` must not be cleared along with these: open sessions hold cursors into it, and a cursor
// beyond the new end would skip later texts.
void ScriptedHttpServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
    impl_->websocket_frames.clear();
}

// The JSON script format: {"routes": [route, ...]}, each route an object
// with "method" (default "*"), "path" (a regular expression, default ".*"),
// "times" (default 0: always) and the answer: "status", "headers" (object),
// "contentType", one of "json" (any value), "body" (text), "bodyFile" (a
// file read at each request) or "generatedBytes", "location" (adds the header), "framing" ("length",
// "chunked" or "close"), "ending" ("end", "close", "reset", "stall"),
// "pieces" and "pieceDelayMs" (the body cut into that many pieces), or
// "websocket": {"send": [text, ...], "delayMs": n, "closeAfter": bool,
// "replies": {type: [text or JSON value, ...]}, "ping": bool, "stall": bool}.
void ScriptedHttpServer::load_script_json(const std::string& json_text) {
    // Throws on invalid JSON or when "routes" is absent. Routes are added one by one behind the
    // existing ones, so those before a faulty entry stay registered.
    const json script = json::parse(json_text);
    for (const auto& r : script.at("routes")) {
        const std::string method = r.value("method", "*");
        const std::string path = r.value("path", ".*");
        const int times = r.value("times", 0);
        if (r.contains("websocket")) {
            const auto& w = r["websocket"];
            WebSocketScript ws;
            const json sends = w.value("send", json::array());
            for (const auto& text : sends)
                ws.sends.push_back({text.get<std::string>(), std::chrono::milliseconds(w.value("delayMs", 0))});
            ws.close_after = w.value("closeAfter", false);
            ws.ping = w.value("ping", false);
            ws.stall = w.value("stall", false);
            // The value is kept in a named variable because items() only refers to its object, and
            // a temporary would be gone before the loop ran.
            const json replies = w.value("replies", json::object());
            for (const auto& [type, texts] : replies.items()) {
                std::vector<std::string> out;
                // A string is sent as it is, while any other JSON value is sent as its dump, so a
                // reply can be written directly as an object in the script.
                for (const auto& t : texts) out.push_back(t.is_string() ? t.get<std::string>() : t.dump());
                ws.replies.emplace_back(type, std::move(out));
            }
            on(method, path, Answer(ws), times);
            continue;
        }
        RawAction a;
        a.status = r.value("status", 200);
        std::string body;
        if (r.contains("json")) {
            body = r["json"].dump();
        } else {
            a.content_type = "text/plain";
            body = r.value("body", "");
        }
        // An explicit "contentType" wins; otherwise "json" keeps application/json and a text body
        // gets text/plain.
        a.content_type = r.value("contentType", a.content_type);
        a.generated_bytes = r.value("generatedBytes", std::uint64_t{0});
        if (r.contains("location")) a.headers.emplace_back("Location", r["location"].get<std::string>());
        const json headers = r.value("headers", json::object());
        for (const auto& [k, v] : headers.items()) a.headers.emplace_back(k, v.get<std::string>());
        const std::string framing = r.value("framing", "length");
        // An unknown word is not an error: here it falls back to ContentLength, and for "ending"
        // below to End.
        a.framing = framing == "chunked" ? Framing::Chunked : framing == "close" ? Framing::Close : Framing::ContentLength;
        const std::string ending = r.value("ending", "end");
        a.ending = ending == "close"   ? Ending::Close
                   : ending == "reset" ? Ending::Reset
                   : ending == "stall" ? Ending::Stall
                                       : Ending::End;
        const std::size_t pieces = std::max<std::size_t>(1, r.value("pieces", std::size_t{1}));
        const std::chrono::milliseconds delay(r.value("pieceDelayMs", 0));
        // `action` is taken by value, so the pieces go into a copy and the template `a` stays
        // without them for the next request. The captures are copies because the file handler
        // below outlives this loop.
        const auto with_body = [pieces, delay](RawAction action, const std::string& text) {
            for (std::size_t i = 0; i < pieces; ++i) {
                // Multiplying before dividing spreads the remainder and loses no byte: 10 bytes in
                // 3 pieces are cut at 0, 3, 6 and 10, giving sizes 3, 3 and 4. With fewer bytes
                // than pieces, some pieces are empty. The first piece goes out without delay.
                const std::size_t from = text.size() * i / pieces, to = text.size() * (i + 1) / pieces;
                action.pieces.push_back({text.substr(from, to - from), i == 0 ? std::chrono::milliseconds(0) : delay});
            }
            return action;
        };
        // A binary body (an archive) comes from a file read at each request,
        // so a test may write it after learning the server's port.
        if (r.contains("bodyFile")) {
            a.content_type = r.value("contentType", std::string("application/octet-stream"));
            const std::string file = r["bodyFile"].get<std::string>();
            on(method, path,
               Handler([a, file, with_body](const Request&) -> Answer {
                   std::ifstream in(file, std::ios::binary);
                   // A file that cannot be opened gives a 404 for this request only; the next one
                   // tries again, though each attempt counts towards `times`.
                   if (!in) return text_answer(404, "cannot read " + file);
                   const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                   return with_body(a, text);
               }),
               times);
            continue;
        }
        // The body is cut once, at load time, and every request gets the same pieces.
        on(method, path, Answer(with_body(a, body)), times);
    }
}

}  // namespace brackwen::testing::scripted
