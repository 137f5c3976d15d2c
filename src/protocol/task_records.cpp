/*
 * Works out the command a task runs on a given platform and looks tasks up by id.
 */
#include "protocol/task_records.h"

namespace brackwen::protocol {

TaskCommand resolve_task_command(const TaskContribution& task, TaskPlatform platform) {
    TaskCommand out = task.command;
    const std::optional<TaskCommandOverride>* chosen = nullptr;
    switch (platform) {
        case TaskPlatform::windows:
            chosen = &task.windows;
            break;
        case TaskPlatform::linux:
            chosen = &task.linux;
            break;
        case TaskPlatform::macos:
            chosen = &task.macos;
            break;
    }
    // `chosen` is null only for a value outside the enum; an empty optional means the task has no
    // override for this platform.
    if (!chosen || !*chosen) return out;
    const TaskCommandOverride& over = **chosen;
    if (over.program) out.program = *over.program;
    if (over.args) out.args = *over.args;
    if (over.cwd) out.cwd = *over.cwd;
    if (over.env) out.env = *over.env;
    return out;
}

const TaskContribution* find_record_by_key(const std::vector<TaskContribution>& tasks, std::string_view id) {
    for (const auto& task : tasks) {
        if (task.id == id) return &task;
    }
    // A found task is returned as a pointer into `tasks`, valid only while that vector lives
    // unchanged.
    return nullptr;
}

}  // namespace brackwen::protocol
