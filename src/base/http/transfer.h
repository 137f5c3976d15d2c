#pragma once

#include <chrono>

#include "base/cancel.h"

typedef void CURL;
typedef void CURLM;

namespace brackwen::http {

// How a transfer run ended.
enum class TransferEnd {
    done,       // libcurl finished it; the code says how
    cancelled,  // the token fired
    timed_out,  // the deadline passed first
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::done;
    int code = 0;  // the CURLcode when done
};

// One libcurl easy handle on its own multi handle, driven on the calling
// thread, so that a cancellation token can wake the wait (its poll watches
// the token's wake descriptor) instead of a blocking curl_easy_perform.
class MultiTransfer {
  public:
    using Clock = std::chrono::steady_clock;

    MultiTransfer();
    ~MultiTransfer();
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    // False when libcurl could not create the handles.
    bool ok() const { return easy_ && multi_; }
    CURL* easy() const { return easy_; }

    // Runs the easy handle as set up until it ends, the token is cancelled,
    // or `deadline` passes. The deadline is read again after every wake-up,
    // so callbacks may move it (an idle time-out renewed by each byte). Once
    // the token is cancelled nothing more is sent or read and the connection
    // is dropped, at once or as set by drop_cancelled_later().
    TransferOutcome run(const CancellationToken& cancel, const Clock::time_point& deadline);

    // With `later`, a cancelled run on a thread that has a DeferredCloses
    // leaves the easy handle on the multi handle, and the whole drop of its
    // connection (libcurl's bookkeeping, freeing its buffers, the socket)
    // happens when that scope ends, off the way to the cancelled work's end.
    // Until then the easy handle should be touched only by
    // release_cancelled() (the destructor calls it too). Without one the
    // socket alone waits for that scope.
    void drop_cancelled_later(bool later) { drop_later_ = later; }
    bool holds_cancelled() const { return cancelled_left_; }
    // Drops now the connection a cancelled run left and resets the easy
    // handle; nothing when there is none.
    void release_cancelled();

  private:
    static void release_deferred(void* transfer);
    // Takes off the connection a cancelled run left, with the work deferred
    // for it; false when there is none.
    bool drop_cancelled_connection();

    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    bool drop_later_ = false;
    // A cancelled run left the easy handle on the multi handle.
    bool cancelled_left_ = false;
};

}  // namespace brackwen::http
