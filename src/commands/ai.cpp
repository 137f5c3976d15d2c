#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/config/profile.h"
#include "agent/config/providers.h"
#include "agent/config/rules.h"
#include "agent/context/slash_commands.h"
#include "agent/patch/patch_commands.h"
#include "protocol/command_replies.h"
#include "protocol/provider_config.h"
#include "agent/provider/provider_commands.h"
#include "agent/loop/cancellation.h"
#include "agent/turn/send_task.h"
#include "agent/session_store/recorded_page_files.h"
#include "agent/session_store/session_commands.h"
#include "commands/bindings.h"
#include "core/web_search_broker.h"

namespace brackwen::commands {

namespace {

// The framework's configuration folder of the desktop program, read once to
// migrate a legacy settings file.
std::optional<std::filesystem::path> legacy_config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "com.brackwen.app";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".config" / "com.brackwen.app";
}

Result<JsonText> snapshot_reply(Result<config::ModelsConfigSnapshot> snapshot) {
    if (!snapshot) return std::move(snapshot).error();
    return JsonText{config::to_json(*snapshot).dump()};
}

Result<JsonText> models_reply(Result<protocol::ProviderModelList> list) {
    if (!list) return std::move(list).error();
    return JsonText{protocol::write_provider_model_list(*list)};
}

JsonText test_reply(const protocol::ConnectionTestResult& result) {
    return JsonText{protocol::write_connection_test_result(result)};
}

using ProviderConfigArg = arg::Record<protocol::AiProviderConfig, protocol::read_provider_config_value>;

Result<JsonText> file_reply(Result<config::TextFileReply> reply) {
    if (!reply) return std::move(reply).error();
    return JsonText{config::to_json(*reply).dump()};
}

Result<JsonText> text_reply(Result<std::string> reply) {
    if (!reply) return std::move(reply).error();
    return JsonText{std::move(*reply)};
}

using PatchRequest = arg::Record<protocol::ApplyAiPatchRequest, protocol::read_apply_patch_request_value>;
using RestoreRequest =
    arg::Record<protocol::AiRestoreModifiedFilesRequest, protocol::read_restore_request_value>;

}  // namespace

// AI, settings, profile, rules and session commands: one line per command
// whose body is in the tree.
void bind_ai_commands(CommandTable& table) {
    bind<arg::App>(table, {"ai_read_models_config"}, {""}, [](AppHandle*) {
        return snapshot_reply(config::bootstrap_providers_file(legacy_config_dir()));
    });
    bind<arg::App, arg::Text>(table, {"ai_write_models_config"}, {"", "contents"},
                              [](AppHandle*, std::string contents) {
                                  return snapshot_reply(config::write_models_config(contents));
                              });
    bind<>(table, {"ai_read_user_profile"}, {}, [] { return file_reply(config::read_user_profile()); });
    bind<arg::Text>(table, {"ai_write_user_profile"}, {"contents"},
                    [](std::string contents) { return file_reply(config::write_user_profile(contents)); });
    bind<>(table, {"ai_read_global_rules_file"}, {},
           [] { return file_reply(config::read_global_rules_file()); });
    bind<arg::Text>(table, {"ai_write_global_rules_file"}, {"contents"}, [](std::string contents) {
        return file_reply(config::write_global_rules_file(contents));
    });
    // The session commands read and rewrite the workspace's whole session
    // file, megabytes for a long history: they run off the event loop, on the
    // serial pool, so that saves land in the order the page sent them.
    const auto session_row = [](std::string name) { return CommandSpec{std::move(name), Mode::sync, "", RunOn::serial}; };
    bind<arg::Text>(table, session_row("ai_read_workspace_sessions"), {"workspaceKey"},
                    [](std::string key) { return session_store::ai_read_workspace_sessions(key); });
    bind<arg::Text, arg::Text>(table, session_row("ai_write_workspace_sessions"), {"workspaceKey", "contents"},
                               [](std::string key, std::string contents) {
                                   return session_store::ai_write_workspace_sessions(key, contents);
                               });
    bind<arg::Text, arg::JsonValue, arg::OptionalJsonList>(
        table, session_row("ai_create_workspace_session"), {"workspaceKey", "session", "runs"},
        [](std::string key, nlohmann::json session, std::optional<std::vector<nlohmann::json>> runs) {
            return session_store::ai_create_workspace_session(key, session, runs);
        });
    bind<arg::Text, arg::Text, arg::Unsigned>(
        table, session_row("ai_select_workspace_session"), {"workspaceKey", "sessionId", "viewedAt"},
        [](std::string key, std::string session_id, std::uint64_t viewed_at) {
            return session_store::ai_select_workspace_session(key, session_id, viewed_at);
        });
    bind<arg::Text>(table, session_row("ai_inspect_workspace_session_runs"), {"workspaceKey"},
                    [](std::string key) { return session_store::ai_inspect_workspace_session_runs(key); });
    // The provider checks make one bounded HTTP request each (3 s or 30 s).
    // The model list can take its whole 30 s: it stays a synchronous command
    // but answers from the blocking pool, so the window never waits on it.
    bind<arg::Text, arg::Text>(table, {"ai_fetch_provider_models", Mode::sync, "", RunOn::blocking},
                               {"baseUrl", "apiKey"}, [](std::string base_url, std::string api_key) {
                                   return models_reply(provider::fetch_provider_models(base_url, api_key));
                               });
    bind<ProviderConfigArg>(table, {"ai_test_connection"}, {"config"}, [](protocol::AiProviderConfig config) {
        return test_reply(provider::test_provider_connection(config));
    });
    bind<ProviderConfigArg>(
        table, {"ai_test_model", Mode::async, "AI model test worker failed: "}, {"config"},
        [](protocol::AiProviderConfig config) { return test_reply(provider::test_provider_model(config)); });

    // Agent turn: the generation runs on the blocking pool.
    bind<arg::App, arg::Record<protocol::AiChatRequest, protocol::read_chat_request_value>>(
        table, {"ai_generate_response", Mode::async, "AI generation worker failed: "}, {"", "request"},
        [](AppHandle* app, protocol::AiChatRequest request) -> Result<JsonText> {
            auto reply = turn::generation_reply(app, std::move(request));
            if (!reply) return std::move(reply).error();
            return JsonText{std::move(*reply)};
        });
    bind<arg::Text>(table, {"ai_cancel_generation"}, {"sessionId"},
                    [](std::string session_id) { return loop::ai_cancel_generation(session_id); });

    // Besides what this process's turns touched, the patch commands reach what
    // the stored session records name, so that an earlier session's changes
    // can still be undone or patched after a restart.
    bind<PatchRequest>(table, {"ai_apply_patch"}, {"request"}, [](protocol::ApplyAiPatchRequest request) {
        const auto recorded = session_store::recorded_page_files(std::string_view(request.session_id));
        return text_reply(patch::ai_apply_patch_command(request, recorded));
    });
    bind<RestoreRequest>(table, {"ai_restore_modified_files"}, {"request"},
                         [](protocol::AiRestoreModifiedFilesRequest request) {
                             const auto recorded = session_store::recorded_page_files(std::nullopt);
                             return text_reply(patch::ai_restore_modified_files_command(request, recorded));
                         });
    bind<arg::OptionalText, arg::OptionalText>(
        table, {"ai_list_slash_commands"}, {"workspacePath", "locale"},
        [](std::optional<std::string> workspace_path, std::optional<std::string> locale) {
            return JsonText{
                protocol::write_slash_command_list(context::ai_list_slash_commands(workspace_path, locale))};
        });
    // The broker test holds the caller for at most its single 5 s deadline.
    bind<ProviderConfigArg>(table, {"ai_test_web_search_broker"}, {"config"}, [](protocol::AiProviderConfig config) {
        const core::WebSearchBrokerHealthResult result =
            core::check_web_search_broker_health(config.web_search_broker);
        nlohmann::ordered_json reply = {{"ok", result.ok}, {"message", result.message}};
        return JsonText{reply.dump()};
    });
}

}  // namespace brackwen::commands
