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
    // the token is cancelled nothing more is sent or read; the connection
    // is dropped, and its socket closed at once or, when the thread has a
    // DeferredCloses, when that ends.
    TransferOutcome run(const CancellationToken& cancel, const Clock::time_point& deadline);

  private:
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
};

}  // namespace brackwen::http
