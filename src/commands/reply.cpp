/*
 * Implements the reply channel that answers a call once. Answering and abandoning both take the
 * deliver function out under the lock, so whichever comes first wins and the other finds it empty.
 */
#include "commands/reply.h"

#include "base/debug_log.h"

namespace brackwen::commands {

void ReplySink::set_failure_prefix(std::string prefix) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->prefix = std::move(prefix);
}

std::string ReplySink::failure_prefix() const {
    if (!channel_) return {};
    std::lock_guard lock(channel_->mutex);
    return channel_->prefix;
}

void ReplySink::set_command(std::string name) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->command = std::move(name);
}

bool ReplySink::answered() const {
    // A sink without a channel, default-built or moved away, counts as answered.
    if (!channel_) return true;
    std::lock_guard lock(channel_->mutex);
    return !channel_->deliver;
}

bool ReplySink::answer(Reply reply) {
    Deliver deliver;
    std::string command;
    if (channel_) {
        std::lock_guard lock(channel_->mutex);
        deliver = std::move(channel_->deliver);
        // A moved-from `std::function` may still hold something, so it is cleared for `answered`
        // to work.
        channel_->deliver = nullptr;
        command = channel_->command;
    }
    if (!deliver) {
        // A body that answers twice is a fault of that body; the page already
        // has its one answer, so this one only leaves a trace.
        write_debug_log("WARN",
                        "refused a second reply command=" + (command.empty() ? "(unknown)" : command));
        return false;
    }
    // Called after the lock is released, so a callback that asks this sink again does not
    // deadlock.
    deliver(std::move(reply));
    return true;
}

void ReplySink::abandon() {
    if (!channel_) return;
    Deliver deliver;
    std::string prefix;
    {
        std::lock_guard lock(channel_->mutex);
        deliver = std::move(channel_->deliver);
        channel_->deliver = nullptr;
        prefix = channel_->prefix;
    }
    // With the prefix "Search task failed: " the page gets "Search task failed: no reply was
    // produced".
    if (deliver) deliver(Reply::error(prefix + "no reply was produced"));
}

}  // namespace brackwen::commands
