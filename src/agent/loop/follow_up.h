#pragma once

// Recognises a final reply that only announces a workspace action instead of
// requesting it, by fixed phrase tables in Chinese and English tested on a
// normalised copy of the texts.

#include <string>
#include <string_view>

namespace brackwen::loop {

// Full Unicode lower-casing, split at White_Space, pieces joined by one blank.
std::string normalize_phrase_text(std::string_view text);

// True when the reply announced an action without executing it.
bool detect_unexecuted_followup(bool has_runtime_results, std::string_view user_request,
                                std::string_view reply);

}  // namespace brackwen::loop
