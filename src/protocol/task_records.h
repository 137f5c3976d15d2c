#pragma once

// The task records of a plugin manifest: the program a plugin task runs, its
// per-platform overrides and presentation. They live with the protocol
// records because a plugin Agent tool carries its whole task into the run.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::protocol {

enum class TaskGroup : std::uint8_t { build, test, clean, run };
enum class TaskReveal : std::uint8_t { always, silent, never };

struct TaskCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::map<std::string, std::string> env;  // byte order; a repeated name keeps the later value
    bool operator==(const TaskCommand&) const = default;
};

// Every field optional; an absent `args` or `env` keeps the command's, a
// present empty one clears it.
struct TaskCommandOverride {
    std::optional<std::string> program;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    bool operator==(const TaskCommandOverride&) const = default;
};

struct TaskPresentation {
    std::optional<TaskReveal> reveal;
    std::optional<bool> clear;
    std::optional<bool> focus;
    bool operator==(const TaskPresentation&) const = default;
};

struct TaskContribution {
    std::string id;
    std::string label;
    std::optional<TaskGroup> group;
    TaskCommand command;
    std::optional<TaskCommandOverride> windows;
    std::optional<TaskCommandOverride> linux;
    std::optional<TaskCommandOverride> macos;
    std::vector<std::string> problem_matchers;
    std::optional<TaskPresentation> presentation;
    std::optional<std::string> when;
    bool operator==(const TaskContribution&) const = default;
};

enum class TaskPlatform : std::uint8_t { windows, linux, macos };

// The platform this program runs on; the runner resolves commands for it.
constexpr TaskPlatform current_task_platform() {
#if defined(_WIN32)
    return TaskPlatform::windows;
#elif defined(__APPLE__)
    return TaskPlatform::macos;
#else
    return TaskPlatform::linux;
#endif
}

// The effective command on `platform`: the command with the present fields
// of that platform's override put over it (`args` and `env` replaced whole,
// never merged). The overrides of other platforms play no part.
TaskCommand resolve_task_command(const TaskContribution& task, TaskPlatform platform);

// The first task in list order whose id equals `id` byte for byte.
const TaskContribution* find_record_by_key(const std::vector<TaskContribution>& tasks, std::string_view id);

}  // namespace brackwen::protocol
