#include "base/http/transfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/deferred_close.h"
#include "base/http/curl_setup.h"

namespace brackwen::http {
namespace {

// Set while a cancelled transfer is taken off its multi handle. The
// connection libcurl then closes was cut short and is never used again, so
// its socket may wait for the thread's DeferredCloses, if any.
thread_local bool dropping_cancelled = false;

int close_socket(void*, curl_socket_t fd) {
    const int closed = dropping_cancelled ? close_or_defer(fd) : ::close(fd);
    return closed == 0 ? 0 : 1;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

std::size_t refuse_read(char*, std::size_t, std::size_t, void*) {
    return CURL_READFUNC_ABORT;
}

// Takes a cancelled transfer's easy handle off its multi handle; the
// connection's socket may wait for the thread's DeferredCloses.
void remove_cut_short(CURLM* multi, CURL* easy) {
    dropping_cancelled = true;
    curl_multi_remove_handle(multi, easy);
    dropping_cancelled = false;
}

}  // namespace

MultiTransfer::MultiTransfer() {
    ensure_curl_initialized();
    easy_ = curl_easy_init();
    multi_ = easy_ ? curl_multi_init() : nullptr;
}

MultiTransfer::~MultiTransfer() {
    drop_cancelled_connection();
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
}

bool MultiTransfer::drop_cancelled_connection() {
    if (!cancelled_left_) return false;
    cancelled_left_ = false;
    // However it is dropped, the work deferred for it must not reach this
    // transfer again: it may be gone by the time the scope ends.
    DeferredCloses::forget_work(this);
    remove_cut_short(multi_, easy_);
    return true;
}

void MultiTransfer::release_cancelled() {
    // The request's callbacks and buffers are gone by now.
    if (drop_cancelled_connection()) curl_easy_reset(easy_);
}

void MultiTransfer::release_deferred(void* transfer) {
    static_cast<MultiTransfer*>(transfer)->release_cancelled();
}

TransferOutcome MultiTransfer::run(const CancellationToken& cancel, const Clock::time_point& deadline) {
    // The poll watches the token's descriptor, so that one cancel wakes
    // every transfer of the token together; without one, a waker interrupts
    // the poll.
    // Set up again already: only the connection a cancel left goes.
    drop_cancelled_connection();
    const int wake_fd = cancel.wake_fd();
    curl_waitfd wake{wake_fd, CURL_WAIT_POLLIN, 0};
    CancellationToken::WakerRegistration waker;
    if (wake_fd < 0) {
        CURLM* multi = multi_;
        waker = cancel.add_waker([multi] { curl_multi_wakeup(multi); });
    }
    // Set again for every run: a reset of the handle clears it, and a
    // connection keeps the one it was opened with.
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    curl_multi_add_handle(multi_, easy_);
    for (;;) {
        // Looked at before libcurl is driven again: a cancelled transfer
        // sends and reads nothing more.
        if (cancel.is_cancelled()) {
            // Where the thread closes the cut-short sockets later, the whole
            // drop of the connection (libcurl's bookkeeping, freeing its
            // buffers) waits with them, off the way to the cancelled work's
            // end. Until then no callback may reach the caller's data,
            // which goes away first.
            if (drop_later_ && DeferredCloses::defer_work(release_deferred, this)) {
                cancelled_left_ = true;
                curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 1L);
                curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, nullptr);
                curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
                curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, discard);
                curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, discard);
                curl_easy_setopt(easy_, CURLOPT_READFUNCTION, refuse_read);
                curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, nullptr);
                return {TransferEnd::cancelled, CURLE_OK};
            }
            remove_cut_short(multi_, easy_);
            return {TransferEnd::cancelled, CURLE_OK};
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                const CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi_, easy_);
                return {TransferEnd::done, code};
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            curl_multi_remove_handle(multi_, easy_);
            return {TransferEnd::timed_out, CURLE_OPERATION_TIMEDOUT};
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        curl_multi_poll(multi_, wake_fd >= 0 ? &wake : nullptr, wake_fd >= 0 ? 1u : 0u,
                        static_cast<int>(std::min<long long>(left, INT_MAX)), nullptr);
    }
}

}  // namespace brackwen::http
