#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "base/worker_pool.h"
#include "commands/args.h"
#include "commands/command_call.h"
#include "commands/reply_encoding.h"

namespace brackwen::commands {

enum class Mode { sync, async };

// Where an asynchronous body runs once its arguments are read: on the
// blocking pool (files, processes, network) or on the main thread (window
// work through the host).
enum class RunOn { blocking, main };

// Runs work on the host's event-loop thread.
class MainExecutor {
  public:
    virtual ~MainExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// What a dispatch needs from the host.
struct DispatchEnv {
    MainExecutor* main = nullptr;
    AppHandle* app = nullptr;
    WorkerPool* runtime = nullptr;   // defaults to WorkerPool::runtime()
    WorkerPool* blocking = nullptr;  // defaults to WorkerPool::blocking()
};

struct ArgInfo {
    std::string key;  // empty for host-supplied handles
    ArgKind kind;
};

// The body after its arguments were read: runs it and returns the reply.
using PreparedBody = std::function<Reply()>;
using Decoder = std::function<Result<PreparedBody>(const ArgSource&)>;

struct CommandEntry {
    std::string name;
    Mode mode = Mode::sync;
    RunOn run_on = RunOn::blocking;
    std::string worker_prefix;  // asynchronous commands with a blocking worker
    std::vector<ArgInfo> args;
    Decoder decode;
};

// The registered commands, by exact name.
class CommandTable {
  public:
    // Registers `entry`; a second entry with the same name replaces the first.
    void add(CommandEntry entry);
    // Entries stay alive while a task that runs them holds them.
    std::shared_ptr<const CommandEntry> find(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::map<std::string, std::shared_ptr<const CommandEntry>, std::less<>> entries_;
};

// The name length range; longer or shorter names match nothing.
inline constexpr std::size_t kMinCommandName = 8;
inline constexpr std::size_t kMaxCommandName = 34;

// Routes one call. Returns false when no command has that name: the call's
// sink is then left for the host, which answers "Command <name> not found".
// Otherwise the call is answered exactly once, now (synchronous) or from a
// task (asynchronous).
bool dispatch_command(const CommandTable& table, CommandCall& call, const DispatchEnv& env);

// The text a host answers for an unknown name.
std::string not_found_text(std::string_view name);

// --- binding ---------------------------------------------------------------

struct CommandSpec {
    std::string name;
    Mode mode = Mode::sync;
    std::string worker_prefix = {};
    RunOn run_on = RunOn::blocking;
};

namespace detail {

template <typename R>
struct BodyResult {
    static Reply encode(R&& r) { return encode_reply(r); }
};
template <typename T>
struct BodyResult<Result<T>> {
    static Reply encode(Result<T>&& r) {
        if (!r) return Reply::error(std::move(r).error().message);
        return encode_reply(*r);
    }
};
template <>
struct BodyResult<Status> {
    static Reply encode(Status&& r) {
        if (!r) return Reply::error(std::move(r).error().message);
        return Reply::json("null");
    }
};

template <typename... Kinds, std::size_t... I>
Result<std::tuple<typename Kinds::type...>> read_all(
    const ArgSource& source, const std::array<std::string_view, sizeof...(Kinds)>& keys,
    std::index_sequence<I...>) {
    std::tuple<std::optional<typename Kinds::type>...> parts;
    std::optional<Error> failure;
    // Read in table order; the first failure ends reading.
    (([&] {
         if (failure) return;
         auto r = Kinds::read(source, keys[I]);
         if (!r) {
             failure = std::move(r).error();
         } else {
             std::get<I>(parts).emplace(std::move(r).value());
         }
     }()),
     ...);
    if (failure) return std::move(*failure);
    return std::tuple<typename Kinds::type...>(std::move(*std::get<I>(parts))...);
}

}  // namespace detail

// Registers `body` under `spec`, reading `keys` with `Kinds` in order (host
// handles take an empty key). The body returns its result, a Result<T> or a
// Status; the result is encoded with `encode_reply`.
template <typename... Kinds, typename Body>
void bind(CommandTable& table, CommandSpec spec, std::array<std::string_view, sizeof...(Kinds)> keys,
          Body body) {
    CommandEntry entry;
    entry.name = std::move(spec.name);
    entry.mode = spec.mode;
    entry.run_on = spec.run_on;
    entry.worker_prefix = std::move(spec.worker_prefix);
    for (std::size_t i = 0; i < keys.size(); ++i)
        entry.args.push_back({std::string(keys[i]), ArgKind{}});
    {
        std::size_t i = 0;
        ((entry.args[i++].kind = Kinds::kind), ...);
    }
    entry.decode = [keys, body = std::move(body)](const ArgSource& source) -> Result<PreparedBody> {
        auto values = detail::read_all<Kinds...>(source, keys, std::index_sequence_for<Kinds...>{});
        if (!values) return std::move(values).error();
        auto shared = std::make_shared<std::tuple<typename Kinds::type...>>(std::move(values).value());
        return PreparedBody([body, shared]() -> Reply {
            using R = decltype(std::apply(body, std::move(*shared)));
            return detail::BodyResult<R>::encode(std::apply(body, std::move(*shared)));
        });
    };
    table.add(std::move(entry));
}

}  // namespace brackwen::commands
