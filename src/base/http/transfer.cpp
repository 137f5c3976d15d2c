#include "base/http/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>

#include "base/http/curl_setup.h"

namespace brackwen::http {

MultiTransfer::MultiTransfer() {
    ensure_curl_initialized();
    easy_ = curl_easy_init();
    multi_ = easy_ ? curl_multi_init() : nullptr;
}

MultiTransfer::~MultiTransfer() {
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
}

TransferOutcome MultiTransfer::run(const CancellationToken& cancel, const Clock::time_point& deadline) {
    // The poll watches the token's descriptor, so that one cancel wakes
    // every transfer of the token together; without one, a waker interrupts
    // the poll.
    const int wake_fd = cancel.wake_fd();
    curl_waitfd wake{wake_fd, CURL_WAIT_POLLIN, 0};
    CancellationToken::WakerRegistration waker;
    if (wake_fd < 0) {
        CURLM* multi = multi_;
        waker = cancel.add_waker([multi] { curl_multi_wakeup(multi); });
    }
    curl_multi_add_handle(multi_, easy_);
    for (;;) {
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
        if (cancel.is_cancelled()) {
            curl_multi_remove_handle(multi_, easy_);
            return {TransferEnd::cancelled, CURLE_OK};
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
