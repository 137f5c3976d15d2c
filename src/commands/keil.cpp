/*
 * Binds the Keil rows: inspecting a project, detecting an installation, building, and starting or
 * stopping a search for an installation. Each body but the stopping one checks its result, passes
 * an error on and otherwise answers with JSON text. Build and rebuild go through one helper and
 * differ in a flag and in their failure prefix.
 */
#include "commands/bindings.h"
#include "core/keil/keil_build.h"
#include "core/keil/keil_installation.h"
#include "core/keil/keil_project.h"
#include "core/keil/keil_search.h"

namespace brackwen::commands {

namespace {

using RequestArg = arg::Record<core::keil::KeilBuildRequest, core::keil::read_keil_build_request>;

// Returns only after `run_keil_build` has returned, so it occupies its thread for that whole time;
// both callers are async rows for that reason.
Result<JsonText> build_reply(const core::keil::KeilBuildRequest& request, bool rebuild) {
    auto result = core::keil::run_keil_build(request, rebuild, nullptr);
    if (!result) return std::move(result).error();
    return JsonText{core::build::to_json_text(*result)};
}

}  // namespace

// The Keil build panel: project inspection and installation detection answer
// inside the call; builds and the disk search run on the blocking pool.
void bind_keil_commands(CommandTable& table) {
    bind<arg::Text, arg::OptionalText>(
        table, {"keil_inspect"}, {"workspacePath", "projectFile"},
        [](std::string workspace, std::optional<std::string> project) -> Result<JsonText> {
            // The optional project name goes through `trim_optional_text` first, while the
            // workspace path is used as it was received.
            auto inspection =
                core::keil::inspect_keil_project(workspace, core::build::trim_optional_text(project));
            if (!inspection) return std::move(inspection).error();
            return JsonText{core::keil::to_json_text(*inspection)};
        });
    bind<arg::OptionalText>(table, {"keil_detect_installation"}, {"keilDirectory"},
                            [](std::optional<std::string> directory) -> Result<JsonText> {
                                // The environment is asked for inside the body, on each call, and
                                // not once when the row is bound.
                                auto found = core::keil::detect_keil_installation_in(
                                    core::build::trim_optional_text(directory), core::keil::process_environment());
                                if (!found) return std::move(found).error();
                                return JsonText{core::keil::to_json_text(*found)};
                            });
    bind<RequestArg>(table, {"keil_build", Mode::async, "Keil build worker failed: "}, {"request"},
                     [](core::keil::KeilBuildRequest request) { return build_reply(request, false); });
    bind<RequestArg>(table, {"keil_rebuild", Mode::async, "Keil rebuild worker failed: "}, {"request"},
                     [](core::keil::KeilBuildRequest request) { return build_reply(request, true); });
    bind<>(table, {"keil_search_installation", Mode::async, "Keil installation search worker failed: "}, {},
           []() -> Result<JsonText> {
               // The search already returns its reply as text, so it is moved into `JsonText`
               // without a writer.
               auto reply = core::keil::run_keil_installation_search({core::keil::process_environment(), {}, {}});
               if (!reply) return std::move(reply).error();
               return JsonText{std::move(*reply)};
           });
    // Not an async row, so a stop request need not wait for a pool thread while the running search
    // holds one.
    bind<>(table, {"keil_stop_installation_search"}, {}, [] { return core::keil::stop_keil_installation_search(); });
}

}  // namespace brackwen::commands
