#pragma once

// The turn's own web search through the broker: progress events, the fixed
// answers when the search yields nothing, and one answer request with the
// results in the editor context.

#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/provider_request.h"

namespace brackwen::provider {

// The notice of a search that replaces a provider answer.
std::string_view web_search_fallback_notice(bool english);

// Searches for the user's request and asks the model once more with the
// results; a broker failure is the answer, never a failed turn. `notice`, when
// not blank, is reported first as "web_search.fallback".
Result<ProviderTurnResponse> run_server_web_search(const ModelTurnRequest& request,
                                                   std::optional<std::string_view> notice);

// The answer of a turn that received no usable search result.
std::string no_web_search_results_text(bool english);

// The request without any tool declaration (tool mode 2, every tool flag
// off, no plugin tools).
ModelTurnRequest without_tool_declarations(ModelTurnRequest request);

// A fixed answer: one text chunk, nothing else, not streamed.
ProviderTurnResponse fixed_answer(std::string text);

}  // namespace brackwen::provider
