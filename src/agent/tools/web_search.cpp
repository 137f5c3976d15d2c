/*
 * Runs one web search through the broker configured for the turn and shapes the answer as JSON for
 * the model. A call passes three gates in order, broker readiness, argument checks and the search
 * itself, and each can end it with a failure. Only then are the results copied, up to a fixed cap,
 * together with a one-line summary.
 */
#include "agent/tools/web_search.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "base/unicode.h"
#include "core/web_search_broker.h"

namespace brackwen::tools {

namespace {

// Shared by a missing, a null and a blank query, so all three read the same to the model.
constexpr std::string_view kEmptyQuery = "web_search requires a non-empty query";

// Keeps the key in the output with null when the broker gave no value, so each result has the same
// set of members.
nlohmann::json text_or_null(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

WorkspaceToolOutcome web_search_tool(const ToolRun& run, const nlohmann::json& arguments) {
    const bool english = run.context.english;
    const core::NormalizedWebSearchBrokerConfig& broker = run.context.web_search_broker;
    // The broker's state is judged before the arguments, so a model that
    // cannot search learns why whatever it sent.
    if (!core::web_search_broker_ready(broker))
        return tool_failure(std::string(core::web_search_not_ready_message(broker.login_required, english)));
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const auto member = arguments.find("query");
    if (member == arguments.end() || member->is_null()) return tool_failure(argument_error(std::string(kEmptyQuery)));
    if (!member->is_string()) return tool_failure(argument_error(string_argument_error("query")));
    // Trimmed before the empty test, so a query of blanks is refused and does not reach the
    // broker.
    const std::string query(trim_white_space(member->get_ref<const std::string&>()));
    if (query.empty()) return tool_failure(argument_error(std::string(kEmptyQuery)));

    // A run without a token gets a default-made one, since the search call takes a token in any
    // case.
    const CancellationToken cancel = run.cancel ? *run.cancel : CancellationToken();
    auto found = core::run_web_search_broker_search(broker, query, english ? "en-US" : "zh-CN", cancel);
    if (!found) return tool_failure(std::move(found).error());

    // Made an array explicitly: a default json value is null, and would stay null when there is
    // nothing to add.
    nlohmann::json results = nlohmann::json::array();
    // With a cap of five, seven results give 5 and two give 2. None at all gives 0 and an empty
    // array, which still counts as success.
    const std::size_t shown = std::min(found->results.size(), core::kWebSearchBrokerMaxResults);
    for (std::size_t i = 0; i < shown; ++i) {
        const core::WebSearchBrokerResult& result = found->results[i];
        results.push_back({{"title", result.title},
                           {"url", result.url},
                           {"snippet", result.snippet},
                           {"publishedAt", text_or_null(result.published_at)},
                           {"source", text_or_null(result.source)}});
    }
    // The query as reported by the broker takes precedence; without one, the trimmed input is
    // echoed.
    nlohmann::json value = {{"query", found->query.value_or(query)},
                            {"provider", text_or_null(found->provider)},
                            {"results", std::move(results)}};
    // Counts the results passed on, not those the broker found.
    std::string summary = "Workspace tool result: web_search returned " + std::to_string(shown) + " results";
    return ToolSuccess{std::move(value), std::move(summary)};
}

}  // namespace brackwen::tools
