/*
 * Sends a model turn to the provider and steers the plain completion around it.
 * `send_provider_turn_request` builds the body, passes it through the exchange, and turns the
 * stream sinks and the folded reply into a result or a typed error. `run_plain_completion` decides
 * who searches the web and then acts on those error kinds: it can repeat the request without
 * tools, ask again with a firmer search instruction, or hand the turn to the server web search.
 * Cancellation is checked before sending and again once a reply is in.
 */
#include "agent/provider/provider_request.h"

#include <utility>

#include "agent/provider/body_text.h"
#include "agent/provider/endpoints.h"
#include "agent/provider/inline_thinking.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/redaction.h"
#include "agent/provider/request_bodies.h"
#include "agent/provider/request_payloads/tool_declarations.h"
#include "agent/provider/reply_accumulator.h"
#include "agent/provider/response_readers.h"
#include "agent/provider/token_estimate.h"
#include "agent/provider/server_web_search.h"
#include "agent/provider/web_search.h"
#include "core/web_search_broker.h"
#include "base/debug_log.h"
#include "base/unicode.h"

namespace brackwen::provider {

namespace {

// A key of white space alone counts as no key, while a usable one comes back untrimmed: " " gives
// nullopt and " k " stays " k ".
std::optional<std::string> usable_api_key(const std::optional<std::string>& key) {
    if (!key || trim_white_space(*key).empty()) return std::nullopt;
    return key;
}

bool is_success(unsigned status) {
    return status >= 200 && status <= 299;
}

// The tool list of a request, in body order: the server tools the body
// builder put there, then the declared workspace tools, then the plugin
// tools, each already written. `tokens` counts the latter two, which the
// body value itself does not hold.
struct DeclaredTools {
    std::vector<WrittenToolEntry> own;  // the server tools
    std::shared_ptr<const std::vector<WrittenToolEntry>> plugins;
    // `entries` points into `own`, the plugin list and the workspace list, so `own` must not grow
    // after the first `add` and the workspace list must outlive this struct. The shared pointer
    // keeps the plugin entries alive. Moving the struct keeps these addresses valid, but a copy
    // would still point into the `own` of its source.
    std::vector<const protocol::Json*> entries;
    std::vector<std::string_view> texts;
    std::uint64_t tokens = 0;

    void add(const WrittenToolEntry& entry) {
        entries.push_back(&entry.value);
        texts.push_back(entry.text);
    }

    std::string text() const {
        // One byte for '[' and one per text for its comma or the closing ']'. Two texts "{}" give
        // 3 + 4 = 7, the length of "[{},{}]".
        std::size_t size = 1 + texts.size();
        for (const auto t : texts)
            size += t.size();
        std::string out;
        out.reserve(size);
        out += '[';
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) out += ',';
            out += texts[i];
        }
        out += ']';
        return out;
    }
};

// Sets the tool choice on `body` and gathers its tool list. When the list
// cannot be written apart (an entry that is not valid UTF-8, on which the
// whole-body writer fails), the entries are appended to the body as before
// and no list comes back.
std::optional<DeclaredTools> declare_tools(protocol::Json& body, ProviderApiKind api_kind,
                                           const ModelTurnRequest& request) {
    const NativeToolSetOptions set{request.tool_mode == ToolMode::required, request.editing_tools,
                                   request.web_search_tool, request.subagent_tool};
    const std::vector<WrittenToolEntry>& workspace = declare_native_tool_set(body, api_kind, set);
    DeclaredTools out;
    out.plugins = plugin_agent_tool_entries(api_kind, request.editing_tools, request.plugin_tools);
    bool apart = true;
    if (const auto server = body.find("tools"); server != body.end()) {
        // A `tools` value that is not an array cannot be taken over entry by entry, so it leads to
        // the append path as well.
        apart = server->is_array();
        if (apart)
            for (const auto& entry : *server)
                out.own.push_back(written_tool_entry(entry));
    }
    for (const auto& entry : out.own)
        apart = apart && entry.valid_utf8;
    for (const auto& entry : workspace)
        apart = apart && entry.valid_utf8;
    for (const auto& entry : *out.plugins)
        apart = apart && entry.valid_utf8;
    // One unfit entry from any of the three sources sends the whole list through the body. The
    // server tools are already there, so just the other two groups are appended.
    if (!apart) {
        for (const auto& entry : workspace)
            append_request_tool(body, entry.value);
        for (const auto& entry : *out.plugins)
            append_request_tool(body, entry.value);
        return std::nullopt;
    }
    const std::size_t count = out.own.size() + workspace.size() + out.plugins->size();
    out.entries.reserve(count);
    out.texts.reserve(count);
    // Server tools add nothing to `tokens`: they are still in `body`, which the caller estimates
    // separately, and would otherwise be counted twice.
    for (const auto& entry : out.own)
        out.add(entry);
    for (const auto& entry : workspace) {
        out.add(entry);
        out.tokens += entry.tokens;
    }
    for (const auto& entry : *out.plugins) {
        out.add(entry);
        out.tokens += entry.tokens;
    }
    return out;
}

// Chunks such as "\n" and " " together still count as no text; a single chunk that is not blank is
// enough.
bool has_visible_text(const std::vector<std::string>& chunks) {
    for (const auto& chunk : chunks)
        if (!trim_white_space(chunk).empty()) return true;
    return false;
}

}  // namespace

namespace {

// The provider's failure body as the program repeats it: secrets redacted,
// trimmed, the first 2000 characters.
std::string upstream_text(std::string_view body, const std::optional<std::string>& api_key) {
    // Redaction has to come before the cut. Cutting first could leave part of a key at the
    // 2000-character edge, which a search for the whole key would not find.
    const std::string redacted = provider::redact_provider_secrets(body, api_key);
    return std::string(provider::text::first_scalars(trim_white_space(redacted), 2000));
}

std::string http_error_text(unsigned status, std::string_view upstream) {
    std::string message = "Provider returned HTTP ";
    message += std::to_string(status);
    message += "\nUpstream response: ";
    message += upstream;
    return message;
}

}  // namespace

// Status 404 with the body " not found ", where nothing needs redacting, gives "Provider returned
// HTTP 404", a line break and "Upstream response: not found".
std::string format_provider_http_error(unsigned status, std::string_view body,
                                       const std::optional<std::string>& api_key) {
    return http_error_text(status, upstream_text(body, api_key));
}

// Works on the lowercased text in three steps. A mention of the output limit or of web search
// rules the error out; after that, one word about tools and one word of refusal must both occur.
// "Unknown field tool_choice" is accepted, while "max_tokens is invalid for this function" fails
// at the first step although it has both kinds of word. Web search refusals are left to
// `is_web_search_unsupported_error`.
bool is_native_tool_unsupported_error(std::string_view error) {
    const std::string lowered = ascii_lower(error);
    for (std::string_view word : {"max_tokens", "web_search", "web search", "web-search"})
        if (contains(lowered, word)) return false;
    bool tool_word = false;
    for (std::string_view word :
         {"tool_choice", "\"tools\"", "tools[", "function", "strict", "schema", "input_schema", "parameters"})
        tool_word = tool_word || contains(lowered, word);
    if (!tool_word) return false;
    for (std::string_view word : {"unsupported", "not support", "not supported", "unknown", "unrecognized",
                                  "invalid", "not enabled", "not valid", "valid dictionary", "none", "null"})
        if (contains(lowered, word)) return true;
    return false;
}

// `request.settings` must be set, while a null `provider_options` or `dialect` selects the
// defaults. A status outside 2xx becomes a `provider_http` error and a reply with nothing usable
// in it a `no_assistant_text` error; `run_plain_completion` picks its next step by these two
// kinds, so they must stay distinct.
Result<ProviderTurnResponse> send_provider_turn_request(const ModelTurnRequest& request,
                                                        bool hide_live_deltas, bool native_web_search) {
    static const ProviderExchangeOptions default_options;
    const ProviderExchangeOptions& options =
        request.provider_options ? *request.provider_options : default_options;
    const ProviderDialect& dialect = options.dialect ? *options.dialect : default_provider_dialect();
    const ProviderSettings& settings = *request.settings;
    if (request.cancel.is_cancelled()) return cancelled_error();

    auto endpoints = provider::normalize_provider_base_url(settings.base_url);
    if (!endpoints) return std::move(endpoints).error();

    const bool include_tools = request.tool_mode != ToolMode::none;
    BodyOptions body_options;
    body_options.provider_web_search = native_web_search;
    body_options.tools_declared = include_tools;
    // The body value holds the images' data by reference; the written body
    // is sent in pieces around it, so no model turn copies an image.
    BodyPieces body_pieces;
    body_options.image_data = &body_pieces;
    // The body may be needed twice, so its construction is a lambda. It captures `body_options` by
    // reference, which lets the second call see the cleared `image_data`.
    const auto build = [&] {
        protocol::Json body = dialect.build_body(settings, request, body_options);
        if (include_tools) {
            if (dialect.build_native_tool_set)
                dialect.build_native_tool_set(body, settings.api_kind, request.tool_mode,
                                              request.editing_tools, request.web_search_tool,
                                              request.subagent_tool);
            if (dialect.append_plugin_agent_tools)
                dialect.append_plugin_agent_tools(body, settings.api_kind, request.editing_tools,
                                                  request.plugin_tools);
        }
        return body;
    };
    // With the default dialect the tool declarations, the bulk of a body,
    // are written, counted and summarised once per process (plugin tools
    // once per request) and go out as text beside the rest of the body.
    std::optional<DeclaredTools> declared;
    protocol::Json body;
    if (include_tools && !options.dialect) {
        body = dialect.build_body(settings, request, body_options);
        declared = declare_tools(body, settings.api_kind, request);
    } else {
        body = build();
    }

    // The estimate goes out before anything is sent, also when the request
    // then fails.
    if (request.emitter) {
        std::uint64_t tokens = provider::estimate_request_tokens(body, settings.api_kind);
        // The split-off tools are missing from the body just estimated: a body of 900 tokens with
        // 300 tokens of tools is reported as 1200.
        if (declared) tokens += declared->tokens;
        request.emitter->emit(events::provider_request_meta_event(request.session_id, request.message_id, tokens));
    }

    StreamSinks sinks(request.emitter, std::string(request.session_id), std::string(request.message_id),
                      hide_live_deltas);
    TurnStreamSink sink(sinks);
    provider::ProviderExchangeRequest exchange;
    // The summary is read from the value rather than from the written text,
    // unless a dialect table of the caller's writes it.
    if (!options.dialect) {
        const auto api_key = usable_api_key(settings.api_key);
        exchange.summary = declared ? summarize_request_value_for_log(body, settings.api_kind, api_key,
                                                                      declared->entries)
                                    : summarize_request_value_for_log(body, settings.api_kind, api_key);
    }
    // Has to follow the estimate and the summary, which read the body with its original `tools`.
    // The value set here stands for the complete list, server tools included, since `text()`
    // writes those too. An empty list leaves the body without this entry.
    if (declared && !declared->entries.empty()) body["tools"] = body_pieces.hold_written(declared->text());
    std::string body_text;
    if (!body_pieces.cut(write_body_text(body))) {
        // Some text of the body looked like an image marker: built again
        // with the images copied in.
        body_options.image_data = nullptr;
        // `build` puts the tools into the body itself through the dialect's entries, so neither
        // `declared` nor the replaced `tools` value plays a part in this text.
        body_text = write_body_text(build());
        exchange.body = body_text;
    } else {
        exchange.body_pieces = body_pieces.pieces();
    }
    // Only the written form is needed from here on, so the value tree is released before the
    // exchange, which can take long.
    body = protocol::Json();
    exchange.model = settings.model;
    exchange.url = endpoints->endpoint_for(settings.api_kind);
    exchange.api_key = usable_api_key(settings.api_key);
    exchange.session_id = std::string(request.session_id);
    exchange.message_id = std::string(request.message_id);
    exchange.api_kind = settings.api_kind;
    exchange.sink = &sink;
    exchange.cancel = request.cancel;
    auto response = provider::send_provider_request(exchange, options);
    if (!response) return std::move(response).error();

    // Ends the sinks before their filter, text chunks and streamed flag are read below.
    finish_stream_sinks(sinks);
    if (sinks.filter.stopped())
        write_debug_log("DEBUG",
                        "AI provider stream stopped at internal action boundary session=" +
                            std::string(request.session_id) + " message=" + std::string(request.message_id) +
                            " acceptedChars=" + std::to_string(count_chars(sinks.filter.accumulated())));
    if (sinks.native_action)
        write_debug_log("DEBUG",
                        "AI provider stream hid assistant deltas after native action boundary session=" +
                            std::string(request.session_id) + " message=" + std::string(request.message_id));

    // A cancel that arrived during the exchange takes precedence over the status, so the turn is
    // not reported as an HTTP failure.
    if (request.cancel.is_cancelled()) return cancelled_error();
    const unsigned status = response->status;
    if (!is_success(status)) {
        ProviderHttpFailure failure{status, upstream_text(response->body, settings.api_key)};
        // The message reads `failure.body` before the third initialiser moves `failure` away.
        // Braced initialisers are evaluated from left to right, so this order must be kept.
        return Error{with_debug_log_hint(http_error_text(status, failure.body)), ErrorKind::provider_http,
                     std::move(failure)};
    }

    ProviderTurnResponse result;
    ReplyAccumulator& reply = response->reply;
    // Uses the same event as the estimate, so a listener gets the provider's own count as a later
    // value for the same message.
    if (const auto usage = reply.usage_tokens(); usage && request.emitter)
        request.emitter->emit(events::provider_request_meta_event(request.session_id, request.message_id, *usage));
    if (include_tools) {
        auto actions = reply.take_native_tool_calls();
        if (actions) {
            result.native_tool_calls = std::move(actions->workspace_tool_calls);
            result.native_subagent_requests = std::move(actions->subagent_tasks);
            result.provider_thinking_blocks = std::move(actions->provider_thinking_blocks);
        } else {
            // Unreadable tool calls do not fail the turn. The caller gets the reason in the
            // result, and the check for missing text below accepts it as content.
            result.native_action_error = actions.message();
        }
    }
    if (settings.api_kind == ProviderApiKind::OpenAiChat) result.reasoning_content = reply.chat_reasoning();

    // Blank text is acceptable when the reply brings tool calls, subagent requests or an action
    // error, since the caller then has something to act on. Without any of these the turn fails,
    // even though the status was a success.
    if (!has_visible_text(sinks.text_chunks) && !result.native_tool_calls &&
        !result.native_subagent_requests && !result.native_action_error) {
        const std::string explanation = dialect.explain_missing_assistant_text
                                            ? dialect.explain_missing_assistant_text(settings.api_kind, reply)
                                            : std::string(kNoAssistantTextText);
        write_debug_log("ERROR", "AI provider response had no assistant text api=" +
                                     std::string(provider::provider_api_kind_label(settings.api_kind)) +
                                     " model=" + settings.model + " responseBytes=" +
                                     std::to_string(response->body.size()) + " error=" + explanation);
        return make_error(ErrorKind::no_assistant_text, with_debug_log_hint(explanation));
    }
    result.text_chunks = std::move(sinks.text_chunks);
    result.streamed = sinks.live.streamed;
    return result;
}

namespace {

// The leading line breaks set the instruction apart from the user's text, to which it is appended
// directly. The fixed sentence at the end gives the model something to answer after an empty
// search other than another claim.
constexpr std::string_view kClaimRetryInstruction =
    "\n\nDo not answer that you support web search, can search, or will search next. Execute the "
    "provider-hosted web search now in this same response and return the findings directly. If no usable "
    "web-search result is returned to you, answer exactly: 本轮没有收到可用联网搜索结果，无法完成在线确认。";

std::string joined_chunks(const ProviderTurnResponse& response) {
    std::string joined;
    for (const auto& chunk : response.text_chunks) joined += chunk;
    return joined;
}

bool no_assistant_text(const Error& error) {
    return error.is(ErrorKind::no_assistant_text);
}

bool provider_http(const Error& error) {
    return error.is(ErrorKind::provider_http);
}

// A failure answer whose text rejects the tool declarations of a request
// that had some: the request goes once more without them.
bool retry_without_tools(const ModelTurnRequest& request, const Error& error) {
    // The error kind is tested as well as the wording, so a failure of another kind whose text
    // happens to contain "invalid" and "function" is not sent again.
    return request.tool_mode != ToolMode::none && provider_http(error) &&
           is_native_tool_unsupported_error(error.message);
}

// The same request once more without any tool declarations, after the
// provider refused them.
Result<ProviderTurnResponse> send_without_tools(const ModelTurnRequest& request, bool native_search,
                                                std::string_view log_text, const std::string& error) {
    write_debug_log("DEBUG", std::string(log_text) + " session=" + std::string(request.session_id) +
                                 " message=" + std::string(request.message_id) + " error=" + error);
    // Passing `native_search` twice keeps the rule of the other calls: live deltas are hidden
    // whenever the provider does the searching.
    return send_provider_turn_request(without_tool_declarations(request), native_search, native_search);
}

}  // namespace

// Makes at most four provider requests of its own: the first, its repeat without tools, the search
// retry, and that one's repeat without tools. Each path into `run_server_web_search` ends the
// function, and it gets the caller's unchanged `request` rather than one of the copies made here.
Result<ProviderTurnResponse> run_plain_completion(const ModelTurnRequest& request) {
    using Mode = core::WebSearchBrokerFallbackMode;
    const ProviderSettings& settings = *request.settings;
    const core::NormalizedWebSearchBrokerConfig& broker = settings.web_search_broker;
    const int toggle = request.web_search_toggle;
    const bool search_allowed = request.web_search_wanted && toggle != kWebSearchOff;
    const bool available = web_search_broker_available(broker);
    const bool fallback_allowed = web_search_fallback_allowed(toggle, broker, request.user_request_text);
    const std::string_view reason = web_search_fallback_notice(request.english);

    // The broker searches before any provider request when the user asked
    // for it and the provider cannot, or every search goes through it.
    if (search_allowed) {
        // With an available broker whose mode is neither `Never` nor `AlwaysForWebSearchRequests`,
        // a requested search goes to the broker only if the provider has no search of its own.
        const bool requested = toggle == kWebSearchRequested && available && broker.fallback_mode != Mode::Never &&
                               (broker.fallback_mode == Mode::AlwaysForWebSearchRequests ||
                                !settings.provider_web_search);
        // In automatic mode the user's text must also show a wish to search. A broker that still
        // needs a login passes this test although it is not available.
        const bool automatic = toggle == kWebSearchAutomatic && (available || broker.login_required) &&
                               broker.fallback_mode == Mode::AlwaysForWebSearchRequests &&
                               detect_web_search_intent(request.user_request_text);
        // No notice goes along, because the broker is the first choice here. The later calls pass
        // `reason`, as they follow an attempt that failed or only claimed to search.
        if (requested || automatic) return run_server_web_search(request, std::nullopt);
    }

    const bool native_search = search_allowed && settings.provider_web_search;
    ModelTurnRequest first = request;
    // A tool flag set by the caller is kept; the broker's state can only switch the tool on.
    if (!request.web_search_tool) {
        first.web_search_tool =
            available && broker_web_search_applies(broker.fallback_mode, native_search);
    }

    // Live deltas stay hidden during a native search because the answer may prove to be a mere
    // claim and be replaced, and by then its text would have been shown.
    auto response = send_provider_turn_request(first, native_search, native_search);
    if (!response) {
        const std::string error = response.message();
        // A reply without text is enough for the fallback, whereas an HTTP failure must also
        // refuse a search that was really asked for. Other failures go on to the check for refused
        // tools.
        if (search_allowed && fallback_allowed &&
            (no_assistant_text(response.error()) ||
             (native_search && provider_http(response.error()) && is_web_search_unsupported_error(error))))
            return run_server_web_search(request, reason);
        if (!retry_without_tools(request, response.error())) return response;
        response =
            send_without_tools(first, native_search, "Provider native workspace tool request unavailable", error);
        // The attempt without tools has no further fallback: its error is the result of the turn,
        // whatever its kind.
        if (!response) return response;
    }
    if (request.cancel.is_cancelled()) return cancelled_error();
    // Without native search the first answer is final, whatever it says about searching.
    if (!native_search || !claims_web_search_capability(joined_chunks(*response))) return response;

    // The answer only claimed that it could search: one more request that
    // tells the model to search now, with live deltas hidden again.
    const std::string retry_prompt = std::string(request.user_request_text) + std::string(kClaimRetryInstruction);
    ModelTurnRequest retry = first;
    retry.prompt_text = retry_prompt;
    auto second = send_provider_turn_request(retry, true, true);
    if (!second) {
        const std::string error = second.message();
        // Neither `search_allowed` nor `native_search` is tested again, since this point is
        // reached only when both hold.
        if (fallback_allowed && (no_assistant_text(second.error()) ||
                                 (provider_http(second.error()) && is_web_search_unsupported_error(error))))
            return run_server_web_search(request, reason);
        if (!retry_without_tools(request, second.error())) return second;
        // `retry` is copied from `first` and still declares the tools, so a provider that refused
        // them in the first round can refuse them again here.
        second = send_without_tools(retry, true, "Provider native workspace tool retry unavailable", error);
        if (!second) return second;
    }
    if (request.cancel.is_cancelled()) return cancelled_error();
    // A second bare claim is not retried. It is replaced by the server search where the fallback
    // is allowed, and otherwise by a fixed text saying that there were no results.
    if (!claims_web_search_capability(joined_chunks(*second))) return second;
    if (fallback_allowed) return run_server_web_search(request, reason);
    return fixed_answer(no_web_search_results_text(request.english));
}

}  // namespace brackwen::provider
