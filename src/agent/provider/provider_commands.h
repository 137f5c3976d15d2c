#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/endpoints.h"
#include "base/result.h"
#include "protocol/command_replies.h"
#include "protocol/provider_config.h"

// The settings page's three provider checks. Each is a blocking function that
// makes at most one request with a client of its own, so that the command
// binding can run it on the blocking pool.
namespace brackwen::provider {

// Fixed values; only tests change them.
struct ProviderCommandOptions {
    std::chrono::milliseconds models_timeout{30000};
    std::chrono::milliseconds connection_timeout{3000};
    std::chrono::milliseconds model_test_timeout{30000};
    std::uint64_t body_cap = 64ULL * 1024 * 1024;
    std::string extra_ca_file;
};

// ai_fetch_provider_models: the ids of GET {base}/models, or one message.
Result<protocol::ProviderModelList> fetch_provider_models(std::string_view base_url, std::string_view api_key,
                                                          const ProviderCommandOptions& options = {});

// ai_test_connection: whether the model list endpoint answers.
protocol::ConnectionTestResult test_provider_connection(const protocol::AiProviderConfig& config,
                                                        const ProviderCommandOptions& options = {});

// ai_test_model: one tiny non-streaming request in the provider's dialect.
protocol::ConnectionTestResult test_provider_model(const protocol::AiProviderConfig& config,
                                                   const ProviderCommandOptions& options = {});

struct ModelTestSettings {
    std::string base_url;
    std::string model;
    std::optional<std::string> api_key;
    protocol::ProviderApiKind api_kind = protocol::ProviderApiKind::OpenAiChat;
};

// Passed (a 2xx status), refused (another status, with a preview of the
// body), or an error message.
struct ModelTestOutcome {
    enum class Kind { Passed, Refused, Error } kind = Kind::Error;
    unsigned status = 0;
    std::optional<std::string> preview;
    std::string error;
};

ModelTestOutcome send_model_test_request(const ProviderEndpoints& endpoints, const ModelTestSettings& settings,
                                         const ProviderCommandOptions& options = {});

// The body of the model test in a dialect.
std::string model_test_request_body(protocol::ProviderApiKind api_kind, const std::string& model);

}  // namespace brackwen::provider
