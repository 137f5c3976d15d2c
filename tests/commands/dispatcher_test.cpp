// Decoding, reply and threading rules of the dispatcher, run on the golden
// rows with recording bodies bound inside the test.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "golden.h"

namespace brackwen::commands {
namespace {

using nlohmann::json;
using testing::golden_commands;
using testing::golden_row;

// Inverts arg_kind_name by trying each value from 0 up to ArgKind::webview, so it relies on
// webview being the highest enumerator. A kind placed after webview would never be tried, and its
// name would end in the throw below.
ArgKind kind_from_name(const std::string& name) {
    for (int k = 0; k <= static_cast<int>(ArgKind::webview); ++k) {
        if (arg_kind_name(static_cast<ArgKind>(k)) == name) return static_cast<ArgKind>(k);
    }
    // recording_table calls this while the fixture is being constructed, so one unknown kind in a
    // golden row stops every test that uses the fixture.
    throw std::runtime_error("unknown kind " + name);
}

// A stand-in record reader for the test: objects and arrays pass, anything
// else fails as a record reader does.
Result<json> read_any_record(const json& value, const std::string& record) {
    // A null is neither an object nor an array, so an explicit null for a record fails here as a
    // wrong type rather than as a missing key.
    if (value.is_object() || value.is_array()) return value;
    return make_error(invalid_type(value, "struct " + record));
}

// Despite its name, Reader is the Result that an arg reader returned. A failed one moves its error
// into failure and leaves out untouched; a good one is stored under key. The key stays out of the
// object when the result holds an empty optional, which is why ai_list_slash_commands with an
// empty payload replies {}.
template <typename Reader>
void put(json& out, const std::string& key, Reader r, std::optional<Error>& failure) {
    if (!r) {
        failure = std::move(r).error();
        return;
    }
    // Chosen at compile time: a result that wraps an optional needs two dereferences, a plain one
    // needs one. The parentheses in json(...) matter, because braces could build a one-element
    // array around the value.
    if constexpr (requires { r->has_value(); }) {
        if (r->has_value()) out[key] = json(**r);
    } else {
        out[key] = json(*r);
    }
}

// What each recording body saw and whether it ran.
struct Recorder {
    // Guards calls, since async bodies append from pool threads. hook and fail_with are read
    // without it, so a test has to set them before it dispatches.
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> calls;
    // Called before the mutex is taken, so a hook may block without holding up other bodies. If it
    // throws, the call is not recorded.
    std::function<void(const std::string&)> hook;  // runs inside the body
    std::optional<std::string> fail_with;          // body error text
};

// Binds every golden row with a body that records its decoded arguments and
// replies with them (null for unit replies).
CommandTable recording_table(Recorder& rec) {
    // The bodies built here keep a reference to rec, so rec has to outlive the table and every
    // task started from it.
    CommandTable table;
    for (const auto& row : golden_commands()) {
        CommandEntry entry;
        entry.name = row.at("name");
        // Every mode other than "sync" counts as async, including a misspelt one.
        entry.mode = row.at("mode") == "sync" ? Mode::sync : Mode::async;
        entry.worker_prefix = row.at("prefix").is_string() ? row.at("prefix").get<std::string>() : "";
        std::vector<std::pair<std::string, std::string>> args;  // key, kind or record name
        for (const auto& a : row.at("args")) {
            entry.args.push_back({a.at("key"), kind_from_name(a.at("kind"))});
            // Runs parallel to entry.args, so index i means the same argument in both. The second
            // string is the record name, or empty when the row names no record.
            args.emplace_back(a.at("key"), a.contains("record") ? a.at("record").get<std::string>() : "");
        }
        const bool unit = row.at("reply").at("kind") == "unit";
        // The decoder keeps its own copies of the argument list and name, because entry is moved
        // into the table at the end of the loop and a reference to it would dangle.
        const auto arg_infos = entry.args;
        // Works in two stages: this lambda reads the arguments into seen, and only if all of them
        // pass does it return a PreparedBody that owns the result. A failed read therefore leaves
        // nothing that could run.
        entry.decode = [&rec, arg_infos, args, unit,
                        name = entry.name](const ArgSource& src) -> Result<PreparedBody> {
            json seen = json::object();
            std::optional<Error> failure;
            // Stops at the first failure, so the error reported is the one that comes first in
            // table order. For create_file with {"name": 1} that is the missing parent, and the
            // wrong type of name is never looked at.
            for (std::size_t i = 0; i < arg_infos.size() && !failure; ++i) {
                const auto& key = arg_infos[i].key;
                switch (arg_infos[i].kind) {
                    case ArgKind::text:
                        put(seen, key, arg::Text::read(src, key), failure);
                        break;
                    case ArgKind::optional_text:
                        put(seen, key, arg::OptionalText::read(src, key), failure);
                        break;
                    case ArgKind::flag:
                        put(seen, key, arg::Flag::read(src, key), failure);
                        break;
                    case ArgKind::optional_flag:
                        put(seen, key, arg::OptionalFlag::read(src, key), failure);
                        break;
                    case ArgKind::count:
                        put(seen, key, arg::Count::read(src, key), failure);
                        break;
                    case ArgKind::unsigned_number:
                        put(seen, key, arg::Unsigned::read(src, key), failure);
                        break;
                    case ArgKind::optional_unsigned_number:
                        put(seen, key, arg::OptionalUnsigned::read(src, key), failure);
                        break;
                    case ArgKind::json_value:
                        put(seen, key, arg::JsonValue::read(src, key), failure);
                        break;
                    case ArgKind::optional_json_list:
                        put(seen, key, arg::OptionalJsonList::read(src, key), failure);
                        break;
                    case ArgKind::record: {
                        const std::string record = args[i].second;
                        // Three outcomes are told apart: an error from the lookup itself, a null
                        // pointer for an absent key, and a pointer to the value, which may itself
                        // be JSON null.
                        auto member = find_member(src, key);
                        if (!member) {
                            failure = std::move(member).error();
                        } else if (*member == nullptr) {
                            failure = make_error(missing_key_text(name, key));
                        } else if (auto r = read_any_record(**member, record); !r) {
                            failure = make_error(invalid_args_text(name, key, r.message()));
                        } else {
                            seen[key] = *r;
                        }
                        break;
                    }
                    // Kinds without a case above, webview among them, add nothing to seen and so
                    // do not show up in the echoed reply.
                    default:
                        break;
                }
            }
            if (failure) return std::move(*failure);
            // Captures seen, unit and name by value because the body can run on another thread
            // after the decoder has returned. The order inside is hook, record, then reply.
            return PreparedBody([&rec, seen, unit, name]() -> Reply {
                if (rec.hook) rec.hook(name);
                {
                    std::lock_guard lock(rec.mutex);
                    rec.calls.emplace_back(name, seen);
                }
                // Checked after the call was recorded, so a body that fails through fail_with
                // still appears in calls, unlike one whose hook threw.
                if (rec.fail_with) return Reply::error(*rec.fail_with);
                // nlohmann::json keeps object keys sorted, so the echo does not follow payload
                // order: workspaceKey, sessionId, viewedAt comes back as sessionId, viewedAt,
                // workspaceKey. The expected strings in the tests depend on this.
                return Reply::json(unit ? "null" : seen.dump());
            });
        };
        table.add(std::move(entry));
    }
    return table;
}

// Collects the one reply of a call; counts every delivery.
struct Answer {
    // Must be declared before future, whose initializer calls promise.get_future().
    std::promise<Reply> promise;
    std::future<Reply> future = promise.get_future();
    std::atomic<int> deliveries{0};

    ReplySink sink() {
        // The sink points back at this Answer, so the Answer must stay in place and outlive the
        // sink.
        return ReplySink([this](Reply r) {
            // Only the first delivery reaches the promise, since a second set_value would throw.
            // Later ones still raise the counter, so a test can detect them.
            if (deliveries.fetch_add(1) == 0) promise.set_value(std::move(r));
        });
    }
    // A zero wait polls without blocking. Use it only before get(), which takes the value and
    // leaves the future without a state.
    bool ready() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    Reply get() {
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
};

// Members are destroyed in reverse order, so the pools go before the table and the recorder that
// their tasks refer to. Keep rec first and env after both pools, whose addresses it stores.
class Dispatcher : public ::testing::Test {
  protected:
    // Dispatches as window "main" and blocks until the reply arrives, so sync and async commands
    // look alike to the caller. For an unknown name the dispatcher only returns false, and the
    // not-found text is put together here.
    Reply call(const std::string& name, json payload, bool* found = nullptr) {
        // Declared before the call so that it is destroyed after it; a sink left unanswered in the
        // call still has a live Answer to deliver to.
        Answer answer;
        CommandCall c{name, std::move(payload), "main", nullptr, answer.sink()};
        const bool ok = dispatch_command(table, c, env);
        if (found) *found = ok;
        if (!ok) return Reply::error(not_found_text(name));
        return answer.get();
    }
    // Marks a success with "(ok) ", so a reply that unexpectedly succeeds cannot match an expected
    // error text and its data shows up in the failure message.
    static std::string error_of(const Reply& r) { return r.ok() ? "(ok) " + r.data : r.data; }

    Recorder rec;
    CommandTable table = recording_table(rec);
    // Exactly one thread, so a single blocked task holds back everything queued behind it. The
    // Gate test is built on that.
    WorkerPool runtime{{.name = "test-runtime", .min_threads = 1, .max_threads = 1}};
    // Needs room for more than one thread: the reverse-order test keeps one body blocked while a
    // second one has to finish.
    WorkerPool blocking{{.name = "test-blocking", .min_threads = 0, .max_threads = 16}};
    DispatchEnv env{nullptr, nullptr, &runtime, &blocking};
};

// The misses differ from real names by letter case, a trailing space, or one character too many or
// too few. The found lsp name has 34 characters, so it is longer than the refused runs of 31 and
// 32 letters.
TEST_F(Dispatcher, NamesMatchExactlyAndOnlyWithinTheLengthRange) {
    struct Case {
        std::string name;
        bool found;
    } cases[] = {
        {"delete_path", true},
        {"Delete_path", false},
        {"delete_path ", false},
        {"delete_paths", false},
        {"list_dir", true},
        {"list_di", false},
        {"lsp_goto_definition_or_declaration", true},
        {std::string(31, 'a'), false},
        {std::string(32, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases) {
        bool found = false;
        // One payload serves every row because only the lookup is under test. A command that is
        // found may still answer with an argument error, which is not checked.
        const Reply r = call(c.name, json::object({{"path", "/tmp/x"}}), &found);
        EXPECT_EQ(found, c.found) << c.name;
        if (!c.found) {
            EXPECT_EQ(r.data, "Command " + c.name + " not found");
        }
    }
}

// Pins the exact texts. An absent key reads "missing required key" while an explicit null is an
// invalid type. For u64, -1 is an invalid value, but 1.5 and even 2.0 are invalid types because
// any floating point number is refused. In the runs row, {{"a", 1}} is a list of key and value
// pairs, which nlohmann turns into an object, hence "map".
TEST_F(Dispatcher, ArgumentFailureTexts) {
    struct Case {
        std::string command;
        json payload;
        std::string error;
    } cases[] = {
        {"create_dir", {{"parent", "/w"}}, "command create_dir missing required key name"},
        {"create_dir",
         {{"parent", "/w"}, {"name", nullptr}},
         "invalid args `name` for command `create_dir`: invalid type: null, expected a string"},
        {"create_dir",
         {{"parent", 5}, {"name", "x"}},
         "invalid args `parent` for command `create_dir`: invalid type: integer `5`, expected a string"},
        {"ai_select_workspace_session",
         {{"workspaceKey", "k"}, {"sessionId", "s"}, {"viewedAt", 1.5}},
         "invalid args `viewedAt` for command `ai_select_workspace_session`: invalid type: floating point "
         "`1.5`, "
         "expected u64"},
        {"ai_select_workspace_session",
         {{"workspaceKey", "k"}, {"sessionId", "s"}, {"viewedAt", -1}},
         "invalid args `viewedAt` for command `ai_select_workspace_session`: invalid value: integer `-1`, "
         "expected "
         "u64"},
        {"ai_select_workspace_session",
         {{"workspaceKey", "k"}, {"sessionId", "s"}, {"viewedAt", "12"}},
         "invalid args `viewedAt` for command `ai_select_workspace_session`: invalid type: string \"12\", "
         "expected "
         "u64"},
        {"ai_select_workspace_session",
         {{"workspaceKey", "k"}, {"sessionId", "s"}, {"viewedAt", 2.0}},
         "invalid args `viewedAt` for command `ai_select_workspace_session`: invalid type: floating point "
         "`2.0`, "
         "expected u64"},
        {"set_plugin_enabled",
         {{"pluginId", "p"}, {"enabled", "true"}},
         "invalid args `enabled` for command `set_plugin_enabled`: invalid type: string \"true\", expected a "
         "boolean"},
        {"ai_create_workspace_session",
         {{"workspaceKey", "k"}, {"session", {}}, {"runs", {{"a", 1}}}},
         "invalid args `runs` for command `ai_create_workspace_session`: invalid type: map, expected a "
         "sequence"},
        {"ai_create_workspace_session",
         {{"workspaceKey", "k"}},
         "command ai_create_workspace_session missing required key session"},
        // The first failing argument in table order ends the call.
        {"create_file", {{"name", 1}}, "command create_file missing required key parent"},
        {"save_file",
         {{"request", "x"}},
         "invalid args `request` for command `save_file`: invalid type: string \"x\", expected struct "
         "SaveFileRequest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(c.command, c.payload)), c.error) << c.command << " " << c.payload.dump();
    }
    // Read without the mutex, since every call above has already been answered.
    EXPECT_TRUE(rec.calls.empty()) << "an argument failure never runs the body";
}

// The recording bodies echo what they decoded, so each expected reply shows what got through.
// Unknown keys vanish, and a null for an optional argument is dropped, while a null session
// survives because a JSON value may be null. The numbers sit on the edges: 0 and
// 18446744073709551615 for u64, 0 and 65535 for u16. delete_path replies null because its golden
// reply kind is unit.
TEST_F(Dispatcher, AcceptedArgumentsReachTheBody) {
    struct Case {
        std::string command;
        json payload;
        std::string reply;
    } cases[] = {
        {"ai_list_slash_commands", json::object(), "{}"},
        {"ai_list_slash_commands", {{"workspacePath", nullptr}, {"locale", "en"}}, R"({"locale":"en"})"},
        {"list_dir", {{"path", "/w"}, {"extra", 1}}, R"({"path":"/w"})"},
        {"ai_select_workspace_session",
         {{"workspaceKey", "k"}, {"sessionId", "s"}, {"viewedAt", 0}},
         R"({"sessionId":"s","viewedAt":0,"workspaceKey":"k"})"},
        {"ai_select_workspace_session",
         {{"workspaceKey", "k"}, {"sessionId", "s"}, {"viewedAt", 18446744073709551615ULL}},
         R"({"sessionId":"s","viewedAt":18446744073709551615,"workspaceKey":"k"})"},
        {"ai_create_workspace_session",
         {{"workspaceKey", "k"}, {"session", nullptr}, {"runs", nullptr}},
         R"({"session":null,"workspaceKey":"k"})"},
        {"ai_create_workspace_session",
         {{"workspaceKey", "k"}, {"session", {{"id", "s"}}}, {"runs", {1, "two"}}},
         R"({"runs":[1,"two"],"session":{"id":"s"},"workspaceKey":"k"})"},
        {"search_text", {{"root", "/w"}, {"query", "q"}}, R"({"query":"q","root":"/w"})"},
        {"terminal_resize",
         {{"terminalId", "t"}, {"cols", 65535}, {"rows", 0}},
         R"({"cols":65535,"rows":0,"terminalId":"t"})"},
        {"focus_main_window", json::object(), "{}"},
        {"delete_path", {{"path", "/w/a"}}, "null"},
        {"keil_build", {{"request", json::array({"a", "b"})}}, R"({"request":["a","b"]})"},
    };
    for (const auto& c : cases) {
        const Reply r = call(c.command, c.payload);
        EXPECT_TRUE(r.ok()) << c.command << ": " << r.data;
        EXPECT_EQ(r.data, c.reply) << c.command;
    }
}

TEST_F(Dispatcher, BytesPayloadIsRefusedForArgumentReaders) {
    Answer a;
    // Built by hand because the call helper takes a JSON payload. Dispatching still returns true:
    // the name was found, and the refusal arrives through the sink.
    CommandCall c{"list_dir", BytesPayload{"\x01\x02"}, "main", nullptr, a.sink()};
    ASSERT_TRUE(dispatch_command(table, c, env));
    EXPECT_EQ(a.get().data,
              "command list_dir expected a value for key path but the IPC call used a bytes payload");
    // A command without arguments does not care.
    Answer b;
    CommandCall d{"stop_workspace_watcher", BytesPayload{"x"}, "main", nullptr, b.sink()};
    ASSERT_TRUE(dispatch_command(table, d, env));
    EXPECT_TRUE(b.get().ok());
}

TEST_F(Dispatcher, BodyErrorTextPassesUnchanged) {
    // Holds a line break and a path on purpose: the reply must equal the text exactly, with no
    // worker prefix, because an error returned by a body is not a worker failure.
    rec.fail_with =
        "Unable to read global_rules.md: Is a directory (os error 21)\nDebug log: /h/logs/debug.log";
    EXPECT_EQ(call("ai_read_global_rules_file", json::object()).data, *rec.fail_with);
    EXPECT_EQ(call("list_dir", {{"path", "/w"}}).data, *rec.fail_with);
}

// Holds the single runtime thread until released, so that a test can see
// what happened before the task ran.
struct Gate {
    // Guards open. Since the wait tests open under this lock, a release that comes first is not
    // lost and a spurious wakeup goes back to waiting. Nothing closes the gate again, so each use
    // needs a new one.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return open; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

TEST_F(Dispatcher, AsyncArgumentFailuresAreAnsweredFromTheTask) {
    // 70000 is above the u16 maximum of 65535 and -1 is below zero. Both are integers, so the text
    // says invalid value, not invalid type.
    for (const json& cols : {json(70000), json(-1)}) {
        Gate gate;
        // Occupies the only runtime thread before the call is dispatched, so whatever the
        // dispatcher queues there has to wait. The gate lives on this iteration's stack, and the
        // later a.get() returns only after the queued task ran, by which time this one has left
        // the gate.
        runtime.submit([&] { gate.wait(); });
        Answer a;
        CommandCall c{"terminal_resize", json{{"terminalId", "t"}, {"cols", cols}, {"rows", 3}}, "main",
                      nullptr, a.sink()};
        // True only means that the command exists; the bad argument is reported later, through the
        // sink.
        ASSERT_TRUE(dispatch_command(table, c, env));
        // Reading the arguments inside dispatch_command would have produced the reply already, and
        // this check would fail.
        EXPECT_FALSE(a.ready()) << "dispatch_command returned before the task read the arguments";
        gate.release();
        EXPECT_EQ(a.get().data,
                  "invalid args `cols` for command `terminal_resize`: invalid value: integer `" +
                      cols.dump() + "`, expected u16");
    }
    // 65536 is one above the largest accepted value. cols is valid here, so the error has to come
    // from rows.
    EXPECT_EQ(
        error_of(call("terminal_resize", {{"terminalId", "t"}, {"cols", 1}, {"rows", 65536}})),
        "invalid args `rows` for command `terminal_resize`: invalid value: integer `65536`, expected u16");
    EXPECT_EQ(
        error_of(call("ai_generate_response", {{"request", "hi"}})),
        "invalid args `request` for command `ai_generate_response`: invalid type: string \"hi\", expected "
        "struct AiChatRequest");
}

TEST_F(Dispatcher, TwoAsyncCallsMayBeAnsweredInReverseOrder) {
    Gate first_may_finish;
    std::atomic<int> entered{0};
    // Holds only the first body to enter: fetch_add returns 0 for it and 1 for the second, which
    // runs straight through.
    rec.hook = [&](const std::string&) {
        if (entered.fetch_add(1) == 0) first_may_finish.wait();
    };
    Answer first, second;
    CommandCall a{"list_dir", json{{"path", "/first"}}, "main", nullptr, first.sink()};
    ASSERT_TRUE(dispatch_command(table, a, env));
    // Without this wait the second call could enter the hook first and be the one held, and
    // second.get() below would then wait for a gate that nobody has opened yet.
    while (entered.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CommandCall b{"list_dir", json{{"path", "/second"}}, "main", nullptr, second.sink()};
    ASSERT_TRUE(dispatch_command(table, b, env));
    const Reply r2 = second.get();
    EXPECT_FALSE(first.ready()) << "the first call is still held";
    // Has to come before first.get(), as the first body cannot finish while the gate is shut.
    first_may_finish.release();
    const Reply r1 = first.get();
    EXPECT_EQ(r2.data, R"({"path":"/second"})");
    EXPECT_EQ(r1.data, R"({"path":"/first"})");
}

TEST_F(Dispatcher, AThrowingWorkerFailsWithTheCommandsPrefix) {
    // Throws from inside the body, which takes a different path from fail_with: the exception text
    // is appended to the row's worker_prefix instead of being passed through as it is.
    rec.hook = [](const std::string&) { throw std::runtime_error("worker exploded"); };
    EXPECT_EQ(call("ai_generate_response", {{"request", json::object()}}).data,
              "AI generation worker failed: worker exploded");
    EXPECT_EQ(call("keil_search_installation", json::object()).data,
              "Keil installation search worker failed: worker exploded");
    // A synchronous body has no worker prefix; the framework's own text.
    EXPECT_EQ(call("delete_path", {{"path", "/x"}}).data, "Command delete_path failed: worker exploded");
}

TEST(ReplySinkTest, AnswersExactlyOnce) {
    std::vector<Reply> got;
    {
        // The inner block destroys the sink before got is examined, so a reply sent by the
        // destructor would be counted too.
        ReplySink sink([&](Reply r) { got.push_back(std::move(r)); });
        sink.set_failure_prefix("AI generation worker failed: ");
        sink.answer(Reply::json("1"));
        // Dropped without an error; got keeps only "1". The failure prefix does not touch an
        // answer that was given.
        sink.answer(Reply::json("2"));
        EXPECT_TRUE(sink.answered());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "1");

    got.clear();
    {
        ReplySink sink([&](Reply r) { got.push_back(std::move(r)); });
        sink.set_failure_prefix("AI generation worker failed: ");
        // Neither sink is answered, and both die at the end of the block. One reply in got shows
        // that the duty to answer moved along, and its text shows that the prefix, set before the
        // move, went with it.
        ReplySink moved = std::move(sink);  // the moved-from sink answers nothing
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Reply::Kind::error);
    EXPECT_EQ(got[0].data, "AI generation worker failed: no reply was produced");
}

TEST_F(Dispatcher, ADroppedAsyncCallAnswersWithItsPrefix) {
    // A body that loses its call still answers: the sink goes with the task.
    CommandTable t;
    CommandEntry entry;
    entry.name = "terminal_kill";
    entry.mode = Mode::async;
    entry.worker_prefix = "Unable to run terminal kill task: ";
    entry.decode = [](const ArgSource&) -> Result<PreparedBody> {
        // An int is not a std::exception and has no message, so the prefix is followed by "unknown
        // exception".
        return PreparedBody([]() -> Reply { throw 42; });
    };
    t.add(std::move(entry));
    Answer a;
    CommandCall c{"terminal_kill", json::object(), "main", nullptr, a.sink()};
    ASSERT_TRUE(dispatch_command(t, c, env));
    EXPECT_EQ(a.get().data, "Unable to run terminal kill task: unknown exception");
    EXPECT_EQ(a.deliveries.load(), 1);
}

// The typed binding path: kinds map to C++ types and results encode by shape.
TEST_F(Dispatcher, TypedBindingsDecodeAndEncode) {
    CommandTable t;
    // Reader types, keys and lambda parameters match by position. The payload sent below has no n,
    // so the optional arrives empty; with cols 80 and id "t" the body returns true, encoded as the
    // JSON text true.
    bind<arg::Text, arg::Count, arg::OptionalUnsigned>(
        t, {"terminal_resize", Mode::async, "Unable to run terminal resize task: "},
        {"terminalId", "cols", "n"},
        [](std::string id, std::uint16_t cols, std::optional<std::uint64_t> n) -> Result<bool> {
            return id == "t" && cols == 80 && !n;
        });
    // A successful Status carries no value and is encoded as null, as is the empty optional of the
    // next binding.
    bind<arg::Text>(t, {"delete_path"}, {"path"}, [](std::string) -> Status { return {}; });
    bind<>(t, {"startup_workspace_path"}, {}, [] { return std::optional<std::string>(); });
    // arg::Window is filled from the window label of the call, not from the payload, which here
    // contains nothing but path.
    bind<arg::Window, arg::Text>(
        t, {"open_office_file", Mode::async}, {"", "path"},
        [](std::string window, std::string) -> Result<Bytes> {
            if (window != "main") {
                return make_error("Office preview is only available from the main window");
            }
            // The explicit length 2 is needed: built from the literal alone, the string would end
            // at the leading zero byte and be empty.
            return Bytes{std::string("\0\1", 2)};
        });
    // Replaces the recording table, so the call helper now reaches these bindings.
    table = std::move(t);
    EXPECT_EQ(call("terminal_resize", {{"terminalId", "t"}, {"cols", 80}}).data, "true");
    EXPECT_EQ(call("delete_path", {{"path", "p"}}).data, "null");
    EXPECT_EQ(call("startup_workspace_path", json::object()).data, "null");
    const Reply bytes = call("open_office_file", {{"path", "p"}});
    EXPECT_EQ(bytes.kind, Reply::Kind::bytes);
    EXPECT_EQ(bytes.data, std::string("\0\1", 2));
    Answer a;
    // Built by hand because the helper always calls from "main", and this case needs another
    // window label.
    CommandCall c{"open_office_file", json{{"path", "p"}}, "main2", nullptr, a.sink()};
    ASSERT_TRUE(dispatch_command(table, c, env));
    EXPECT_EQ(a.get().data, "Office preview is only available from the main window");
}

}  // namespace
}  // namespace brackwen::commands
