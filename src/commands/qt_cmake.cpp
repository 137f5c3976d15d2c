/*
 * Binds the rows that inspect, convert, configure, build, clean and run a Qt project. Inspection
 * and conversion build their own JSON replies, while the four rows that run a process share one
 * builder and so answer in one form. Requests for those four arrive as one record: configuring has
 * its own type, and the others share the target request.
 */
#include "commands/bindings.h"
#include "core/qt_cmake/qt_cmake_build.h"
#include "core/qt_cmake/qt_cmake_workspace.h"

namespace brackwen::commands {

namespace {

namespace qt = core::qt_cmake;

using ConfigureArg = arg::Record<qt::QtCmakeConfigureRequest, qt::read_qt_cmake_configure_request>;
using TargetArg = arg::Record<qt::QtCmakeTargetRequest, qt::read_qt_cmake_target_request>;

// An error here means that no process result came back, and it is passed on as it is; a result
// that did come back is encoded whole.
Result<JsonText> process_reply(Result<core::build::ProcessRunResult> result) {
    if (!result) return std::move(result).error();
    return JsonText{core::build::to_json_text(*result)};
}

}  // namespace

// The Qt build panel: inspection, conversion and starting a built program
// answer inside the call; cmake runs on the blocking pool.
void bind_qt_cmake_commands(CommandTable& table) {
    bind<arg::Text, arg::OptionalText>(
        table, {"qt_cmake_inspect"}, {"workspacePath", "projectFile"},
        [](std::string workspace, std::optional<std::string> project) -> Result<JsonText> {
            // The workspace path is resolved first, and a failure there ends the call before any
            // inspection. The inspection then gets the resolved path in its native form.
            auto root = qt::resolve_workspace_path(workspace);
            if (!root) return std::move(root).error();
            auto inspection = qt::inspect_qt_workspace(root->native(), core::build::trim_optional_text(project));
            if (!inspection) return std::move(inspection).error();
            return JsonText{qt::to_json_text(*inspection)};
        });
    bind<arg::Text, arg::OptionalText, arg::Flag>(
        table, {"qt_cmake_convert"}, {"workspacePath", "projectFile", "overwrite"},
        [](std::string workspace, std::optional<std::string> project, bool overwrite) -> Result<JsonText> {
            auto reply = qt::convert_qt_workspace(workspace, project, overwrite);
            if (!reply) return std::move(reply).error();
            // The conversion hands back finished text, so it is moved into the reply without a
            // writer.
            return JsonText{std::move(*reply)};
        });
    bind<ConfigureArg>(table, {"qt_cmake_configure", Mode::async, "CMake configure worker failed: "}, {"request"},
                       [](qt::QtCmakeConfigureRequest request) { return process_reply(qt::run_cmake_configure(request)); });
    bind<TargetArg>(table, {"qt_cmake_build", Mode::async, "CMake build worker failed: "}, {"request"},
                    [](qt::QtCmakeTargetRequest request) { return process_reply(qt::run_cmake_build(request, false)); });
    // Cleaning goes through `run_cmake_build` too: the flag is true here and false for a build,
    // and only the prefix tells their failures apart.
    bind<TargetArg>(table, {"qt_cmake_clean", Mode::async, "CMake clean worker failed: "}, {"request"},
                    [](qt::QtCmakeTargetRequest request) { return process_reply(qt::run_cmake_build(request, true)); });
    bind<TargetArg>(table, {"qt_cmake_run"}, {"request"},
                    [](qt::QtCmakeTargetRequest request) { return process_reply(qt::run_qt_application(request)); });
}

}  // namespace brackwen::commands
