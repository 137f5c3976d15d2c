// A transfer's cancel against a bare loopback listener: a cancelled token
// sends nothing, and the connection a cancel cuts short is closed at once or,
// on a thread with a DeferredCloses, when that ends.
#include "base/http/transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "base/deferred_close.h"
#include "base/unique_fd.h"

namespace brackwen::http {
namespace {

// Long enough never to end a wait that an event is meant to end.
constexpr int kForeverMs = 60'000;

// A listening socket on 127.0.0.1 that accepts and reads but never answers.
class SilentServer {
  public:
    SilentServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_.get(), 4) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listener: " << errno;
            return;
        }
        port_ = ntohs(address.sin_port);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stall"; }

    // A connection waiting to be accepted, or -1 when there is none.
    int accept_now() const {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return -1;
        return ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }

    // Accepts one connection and reads its request head.
    int accept_request() const {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        std::string head;
        char buffer[4096];
        while (fd >= 0 && head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return fd;
    }

  private:
    UniqueFd listener_;
    int port_ = 0;
};

// Whether the peer of `fd` has closed its end, waiting up to `wait_ms` for it.
bool peer_closed(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return false;
    char byte;
    return ::read(fd, &byte, 1) == 0;
}

TransferOutcome get_until_cancelled(MultiTransfer& transfer, const std::string& url,
                                    const CancellationToken& cancel) {
    curl_easy_setopt(transfer.easy(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(transfer.easy(), CURLOPT_NOPROXY, "*");
    return transfer.run(cancel, MultiTransfer::Clock::now() + std::chrono::minutes(10));
}

TEST(MultiTransferCancel, ACancelledTokenSendsNothing) {
    SilentServer server;
    MultiTransfer transfer;
    ASSERT_TRUE(transfer.ok());
    const CancellationToken cancel;
    cancel.cancel();
    EXPECT_EQ(get_until_cancelled(transfer, server.url(), cancel).end, TransferEnd::cancelled);
    // Not even a connection was opened.
    const UniqueFd connection(server.accept_now());
    EXPECT_LT(connection.get(), 0);
}

// The same stalled request cancelled with and without a DeferredCloses on
// the transfer's thread.
TEST(MultiTransferCancel, TheDroppedConnectionIsClosedAtOnceOrWhenTheDeferralEnds) {
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        SilentServer server;
        MultiTransfer transfer;
        ASSERT_TRUE(transfer.ok());
        const CancellationToken cancel;
        int accepted_fd = -1;
        // Cancels once the request has arrived whole.
        std::thread peer([&] {
            accepted_fd = server.accept_request();
            cancel.cancel();
        });
        std::optional<DeferredCloses> closes;
        if (deferred) closes.emplace();
        const auto outcome = get_until_cancelled(transfer, server.url(), cancel);
        peer.join();
        const UniqueFd accepted(accepted_fd);
        ASSERT_EQ(outcome.end, TransferEnd::cancelled);
        ASSERT_GE(accepted.get(), 0);
        if (deferred) {
            EXPECT_EQ(closes->pending(), 1u);
            // Nothing was closed yet, so nothing is there to read.
            EXPECT_FALSE(peer_closed(accepted.get(), 0));
            closes.reset();
        }
        EXPECT_TRUE(peer_closed(accepted.get(), kForeverMs));
    }
}

// A transfer that leaves the drop of a cancelled connection to the thread's
// DeferredCloses keeps the connection until the scope closes, or until the
// transfer releases it or goes away first (whose socket still waits for the
// scope); a kept handle then serves another request. A transfer that
// released the connection and then went away leaves the scope nothing that
// reaches it.
TEST(MultiTransferCancel, ADropLeftForLaterHappensWhenTheScopeClosesOrTheTransferLetsGo) {
    enum class LetGo { scope_closes, transfer_releases, transfer_goes_away, transfer_releases_and_goes_away };
    for (const LetGo let_go : {LetGo::scope_closes, LetGo::transfer_releases, LetGo::transfer_goes_away,
                               LetGo::transfer_releases_and_goes_away}) {
        SCOPED_TRACE(static_cast<int>(let_go));
        SilentServer server;
        std::optional<MultiTransfer> transfer(std::in_place);
        ASSERT_TRUE(transfer->ok());
        transfer->drop_cancelled_later(true);
        DeferredCloses closes;
        const auto cancelled_request = [&] {
            const CancellationToken cancel;
            int accepted_fd = -1;
            std::thread peer([&] {
                accepted_fd = server.accept_request();
                cancel.cancel();
            });
            const auto outcome = get_until_cancelled(*transfer, server.url(), cancel);
            peer.join();
            EXPECT_EQ(outcome.end, TransferEnd::cancelled);
            return UniqueFd(accepted_fd);
        };
        const UniqueFd accepted = cancelled_request();
        ASSERT_GE(accepted.get(), 0);
        EXPECT_TRUE(transfer->holds_cancelled());
        EXPECT_EQ(closes.pending(), 1u);
        EXPECT_FALSE(peer_closed(accepted.get(), 0));
        switch (let_go) {
            case LetGo::scope_closes:
                break;
            case LetGo::transfer_releases:
                transfer->release_cancelled();
                EXPECT_FALSE(transfer->holds_cancelled());
                break;
            case LetGo::transfer_goes_away:
                transfer.reset();
                break;
            case LetGo::transfer_releases_and_goes_away:
                transfer->release_cancelled();
                // Only the socket waits; the deferred drop went with the
                // release.
                EXPECT_EQ(closes.pending(), 1u);
                transfer.reset();
                break;
        }
        closes.close_now();
        EXPECT_EQ(closes.pending(), 0u);
        EXPECT_TRUE(peer_closed(accepted.get(), kForeverMs));
        if (!transfer) continue;
        EXPECT_FALSE(transfer->holds_cancelled());
        // The same handle connects again for the next request.
        const UniqueFd again = cancelled_request();
        EXPECT_GE(again.get(), 0);
        closes.close_now();
        EXPECT_TRUE(peer_closed(again.get(), kForeverMs));
    }
}

// A pipe whose write end is handed to close_or_defer; the read end shows
// when the write end was closed.
class DeferredPipe {
  public:
    DeferredPipe() {
        int ends[2];
        if (::pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe: " << errno;
            return;
        }
        read_end_ = ends[0];
        EXPECT_EQ(close_or_defer(ends[1]), 0);
    }
    ~DeferredPipe() {
        if (read_end_ >= 0) ::close(read_end_);
    }
    bool closed() const { return peer_closed(read_end_, 0); }

  private:
    int read_end_ = -1;
};

TEST(DeferredCloses, TheInnermostScopeTakesTheDescriptorsAndClosesThemWhenItEndsOrIsTold) {
    std::optional<DeferredPipe> outer_pipe;
    std::optional<DeferredPipe> inner_pipe;
    {
        DeferredCloses outer;
        outer_pipe.emplace();
        {
            DeferredCloses inner;
            inner_pipe.emplace();
            EXPECT_EQ(inner.pending(), 1u);
            EXPECT_FALSE(inner_pipe->closed());
        }
        EXPECT_TRUE(inner_pipe->closed());
        EXPECT_EQ(outer.pending(), 1u);
        EXPECT_FALSE(outer_pipe->closed());
        outer.close_now();
        EXPECT_TRUE(outer_pipe->closed());
        EXPECT_EQ(outer.pending(), 0u);
        // Still the thread's scope after close_now().
        inner_pipe.emplace();
        EXPECT_FALSE(inner_pipe->closed());
    }
    EXPECT_TRUE(inner_pipe->closed());
}

TEST(DeferredCloses, WithoutAScopeTheCloseIsAtOnce) {
    const DeferredPipe now;
    EXPECT_TRUE(now.closed());
}

}  // namespace
}  // namespace brackwen::http
