#pragma once

// What whole-turn tests share: the three provider dialects they run in, and
// a capture of the events a turn sends to the interface.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "mock_provider/mock_provider.h"

namespace brackwen::testing::mock {

// A dialect: its name in test names, its `providers.json` type and the mock's route.
struct Dialect {
    const char* name;
    const char* provider_type;
    Route route;
};

inline void PrintTo(const Dialect& dialect, std::ostream* out) {
    *out << dialect.name;
}

inline constexpr Dialect kChat{"Chat", "openai", Route::Chat};
inline constexpr Dialect kResponses{"Responses", "openai-responses", Route::Responses};
inline constexpr Dialect kMessages{"Messages", "anthropic", Route::Messages};

// Every payload the turn sends to the interface. With a stream id, each
// payload is also checked to be sent under it.
class StreamCapture final : public AppHandle {
  public:
    explicit StreamCapture(std::string stream_id = {}) : stream_id_(std::move(stream_id)) {}

    void emit(std::string_view, std::string payload) override {
        std::lock_guard lock(mutex_);
        payloads_.push_back(std::move(payload));
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}

    // The events, in the order they were sent.
    std::vector<nlohmann::json> events() const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (const auto& payload : payloads_) {
            const nlohmann::json parsed = nlohmann::json::parse(payload);
            if (!stream_id_.empty()) {
                EXPECT_EQ(parsed["streamId"], stream_id_);
            }
            out.push_back(parsed["event"]);
        }
        return out;
    }

  private:
    std::string stream_id_;
    mutable std::mutex mutex_;
    std::vector<std::string> payloads_;
};

}  // namespace brackwen::testing::mock
