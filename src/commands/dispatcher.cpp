/*
 * Keeps the registered commands and carries a call from its name to an answer. `dispatch_command`
 * finds the entry and has its arguments decoded into a prepared body, which `place_body` runs
 * inline, on a pool or on the main thread. A synchronous command is decoded in the caller's frame,
 * an asynchronous one inside a runtime task that owns the call. Failures past the lookup become
 * error replies, so the return value tells only whether the name was known.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <memory>

namespace brackwen::commands {

void CommandTable::add(CommandEntry entry) {
    // Copied first because the call below moves `entry`, and argument evaluation order is
    // unspecified.
    auto name = entry.name;
    entries_.insert_or_assign(std::move(name), std::make_shared<const CommandEntry>(std::move(entry)));
}

std::shared_ptr<const CommandEntry> CommandTable::find(std::string_view name) const {
    // Both bounds are inclusive; an entry stored under a name outside them can't be found.
    if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_)
        out.push_back(name);
    return out;
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

namespace {

std::string failure_prefix(const CommandEntry& entry) {
    if (!entry.worker_prefix.empty()) return entry.worker_prefix;
    return "Command " + entry.name + " failed: ";
}

// Runs a prepared body, turning an escaping exception into the prefixed
// failure text.
void run_guarded(const PreparedBody& body, const DeferredReply& reply, const std::string& prefix) {
    try {
        body.run(reply);
    } catch (const std::exception& e) {
        reply.answer(Reply::error(prefix + e.what()));
    } catch (...) {
        reply.answer(Reply::error(prefix + "unknown exception"));
    }
}

// Runs the body where its entry says, answering through the held reply.
void place_body(const CommandEntry& entry, const DispatchEnv& env, PreparedBody body, DeferredReply reply,
                std::string prefix) {
    // The task owns the body and its own copies of reply and prefix, since it may run after this
    // function returns.
    auto run = [body = std::move(body), reply, prefix] { run_guarded(body, reply, prefix); };
    WorkerPool* pool = nullptr;
    if (entry.run_on == RunOn::serial) {
        pool = env.serial ? env.serial : &WorkerPool::serial();
    } else if (entry.run_on == RunOn::blocking || (entry.run_on == RunOn::by_mode && entry.mode == Mode::async)) {
        pool = env.blocking ? env.blocking : &WorkerPool::blocking();
    }
    if (pool) {
        pool->submit(std::move(run), [reply, prefix](const std::string& what) {
            reply.answer(Reply::error(prefix + what));
        });
    } else if (entry.run_on == RunOn::main && env.main && !env.main->on_main_thread()) {
        env.main->post(std::move(run));
    } else {
        // Reached by synchronous `by_mode` bodies, and by main-thread ones when there is no
        // executor or the caller is already on its thread.
        run();
    }
}

// The call, once it leaves the dispatcher's own frame.
struct PendingCall {
    CommandCall call;
    std::string prefix;
};

}  // namespace

bool dispatch_command(const CommandTable& table, CommandCall& call, const DispatchEnv& env) {
    const auto entry = table.find(call.name);
    if (!entry) return false;
    const std::string prefix = failure_prefix(*entry);
    call.reply.set_failure_prefix(prefix);
    call.reply.set_command(entry->name);

    if (entry->mode == Mode::sync) {
        auto prepared = entry->decode(ArgSource{call, env.app});
        if (!prepared) {
            call.reply.answer(Reply::error(prepared.message()));
            return true;
        }
        // Decoding has to come first: it reads `call`, whose reply is moved away here.
        place_body(*entry, env, std::move(prepared).value(), DeferredReply(std::move(call.reply)), prefix);
        return true;
    }

    WorkerPool& runtime = env.runtime ? *env.runtime : WorkerPool::runtime();
    // `ArgSource` holds the call by reference, so the call moves to shared heap storage that
    // outlives this frame and serves both the task and its failure callback. `env` is copied, but
    // what its pointers name must outlive the task.
    auto pending = std::make_shared<PendingCall>(PendingCall{std::move(call), prefix});
    runtime.submit(
        [pending, e = entry, env] {
            auto prepared = e->decode(ArgSource{pending->call, env.app});
            if (!prepared) {
                pending->call.reply.answer(Reply::error(prepared.message()));
                return;
            }
            place_body(*e, env, std::move(prepared).value(), DeferredReply(std::move(pending->call.reply)),
                       pending->prefix);
        },
        [pending](const std::string& what) {
            pending->call.reply.answer(Reply::error(pending->prefix + what));
        });
    return true;
}

}  // namespace brackwen::commands
