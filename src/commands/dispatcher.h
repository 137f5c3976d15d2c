#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// Where a body runs once its arguments are read.
enum class RunOn {
    // By the mode: a synchronous body inside the dispatcher's call, an
    // asynchronous one on the blocking pool.
    by_mode,
    // On the blocking pool. A synchronous command keeps its contract (no
    // worker prefix, the same texts) but answers from the pool through its
    // held reply, so that slow work never holds the event loop.
    blocking,
    // On the host's main thread (window work): inside the dispatcher's call
    // when that already runs there, else posted to it.
    main,
    // On the serial pool: one body at a time, in the order the calls
    // arrived. For commands that read and rewrite one store: their work is
    // too slow for the event loop, and a later save must never land before
    // an earlier one.
    serial,
};

// Runs work on the host's event-loop thread.
class MainExecutor {
  public:
    virtual ~MainExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
    // True on the event-loop thread itself.
    virtual bool on_main_thread() const { return false; }
};

// What a dispatch needs from the host.
struct DispatchEnv {
    MainExecutor* main = nullptr;
    AppHandle* app = nullptr;
    WorkerPool* runtime = nullptr;   // defaults to WorkerPool::runtime()
    WorkerPool* blocking = nullptr;  // defaults to WorkerPool::blocking()
    WorkerPool* serial = nullptr;    // defaults to WorkerPool::serial()
};

struct ArgInfo {
    std::string key;  // empty for host-supplied handles
    ArgKind kind;
};

// A body that returns its reply, and one that answers through the call's
// held reply instead.
template <typename F>
concept ImmediateBody = std::is_invocable_r_v<Reply, F&>;
template <typename F>
concept DeferredBody = !std::is_invocable_v<F&> && std::is_invocable_v<F&, DeferredReply>;

// The body after its arguments were read. It either returns its reply
// (immediate) or takes the call's held reply and answers it later, from
// another thread or a completion callback (deferred).
class PreparedBody {
  public:
    using Immediate = std::function<Reply()>;
    using Deferred = std::function<void(DeferredReply)>;

    template <ImmediateBody F>
    PreparedBody(F body) : immediate_(std::move(body)) {}
    template <DeferredBody F>
    PreparedBody(F body) : deferred_(std::move(body)) {}

    // Runs the body; an immediate body's reply answers `reply` at once.
    void run(const DeferredReply& reply) const {
        if (deferred_) {
            deferred_(reply);
        } else {
            reply.answer(immediate_());
        }
    }

  private:
    Immediate immediate_;
    Deferred deferred_;
};
using Decoder = std::function<Result<PreparedBody>(const ArgSource&)>;

struct CommandEntry {
    std::string name;
    Mode mode = Mode::sync;
    RunOn run_on = RunOn::by_mode;
    std::string worker_prefix;  // asynchronous commands with a blocking worker
    std::vector<ArgInfo> args;
    Decoder decode;
    // The argument naming a file whose unchanged bytes let the host answer a
    // repeated call with its last reply again; empty for other commands.
    std::string cached_by_file;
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
    RunOn run_on = RunOn::by_mode;
    std::string cached_by_file = {};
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
struct BodyResult<Reply> {
    static Reply encode(Reply&& r) { return std::move(r); }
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

namespace detail {

// The entry of `spec` with its argument list, without its decoder.
template <typename... Kinds>
CommandEntry entry_for(CommandSpec spec, const std::array<std::string_view, sizeof...(Kinds)>& keys) {
    CommandEntry entry;
    entry.name = std::move(spec.name);
    entry.mode = spec.mode;
    entry.run_on = spec.run_on;
    entry.worker_prefix = std::move(spec.worker_prefix);
    entry.cached_by_file = std::move(spec.cached_by_file);
    for (std::size_t i = 0; i < keys.size(); ++i)
        entry.args.push_back({std::string(keys[i]), ArgKind{}});
    {
        std::size_t i = 0;
        ((entry.args[i++].kind = Kinds::kind), ...);
    }
    return entry;
}

// A decoder that reads `keys` with `Kinds` and hands the values, shared, to
// `prepare`, which makes the body of the call.
template <typename... Kinds, typename Prepare>
Decoder decoder_for(std::array<std::string_view, sizeof...(Kinds)> keys, Prepare prepare) {
    return [keys, prepare = std::move(prepare)](const ArgSource& source) -> Result<PreparedBody> {
        auto values = read_all<Kinds...>(source, keys, std::index_sequence_for<Kinds...>{});
        if (!values) return std::move(values).error();
        return prepare(std::make_shared<std::tuple<typename Kinds::type...>>(std::move(values).value()));
    };
}

}  // namespace detail

// The reply of a body's result, encoded as `bind` encodes it: a value with
// `encode_reply`, a Result<T> or Status with its error text on failure.
template <typename R>
Reply reply_of(R result) {
    return detail::BodyResult<R>::encode(std::move(result));
}

// Registers `body` under `spec`, reading `keys` with `Kinds` in order (host
// handles take an empty key). The body returns its result, a Result<T> or a
// Status; the result is encoded with `encode_reply`.
template <typename... Kinds, typename Body>
void bind(CommandTable& table, CommandSpec spec, std::array<std::string_view, sizeof...(Kinds)> keys,
          Body body) {
    CommandEntry entry = detail::entry_for<Kinds...>(std::move(spec), keys);
    entry.decode = detail::decoder_for<Kinds...>(keys, [body = std::move(body)](auto shared) {
        return PreparedBody(
            [body, shared]() -> Reply { return reply_of(std::apply(body, std::move(*shared))); });
    });
    table.add(std::move(entry));
}

// Registers a body that answers later: it receives its arguments and then the
// call's held reply, returns nothing, and answers once through the reply
// (from any thread, or from a completion callback). Dropping the reply
// unanswered fails the call with "no reply was produced".
template <typename... Kinds, typename Body>
void bind_deferred(CommandTable& table, CommandSpec spec, std::array<std::string_view, sizeof...(Kinds)> keys,
                   Body body) {
    CommandEntry entry = detail::entry_for<Kinds...>(std::move(spec), keys);
    entry.decode = detail::decoder_for<Kinds...>(keys, [body = std::move(body)](auto shared) {
        return PreparedBody([body, shared](DeferredReply reply) {
            std::apply([&](auto&&... values) { body(std::move(values)..., std::move(reply)); },
                       std::move(*shared));
        });
    });
    table.add(std::move(entry));
}

}  // namespace brackwen::commands
