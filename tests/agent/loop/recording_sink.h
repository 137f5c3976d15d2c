#pragma once

#include <string>
#include <vector>

#include "agent/loop/loop_events.h"

namespace brackwen::loop {

// Keeps what the loop reports instead of sending it.
struct RecordingSink : LoopEventSink {
    std::vector<std::string> failures;
    std::vector<tools::WorkspaceToolCallResult> results;
    void turn_failure(std::string_view, std::string_view, const Error& failure) override {
        failures.push_back(failure.message);
    }
    void recovered_result(std::string_view, std::string_view,
                          const tools::WorkspaceToolCallResult& r) override {
        results.push_back(r);
    }
    void text_delta(std::string_view, std::string_view, std::string_view) override {}
};

}  // namespace brackwen::loop
