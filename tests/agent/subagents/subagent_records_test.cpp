// The pieces of a subagent batch that hold no thread: the event records,
// the task values the loop guard reads, the subagent's editor context, the
// result of a finished run, and the ids the argument reader gives tasks.

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/loop/runtime_records.h"
#include "agent/provider/native_tool_calls.h"
#include "agent/subagents/subagent_batch.h"
#include "base/user_dir.h"
#include "protocol/stream_fields.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::subagents {
namespace {

using nlohmann::json;
using protocol::NativeSubagentTaskRequest;

// Most of these tests pass literal tasks, events and replies to the helpers around a subagent
// batch and compare the exact JSON, text or ids that come out. The last fixture runs
// run_subagent_batch itself but replaces its session step, so a worker merely records its input
// and answers "ok" without calling a model. Workers may record at the same time, so the list is
// filled under a mutex and read only after the batch has returned.
NativeSubagentTaskRequest task(std::string id, std::string name, std::optional<std::string> role,
                               std::string prompt) {
    return NativeSubagentTaskRequest{std::move(id), std::move(name), std::move(role), std::move(prompt)};
}

// The model, the provider id and the model id all differ, so two fields swapped in a record would
// show up in the expected JSON.
provider::ProviderSettings sub_provider() {
    provider::ProviderSettings p;
    p.model = "sub-model";
    p.reasoning_effort = "low";
    p.provider_id = "p-sub";
    p.model_id = "m-sub";
    return p;
}

TEST(SubagentEventRecord, StartAndResultAreWrittenWithAllTwentyFourKeys) {
    const auto scan = task("scan", "Scan", std::nullopt, "Find the typos");
    // The status decides the rest of the record: "running" gives subagent_start in phase
    // running_tool, while "done" below gives subagent_result in phase waiting_for_tool.
    const auto start =
        subagent_event_record("s-1", "m-1", sub_provider(), scan, "running", std::nullopt, std::nullopt);
    // Comparing the whole string pins the key order and the nulls written for unused fields. The
    // message id also serves as the turn id. The count of 24 covers the outer keys, not the eleven
    // inside subagent.
    EXPECT_EQ(
        protocol::write_stream_event(start),
        R"({"type":"subagent_start","sessionId":"s-1","messageId":"m-1","turnId":"m-1","model":"sub-model",)"
        R"("reasoningEffort":"low","phase":"running_tool","outcome":null,"blocker":null,"text":null,)"
        R"("contextSummary":null,"inputTokenStats":null,"inputImageCount":null,"toolResult":null,"toolName":null,)"
        R"("toolCallId":null,"toolActionKey":null,"toolPhase":null,"toolOk":null,"subagent":{"id":"scan",)"
        R"("name":"Scan","role":null,"prompt":"Find the typos","providerId":"p-sub","modelId":"m-sub",)"
        R"("model":"sub-model","reasoningEffort":"low","status":"running","result":null,"error":null},)"
        R"("patch":null,"modifiedFiles":null,"error":null,"status":null})");

    // A blank reply has no result text; a failure carries its error.
    const auto blank =
        subagent_event_record("s-1", "m-1", sub_provider(), scan, "done", " \n\t", std::nullopt);
    EXPECT_EQ(
        protocol::write_stream_event(blank),
        R"({"type":"subagent_result","sessionId":"s-1","messageId":"m-1","turnId":"m-1","model":"sub-model",)"
        R"("reasoningEffort":"low","phase":"waiting_for_tool","outcome":null,"blocker":null,"text":null,)"
        R"("contextSummary":null,"inputTokenStats":null,"inputImageCount":null,"toolResult":null,"toolName":null,)"
        R"("toolCallId":null,"toolActionKey":null,"toolPhase":null,"toolOk":null,"subagent":{"id":"scan",)"
        R"("name":"Scan","role":null,"prompt":"Find the typos","providerId":"p-sub","modelId":"m-sub",)"
        R"("model":"sub-model","reasoningEffort":"low","status":"done","result":null,"error":null},)"
        R"("patch":null,"modifiedFiles":null,"error":null,"status":null})");

    const auto failed = subagent_event_record("s-1", "m-1", sub_provider(), task("t", "T", "reviewer", "p"),
                                              "error", "", "AI generation cancelled");
    // Parsed this time, since the key order is pinned above and only a few values matter here.
    const json value = json::parse(protocol::write_stream_event(failed));
    EXPECT_EQ(value["subagent"]["role"], "reviewer");
    EXPECT_EQ(value["subagent"]["status"], "error");
    // An empty result text is written as null, just like the blank one above.
    EXPECT_EQ(value["subagent"]["result"], nullptr);
    EXPECT_EQ(value["subagent"]["error"], "AI generation cancelled");
    // The failure belongs to the subagent, so the event's own error stays null and the turn as a
    // whole is not marked as failed.
    EXPECT_EQ(value["error"], nullptr);

    // A selection without provider and model ids writes them as null.
    provider::ProviderSettings bare;
    // The ids are left unset here; in the record they must be null and not empty strings.
    bare.model = "m";
    const json plain = json::parse(protocol::write_stream_event(subagent_event_record(
        "s", "m", bare, task("a", "A", std::nullopt, "p"), "done", "Found it", std::nullopt)));
    EXPECT_EQ(plain["subagent"]["providerId"], nullptr);
    EXPECT_EQ(plain["subagent"]["modelId"], nullptr);
    EXPECT_EQ(plain["subagent"]["result"], "Found it");
}

TEST(SubagentTaskValue, HoldsNamePromptAndRoleInKeyOrderWithoutTheId) {
    // The missing role appears as null in the expected text instead of being left out, so both
    // objects have the same keys.
    const std::vector<NativeSubagentTaskRequest> tasks{task("a", "Docs", std::nullopt, "Read docs"),
                                                       task("b", "Code", "reviewer", "Read code")};
    EXPECT_EQ(
        loop::subagent_task_value(tasks).dump(),
        R"([{"name":"Docs","prompt":"Read docs","role":null},{"name":"Code","prompt":"Read code","role":"reviewer"}])");
    // The id the model picked does not change what the guard sees.
    std::vector<NativeSubagentTaskRequest> renamed = tasks;
    renamed[0].id = "other";
    // The guard can thus recognise a repeated delegation even when the model gives its tasks new
    // ids.
    EXPECT_EQ(loop::subagent_task_value(renamed), loop::subagent_task_value(tasks));
}

TEST(SubagentEditorContext, ParentContextOnlyWhenNotBlank) {
    struct Case {
        const char* parent;
        const char* expected;
    };
    // Blankness is judged without whitespace, yet a context that is kept stays untouched. In the
    // last case its own final newline and the two of the separator make three in a row.
    const Case cases[] = {
        {"", "Delegated subagent task:\nCheck it"},
        {" \n\t ", "Delegated subagent task:\nCheck it"},
        {"Open file: a.cpp", "Open file: a.cpp\n\nDelegated subagent task:\nCheck it"},
        {"\nkept as is \n", "\nkept as is \n\n\nDelegated subagent task:\nCheck it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(subagent_editor_context(c.parent, "Check it"), c.expected) << '"' << c.parent << '"';
}

// Builds a read_file result, with an access request or without one; the form without it stands for
// an ordinary tool call that must not stop the subagent.
protocol::AiStreamEvent tool_result(std::optional<protocol::AiExternalFileAccessRequest> request) {
    protocol::AiStreamEvent event;
    event.type = "tool_result";
    protocol::AiStreamToolResult result;
    result.name = "read_file";
    result.external_file_request = std::move(request);
    event.tool_result = std::move(result);
    return event;
}

TEST(SubagentSessionResult, ApprovalRequestsFailuresAndReplies) {
    const auto t = task("t", "T", std::nullopt, "p");
    protocol::AiExternalFileAccessRequest outside;
    outside.operation = "read";
    outside.path = "/etc/hosts";
    outside.reason = "Outside the workspace";
    // Differs from the first request in its path alone, so the path in the error tells which of
    // the two was used.
    protocol::AiExternalFileAccessRequest second = outside;
    second.path = "/etc/passwd";

    struct Case {
        const char* name;
        std::vector<protocol::AiStreamEvent> events;
        // Either the reply's text chunks or the error of the run, as the finished session would
        // hand it over.
        Result<std::vector<std::string>> run;
        bool ok;
        std::string result;
        std::optional<std::string> error;
    };
    // Chunks are joined before trimming: "  Found " and "two typos.\n" give "Found two typos.",
    // whereas trimming each one first would lose the space between them. A blank reply still
    // counts as success with empty text. An access request decides the outcome even when the run
    // has a reply or an error of its own.
    const std::vector<Case> cases = {
        {"joined and trimmed",
         {},
         std::vector<std::string>{"  Found ", "two typos.\n"},
         true,
         "Found two typos.",
         {}},
        {"blank reply", {}, std::vector<std::string>{" ", "\n"}, true, "", {}},
        {"failed run", {}, make_error(std::string("model call failed")), false, "", "model call failed"},
        {"cancelled run", {}, cancelled_error(), false, "", "AI generation cancelled"},
        {"first approval request wins over the reply",
         {tool_result(std::nullopt), tool_result(outside), tool_result(second)},
         std::vector<std::string>{"done"},
         false,
         "",
         "Delegated subagent cannot continue because external read requires main-session approval: /etc/hosts "
         "(Outside the workspace)"},
        {"approval request wins over a failure",
         {tool_result(outside)},
         make_error(std::string("later failure")),
         false,
         "",
         "Delegated subagent cannot continue because external read requires main-session approval: /etc/hosts "
         "(Outside the workspace)"},
    };
    for (const auto& c : cases) {
        const auto out = subagent_session_result(t, c.events, c.run);
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.result, c.result) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        // The task comes back unchanged whatever the outcome, so a result can be matched to its
        // request.
        EXPECT_EQ(out.task, t) << c.name;
    }
}

// The std::string constructor can repeat only a single char, while the test below needs a
// character of three bytes.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(SubagentSessionResult, LongRepliesAreCutToTwelveThousandCharactersNotBytes) {
    const auto t = task("t", "T", std::nullopt, "p");
    // 12001 three-byte characters after a blank line that trimming removes.
    const auto cut =
        subagent_session_result(t, {}, std::vector<std::string>{"\n\n" + repeat("\xe5\xad\x97", 12001)});
    ASSERT_TRUE(cut.ok);
    // 12000 characters are 36000 bytes here, so a limit counted in bytes would leave only 4000 of
    // them. The two leading newlines do not count either, which shows that trimming comes before
    // the cut.
    EXPECT_EQ(cut.result, repeat("\xe5\xad\x97", 12000));
    // Exactly 12000 characters stay whole, without a mark.
    const auto whole = subagent_session_result(t, {}, std::vector<std::string>{repeat("a", 12000)});
    // The boundary itself: a text of exactly the limit must pass unchanged.
    EXPECT_EQ(whole.result, repeat("a", 12000));
}

// The argument reader gives every task of one call an id of its own.
TEST(SubagentArguments, RepeatedIdsGetTheirPositionAppended) {
    // As long as an id may get, so a suffix can be added only by shortening it.
    const std::string long_id(64, 'x');
    struct Case {
        const char* name;
        json ids;  // null: no id given
        std::vector<std::string> expected;
    };
    // The suffix is the task's position counted from one, so the second "a" in a, b, a becomes
    // a-3. If a-3 is already taken, the position is appended again, giving a-3-3. For the long id,
    // 62 characters and the two of "-2" make exactly 64.
    const std::vector<Case> cases = {
        {"distinct ids stay", {"scan", "read"}, {"scan", "read"}},
        {"a repeat takes its position", {"scan", "scan"}, {"scan", "scan-2"}},
        {"every repeat takes its own",
         {"scan", "scan", "scan", "scan"},
         {"scan", "scan-2", "scan-3", "scan-4"}},
        {"the position, not a count", {"a", "b", "a"}, {"a", "b", "a-3"}},
        {"ids normalise before they compare", {"scan!", "scan"}, {"scan", "scan-2"}},
        {"missing ids are numbered already", {nullptr, nullptr}, {"subagent-1", "subagent-2"}},
        {"a suffix that is taken grows", {"a-3", "a", "a"}, {"a-3", "a", "a-3-3"}},
        {"kept within 64 characters", {long_id, long_id}, {long_id, std::string(62, 'x') + "-2"}},
    };
    for (const auto& c : cases) {
        json tasks = json::array();
        for (const auto& id : c.ids) {
            json t = {{"prompt", "Look"}};
            // A null in the table leaves the key out altogether, as a model would when it gives no
            // id.
            if (!id.is_null()) t["id"] = id;
            tasks.push_back(t);
        }
        auto parsed = provider::parse_subagent_tool_arguments(json{{"tasks", tasks}});
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.message();
        std::vector<std::string> ids;
        for (const auto& t : *parsed)
            ids.push_back(t.id.value_or(""));
        // Compared as a list, so the tasks must also come back in the order they were given.
        EXPECT_EQ(ids, c.expected) << c.name;
    }
}

// The batch with a stand-in session: what each worker is given, and a
// system prompt that cannot be built.
class SubagentBatch : public ::testing::Test {
  protected:
    // The parent is given agent mode and a plugin tool, both of which a worker must not receive,
    // and an approved external entry, which it must. Each of the three checks then has something
    // to tell apart.
    void SetUp() override {
        env_.set("BRACKWEN_HOME", home_.str());
        parent_tools_.workspace_root = home_.path();
        parent_tools_.agent_mode = true;
        parent_tools_.plugin_agent_tools.resize(1);
        parent_tools_.approved_external_entries = {"/outside"};
        // Replaces the session that would talk to a model. The lock is needed because workers may
        // get here at the same time, and the input is copied so that it outlives the worker.
        seams_.session = [this](SubagentWorkerInput input, const CancellationToken&) {
            std::lock_guard lock(mutex_);
            inputs_.push_back(input);
            return loop::SubagentTaskResult{input.task, "ok", std::nullopt, true};
        };
    }

    Result<std::vector<loop::SubagentTaskResult>> run(const std::vector<NativeSubagentTaskRequest>& tasks) {
        // The fields are given by position, so their order must follow the struct. The false is
        // the language flag, read back later as input.english.
        const SubagentBatchParent parent{sub_provider(), tasks,   "Open file: a.cpp", false, &parent_tools_,
                                         emitter_,       "s-1",   "m-1",              cancel_, nullptr};
        return run_subagent_batch(parent, seams_);
    }

    testing::TempDir home_;
    testing::EnvGuard env_;
    tools::WorkspaceToolContext parent_tools_;
    events::AiStreamEmitter emitter_;
    CancellationToken cancel_;
    SubagentBatchSeams seams_;
    std::mutex mutex_;
    // Filled in order of arrival, which need not be task order.
    std::vector<SubagentWorkerInput> inputs_;
};

TEST_F(SubagentBatch, EveryWorkerGetsReadOnlyCopiesAndOneSystemPrompt) {
    const std::vector<NativeSubagentTaskRequest> tasks{task("a", "A", std::nullopt, "first"),
                                                       task("b", "B", "reviewer", "second")};
    auto results = run(tasks);
    ASSERT_TRUE(results) << results.message();
    ASSERT_EQ(results->size(), 2u);
    // Fatal because the loop refers to the first input, and with none recorded it would check
    // nothing at all.
    ASSERT_EQ(inputs_.size(), 2u);
    // The checks hold for either worker, so the order of arrival does not matter.
    for (const auto& input : inputs_) {
        ASSERT_TRUE(input.tool_context);
        // Switched off in the worker's copy although the parent has it on; together with the empty
        // plugin list this keeps a worker to reading.
        EXPECT_FALSE(input.tool_context->agent_mode);
        EXPECT_TRUE(input.tool_context->plugin_agent_tools.empty());
        // Approvals already given to the parent carry over, so a worker can use those entries
        // without asking again.
        EXPECT_EQ(input.tool_context->approved_external_entries, parent_tools_.approved_external_entries);
        EXPECT_EQ(input.provider.model, "sub-model");
        EXPECT_EQ(input.parent_editor_context, "Open file: a.cpp");
        EXPECT_FALSE(input.english);
        // The worker's instructions come last, set off by a blank line from the prompt before
        // them.
        EXPECT_TRUE(input.system_prompt.ends_with("\n\n" + std::string(kSubagentWorkerPrompt)));
        EXPECT_EQ(input.system_prompt, inputs_[0].system_prompt);
    }
    // The two extra characters are the newlines of that separator, so the prompt itself has 533.
    EXPECT_EQ(kSubagentWorkerPrompt.size() + 2, 535u);
    // The parent's own context is left as it was.
    EXPECT_TRUE(parent_tools_.agent_mode);
    // Shows that the workers' changes were made on copies; otherwise the main run would lose its
    // plugin tools after a batch.
    EXPECT_EQ(parent_tools_.plugin_agent_tools.size(), 1u);
    // Two tasks give two starts and two results, with a start first and a result last.
    ASSERT_EQ(emitter_.events().size(), 4u);
    EXPECT_EQ(emitter_.events()[0].type, "subagent_start");
    EXPECT_EQ(emitter_.events()[3].type, "subagent_result");
}

TEST_F(SubagentBatch, ASystemPromptThatCannotBeBuiltStopsBeforeAnyEventOrWorker) {
    // A folder where the global rules file belongs cannot be read.
    std::filesystem::create_directories(user_paths::global_rules_file(home_.path()));
    auto results = run({task("a", "A", std::nullopt, "first")});
    ASSERT_FALSE(results);
    EXPECT_TRUE(results.message().starts_with("Unable to read global_rules.md")) << results.message();
    // The prompt is built before the first start event, so a failure here cannot leave a subagent
    // shown as running without a result.
    EXPECT_TRUE(emitter_.events().empty());
    EXPECT_TRUE(inputs_.empty());
}

}  // namespace
}  // namespace brackwen::subagents
