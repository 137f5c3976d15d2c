#include "commands/dispatcher.h"

#include <exception>
#include <memory>

namespace brackwen::commands {

void CommandTable::add(CommandEntry entry) {
    auto name = entry.name;
    entries_.insert_or_assign(std::move(name), std::make_shared<const CommandEntry>(std::move(entry)));
}

std::shared_ptr<const CommandEntry> CommandTable::find(std::string_view name) const {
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
Reply run_guarded(const PreparedBody& body, const std::string& prefix) {
    try {
        return body();
    } catch (const std::exception& e) {
        return Reply::error(prefix + e.what());
    } catch (...) {
        return Reply::error(prefix + "unknown exception");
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

    if (entry->mode == Mode::sync) {
        auto prepared = entry->decode(ArgSource{call, env.app});
        if (!prepared) {
            call.reply.answer(Reply::error(prepared.message()));
            return true;
        }
        call.reply.answer(run_guarded(*prepared, prefix));
        return true;
    }

    WorkerPool& runtime = env.runtime ? *env.runtime : WorkerPool::runtime();
    WorkerPool& blocking = env.blocking ? *env.blocking : WorkerPool::blocking();
    auto pending = std::make_shared<PendingCall>(PendingCall{std::move(call), prefix});
    runtime.submit(
        [pending, e = entry, env, &blocking] {
            auto prepared = e->decode(ArgSource{pending->call, env.app});
            if (!prepared) {
                pending->call.reply.answer(Reply::error(prepared.message()));
                return;
            }
            auto run = [pending, body = std::move(prepared).value()] {
                pending->call.reply.answer(run_guarded(body, pending->prefix));
            };
            if (e->run_on == RunOn::main && env.main) {
                env.main->post(std::move(run));
            } else {
                blocking.submit(std::move(run), [pending](const std::string& what) {
                    pending->call.reply.answer(Reply::error(pending->prefix + what));
                });
            }
        },
        [pending](const std::string& what) {
            pending->call.reply.answer(Reply::error(pending->prefix + what));
        });
    return true;
}

}  // namespace brackwen::commands
