#pragma once

// An application handle that records what background threads emit, and
// lets a test wait until a condition on the record holds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"

namespace brackwen::testing {

class RecordingApp final : public AppHandle {
  public:
    struct Event {
        std::string name;
        nlohmann::json payload;
        std::string text;
    };

    void emit(std::string_view event, std::string payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), nlohmann::json::parse(payload), payload});
        }
        changed_.notify_all();
    }
    void emit_to(std::string_view, std::string_view event, std::string payload) override {
        emit(event, std::move(payload));
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until `done` holds for the record. The bound only keeps a broken
    // case from hanging the suite; it is not a speed check.
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                    std::chrono::seconds guard = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, guard, [&] { return done(events_); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace brackwen::testing
