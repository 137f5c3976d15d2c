#pragma once

// An application handle that keeps the stream events a turn emits, for
// whole-turn tests that look at the turn's tool results.

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"

namespace brackwen::testing {

class ToolResultEvents final : public AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(nlohmann::json::parse(payload)["event"]);
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
    // The "tool_result" events in emission order.
    std::vector<nlohmann::json> tool_results() const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (const auto& e : events_)
            if (e["type"] == "tool_result") out.push_back(e);
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> events_;
};

}  // namespace brackwen::testing
