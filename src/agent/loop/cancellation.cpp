/*
 * Keeps one process-wide map from trimmed session id to cancellation token, guarded by a single
 * mutex. Registering stores one copy of a token and returns another, so a cancel that finds the
 * stored copy reaches the running turn through the state the copies share. A turn hands its own
 * token back to unregister, which lets the map tell it apart from a newer turn of the same
 * session.
 */
#include "agent/loop/cancellation.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace brackwen::loop {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, CancellationToken> tokens;
};

// Created on first use and never destroyed, so that a shutdown hook running
// during static destruction still finds it.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

}  // namespace

std::string generation_key(std::string_view session_id) {
    return std::string(trim_white_space(session_id));
}

CancellationToken register_generation(std::string_view session_id) {
    CancellationToken token;
    std::string key = generation_key(session_id);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.tokens.try_emplace(std::move(key), token);
    if (!inserted) {
        // Cancelled under the lock: a cancel racing this registration either
        // finds the old token (already being stopped) or the new one.
        it->second.cancel();
        it->second = token;
    }
    return token;
}

void unregister_generation(std::string_view session_id, const CancellationToken& token) {
    const std::string key = generation_key(session_id);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.tokens.find(key);
    // The comparison protects a successor: if turn B replaced turn A, A's late unregister finds
    // B's token and leaves the entry alone.
    if (it != r.tokens.end() && it->second.same_as(token)) r.tokens.erase(it);
}

bool ai_cancel_generation(std::string_view session_id) {
    const std::string_view trimmed = trim_white_space(session_id);
    if (trimmed.empty()) return false;
    // The token is copied out under the lock and cancelled after the lock is released, so
    // cancelling does no work while the registry is held.
    std::optional<CancellationToken> found;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.tokens.find(std::string(trimmed));
        if (it != r.tokens.end()) found = it->second;
    }
    if (!found) return false;
    found->cancel();
    return true;
}

// Takes a snapshot first, then cancels outside the lock. A generation registered after the
// snapshot is not reached by this call.
void cancel_all_generations() {
    std::vector<CancellationToken> tokens;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        tokens.reserve(r.tokens.size());
        for (const auto& [key, token] : r.tokens)
            tokens.push_back(token);
    }
    for (const auto& token : tokens)
        token.cancel();
}

std::size_t registered_generation_count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.tokens.size();
}

}  // namespace brackwen::loop
