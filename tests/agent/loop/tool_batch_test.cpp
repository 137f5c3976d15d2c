#include "agent/loop/tool_batch.h"

#include <gtest/gtest.h>

#include "agent/loop/loop_events.h"
#include "agent/loop/loop_text.h"
#include "agent/loop/text_tool_replies.h"
#include "agent/tools/image_file.h"
#include "recording_sink.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::loop {
namespace {

using protocol::WorkspaceToolCall;

class ToolBatch : public ::testing::Test {
  protected:
    void SetUp() override { env_.set("BRACKWEN_HOME", home_.str()); }
    std::string debug_log() const { return testing::read_file_contents(home_.path() / "logs" / "debug.log"); }
    testing::TempDir home_;
    testing::EnvGuard env_;
};

TEST_F(ToolBatch, RecordingForms) {
    const WorkspaceToolCall one{"call_1", "read_file", Json{{"path", "a"}}};
    const WorkspaceToolCall two{std::nullopt, "git_status", Json::object()};
    struct Case {
        std::vector<WorkspaceToolCall> calls;
        RuntimeRequestSource source;
        Json request;
    };
    const std::vector<Case> cases = {
        {{one},
         RuntimeRequestSource::ProviderNativeToolCall,
         Json{{"arguments", {{"path", "a"}}},
              {"id", "call_1"},
              {"requestSource", "provider_native_tool_call"},
              {"toolName", "read_file"},
              {"type", "provider-native-workspace-tool"}}},
        {{one, two},
         RuntimeRequestSource::ProviderNativeToolCall,
         Json{{"requestSource", "provider_native_tool_call"},
              {"toolCalls",
               {{{"arguments", {{"path", "a"}}}, {"id", "call_1"}, {"name", "read_file"}},
                {{"arguments", Json::object()}, {"id", nullptr}, {"name", "git_status"}}}},
              {"type", "provider-native-workspace-tools"}}},
        {{one},
         RuntimeRequestSource::PendingApprovalContinuation,
         Json{{"calls", {{{"arguments", {{"path", "a"}}}, {"id", "call_1"}, {"name", "read_file"}}}},
              {"requestSource", "pending_approval_continuation"},
              {"type", "runtime-workspace-tool-batch"}}},
    };
    for (const auto& c : cases) {
        LoopState state;
        ASSERT_TRUE(execute_native_tool_calls(state, c.calls, c.source, std::string("r")));
        const auto& entry = std::get<WorkspaceToolBatchEntry>(state.trajectory.back());
        EXPECT_EQ(entry.request, c.request);
        EXPECT_EQ(entry.request_source, c.source);
        EXPECT_EQ(entry.reasoning_content, "r");
        EXPECT_EQ(entry.action_key, *tools::serialize_workspace_tool_calls(c.calls));
        EXPECT_TRUE(state.guard.workspace_results_seen);
        ASSERT_TRUE(state.guard.pending_action);
        EXPECT_EQ(state.guard.pending_action->labels.size(), c.calls.size());
    }
}

TEST_F(ToolBatch, InvariantAndEmptyBatch) {
    LoopState state;
    ASSERT_TRUE(
        execute_native_tool_calls(state, {}, RuntimeRequestSource::ProviderNativeToolCall, std::nullopt));
    EXPECT_FALSE(state.guard.workspace_results_seen);
    EXPECT_EQ(state.guard.pending_action->fingerprint,
              *compute_loop_fingerprint(Json{{"actions", Json::array()}, {"kind", "workspace_tools"}}));
    const auto second = execute_native_tool_calls(state, {{std::nullopt, "read_file", Json::object()}},
                                                  RuntimeRequestSource::ProviderNativeToolCall, std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.message(),
              "Agent runtime trajectory invariant violated: previous assistant action request has no runtime "
              "result");
    EXPECT_EQ(state.trajectory.size(), 1u);
    EXPECT_FALSE(state.guard.workspace_results_seen);
}

TEST_F(ToolBatch, TimingMembersShareTheFingerprintNotTheKey) {
    LoopState a;
    LoopState b;
    ASSERT_TRUE(execute_native_tool_calls(a, {{std::nullopt, "run_command", Json{{"timestamp", 1}}}},
                                          RuntimeRequestSource::ProviderNativeToolCall, std::nullopt));
    ASSERT_TRUE(execute_native_tool_calls(b, {{std::nullopt, "run_command", Json{{"timestamp", 2}}}},
                                          RuntimeRequestSource::ProviderNativeToolCall, std::nullopt));
    EXPECT_EQ(a.guard.pending_action->fingerprint, b.guard.pending_action->fingerprint);
    EXPECT_NE(std::get<WorkspaceToolBatchEntry>(a.trajectory[0]).action_key,
              std::get<WorkspaceToolBatchEntry>(b.trajectory[0]).action_key);
}

TEST_F(ToolBatch, Classification) {
    const std::vector<WorkspaceToolCall> calls = {{"c1", "read_file", Json{{"path", "a"}}}};
    provider::ProviderTurnResponse both;
    both.native_subagent_requests = std::vector<protocol::NativeSubagentTaskRequest>{};
    both.native_action_error = "bad json";
    EXPECT_TRUE(std::holds_alternative<reply_action::SubagentRequest>(
        handle_native_tool_parse_failure(both, "", "session-1", "m1")));

    provider::ProviderTurnResponse calls_and_error;
    calls_and_error.native_tool_calls = calls;
    calls_and_error.native_action_error = "bad json";
    auto action = handle_native_tool_parse_failure(calls_and_error, "text", "session-1", "m1");
    ASSERT_TRUE(std::holds_alternative<reply_action::SyntheticResults>(action));
    const auto& parse = std::get<reply_action::SyntheticResults>(action).results.at(0);
    EXPECT_EQ(parse.id.rfind("workspace-tool-parse-error-", 0), 0u);
    EXPECT_EQ(parse.name, "brackwen_tool_parse");
    EXPECT_EQ(
        parse.text,
        "Workspace tool request parse failed: Provider native workspace tool request parse failed: bad json");
    EXPECT_EQ(parse.result["error"], "Provider native workspace tool request parse failed: bad json");
    EXPECT_EQ(parse.result["assistantOutput"], "text");
    EXPECT_EQ(parse.result["requestSource"], "provider_native_tool_call");
    EXPECT_NE(
        debug_log().find("Provider native workspace tool request parse failed session=session-1 message=m1 "
                         "error=bad json assistantPreview=\"text\""),
        std::string::npos);

    provider::ProviderTurnResponse only_calls;
    only_calls.native_tool_calls = calls;
    EXPECT_TRUE(std::holds_alternative<reply_action::ToolCalls>(
        handle_native_tool_parse_failure(only_calls, "", "session-1", "m1")));
    EXPECT_TRUE(std::holds_alternative<reply_action::Nothing>(
        handle_native_tool_parse_failure({}, "All done.", "s", "m")));
}

TEST_F(ToolBatch, LegacyTextRequests) {
    struct Case {
        const char* text;
        bool legacy;
    };
    const std::vector<Case> cases = {
        {"```BRACKWEN-TOOL\n{}\n```", true},
        {"<brackwen-tool>x</brackwen-tool>", true},
        {"done </Brackwen-Tool>", true},
        {"[Brackwen assistant workspace tool action request - already executed]", true},
        {"  \n{\"calls\": [{\"name\": \"read_file\"}]}", true},
        {"{\"calls\": []}", false},
        {"{\"Calls\": [], \"name\": 1}", false},
        {"see brackwen-tool: \"calls\" and \"name\"", true},
        {"I fixed README.md.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_legacy_text_tool_request(c.text), c.legacy) << c.text;

    const std::string reply = "```brackwen-tool\n{\"calls\":[]}\n```";
    const auto action = handle_native_tool_parse_failure({}, reply, "session-1", "m2");
    ASSERT_TRUE(std::holds_alternative<reply_action::SyntheticResults>(action));
    const auto& refusal = std::get<reply_action::SyntheticResults>(action).results.at(0);
    EXPECT_EQ(refusal.name, "brackwen_tool_text_protocol_unsupported");
    EXPECT_EQ(refusal.id.rfind("workspace-tool-text-protocol-unsupported-", 0), 0u);
    EXPECT_EQ(refusal.text, kToolProtocolMessage);
    EXPECT_FALSE(refusal.ok);
    EXPECT_EQ(refusal.result, (Json{{"assistantOutput", reply},
                                    {"assistantOutputTruncated", false},
                                    {"error", kToolProtocolMessage},
                                    {"instruction", kToolProtocolInstruction},
                                    {"requestSource", "unsupported_text_tool_protocol"}}));
    EXPECT_NE(
        debug_log().find("Unsupported text workspace tool protocol ignored session=session-1 message=m2 "),
        std::string::npos);
    EXPECT_EQ(kToolProtocolMessage.size(), 157u);
    EXPECT_EQ(kToolProtocolInstruction.size(), 284u);
    EXPECT_EQ(kSubagentProtocolMessage.size(), 185u);
    EXPECT_EQ(kSubagentProtocolInstruction.size(), 234u);
}

TEST_F(ToolBatch, RoutingRuntimeMadeResults) {
    LoopState state;
    RecordingSink sink;
    const std::string reply = "<brackwen-tool>read</brackwen-tool>";
    for (int i = 0; i < 2; ++i) {
        auto outcome = route_native_reply(handle_native_tool_parse_failure({}, reply, "s", "m"), std::nullopt,
                                          state, sink, "s", "m");
        EXPECT_TRUE(std::holds_alternative<reply_outcome::ContinueLoop>(outcome));
    }
    EXPECT_EQ(sink.results.size(), 2u);
    EXPECT_EQ(state.trajectory.size(), 2u);
    // The third identical refusal repeats a completed pair three times.
    auto outcome = route_native_reply(handle_native_tool_parse_failure({}, reply, "s", "m"), std::nullopt,
                                      state, sink, "s", "m");
    ASSERT_TRUE(std::holds_alternative<reply_outcome::Stop>(outcome));
    EXPECT_EQ(sink.failures,
              std::vector<std::string>{std::get<reply_outcome::Stop>(outcome).failure.message});
    EXPECT_NE(sink.failures[0].find("kind=repeated_action_result"), std::string::npos);
    EXPECT_NE(sink.failures[0].find("actions=brackwen_tool_text_protocol_unsupported"), std::string::npos);

    const std::vector<WorkspaceToolCall> calls = {{"c", "read_file", Json::object()}};
    auto routed =
        route_native_reply(reply_action::ToolCalls{calls}, std::string("why"), state, sink, "s", "m");
    ASSERT_TRUE(std::holds_alternative<reply_outcome::ToolCalls>(routed));
    EXPECT_EQ(std::get<reply_outcome::ToolCalls>(routed).reasoning, "why");
    EXPECT_EQ(std::get<reply_outcome::ToolCalls>(routed).source,
              RuntimeRequestSource::ProviderNativeToolCall);
}

TEST_F(ToolBatch, SubagentTextProtocol) {
    struct Case {
        const char* text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"```Brackwen-Subagents\n[]\n```", true},
        {"<brackwen-subagents>", true},
        {"I could use brackwen-subagents here.", false},
        {"brackwen-subagents {\"tasks\": [{\"prompt\": \"x\"}]}", true},
        {"brackwen-subagents {\"Tasks\": [{\"prompt\": \"x\"}]}", false},
        {"```brackwen-tool\n{}\n```", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_legacy_subagent_request(c.text), c.found) << c.text;

    LoopState state;
    RecordingSink sink;
    const std::string reply = std::string(5000, 'x') + "<brackwen-subagents>";
    EXPECT_FALSE(reject_text_subagent_protocol(reply, state, sink, "session-1", "m3"));
    ASSERT_EQ(sink.results.size(), 1u);
    const auto& result = sink.results[0];
    EXPECT_EQ(result.name, "brackwen_subagent_text_protocol_unsupported");
    EXPECT_EQ(result.id.rfind("subagent-text-protocol-unsupported-", 0), 0u);
    EXPECT_EQ(result.result["assistantOutput"], reply);  // never shortened
    EXPECT_EQ(result.result["requestSource"], "unsupported_text_subagent_protocol");
    EXPECT_EQ(state.trajectory.size(), 1u);
    const auto log = debug_log();
    EXPECT_NE(
        log.find(
            "Unsupported text subagent protocol ignored session=session-1 message=m3 assistantPreview=\"" +
            std::string(4000, 'x') + "...[truncated]\""),
        std::string::npos);
}

TEST_F(ToolBatch, AssistantPreview) {
    EXPECT_EQ(build_assistant_preview(std::string(4000, 'a')), "\"" + std::string(4000, 'a') + "\"");
    EXPECT_EQ(build_assistant_preview(std::string(4001, 'a')),
              "\"" + std::string(4000, 'a') + "...[truncated]\"");
    EXPECT_EQ(build_assistant_preview("a\nb"), "\"a\\nb\"");
}

TEST_F(ToolBatch, ImagesAreAddedOncePerDataUrl) {
    std::vector<protocol::AiImageAttachment> images = {{"image/png", "data:image/png;base64,AAA"}};
    const auto picture = [](const std::string& url) {
        return Json{{std::string(tools::kImageAttachmentKey), {{"dataUrl", url}, {"mimeType", "image/png"}}}};
    };
    tools::WorkspaceToolCallResult a;
    a.ok = true;
    a.result = picture("data:image/png;base64,AAA");
    tools::WorkspaceToolCallResult b;
    b.ok = true;
    b.result = Json{{"files", {picture("data:image/png;base64,BBB"), picture("data:image/png;base64,BBB")}}};
    attach_tool_result_images(images, {a, b, b});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].data_url, "data:image/png;base64,BBB");
}

}  // namespace
}  // namespace brackwen::loop
