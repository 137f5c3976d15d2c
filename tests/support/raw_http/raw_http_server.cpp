/*
 * Serves HTTP/1.1 over plain sockets, with the exact bytes, pauses and endings a script asks for.
 * One thread accepts connections and gives each a thread of its own, which parses requests in turn
 * and hands them to the responder; the responder can answer through Connection::write, whose
 * result says whether the connection may carry another request. Waits are cut into short polls of
 * the stopping flag, so that stop() can join every thread. A refusal period closes the listener,
 * and the accept thread later reopens it on the same port.
 */
#include "raw_http/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brackwen::testing::raw {

using Clock = std::chrono::steady_clock;

// The cast to unsigned char matters for bytes above 127, which tolower may not be given as
// negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Names compare without regard to case, and the first match wins; later fields of the same name
// are found only in `headers`.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == want) return v;
    }
    return std::nullopt;
}

namespace {

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a
// connection closed by the client into a false result instead of a SIGPIPE.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Chunk sizes are bare hexadecimal: 65536 becomes "10000".
std::string hex(std::uint64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(n));
    return buf;
}

}  // namespace

struct RawHttpServer::Impl {
    Responder responder;
    std::string address;
    int listen_fd = -1;
    int port = 0;
    Clock::time_point started = Clock::now();
    std::atomic<bool> stopping{false};
    std::thread accept_thread;

    // Guards the listener, the refusal time, the connection count and both lists below, which the
    // accept thread, the connection threads and callers share.
    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::thread> connection_threads;
    std::vector<int> open_fds;
    int connections = 0;
    std::optional<Clock::time_point> refuse_until;

    // Port 0 lets the system choose. A colon in the address selects IPv6. Gives -1 on failure,
    // with no socket left open.
    int open_listener(int want_port) {
        const bool v6 = address.find(':') != std::string::npos;
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        // SO_REUSEADDR lets the port be bound again while earlier connections linger in TIME_WAIT,
        // as reopening after a refusal needs.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int bound;
        if (v6) {
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_port = htons(static_cast<uint16_t>(want_port));
            ::inet_pton(AF_INET6, address.c_str(), &addr.sin6_addr);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(want_port));
            ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        if (bound != 0 || ::listen(fd, 64) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Asks the socket itself, since a listener opened with port 0 learns its number only from the
    // system.
    int bound_port() const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }

    // Each round first settles a refusal period under the lock, then polls the listener without
    // it, so that other threads are not held up while no client comes.
    void accept_loop(RawHttpServer& owner) {
        while (!stopping) {
            int fd;
            {
                std::unique_lock lock(mutex);
                if (refuse_until) {
                    if (listen_fd >= 0) {
                        ::close(listen_fd);
                        listen_fd = -1;
                    }
                    if (Clock::now() < *refuse_until) {
                        // Only stopping ends the wait early. The next round looks at the time
                        // again, so a period set anew during the wait is respected.
                        changed.wait_until(lock, *refuse_until, [&] { return stopping.load(); });
                        continue;
                    }
                    refuse_until.reset();
                    // The port may not be free at once, so binding is tried up to 200 times, 5 ms
                    // apart: about a second. The lock is released for each sleep.
                    for (int tries = 0; listen_fd < 0 && tries < 200; ++tries) {
                        listen_fd = open_listener(port);
                        if (listen_fd < 0) {
                            lock.unlock();
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            lock.lock();
                        }
                    }
                }
                fd = listen_fd;
            }
            if (fd < 0) return;
            pollfd p{fd, POLLIN, 0};
            // The 20 ms limit is how soon an idle loop notices a stop or a refusal.
            if (::poll(&p, 1, 20) <= 0) continue;
            std::unique_lock lock(mutex);
            // The poll ran without the lock, so the listener may have been closed since; both
            // conditions are tested again before it is used.
            if (refuse_until || stopping) continue;
            const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Without TCP_NODELAY the system could hold back small pieces and merge them, and the
            // scripted cuts would be lost.
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int number = ++connections;
            // Registered under the same lock as the thread is added, so that stop() finds both or
            // neither.
            open_fds.push_back(client);
            connection_threads.emplace_back([this, &owner, client, number] { serve(owner, client, number); });
        }
    }

    void forget_fd(int fd) {
        std::lock_guard lock(mutex);
        open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    }

    // The descriptor leaves the list before it is closed. In the other order the system could give
    // its number to a new socket, and stop() would shut that one down.
    void finish(int fd) {
        forget_fd(fd);
        ::close(fd);
    }

    // Reads one request after another until the client leaves, the server stops or the responder
    // declines to go on. `buf` is the connection's own pending buffer: bytes received beyond one
    // request stay there as the start of the next.
    void serve(RawHttpServer& owner, int fd, int number) {
        Connection conn(owner, fd);
        std::string& buf = conn.pending_;
        bool keep = true;
        while (keep && !stopping) {
            std::size_t head_end;
            while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
                if (!conn.read_more(buf)) {
                    keep = false;
                    break;
                }
            }
            if (!keep) break;
            RecordedRequest req;
            req.connection = number;
            // Stamped when the head is complete, before the body is read, in milliseconds since
            // the server was made.
            req.arrival = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            req.raw_head = buf.substr(0, head_end + 4);
            buf.erase(0, head_end + 4);
            // Request line and headers.
            std::size_t line_end = req.raw_head.find("\r\n");
            const std::string request_line = req.raw_head.substr(0, line_end);
            const auto sp1 = request_line.find(' ');
            const auto sp2 = request_line.find(' ', sp1 + 1);
            req.method = request_line.substr(0, sp1);
            req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            // For "GET / HTTP/1.1", "Host: a" and the blank line, line_end is 14 and head_end 23:
            // the header starts at 16, ends at 23, and pos moves to 25, which ends the loop.
            std::size_t pos = line_end + 2;
            while (pos < head_end) {
                const auto e = req.raw_head.find("\r\n", pos);
                const std::string line = req.raw_head.substr(pos, e - pos);
                const auto colon = line.find(':');
                // A line without a colon is recorded as a name with an empty value. Blanks before
                // a value are dropped, those after it are kept.
                std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(0, 1);
                req.headers.emplace_back(line.substr(0, colon), value);
                pos = e + 2;
            }
            // A client that sent this header may hold its body back until the interim answer
            // comes, so it has to go out before the body is read.
            if (auto expect = req.header("expect"); expect && lower(*expect) == "100-continue") {
                send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            // Body.
            if (auto te = req.header("transfer-encoding");
                te && lower(*te).find("chunked") != std::string::npos) {
                // The body is recorded without its chunk framing. For "5\r\nhello\r\n" the size
                // line is removed, 7 bytes are awaited, 5 are kept and the closing CRLF is
                // dropped. The chunk of size 0 ends the body.
                for (;;) {
                    std::size_t le;
                    while ((le = buf.find("\r\n")) == std::string::npos) {
                        if (!conn.read_more(buf)) return finish(fd);
                    }
                    const std::uint64_t size = std::stoull(buf.substr(0, le), nullptr, 16);
                    buf.erase(0, le + 2);
                    while (buf.size() < size + 2) {
                        if (!conn.read_more(buf)) return finish(fd);
                    }
                    req.body.append(buf, 0, size);
                    buf.erase(0, size + 2);
                    if (size == 0) break;
                }
            } else if (auto cl = req.header("content-length")) {
                const std::uint64_t size = std::stoull(*cl);
                while (buf.size() < size) {
                    if (!conn.read_more(buf)) return finish(fd);
                }
                req.body = buf.substr(0, size);
                buf.erase(0, size);
            }
            if (auto c = req.header("connection"); c && lower(*c) == "close") keep = false;
            // The responder stands on the left of && so that it still answers a request that asked
            // for the connection to be closed.
            keep = responder(conn, req) && keep;
        }
        finish(fd);
    }
};

bool Connection::stopping() const { return server_.impl_->stopping; }

bool Connection::send(std::string_view data) { return send_all(fd_, data); }

// Appends whatever has arrived, waiting as long as needed in steps of 50 ms. False means that the
// server is stopping, the client closed or the read failed.
bool Connection::read_more(std::string& buf) {
    char tmp[65536];
    for (;;) {
        if (stopping()) return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
}

// Incoming bytes are read and thrown away, because only a read shows that the client has gone; the
// stall ends then or when the server stops.
void Connection::stall() {
    char tmp[4096];
    while (!stopping()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            if (::recv(fd_, tmp, sizeof tmp, 0) <= 0) return;
        }
    }
}

// Sleeps in slices of at most 20 ms, and gives false when a stop cut the wait short.
bool Connection::sleep_for(std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (!stopping() && Clock::now() < until) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
    return !stopping();
}

// Sends the head, the pieces, the filler and then the chosen ending. True means the reply is
// complete and the connection can be used again; on false the serving thread closes it.
bool Connection::write(const RawAction& a) {
    const int fd = fd_;
    if (a.stall_before_head) {
        stall();
        return false;
    }
    if (a.close_before_head) return false;
    if (a.head_delay.count() > 0 && !sleep_for(a.head_delay)) return false;
    // Pieces of 3 and 4 bytes with 10 generated ones make 17. A declared length replaces this sum
    // in the header only, so the announced and the sent length can differ.
    std::uint64_t total = a.generated_bytes;
    for (const auto& p : a.pieces)
        total += p.bytes.size();
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason_phrase(a.status) + "\r\n";
    if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
    for (const auto& [k, v] : a.headers)
        head += k + ": " + v + "\r\n";
    switch (a.framing) {
        case Framing::ContentLength:
            head += "Content-Length: " + std::to_string(a.declared_length.value_or(total)) + "\r\n";
            break;
        case Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Framing::Close:
            head += "Connection: close\r\n";
            break;
    }
    head += "\r\n";
    if (!send_all(fd, head)) return false;
    const auto write_piece = [&](std::string_view bytes) {
        // An empty piece must send nothing: as a chunk of size 0 it would end the whole body.
        if (bytes.empty()) return true;
        if (a.framing == Framing::Chunked) {
            return send_all(fd, hex(bytes.size()) + "\r\n") && send_all(fd, bytes) && send_all(fd, "\r\n");
        }
        return send_all(fd, bytes);
    };
    for (const auto& p : a.pieces) {
        // The delay comes before its own piece, and the head has already gone out by then.
        if (p.delay.count() > 0 && !sleep_for(p.delay)) return false;
        if (!write_piece(p.bytes)) return false;
    }
    if (a.generated_bytes > 0) {
        // Filler that is a stream of comment lines, so that a framing
        // that reads it finds no event.
        std::string block(64 * 1024, 'x');
        // Lines are 64 bytes, with ':' at 0, 64 and so on and the line end at 63, 127 and so on.
        // The block is a multiple of 64, so the pattern continues unbroken from one block to the
        // next.
        for (std::size_t i = 0; i < block.size(); i += 64)
            block[i] = ':';
        for (std::size_t i = 63; i < block.size(); i += 64)
            block[i] = '\n';
        std::uint64_t left = a.generated_bytes;
        while (left > 0 && !stopping()) {
            // The last block is cut to what is left: 70000 bytes go out as 65536 and 4464, each a
            // chunk of its own under chunked framing.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            if (!write_piece(std::string_view(block).substr(0, n))) return false;
            left -= n;
        }
    }
    switch (a.ending) {
        case Ending::End:
            if (a.framing == Framing::Chunked) return send_all(fd, "0\r\n\r\n");
            // With Close framing the end of the connection is what ends the body, so it cannot be
            // kept.
            return a.framing != Framing::Close;
        case Ending::Close:
            return false;
        case Ending::Reset: {
            // Lingering for zero seconds makes the later close send a reset instead of an orderly
            // end.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return false;
        }
        case Ending::Stall:
            stall();
            return false;
    }
    return false;
}

// The listener is open before the accept thread starts, so a client may connect as soon as the
// constructor returns. The chosen port is stored for reopening after a refusal. Throws when the
// address cannot be listened on.
RawHttpServer::RawHttpServer(Responder responder, const std::string& address)
    : impl_(std::make_unique<Impl>()), address_(address) {
    impl_->responder = std::move(responder);
    impl_->address = address;
    impl_->listen_fd = impl_->open_listener(0);
    if (impl_->listen_fd < 0) throw std::runtime_error("loopback server: cannot listen on " + address);
    port_ = impl_->bound_port();
    impl_->port = port_;
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(*this); });
}

RawHttpServer::~RawHttpServer() { stop(); }

void RawHttpServer::stop() {
    // The exchange lets one call do the work; a later one, such as the destructor's, returns at
    // once.
    if (!impl_ || impl_->stopping.exchange(true)) return;
    impl_->changed.notify_all();
    // The accept thread goes first, so that no connection is added after the lists are handled
    // below.
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        // Shutting down wakes threads blocked on their sockets; each still closes its own
        // descriptor.
        for (const int fd : impl_->open_fds)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, because each needs it in
        // forget_fd before it can end; joining under the lock would deadlock.
        threads.swap(impl_->connection_threads);
        if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    }
    for (auto& t : threads)
        t.join();
}

// The listener is closed here rather than left to the accept thread, so refusal has begun when the
// call returns. Connections already accepted go on.
void RawHttpServer::refuse_connections_for(std::chrono::milliseconds duration) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse_until = Clock::now() + duration;
    if (impl_->listen_fd >= 0) {
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    }
    impl_->changed.notify_all();
}

}  // namespace brackwen::testing::raw
