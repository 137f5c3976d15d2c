#pragma once

// The limits the fetch tests run under: one second to connect, one second
// for the head, one second of silence within the body.

#include <chrono>

#include "base/http/fetch.h"

namespace brackwen::http {

inline FetchOptions one_second_limits() {
    using namespace std::chrono_literals;
    FetchOptions o;
    o.connect_timeout = 1000ms;
    o.response_deadline = 1000ms;
    o.body_timeout = 1000ms;
    return o;
}

}  // namespace brackwen::http
