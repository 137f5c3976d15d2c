#include "workspace/terminal_support.h"

#include <map>
#include <thread>
#include <vector>

namespace brackwen::workspace {

void EventSink::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (app_) app_->emit(event, std::move(payload_json));
}

void EventSink::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (app_) app_->emit_to(label, event, std::move(payload_json));
}

void EventSink::close() {
    // Taking the lock waits for an emit in progress: after close returns no
    // emit can reach the handle.
    std::lock_guard lock(mutex_);
    app_ = nullptr;
}

bool EventSink::closed() const {
    std::lock_guard lock(mutex_);
    return app_ == nullptr;
}

namespace {

struct Sinks {
    std::mutex mutex;
    std::map<AppHandle*, std::shared_ptr<EventSink>> open;
    std::vector<std::shared_ptr<EventSink>> closed;  // kept for late holders of a plain pointer
};

Sinks& sinks() {
    static auto* s = new Sinks;  // outlives every thread that may still emit
    return *s;
}

struct Threads {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, std::thread> running;
    std::vector<std::thread> finished;
    std::uint64_t next = 0;
};

Threads& threads() {
    static auto* t = new Threads;
    return *t;
}

}  // namespace

std::shared_ptr<EventSink> background_sink(AppHandle* app) {
    if (app == nullptr) return std::make_shared<EventSink>(nullptr);
    std::lock_guard lock(sinks().mutex);
    auto& sink = sinks().open[app];
    if (!sink) sink = std::make_shared<EventSink>(app);
    return sink;
}

void close_background_sinks() {
    std::map<AppHandle*, std::shared_ptr<EventSink>> open;
    {
        std::lock_guard lock(sinks().mutex);
        open.swap(sinks().open);
    }
    for (auto& [app, sink] : open)
        sink->close();
    std::lock_guard lock(sinks().mutex);
    for (auto& [app, sink] : open)
        sinks().closed.push_back(std::move(sink));
}

void BackgroundThread::wait() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_; });
}

void BackgroundThread::mark_done() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_cv_.notify_all();
}

bool BackgroundThread::finished() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::shared_ptr<BackgroundThread> start_background_thread(std::function<void()> body) {
    auto handle = std::make_shared<BackgroundThread>();
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    const std::uint64_t id = t.next++;
    // The thread cannot reach the registry before this lock is released, so
    // its entry exists by the time it moves itself to the finished list.
    t.running.emplace(id, std::thread([body = std::move(body), handle, id] {
                          try {
                              body();
                          } catch (...) {
                              // A failing body ends its thread, never the program.
                          }
                          handle->mark_done();
                          auto& reg = threads();
                          std::lock_guard reg_lock(reg.mutex);
                          auto self = reg.running.find(id);
                          if (self != reg.running.end()) {
                              reg.finished.push_back(std::move(self->second));
                              reg.running.erase(self);
                          }
                          reg.changed.notify_all();
                      }));
    return handle;
}

bool join_background_threads(std::chrono::milliseconds bound) {
    auto& t = threads();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<std::thread> done;
    bool all = false;
    {
        std::unique_lock lock(t.mutex);
        all = t.changed.wait_until(lock, deadline, [&] { return t.running.empty(); });
        done.swap(t.finished);
        if (!all) {
            // Past the bound a thread is left to end on its own; its sink is
            // closed, so it can no longer touch the host.
            for (auto& [id, thread] : t.running)
                thread.detach();
            t.running.clear();
        }
    }
    for (auto& thread : done)
        thread.join();
    return all;
}

std::size_t running_background_threads() {
    std::lock_guard lock(threads().mutex);
    return threads().running.size();
}

}  // namespace brackwen::workspace
