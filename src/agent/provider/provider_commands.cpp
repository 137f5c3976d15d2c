/*
 * Runs one-shot HTTP requests against a provider to list its models, check that it answers, or
 * check that a chosen model accepts a small prompt. The public functions build a OneShot, and
 * perform carries it out with libcurl, its callbacks filling a Transfer that becomes a
 * OneShotResult. The stage of that result picks the prefix of the error message, while a status
 * outside 200 to 299 is still an answer and is judged by the caller. Text that came from the
 * provider or the client passes through redact_provider_secrets before it leaves in a user-facing
 * result.
 */
#include "agent/provider/provider_commands.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "agent/provider/http_support.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/redaction.h"
#include "agent/provider/settings_resolution.h"
#include "base/json/json_text.h"

namespace brackwen::provider {

namespace {

constexpr const char* kCreateFailed = "Unable to create provider client: ";
constexpr const char* kConnectFailed = "Unable to connect to provider: ";
constexpr const char* kReadFailed = "Unable to read provider response: ";

// How much of a one-shot response is read.
enum class BodyRead { Always, Never, OnError };

// A request as perform needs it. The caller's object must stay alive for the whole call, because
// libcurl reads the POST body straight from it. The body is sent when method is exactly "POST";
// other methods go out as GET.
struct OneShot {
    const char* method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    std::chrono::milliseconds timeout{30000};
    BodyRead read = BodyRead::Always;
};

// The stage tells how far the exchange got. CreateFailed and SendFailed leave status at 0, as no
// final response head was seen; ReadFailed means the head arrived and the body did not complete,
// so status is already valid.
struct OneShotResult {
    enum class Stage { Answered, CreateFailed, SendFailed, ReadFailed } stage = Stage::Answered;
    long status = 0;
    std::string body;
    std::string error;  // the client's words
};

// State shared by perform and its two callbacks during one transfer. The flags record why a
// callback stopped libcurl, which the return code alone cannot tell: a deliberate stop at the head
// and an oversized body both end as CURLE_WRITE_ERROR.
struct Transfer {
    CURL* easy = nullptr;
    BodyRead read = BodyRead::Always;
    std::uint64_t cap = 0;
    bool head_done = false;
    bool stopped_at_head = false;
    bool cap_exceeded = false;
    long status = 0;
    std::string body;
};

// libcurl hands over one header line per call, so a line holding just its line ending marks the
// end of a head. That is the point where the status is final and the choice to skip the body can
// be made.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if ((len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // Interim heads such as 100 or 103 end with a blank line too; they are passed over so that
        // the final head sets the status.
        if (code >= 200) {
            t->head_done = true;
            t->status = code;
            const bool success = code >= 200 && code <= 299;
            if (t->read == BodyRead::Never || (t->read == BodyRead::OnError && success)) {
                // The head is all this request wants: end the transfer here.
                t->stopped_at_head = true;
                // Returning a count other than len makes libcurl abort with CURLE_WRITE_ERROR.
                // perform accepts that code as an answer because stopped_at_head is set first.
                return 0;
            }
        }
    }
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    // The size is checked before appending, so the buffer does not grow past the cap. With a cap
    // of 10 and 8 bytes held, a piece of 2 still fits, while a piece of 3 ends the transfer and
    // none of it is kept.
    if (t->body.size() + len > t->cap) {
        t->cap_exceeded = true;
        return 0;
    }
    t->body.append(data, len);
    return len;
}

// Performs one blocking transfer. Setup problems are reported before anything is sent, and the
// outcome is then worked out from the curl code together with the flags left in the Transfer.
OneShotResult perform(const OneShot& request, const ProviderCommandOptions& options) {
    OneShotResult out;
    ensure_curl_initialized();
    CURL* easy = curl_easy_init();
    if (!easy) {
        out.stage = OneShotResult::Stage::CreateFailed;
        out.error = "libcurl could not be initialised";
        return out;
    }
    // Frees the handle on each return below, including the early ones for failed options or
    // rejected header values.
    struct Cleanup {
        CURL* e;
        ~Cleanup() { curl_easy_cleanup(e); }
    } cleanup{easy};
    if (auto st = apply_common_curl_options(easy, options.extra_ca_file); !st) {
        out.stage = OneShotResult::Stage::CreateFailed;
        out.error = st.message();
        return out;
    }
    // A rejected header value is reported as SendFailed, so the user sees it behind the connect
    // prefix although no connection was tried.
    if (auto st = check_header_values(request.headers); !st) {
        out.stage = OneShotResult::Stage::SendFailed;
        out.error = st.message();
        return out;
    }
    CurlHeaderList headers(request.headers);
    // A header name with nothing after the colon tells libcurl to leave out its own Expect header,
    // so a larger POST does not wait for a 100 Continue.
    headers.append_raw("Expect:");
    Transfer t;
    t.easy = easy;
    t.read = request.read;
    t.cap = options.body_cap;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // This limit covers the whole transfer, from connecting to the last body byte, not just the
    // wait for an answer.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    if (std::string_view(request.method) == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the data. The explicit size below means the
        // body's length is not found by searching for a terminating zero.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode code = curl_easy_perform(easy);
    // Set before the outcome is judged, because test_provider_connection uses the status of a
    // ReadFailed result as well.
    out.status = t.status;
    // A write error counts as an answer just when on_header caused it. One from on_body, at the
    // cap, falls through to ReadFailed since the head was already done.
    if (code == CURLE_OK || (t.stopped_at_head && code == CURLE_WRITE_ERROR)) {
        out.body = std::move(t.body);
        return out;
    }
    out.stage = t.head_done ? OneShotResult::Stage::ReadFailed : OneShotResult::Stage::SendFailed;
    out.error = t.cap_exceeded ? body_cap_message(options.body_cap) : curl_error_text(code, error_buffer);
    return out;
}

// Trims first and then cuts by Unicode scalars rather than bytes, so a multi-byte character is not
// split. Callers check the body for valid UTF-8 beforehand.
std::string preview(std::string_view body, std::size_t limit) {
    return std::string(text::first_scalars(text::trim(body), limit));
}

protocol::ConnectionTestResult result(bool ok, std::string message, std::optional<std::string> base = std::nullopt) {
    protocol::ConnectionTestResult r;
    r.ok = ok;
    r.message = std::move(message);
    r.normalized_base_url = std::move(base);
    return r;
}

}  // namespace

// Both inputs are trimmed and must be non-empty. The ids come back trimmed, without duplicates and
// in the order the provider listed them; a list that yields no usable id is an error, not an empty
// success.
Result<protocol::ProviderModelList> fetch_provider_models(std::string_view base_url_in, std::string_view api_key_in,
                                                          const ProviderCommandOptions& options) {
    const std::string base_url(text::trim(base_url_in));
    const std::string api_key(text::trim(api_key_in));
    if (base_url.empty()) return make_error("Base URL is required");
    if (api_key.empty()) return make_error("API key is required");
    const std::optional<std::string> key = api_key;
    // Failures from here on go through this helper, since a URL, a client message or a response
    // body may repeat the key.
    const auto fail = [&](const std::string& message) { return make_error(redact_provider_secrets(message, key)); };
    auto endpoints = normalize_provider_base_url(base_url);
    if (!endpoints) return fail(endpoints.message());

    OneShot request;
    request.url = endpoints->models_url;
    request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + api_key}};
    request.timeout = options.models_timeout;
    request.read = BodyRead::Always;
    auto answer = perform(request, options);
    switch (answer.stage) {
        case OneShotResult::Stage::CreateFailed:
            return fail(kCreateFailed + answer.error);
        case OneShotResult::Stage::SendFailed:
            return fail(kConnectFailed + answer.error);
        case OneShotResult::Stage::ReadFailed:
            return fail(kReadFailed + answer.error);
        case OneShotResult::Stage::Answered:
            break;
    }
    // Checked ahead of the status because the error preview needs valid text. A 500 with a body
    // that is not UTF-8 is therefore reported as a read failure, without its status.
    if (const auto bad = text::utf8_problem(answer.body)) return fail(kReadFailed + *bad);
    if (answer.status < 200 || answer.status > 299) {
        return fail("Provider returned HTTP " + std::to_string(answer.status) + ": " + preview(answer.body, 500));
    }
    auto document = json::parse_json_text(answer.body);
    if (!document) return fail("Provider /models response is not valid JSON: " + document.message());
    const nlohmann::json& doc = *document;
    const nlohmann::json* list = nullptr;
    // Three shapes are accepted: an object with a "data" array, an object with a "models" array,
    // or a bare array. "data" wins when both are arrays, and a "data" of another type lets
    // "models" be tried. list points into document, which must outlive the loop below.
    if (doc.is_object() && doc.contains("data") && doc["data"].is_array()) {
        list = &doc["data"];
    } else if (doc.is_object() && doc.contains("models") && doc["models"].is_array()) {
        list = &doc["models"];
    } else if (doc.is_array()) {
        list = &doc;
    }
    if (!list) return fail("Provider /models response did not include model ids");
    protocol::ProviderModelList out;
    out.normalized_base_url = endpoints->base_url;
    std::unordered_set<std::string> seen;
    for (const auto& element : *list) {
        const nlohmann::json* id = nullptr;
        if (element.is_string()) {
            id = &element;
        } else if (element.is_object() && element.contains("id") && element["id"].is_string()) {
            id = &element["id"];
        }
        if (!id) continue;
        const std::string trimmed(text::trim(id->get_ref<const std::string&>()));
        // insert reports false for an id already seen. The elements "a", " a ", {"id": "b"} and
        // {"id": 7} give a and b: the second is a repeat once trimmed, and the last has no string
        // id.
        if (trimmed.empty() || !seen.insert(trimmed).second) continue;
        out.models.push_back({trimmed});
    }
    if (out.models.empty()) return fail("Provider /models response did not include model ids");
    return out;
}

// Default mode checks that the settings are present without contacting the service. Otherwise the
// models URL is requested and judged by its status alone; a key is optional here, unlike in
// fetch_provider_models. Once the URL has been normalised, it is returned on failure too.
protocol::ConnectionTestResult test_provider_connection(const protocol::AiProviderConfig& config,
                                                        const ProviderCommandOptions& options) {
    if (config.mode == "default") {
        const bool configured = default_service_variable("BRACKWEN_AI_BASE_URL") &&
                                default_service_variable("BRACKWEN_AI_MODEL") &&
                                default_service_variable("BRACKWEN_AI_API_KEY");
        return configured ? result(true, "Default AI service configuration is present")
                          : result(false, "Default AI service is not configured on this machine");
    }
    const auto& key = config.api_key;
    if (!config.base_url || text::trim(*config.base_url).empty()) return result(false, "Base URL is required");
    auto endpoints = normalize_provider_base_url(*config.base_url);
    if (!endpoints) return result(false, redact_provider_secrets(endpoints.message(), key));

    OneShot request;
    request.url = endpoints->models_url;
    request.headers = {{"Accept", "application/json"}};
    // The stored key as it is; only a blank one is left out.
    if (key && !text::trim(*key).empty()) request.headers.push_back({"Authorization", "Bearer " + *key});
    request.timeout = options.connection_timeout;
    // The transfer stops at the final head, so the size and content of the model list do not
    // affect the test.
    request.read = BodyRead::Never;
    const auto answer = perform(request, options);
    std::string message;
    bool ok = false;
    switch (answer.stage) {
        case OneShotResult::Stage::CreateFailed:
            message = kCreateFailed + answer.error;
            break;
        case OneShotResult::Stage::SendFailed:
            message = kConnectFailed + answer.error;
            break;
        // Both stages mean a final head arrived, and the status is all this test needs. A 404
        // gives ok = false with "Connection test returned HTTP 404".
        case OneShotResult::Stage::ReadFailed:
        case OneShotResult::Stage::Answered:
            ok = answer.status >= 200 && answer.status <= 299;
            message = (ok ? "Connection test passed with HTTP " : "Connection test returned HTTP ") +
                      std::to_string(answer.status);
            break;
    }
    return result(ok, redact_provider_secrets(message, key), endpoints->base_url);
}

// Builds the smallest useful prompt for each API kind: the responses kind takes it as "input", the
// others as a single user message. Streaming is off, so one plain response is expected.
std::string model_test_request_body(protocol::ProviderApiKind api_kind, const std::string& model) {
    constexpr const char* kTestText = "Reply with OK only.";
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model;
    body["stream"] = false;
    if (api_kind == protocol::ProviderApiKind::OpenAiResponses) {
        body["input"] = kTestText;
    } else {
        // The explicit array() keeps the outer level a list; the two inner pairs, each starting
        // with a string, become one message object.
        body["messages"] = nlohmann::json::array({{{"content", kTestText}, {"role", "user"}}});
        // The messages API requires max_tokens; the low value keeps the test reply short.
        if (api_kind == protocol::ProviderApiKind::AnthropicMessages) body["max_tokens"] = 8;
    }
    return json::format_json_compact(body);
}

// Passed depends on the status alone, as the body of a 2xx response is not read. Error leaves a
// message with its prefix in error, while Refused carries the status and, if the body is not
// blank, a preview. Nothing is redacted here, so the caller must do it before showing the text.
ModelTestOutcome send_model_test_request(const ProviderEndpoints& endpoints, const ModelTestSettings& settings,
                                         const ProviderCommandOptions& options) {
    OneShot request;
    request.method = "POST";
    request.url = endpoints.endpoint_for(settings.api_kind);
    request.body = model_test_request_body(settings.api_kind, settings.model);
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    const bool has_key = settings.api_key && !text::trim(*settings.api_key).empty();
    // The messages kind takes the key in x-api-key and needs a version header, while the other
    // kinds use a bearer token. A blank key is left out; any other is sent untrimmed.
    if (settings.api_kind == protocol::ProviderApiKind::AnthropicMessages) {
        request.headers.push_back({"anthropic-version", "2023-06-01"});
        if (has_key) request.headers.push_back({"x-api-key", *settings.api_key});
    } else if (has_key) {
        request.headers.push_back({"Authorization", "Bearer " + *settings.api_key});
    }
    request.timeout = options.model_test_timeout;
    request.read = BodyRead::OnError;
    auto answer = perform(request, options);
    ModelTestOutcome out;
    switch (answer.stage) {
        case OneShotResult::Stage::CreateFailed:
            out.error = kCreateFailed + answer.error;
            return out;
        case OneShotResult::Stage::SendFailed:
            out.error = kConnectFailed + answer.error;
            return out;
        case OneShotResult::Stage::ReadFailed:
            out.error = kReadFailed + answer.error;
            return out;
        case OneShotResult::Stage::Answered:
            break;
    }
    out.status = static_cast<unsigned>(answer.status);
    if (answer.status >= 200 && answer.status <= 299) {
        out.kind = ModelTestOutcome::Kind::Passed;
        return out;
    }
    if (const auto bad = text::utf8_problem(answer.body)) {
        out.error = kReadFailed + *bad;
        return out;
    }
    out.kind = ModelTestOutcome::Kind::Refused;
    auto p = preview(answer.body, 2000);
    // A blank body leaves preview unset, so test_provider_model ends its message at the status
    // instead of adding an empty tail after a colon.
    if (!p.empty()) out.preview = std::move(p);
    return out;
}

// Resolves the configured mode to a concrete URL, model and key, sends the test prompt and turns
// the outcome into a message. A failure to resolve or to normalise the URL returns before any
// request and carries no normalised URL.
protocol::ConnectionTestResult test_provider_model(const protocol::AiProviderConfig& config,
                                                   const ProviderCommandOptions& options) {
    const auto api_kind = protocol::select_provider_api_kind(config);
    auto target = resolve_provider_mode(config);
    // No resolved key exists yet at this point, so the configured one is redacted; later messages
    // use target->api_key, the key that is actually sent.
    if (!target) return result(false, redact_provider_secrets(target.message(), config.api_key));
    auto endpoints = normalize_provider_base_url(target->base_url);
    if (!endpoints) return result(false, redact_provider_secrets(endpoints.message(), target->api_key));
    const ModelTestSettings settings{target->base_url, target->model, target->api_key, api_kind};
    const auto outcome = send_model_test_request(*endpoints, settings, options);
    std::string message;
    switch (outcome.kind) {
        case ModelTestOutcome::Kind::Passed:
            message = "Model test passed with HTTP " + std::to_string(outcome.status);
            break;
        case ModelTestOutcome::Kind::Refused:
            message = "Model test returned HTTP " + std::to_string(outcome.status);
            if (outcome.preview) message += ": " + *outcome.preview;
            break;
        case ModelTestOutcome::Kind::Error:
            message = outcome.error;
            break;
    }
    return result(outcome.kind == ModelTestOutcome::Kind::Passed, redact_provider_secrets(message, target->api_key),
                  endpoints->base_url);
}

}  // namespace brackwen::provider
