// The scripted HTTP server itself: routes, the record of requests, the JSON
// script format and the WebSocket upgrade (driven by a raw socket client).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <thread>

#include "base/http/fetch.h"
#include "scripted_http/scripted_http_server.h"
#include "support/temp_dir.h"

namespace brackwen::testing::scripted {
namespace {

using namespace std::chrono_literals;

// Drives a server over loopback sockets and checks both what it answers and what it remembers.
// Plain requests go through send(), while WsClient speaks the WebSocket bytes by hand so that
// single frames can be checked. Within a test the routes go in first, then the requests run one
// after another, and the server's record is read last, so a position in that record is the order
// of the calls. Received frames are recorded independently of what the client reads, which is why
// two tests poll for them. The last test starts the server as a separate process and learns its
// port from a pipe.
Result<http::FetchResponse> send(const std::string& method, const std::string& url, std::string body = {}) {
    http::FetchRequest r;
    r.method = method;
    r.url = url;
    r.body = std::move(body);
    // The /echo route returns this value and the record is searched for it, both under the
    // lower-case name, so header lookup has to ignore case.
    r.headers = {{"X-Probe", "1"}};
    http::FetchOptions o;
    // Proxy settings of the machine must not divert a request meant for loopback.
    o.use_proxy = false;
    o.response_deadline = 5000ms;
    o.body_timeout = 5000ms;
    return http::fetch(r, o);
}

TEST(ScriptedServer, RoutesByMethodAndPathAndRecordsEveryRequest) {
    ScriptedHttpServer server;
    server.on("GET", "/items/[0-9]+", json_answer(200, {{"ok", true}}));
    server.on("POST", "/items", text_answer(201, "made"));
    // The trailing 1 limits this route to one answer. The GET to /once uses it up, so the PUT
    // falls through to the next route with the same path and gets "later".
    server.on("*", "/once", text_answer(200, "first"), 1);
    server.on("*", "/once", text_answer(200, "later"));
    server.on("GET", "/echo", ScriptedHttpServer::Handler([](const Request& r) -> Answer {
                  return text_answer(200, r.query + "|" + r.header("x-probe").value_or(""));
              }));

    EXPECT_EQ(send("GET", server.url("/items/42"))->body, R"({"ok":true})");
    EXPECT_EQ(send("GET", server.url("/items/x"))->head.status, 404u);
    EXPECT_EQ(send("POST", server.url("/items"), "payload")->head.status, 201u);
    // The path fits only the POST route, and the GET pattern wants a slash and digits after
    // /items, so neither answers.
    EXPECT_EQ(send("GET", server.url("/items"))->head.status, 404u);
    EXPECT_EQ(send("GET", server.url("/once"))->body, "first");
    EXPECT_EQ(send("PUT", server.url("/once"))->body, "later");
    EXPECT_EQ(send("GET", server.url("/echo?a=1&b"))->body, "a=1&b|1");

    // Requests that ended in 404 are recorded too: seven sends give seven entries, with the POST
    // at index 2 and /echo at index 6.
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].path, "/items");
    EXPECT_EQ(seen[2].body, "payload");
    EXPECT_EQ(seen[6].path, "/echo");
    EXPECT_EQ(seen[6].query, "a=1&b");
    EXPECT_EQ(seen[6].header("x-probe"), "1");
}

TEST(ScriptedServer, LoadsRoutesFromTheJsonScript) {
    ScriptedHttpServer server;
    // Only the first route names a method; the other three still answer a GET. The generated body
    // and the one sent in pieces must reach the client whole, however they were framed.
    server.load_script_json(R"({"routes": [
        {"method": "GET", "path": "/j", "status": 202, "json": {"a": [1]}, "headers": {"X-A": "b"}},
        {"path": "/moved", "status": 302, "location": "/j"},
        {"path": "/gen", "generatedBytes": 70000, "framing": "chunked"},
        {"path": "/cut", "body": "abcdef", "pieces": 3, "pieceDelayMs": 10}
    ]})");
    const auto j = send("GET", server.url("/j"));
    ASSERT_TRUE(j.ok()) << j.message();
    EXPECT_EQ(j->head.status, 202u);
    EXPECT_EQ(j->body, R"({"a":[1]})");
    EXPECT_EQ(j->head.header("x-a"), "b");
    // The location can be read only because fetch() hands back the 302 itself and does not go on
    // to /j.
    EXPECT_EQ(send("GET", server.url("/moved"))->head.header("location"), "/j");
    EXPECT_EQ(send("GET", server.url("/gen"))->body.size(), 70000u);
    EXPECT_EQ(send("GET", server.url("/cut"))->body, "abcdef");
}

// A minimal WebSocket client on a raw socket.
class WsClient {
  public:
    explicit WsClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // A frame that never comes makes recv() fail after ten seconds, so fill() returns false
        // and the test fails instead of hanging.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~WsClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test program. The assertion returns from write() only; the caller carries on.
    void write(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
    // Reads until `buf_` holds `n` bytes; false at the end of the stream.
    bool fill(std::size_t n) {
        char tmp[4096];
        while (buf_.size() < n) {
            const ssize_t got = ::recv(fd_, tmp, sizeof tmp, 0);
            if (got <= 0) return false;
            // One recv() may bring more than was asked for. The surplus stays in buf_ for the next
            // head() or frame() call.
            buf_.append(tmp, static_cast<std::size_t>(got));
        }
        return true;
    }
    std::string head() {
        while (buf_.find("\r\n\r\n") == std::string::npos) {
            // Asking for one byte more than is buffered waits for any new data. If the stream ends
            // first, the incomplete head is returned and stays in buf_.
            if (!fill(buf_.size() + 1)) return buf_;
        }
        const auto end = buf_.find("\r\n\r\n") + 4;
        std::string h = buf_.substr(0, end);
        // Only the head is removed, because the first frames may have arrived in the same read.
        buf_.erase(0, end);
        return h;
    }
    // The next server frame: opcode and payload (servers do not mask).
    std::pair<int, std::string> frame() {
        if (!fill(2)) return {-1, {}};
        // The low seven bits hold the length, up to 125. The value 126 says that a 16-bit
        // big-endian length follows: 300 arrives as the bytes 1 and 44, and 1 * 256 + 44 = 300.
        std::size_t len = static_cast<unsigned char>(buf_[1]) & 0x7F, at = 2;
        if (len == 126) {
            if (!fill(4)) return {-1, {}};
            len = (static_cast<std::size_t>(static_cast<unsigned char>(buf_[2])) << 8) | static_cast<unsigned char>(buf_[3]);
            at = 4;
        }
        // Nothing is taken out of buf_ until the whole frame is there.
        if (!fill(at + len)) return {-1, {}};
        std::pair<int, std::string> out{static_cast<unsigned char>(buf_[0]) & 0x0F, buf_.substr(at, len)};
        buf_.erase(0, at + len);
        return out;
    }
    // The payload may have at most 125 bytes, since its size goes straight into the seven-bit
    // length field.
    void send_frame(int opcode, const std::string& payload) {
        std::string f;
        // The top bit marks a complete message, so a text frame starts with 0x81. In the next byte
        // the top bit announces a mask: the 11 bytes of "from client" give 0x8B.
        f.push_back(static_cast<char>(0x80 | opcode));
        f.push_back(static_cast<char>(0x80 | payload.size()));
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        f.append(mask, 4);
        // Client frames must be masked, each byte XORed with the four mask bytes in turn. The
        // first 'f', 0x66, goes out as 0x66 ^ 0x11 = 0x77.
        for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        write(f);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

TEST(ScriptedServer, UpgradesToAWebSocketWithScriptedFramesBothWays) {
    ScriptedHttpServer server;
    // 300 bytes are too many for the short length form, so the second frame exercises the 16-bit
    // one in frame().
    server.on("GET", "/ws", WebSocketScript{{{"hello", 0ms}, {std::string(300, 'b'), 20ms}}, true, {}, false, false});
    WsClient client(server.port());
    ASSERT_TRUE(client.connected());
    client.write("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string head = client.head();
    EXPECT_NE(head.find("HTTP/1.1 101"), std::string::npos) << head;
    // The accept value of the key above, as the WebSocket protocol defines it.
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << head;
    // Sent before any scripted frame is read: the server has to take in client frames while its
    // own script runs.
    client.send_frame(0x1, "from client");
    EXPECT_EQ(client.frame(), (std::pair<int, std::string>{0x1, "hello"}));
    EXPECT_EQ(client.frame(), (std::pair<int, std::string>{0x1, std::string(300, 'b')}));
    EXPECT_EQ(client.frame().first, 0x8);
    // The payload is the close code 1000, high byte first: 0x03E8.
    client.send_frame(0x8, "\x03\xe8");
    // The frame may be recorded a little later than the client gets here, so wait up to 200 * 10
    // ms = 2 seconds.
    for (int i = 0; i < 200 && server.websocket_received().empty(); ++i) std::this_thread::sleep_for(10ms);
    // The client's close frame does not count as a received message.
    EXPECT_EQ(server.websocket_received(), std::vector<std::string>{"from client"});
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("upgrade"), "websocket");
}

// Opens a WebSocket session on `client`; false when the upgrade fails.
bool upgrade(WsClient& client) {
    client.write("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // head() also takes the response out of the buffer, so the next frame() call starts on a frame
    // boundary.
    return client.head().find("HTTP/1.1 101") != std::string::npos;
}

TEST(ScriptedServer, AnswersWebSocketFramesByTypeAndSendsPushedFrames) {
    ScriptedHttpServer server;
    // A reply that is a JSON object is sent as its text, a string as it stands. One "auth" frame
    // brings both of its replies, in the listed order.
    server.load_script_json(R"({"routes": [{"path": "/ws", "websocket": {"ping": true, "replies": {
        "auth": [{"type": "auth.ok"}, "second"], "other": ["never"]}}}]})");
    WsClient client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(upgrade(client));
    // The client never sends a pong, and the session carries on regardless.
    EXPECT_EQ(client.frame(), (std::pair<int, std::string>{0x9, "ping"}));
    client.send_frame(0x1, R"({"type":"auth","password":"x"})");
    EXPECT_EQ(client.frame(), (std::pair<int, std::string>{0x1, R"({"type":"auth.ok"})"}));
    EXPECT_EQ(client.frame(), (std::pair<int, std::string>{0x1, "second"}));
    // Frames of no listed type, and frames that are not JSON objects, get nothing.
    client.send_frame(0x1, R"({"type":"unknown"})");
    client.send_frame(0x1, "not json");
    server.push_websocket("pushed");
    // Reading the pushed text next shows that no answer to the two frames before it went out ahead
    // of it.
    EXPECT_EQ(client.frame(), (std::pair<int, std::string>{0x1, "pushed"}));
    EXPECT_EQ(server.websocket_sessions(), 1u);
    server.close_websockets();
    EXPECT_EQ(client.frame().first, 0x8);
    EXPECT_EQ(server.websocket_received().size(), 3u);
}

TEST(ScriptedServer, AStalledWebSocketRecordsButNeverAnswers) {
    ScriptedHttpServer server;
    server.load_script_json(R"({"routes": [{"path": "/ws", "websocket": {"stall": true, "replies": {"auth": ["ok"]}}}]})");
    WsClient client(server.port());
    ASSERT_TRUE(upgrade(client));
    client.send_frame(0x1, R"({"type":"auth"})");
    // The frame must have been recorded before the push and the close, or the silence could simply
    // mean that the server had not read it yet.
    for (int i = 0; i < 200 && server.websocket_received().empty(); ++i) std::this_thread::sleep_for(10ms);
    server.push_websocket("pushed");
    server.close_websockets();
    // The close frame is the first thing the client hears.
    EXPECT_EQ(client.frame().first, 0x8);
    EXPECT_EQ(server.websocket_received(), std::vector<std::string>{R"({"type":"auth"})"});
}

TEST(ScriptedServerProgram, PrintsItsPortAndServesItsScriptUntilSignalled) {
    TempDir dir;
    const auto script = dir / "script.json";
    std::ofstream(script) << R"({"routes": [{"method": "GET", "path": "/hello", "body": "hi"}]})";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, so the line it prints can be
    // read from out[0].
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = SCRIPTED_HTTP_SERVER;
    const std::string script_arg = script.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--script"),
                    const_cast<char*>(script_arg.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its own write end, so if the program dies without printing, the read
    // loop meets the end of the stream instead of waiting forever.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const int port = std::atoi(line.c_str());
    // Not an ASSERT, because the child must still be stopped and reaped below. Text that is no
    // number gives port 0, and the request is then skipped.
    EXPECT_GT(port, 0) << line;
    if (port > 0) {
        // There is no retry, so the program must be accepting connections by the time it prints
        // the port.
        const auto r = send("GET", "http://127.0.0.1:" + std::to_string(port) + "/hello");
        EXPECT_TRUE(r.ok() && r->body == "hi") << (r.ok() ? r->body : r.message());
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program has to handle SIGTERM and exit with 0; dying from the signal itself would make
    // WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace brackwen::testing::scripted
