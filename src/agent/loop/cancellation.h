#pragma once

// The process-wide registry of running generations: one cancellation token
// per session, so that the user (and shutdown) can stop a turn from outside.
//
// Every operation keys the map by the session id trimmed of white space, so
// that an id that arrives padded can still be stopped by the cancel command,
// which trims its argument. Events and replies keep the id as resolved.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/cancel.h"

namespace brackwen::loop {

// A fresh token registered for the session. A token already registered for
// the same session is replaced and cancelled: the older generation stops at
// its next check.
CancellationToken register_generation(std::string_view session_id);

// Removes the session's entry only when it holds this very token (a newer
// generation of the session may have replaced it). Never cancels.
void unregister_generation(std::string_view session_id, const CancellationToken& token);

// The cancel command: false for a blank id (without touching the registry)
// or an unknown one; true when a registered token was found and cancelled.
// The entry stays until its turn unregisters.
bool ai_cancel_generation(std::string_view session_id);

// Cancels every registered token (shutdown). Entries stay until their turns
// unregister.
void cancel_all_generations();

// The number of registered generations (for tests and diagnostics).
std::size_t registered_generation_count();

// The key the registry files a session id under.
std::string generation_key(std::string_view session_id);

}  // namespace brackwen::loop
