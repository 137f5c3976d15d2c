#pragma once

// Replies of the provider settings commands, written as compact JSON text
// with their keys in declared order (tables in protocol/stream_tables.h).

#include <optional>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "protocol/context_payload.h"

namespace brackwen::protocol {

struct ConnectionTestResult {
    bool ok = false;
    std::string message;
    std::optional<std::string> normalized_base_url;  // always written, null when none
};

struct SlashCommandList {
    std::vector<AiSlashCommandSelection> commands;
};

struct ProviderModelItem {
    std::string id;
};

struct ProviderModelList {
    std::string normalized_base_url;
    std::vector<ProviderModelItem> models;
};

std::string write_connection_test_result(const ConnectionTestResult& result);
std::string write_slash_command_list(const SlashCommandList& list);
std::string write_provider_model_list(const ProviderModelList& list);

}  // namespace brackwen::protocol
