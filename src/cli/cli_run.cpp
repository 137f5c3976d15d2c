/*
 * Carries one command-line run from arguments to exit status. cli_main checks the options, the
 * workspace folder and the provider settings, runs the turn through the runtime, then writes the
 * events file, checks the required file and prints the event lines, in that order. The first step
 * that fails ends the run with status 1, in nearly every case through fail. Output and the events
 * file wait for the runtime's may_write gate, so an interrupted run stays silent.
 */
#include "cli/cli_run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "agent/config/providers.h"
#include "agent/provider/settings_resolution.h"
#include "base/clock.h"
#include "base/file_io.h"
#include "base/json/json_text.h"
#include "base/os_error.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"

namespace brackwen::cli {

namespace {

// With the gate closed the message is dropped but the status is still 1. A failed write to
// standard error is ignored, as there is nowhere left to report it.
int fail(CliRuntime& runtime, const std::string& message) {
    if (runtime.may_write()) {
        runtime.write_stderr(std::string(kProgramName) + " failed: " + message + "\n");
    }
    return 1;
}

// Creates or truncates the file; no folders are made and nothing is atomic.
Status write_events_file(const std::string& path, std::string_view text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return make_error(os_error_text(errno));
    const bool wrote = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved at once, because fclose may change errno before the write failure is reported.
    const int write_errno = errno;
    // fclose flushes what is still buffered, so a full disk may show up only here; it is called
    // after a failed write too, to release the stream.
    const bool closed = std::fclose(file) == 0;
    if (!wrote) return make_error(os_error_text(write_errno));
    if (!closed) return make_error(os_error_text(errno));
    return {};
}

// The workspace must be a folder that exists: a turn without one would go
// to the provider with no tools and could "succeed" with nothing done.
Status check_workspace_folder(const std::string& workspace) {
    std::error_code error;
    // The error_code form does not throw; a missing path comes back as a status that exists()
    // rejects. Symbolic links are followed, so a link to a folder passes.
    const auto status = std::filesystem::status(workspace, error);
    if (!std::filesystem::exists(status)) return make_error("Workspace folder does not exist: " + workspace);
    if (!std::filesystem::is_directory(status)) return make_error("Workspace is not a folder: " + workspace);
    return {};
}

// A settings fault ends the run before the turn, naming the file to mend:
// the first run creates providers.json without a key, and the bare message
// would not say where the key goes. The message itself stays at the front.
std::string settings_fault_text(const std::string& message, const std::string& providers_path) {
    static constexpr struct {
        std::string_view message;
        std::string_view advice;
    } kFields[] = {
        {"Base URL is required", "put your provider's address in \"baseUrl\" of "},
        {"API key is required", "put your provider's key in \"apiKey\" of "},
        {"Model is required", "put the model's name in \"model\" of "},
    };
    // The match is on the whole message, so a reworded one falls through to the general form
    // below, which still names the file.
    for (const auto& field : kFields) {
        if (message == field.message) return message + ": " + std::string(field.advice) + providers_path;
    }
    return message + " (settings: " + providers_path + ")";
}

// The two ids are usually made in the same millisecond; their different prefixes keep them apart.
protocol::AiChatRequest build_request(const std::string& workspace, const std::string& message,
                                      protocol::AiProviderConfig config, bool english) {
    protocol::AiChatRequest request;
    request.session_id = make_timestamped_id("cli-session");
    request.message_id = make_timestamped_id("cli-assistant");
    request.message = message;
    request.mode = "agent";
    request.config = std::move(config);
    request.context.workspace_path = workspace;
    request.locale = english ? "en" : "zh-CN";
    return request;
}

}  // namespace

bool write_standard_output(std::string_view text) {
    return write_all(STDOUT_FILENO, text) == 0;
}

bool write_standard_error(std::string_view text) {
    return write_all(STDERR_FILENO, text) == 0;
}

// Two calls with the same prefix within one millisecond give the same id.
std::string make_timestamped_id(const std::string& prefix) {
    return prefix + "-" + std::to_string(unix_now_ms());
}

int cli_main(const char* argv0, const std::vector<std::string>& args, CliRuntime& runtime) {
    const std::string program = program_name_from_argv0(argv0);
    const std::string usage = usage_text(program);

    auto options = parse_cli_arguments(args, program);
    if (!options) return fail(runtime, options.message());
    // Help comes before the required options are checked, so it works without a workspace or a
    // message.
    if (options->help) {
        if (!runtime.may_write() || !runtime.write_stdout(usage + "\n\n" + settings_help_text() + "\n")) {
            return fail(runtime, "Unable to write to standard output");
        }
        return 0;
    }
    auto workspace = require_option_value(options->workspace, "--workspace", usage);
    if (!workspace) return fail(runtime, workspace.message());
    auto message = require_option_value(options->message, "--message", usage);
    if (!message) return fail(runtime, message.message());
    // Checked before the bootstrap, so a mistyped path ends the run before providers.json is
    // touched.
    if (auto folder = check_workspace_folder(*workspace); !folder) return fail(runtime, folder.message());

    // The start-up check reads providers.json once; the request is built from that same text.
    auto bootstrap = config::bootstrap_providers_file(std::nullopt);
    if (!bootstrap) return fail(runtime, bootstrap.message());
    auto document = json::parse_json_text(bootstrap->contents);
    if (!document) return fail(runtime, "providers.json is invalid: " + document.message());
    auto config = protocol::read_provider_config_value(*document);
    if (!config) return fail(runtime, "providers.json is invalid: " + config.message());
    // Only the outcome of the resolution is used here; the request carries the configuration as it
    // was read. This has to come before the move below, which empties config.
    if (auto resolved = provider::resolve_request_provider_config(*config); !resolved) {
        return fail(runtime, settings_fault_text(resolved.message(), bootstrap->path));
    }

    const auto request = build_request(*workspace, *message, std::move(*config), options->english);
    runtime.turn_started();
    auto result = runtime.turn(request, runtime.token);
    // Called before the result is looked at, so a failed turn is marked as ended too and a signal
    // does not wait for it.
    runtime.turn_finished();
    if (!result) return fail(runtime, result.message());

    if (options->events_json) {
        const std::string json_text = events_json_text(result->events);
        // The text is built before the gate is asked, because once may_write has said yes a signal
        // may end the process at once. The file is written ahead of the checks below, so it is
        // there even when they fail.
        if (!runtime.may_write()) return 1;
        if (auto st = write_events_file(*options->events_json, json_text); !st) {
            return fail(runtime, "Unable to write events JSON: " + st.message());
        }
    }
    if (options->require_file) {
        const std::string& file = *options->require_file;
        // The path is used as given and is not joined to the workspace.
        auto contents = read_utf8_file(std::filesystem::path(file));
        if (!contents)
            return fail(runtime,
                        "Expected output file was not readable: " + file + ": " + contents.message());
        // Every text must occur, compared byte for byte and in any order; the first one missing
        // ends the run. Without a required file the texts are not looked at.
        for (const auto& expected : options->expected_texts) {
            if (contents->find(expected) == std::string::npos) {
                return fail(runtime,
                            "Expected output file `" + file + "` does not contain `" + expected + "`");
            }
        }
    }
    // Built only after all checks have passed, so a failed run prints no event lines, and sent in
    // one write with the completion line last.
    const std::string out = event_lines(result->events) + std::string(kProgramName) +
                            " completed session=" + escape_terminal_text(result->session_id) + "\n";
    if (!runtime.may_write() || !runtime.write_stdout(out)) {
        return fail(runtime, "Unable to write to standard output");
    }
    return 0;
}

}  // namespace brackwen::cli
