// The workspace tool loop end to end: whole agent turns in-process against
// the loopback mock provider, with a temporary user directory and workspace.
// Events are read from the application handle under the turn's stream id,
// because a failed turn returns none.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/loop/failure.h"
#include "agent/loop/loop_text.h"
#include "agent/loop/text_tool_replies.h"
#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/request_body.h"
#include "mock_provider/turn_dialects.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::loop {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using mock::chooses_tools_freely;
using mock::final_user_text;
using mock::forces_tool_call;
using mock::prompt_of;
using mock::replayed_calls;
using mock::replayed_results;
using mock::system_text;
using nlohmann::json;
using testing::EnvGuard;
using testing::TempDir;
using testing::WorkspaceBuilder;

constexpr const char* kMessage = "Please fix the typo in README.md";
constexpr const char* kStreamId = "stream-loop";
// "projct" is the typo the scripted edits target. It occurs once, so finding it in a tool result
// also proves that this file's contents were returned.
constexpr const char* kReadme = "# Notes\n\nThis projct keeps notes.\n";
constexpr const char* kFixedReadme = "# Notes\n\nThis project keeps notes.\n";
// Tells probe requests apart from real turn requests: a request is taken for a probe when its
// system text starts with this.
constexpr const char* kProbeHead = "You are validating whether this provider/model preserves";

using mock::Dialect;
using mock::kChat;
using mock::kMessages;
using mock::kResponses;

using StreamHandle = mock::StreamCapture;

// ---- scripted replies -------------------------------------------------------

mock::TurnScript text_reply(std::string text) {
    mock::TurnScript turn;
    turn.text = {std::move(text)};
    return turn;
}

mock::TurnScript calls_reply(std::vector<mock::ToolCallScript> calls) {
    mock::TurnScript turn;
    turn.tool_calls = std::move(calls);
    // Marks the reply as ending in tool calls, the finish reason that goes with a reply carrying
    // no final text.
    turn.finish = "tool_calls";
    return turn;
}

mock::ToolCallScript call(std::string id, std::string name, const json& arguments) {
    // The arguments travel as serialised JSON text, not as an object, so a test can also script
    // arguments that break the tool's schema.
    return {std::move(id), std::move(name), arguments.dump()};
}

mock::TurnScript probe_answer() {
    // Answering the probe with a real tool call is what certifies the model. Tests whose turn
    // probes first must script this ahead of the replies they are about.
    return calls_reply({call("call_probe", "read_file", {{"path", "AGENTS.md"}})});
}

mock::TurnScript read_readme(std::string id = "call_read") {
    return calls_reply({call(std::move(id), "read_file", {{"path", "README.md"}})});
}

// The same reply to every request from now on.
void always(mock::MockProvider& provider, mock::TurnScript reply) {
    mock::Action action;
    // Zero means no limit on repeats. The action joins the end of the queue, so replies given to
    // play() beforehand are served first.
    action.times = 0;
    action.what = std::move(reply);
    provider.enqueue(std::move(action));
}

// ---- events -----------------------------------------------------------------

std::string str(const json& value) {
    // A value of another JSON type becomes "", so a wrong event shows up as a failed comparison
    // instead of an exception from get().
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The event types without the per-request `meta` events (every `meta` after
// the first); tool events carry their tool name, consecutive deltas are one.
std::vector<std::string> event_shape(const std::vector<json>& events) {
    // For example meta, delta, meta, delta, done gives meta, delta, done: the second meta is
    // dropped before the delta test, so it does not split the run of deltas around it.
    std::vector<std::string> shape;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string type = str(events[i]["type"]);
        if (type == "meta" && i > 0) continue;
        if (type == "delta" && !shape.empty() && shape.back() == "delta") continue;
        if (type == "tool_start" || type == "tool_result") {
            shape.push_back(type + ":" + str(events[i]["toolName"]));
        } else {
            shape.push_back(type);
        }
    }
    return shape;
}

std::string joined_deltas(const std::vector<json>& events) {
    // Joining the pieces makes the checks independent of how the stream was cut into deltas.
    std::string text;
    for (const auto& e : events)
        if (e["type"] == "delta") text += str(e["text"]);
    return text;
}

std::vector<json> of_type(const std::vector<json>& events, std::string_view type) {
    std::vector<json> out;
    for (const auto& e : events)
        if (e["type"] == type) out.push_back(e);
    return out;
}

// The lines of the debug log at `level` that contain `text`.
std::size_t log_lines(std::string_view log, std::string_view level, std::string_view text) {
    std::size_t n = 0;
    // The level has to open the line, while the text may stand anywhere after it. A line counts
    // once however often it contains the text, unlike in count_of.
    const std::string head = "[" + std::string(level) + "] ";
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        // A last line without a newline still counts; start then moves past the end and the loop
        // stops.
        if (end == std::string_view::npos) end = log.size();
        const auto line = log.substr(start, end - start);
        if (line.starts_with(head) && line.find(text) != std::string_view::npos) ++n;
        start = end + 1;
    }
    return n;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" is found
    // twice in "aaa".
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// ---- the fixture ------------------------------------------------------------

struct TurnOutcome {
    // On failure, error holds the message and events still holds what was streamed before and with
    // it. On success error stays empty.
    bool ok = false;
    std::string error;
    std::vector<json> events;
};

// Gives each test its own home directory, workspace and mock provider, so recorded verdicts, logs
// and file edits cannot leak between tests. A test scripts the provider, builds a plan with
// request(), passes it to run(), then checks the events, the request bodies and the files on disk.
class LoopEndToEnd : public ::testing::Test {
  protected:
    LoopEndToEnd() {
        // Has to be set before a turn runs, since the debug log and the recorded verdicts are read
        // back from this directory. The proxy settings keep requests to the loopback server from
        // being sent through a proxy on the host.
        env_.set("BRACKWEN_HOME", home_.str())
            .set("no_proxy", "127.0.0.1")
            .set("NO_PROXY", "127.0.0.1")
            .unset("http_proxy")
            .unset("HTTP_PROXY");
        // Resolves symbolic links in the temporary path, so the workspace root has one spelling
        // wherever a test uses or compares it.
        root_ = fs::canonical(workspace_.path());
        WorkspaceBuilder(root_).file("README.md", kReadme);
        // Like real services: a repeated call id or an unpaired result is refused.
        mock_.set_tool_call_checks(true);
    }

    // Returns a fresh plan that a test may change before running it. The stream id must equal the
    // one run() gives its capture handle, or the events would not be found.
    turn::TurnPlan request(const Dialect& dialect, std::string message = kMessage) const {
        auto r = mock::local_turn_request(mock_.base_url(), root_.string(), std::move(message),
                                          dialect.provider_type);
        r.stream_id = kStreamId;
        r.session_id = "session-loop";
        return r;
    }

    TurnOutcome run(const turn::TurnPlan& r, const CancellationToken& cancel = CancellationToken()) {
        // A new handle for each run keeps the events of a second turn apart from those of the
        // first, although both use the same stream id.
        StreamHandle handle{kStreamId};
        auto reply = turn::run_chat_turn(&handle, r, cancel);
        TurnOutcome outcome;
        outcome.ok = reply.ok();
        if (!reply) outcome.error = reply.message();
        outcome.events = handle.events();
        if (reply) {
            // The reply of a successful turn lists what the handle received.
            EXPECT_EQ(reply->events.size(), outcome.events.size());
        }
        return outcome;
    }

    // Reads the file from disk, so a test sees what a tool really did and not what the events
    // claim.
    std::string readme() const { return testing::read_bytes(root_ / "README.md"); }
    std::string debug_log() const { return testing::read_bytes(home_.path() / "logs" / "debug.log"); }
    fs::path capabilities() const { return home_.path() / "capabilities" / "tool-transports.json"; }

    // Every request pairs its tool call ids, as a real service demands.
    void expect_ids_accepted(const Dialect& dialect) const {
        for (const auto& body : mock_.request_bodies())
            EXPECT_EQ(mock::check_tool_call_ids(dialect.route, body), std::nullopt) << body.dump();
    }

    // Members are destroyed in reverse order: the mock provider goes first, then the environment
    // guard, and the directories last. Keep the directories declared above the members that depend
    // on them.
    TempDir home_{"brackwen-loop-home"};
    TempDir workspace_{"brackwen-loop-ws"};
    fs::path root_;
    EnvGuard env_;
    mock::MockProvider mock_;
};

class LoopInEachDialect : public LoopEndToEnd, public ::testing::WithParamInterface<Dialect> {};

// Each TEST_P below runs once per dialect, three times in all, and the dialect's name becomes the
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Dialects, LoopInEachDialect, ::testing::Values(kChat, kResponses, kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- in each dialect ----------------------------------------------------------

TEST_P(LoopInEachDialect, FixesTheTypoInReadme) {
    const Dialect& d = GetParam();
    // One reply per request: the probe, the opening read, the edit, and the closing text. The
    // order matters, because the provider hands them out as requests arrive.
    mock_.play({probe_answer(), read_readme(),
                calls_reply({call("call_fix", "replace_text",
                                  {{"path", "README.md"}, {"oldText", "projct"}, {"newText", "project"}})}),
                text_reply("Done: modified README.md")});
    const auto outcome = run(request(d));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(readme(), kFixedReadme);

    const auto& events = outcome.events;
    // The probe is answered with a read_file call as well, yet only one read appears here: probe
    // traffic stays out of the user's event stream.
    EXPECT_EQ(
        event_shape(events),
        (std::vector<std::string>{"meta", "tool_start:read_file", "tool_result:read_file",
                                  "tool_start:replace_text", "tool_result:replace_text", "delta", "done"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["phase"], "starting");
    EXPECT_EQ(joined_deltas(events), "Done: modified README.md");
    for (const auto& result : of_type(events, "tool_result"))
        EXPECT_EQ(result["toolOk"], true) << result.dump();
    const json& done = events.back();
    ASSERT_TRUE(done["modifiedFiles"].is_array()) << done.dump();
    ASSERT_EQ(done["modifiedFiles"].size(), 1u) << done.dump();
    EXPECT_EQ(fs::path(str(done["modifiedFiles"][0]["path"])).filename(), "README.md");

    const auto bodies = mock_.request_bodies();
    // Body 0 is the probe, body 1 the opening request, and bodies 2 and 3 are continuations. The
    // indexes below rely on this count, so it is asserted first.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_TRUE(system_text(bodies[0]).starts_with(kProbeHead)) << system_text(bodies[0]);
    // The opening request must call a tool and carries the user's request.
    EXPECT_TRUE(forces_tool_call(bodies[1])) << bodies[1]["tool_choice"];
    EXPECT_NE(final_user_text(bodies[1]).find(kMessage), std::string::npos);
    // The probe's own tool call must not turn up as history in the real conversation.
    EXPECT_TRUE(replayed_calls(bodies[1]).empty());
    // Later ones continue from the runtime's results, each executed call
    // replayed under a runtime id and answered by its trajectory record.
    for (std::size_t i = 2; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(system_text(bodies[i]).starts_with(kProbeHead));
        EXPECT_TRUE(chooses_tools_freely(bodies[i])) << bodies[i]["tool_choice"];
        EXPECT_EQ(prompt_of(bodies[i]), kRuntimeContinuationPrompt);
        const auto calls = replayed_calls(bodies[i]);
        // The history grows by one call per batch: body 2 replays the read alone, and body 3 the
        // read and the edit.
        ASSERT_EQ(calls.size(), i - 1);
        EXPECT_EQ(calls[0].name, "read_file");
        if (i == 3) {
            EXPECT_EQ(calls[1].name, "replace_text");
        }
        const auto results = replayed_results(bodies[i]);
        EXPECT_EQ(results.size(), calls.size());
        for (const auto& c : calls) {
            // The script used ids such as "call_read". The loop replaces them with its own, and
            // each result must be filed under the replaced id or the pair would be broken.
            EXPECT_TRUE(c.id.starts_with("brackwen_ws_")) << c.id;
            ASSERT_TRUE(results.contains(c.id)) << c.id;
            EXPECT_NE(results.at(c.id).find("brackwen_runtime_trajectory_v1"), std::string::npos);
        }
    }
    expect_ids_accepted(d);

    // The verdict is recorded: the next turn of this provider sends no probe.
    const std::string recorded = testing::read_bytes(capabilities());
    EXPECT_NE(recorded.find("nativeCertified"), std::string::npos) << recorded;
    // Clears the recorded requests and scripts but not the home directory, so the verdict on disk
    // is the only thing carried into the second turn.
    mock_.reset();
    mock_.play({read_readme(), text_reply("README.md is already correct.")});
    const auto again = run(request(d));
    ASSERT_TRUE(again.ok) << again.error;
    // A probe would have made this three requests and used up the scripted read as its answer.
    ASSERT_EQ(mock_.request_count(), 2u);
    for (const auto& body : mock_.request_bodies())
        EXPECT_FALSE(system_text(body).starts_with(kProbeHead));
    EXPECT_TRUE(forces_tool_call(mock_.request_bodies()[0]));
}

TEST_P(LoopInEachDialect, SameReadEveryTurnStopsAsStagnation) {
    const Dialect& d = GetParam();
    mock_.play({probe_answer()});
    // Every read returns the same contents because nothing edits the file. An identical action
    // with an identical result is what the loop counts as no progress.
    always(mock_, read_readme());
    const auto outcome = run(request(d));
    ASSERT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.error.starts_with("Agent loop stagnation detected: kind=repeated_action_result; "))
        << outcome.error;
    EXPECT_TRUE(outcome.error.ends_with("actions=read_file")) << outcome.error;
    // The probe and three batches, every one accepted.
    EXPECT_EQ(mock_.request_count(), 4u);
    expect_ids_accepted(d);
    EXPECT_EQ(of_type(outcome.events, "tool_result").size(), 3u);

    ASSERT_FALSE(outcome.events.empty());
    const json& last = outcome.events.back();
    EXPECT_EQ(last["type"], "error");
    EXPECT_EQ(last["phase"], "blocked");
    EXPECT_EQ(last["error"], outcome.error);
    // The blocker repeats the full error text, so an interface can show either field and tell the
    // user the same thing.
    EXPECT_EQ(last["blocker"]["reason"], outcome.error);
    EXPECT_EQ(last["blocker"]["nextAction"], kStagnationNextAction);
    EXPECT_EQ(of_type(outcome.events, "done").size(), 0u);
    // Blocking is logged once per turn, not once per repeated batch.
    EXPECT_EQ(log_lines(debug_log(), "ERROR", "Agent loop stagnation blocked session=session-loop"), 1u)
        << debug_log();
}

TEST_P(LoopInEachDialect, PromiseWithoutActionGetsOneRepairThenFails) {
    const Dialect& d = GetParam();
    mock_.play({probe_answer()});
    always(mock_, text_reply("I will read the file now."));
    const auto outcome = run(request(d));
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, kActionOmissionText);
    EXPECT_EQ(outcome.error.size(), 87u);

    const auto bodies = mock_.request_bodies();
    // Probe, opening and a single repair. Before any tool has run the loop allows one repair;
    // after a batch it allows three, as PromiseAfterABatchIsRepairedThreeTimes shows.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_TRUE(forces_tool_call(bodies[1]));
    // The repair quotes the original request again, since the model has to act on it and not on
    // the promise it just made.
    EXPECT_TRUE(prompt_of(bodies[2]).starts_with("Original user request:")) << final_user_text(bodies[2]);
    // The repair forces a tool call as the opening did, so another plain promise cannot count as
    // an accepted answer.
    EXPECT_TRUE(forces_tool_call(bodies[2])) << bodies[2]["tool_choice"];

    ASSERT_FALSE(outcome.events.empty());
    const json& last = outcome.events.back();
    EXPECT_EQ(last["type"], "error");
    EXPECT_EQ(last["phase"], "blocked");
    EXPECT_EQ(last["blocker"]["reason"], kActionOmissionText);
    EXPECT_EQ(of_type(outcome.events, "error").size(), 1u);
    EXPECT_EQ(of_type(outcome.events, "tool_start").size(), 0u);
}

TEST_P(LoopInEachDialect, TextToolRequestIsRefusedNotRun) {
    const Dialect& d = GetParam();
    // The fenced call is valid and would fix the typo if it were run. An unchanged README.md
    // therefore proves that text in a reply is not executed as a tool request.
    const std::string fenced =
        "Let me look.\n```brackwen-tool\n{\"calls\":[{\"name\":\"replace_text\",\"arguments\":"
        "{\"path\":\"README.md\",\"oldText\":\"projct\",\"newText\":\"project\"}}]}\n```\n";
    mock_.play({probe_answer(), text_reply(fenced), text_reply("README.md was left as it is.")});
    const auto outcome = run(request(d));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(readme(), kReadme);

    const auto& events = outcome.events;
    EXPECT_EQ(of_type(events, "tool_start").size(), 0u);
    const auto results = of_type(events, "tool_result");
    // The refusal appears as a failed tool result without a tool_start, because no tool was begun.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["toolName"], "brackwen_tool_text_protocol_unsupported");
    EXPECT_EQ(results[0]["toolOk"], false);
    // Neither the fence name nor the arguments may reach the visible text. Each delta is checked
    // separately.
    for (const auto& delta : of_type(events, "delta")) {
        EXPECT_EQ(str(delta["text"]).find("brackwen-tool"), std::string::npos) << delta.dump();
        EXPECT_EQ(str(delta["text"]).find("oldText"), std::string::npos) << delta.dump();
    }
    EXPECT_NE(joined_deltas(events).find("README.md was left as it is."), std::string::npos);
    EXPECT_EQ(events.back()["type"], "done");

    const auto bodies = mock_.request_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    // The model is told why its request was refused and gets another turn. This is the normal
    // continuation prompt, not a repair prompt.
    EXPECT_NE(bodies[2].dump().find(std::string(kToolProtocolMessage)), std::string::npos);
    EXPECT_EQ(prompt_of(bodies[2]), kRuntimeContinuationPrompt);
    expect_ids_accepted(d);
}

// ---- one dialect each -------------------------------------------------------

TEST_F(LoopEndToEnd, PromiseAfterABatchIsRepairedThreeTimes) {
    // The read succeeds first, so the promise arrives in a continuation and the larger repair
    // allowance applies.
    mock_.play({probe_answer(), read_readme()});
    always(mock_, text_reply("I will read the file now."));
    const auto outcome = run(request(kMessages));
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, kActionOmissionText);
    // Probe, opening, continuation and three repairs.
    EXPECT_EQ(mock_.request_count(), 6u);
    const std::string log = debug_log();
    // Each attempt number must appear exactly once, which shows that the counter advances and does
    // not restart between repairs.
    for (const char* attempt : {"repair_attempt=1/3", "repair_attempt=2/3", "repair_attempt=3/3"})
        EXPECT_EQ(count_of(log, attempt), 1u) << attempt << "\n" << log;
    EXPECT_EQ(log_lines(log, "ERROR",
                        "Workspace tool omission repair exhausted session=session-loop message=m-1 "
                        "reason=action_promise_without_tool repair_attempts=3"),
              1u)
        << log;
    const json& last = outcome.events.back();
    EXPECT_EQ(last["type"], "error");
    EXPECT_EQ(last["phase"], "blocked");
    expect_ids_accepted(kMessages);
}

TEST_F(LoopEndToEnd, SameFailingReadStopsAfterThreeTimes) {
    mock_.play({probe_answer()});
    // No "path": a schema error the model could correct but never does.
    always(mock_, calls_reply({call("call_bad", "read_file", {{"file", "README.md"}})}));
    const auto outcome = run(request(kChat));
    ASSERT_FALSE(outcome.ok);
    // The kind differs from the one for repeated successful reads: a failure the model could
    // correct is tracked by tool and arguments.
    EXPECT_TRUE(
        outcome.error.starts_with("Agent loop stagnation detected: kind=repeated_correctable_failure; "))
        << outcome.error;
    EXPECT_NE(outcome.error.find("Tool `read_file` failed 3 times with the same arguments."),
              std::string::npos)
        << outcome.error;
    // The probe and three failing calls. The third failure ends the turn, with no further request
    // to the model.
    EXPECT_EQ(mock_.request_count(), 4u);
    const auto results = of_type(outcome.events, "tool_result");
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results)
        EXPECT_EQ(result["toolOk"], false);
    EXPECT_EQ(outcome.events.back()["phase"], "blocked");
    expect_ids_accepted(kChat);
}

TEST_F(LoopEndToEnd, OutsideEditPausesAndTheApprovedCallRunsFirst) {
    // A second temporary directory, so the note lies outside the workspace root and editing it
    // needs approval.
    TempDir outside{"brackwen-loop-outside"};
    const fs::path note = fs::canonical(outside.path()) / "note.txt";
    WorkspaceBuilder(note.parent_path()).file("note.txt", "teh note\n");
    // Used for both the paused call and the approved one, so the second turn sends back exactly
    // what the user was asked about.
    const json arguments = {{"path", note.string()}, {"oldText", "teh"}, {"newText", "the"}};
    mock_.play({probe_answer(), calls_reply({call("call_outside", "replace_text", arguments)})});
    const auto paused = run(request(kResponses, "Please fix the typo in " + note.string()));
    // A pause is a successful turn: it ends with done, and the open question travels in the tool
    // result. The file must still be untouched.
    ASSERT_TRUE(paused.ok) << paused.error;
    EXPECT_EQ(testing::read_bytes(note), "teh note\n");
    // Probe and edit request only. The loop does not go back to the model while the approval is
    // open.
    EXPECT_EQ(mock_.request_count(), 2u);
    const auto results = of_type(paused.events, "tool_result");
    ASSERT_EQ(results.size(), 1u);
    const json& request_json = results[0]["toolResult"]["externalFileRequest"];
    ASSERT_TRUE(request_json.is_object()) << results[0].dump();
    EXPECT_EQ(request_json["path"], note.string());
    EXPECT_EQ(paused.events.back()["type"], "done");
    EXPECT_EQ(
        count_of(debug_log(), "Workspace tool loop paused for approval session=session-loop message=m-1"),
        1u);

    // The interface approves and sends the call back with the next turn.
    mock_.reset();
    mock_.play({text_reply("Fixed the note.")});
    auto next = request(kResponses, "Please fix the typo in " + note.string());
    next.message_id = "m-2";
    // The call goes back under the id reported in the paused result. The path approval is added
    // separately below, and it names this one file.
    next.context.pending_approved_workspace_tool_calls.push_back(
        {str(results[0]["toolCallId"]), "replace_text", arguments});
    next.context.external_file_approvals.push_back(note.string());
    const auto resumed = run(next);
    ASSERT_TRUE(resumed.ok) << resumed.error;
    EXPECT_EQ(testing::read_bytes(note), "the note\n");
    // The edit comes before any delta: the approved call runs first, and only then is the model
    // asked to continue.
    EXPECT_EQ(event_shape(resumed.events),
              (std::vector<std::string>{"meta", "tool_start:replace_text", "tool_result:replace_text",
                                        "delta", "done"}));
    const auto bodies = mock_.request_bodies();
    // The recorded verdict saves the probe and the approved call needs no model request, which
    // leaves the continuation as the only one.
    ASSERT_EQ(bodies.size(), 1u);
    // The first request is already a continuation carrying the executed call.
    EXPECT_EQ(prompt_of(bodies[0]), kRuntimeContinuationPrompt);
    const auto calls = replayed_calls(bodies[0]);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "replace_text");
    EXPECT_NE(replayed_results(bodies[0])[calls[0].id].find("pending_approval_continuation"),
              std::string::npos);
    expect_ids_accepted(kResponses);
}

TEST_F(LoopEndToEnd, CachedUnsupportedVerdictRefusesWithoutARequest) {
    // A probe answered in text records the model as unsupported.
    mock_.play({text_reply("I cannot call tools.")});
    const auto first = run(request(kResponses));
    ASSERT_FALSE(first.ok);
    EXPECT_EQ(mock_.request_count(), 1u);
    const std::string recorded = testing::read_bytes(capabilities());
    ASSERT_NE(recorded.find("unsupported"), std::string::npos) << recorded;

    mock_.reset();
    // Nothing is scripted for this turn, since the recorded verdict must stop it before it
    // contacts the provider.
    const auto second = run(request(kResponses));
    ASSERT_FALSE(second.ok);
    // The general sentence is followed by the detailed reason, which names the model and says what
    // to switch to.
    EXPECT_EQ(second.error,
              "The selected provider/model is not certified for reliable Brackwen Agent workspace tool "
              "transport: The selected model `mock-model` is not certified for reliable Brackwen Agent "
              "workspace tool transport. Switch to a model/provider with provider-native workspace tool "
              "support before running this Agent task.");
    EXPECT_EQ(mock_.request_count(), 0u);
    const auto errors = of_type(second.events, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], second.error);
    EXPECT_EQ(event_shape(second.events), (std::vector<std::string>{"meta", "error"}));
}

TEST_F(LoopEndToEnd, InterruptedBatchKeepsEachResultWithItsCall) {
    WorkspaceBuilder(root_).file("NOTES.md", "notes body\n");
    // No probe answer is scripted: this request only asks to read, so the calls answer the first
    // request directly. The two bodies counted below confirm it.
    mock_.play({calls_reply({call("call_a", "read_file", {{"path", "README.md"}}),
                             call("call_b", "read_file", {{"path", "NOTES.md"}})}),
                text_reply("Both files are read.")});
    auto r = request(kMessages, "Read README.md and NOTES.md");
    // Describes an earlier attempt that was cut off after call_b had finished but before call_a
    // had. The finished call is the second of the batch, so matching results by position would
    // pair them wrongly.
    protocol::AiRuntimeRecoveryContext recovery;
    recovery.previous_message_id = "m-0";
    recovery.event_count = 3;
    recovery.completed_tool_results = 1;
    protocol::AiRuntimeRecoveryEvent done_read;
    done_read.id = "e-2";
    done_read.type = "tool_result";
    done_read.tool_name = "read_file";
    done_read.tool_call_id = "call_b";
    done_read.ok = true;
    done_read.text = "notes body";
    recovery.last_safe_event = done_read;
    recovery.recent_events.push_back(done_read);
    r.context.runtime_recovery = recovery;
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.ok) << outcome.error;

    // Only the first call runs again.
    const auto starts = of_type(outcome.events, "tool_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["toolCallId"], "call_a");

    const auto bodies = mock_.request_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const auto calls = replayed_calls(bodies[1]);
    // The skipped call is still replayed with a result of its own. Dropping it would leave a call
    // id without an answer.
    ASSERT_EQ(calls.size(), 2u);
    auto results = replayed_results(bodies[1]);
    const std::string first = results[calls[0].id];
    const std::string second = results[calls[1].id];
    // "projct" occurs only in README.md, so it must be in the first result and absent from the
    // second. The second holds a skip notice in place of file contents.
    EXPECT_NE(first.find("projct"), std::string::npos) << first;
    EXPECT_EQ(first.find("skippedDuplicate"), std::string::npos) << first;
    EXPECT_NE(second.find("Workspace tool skipped: read_file (call_b)"), std::string::npos) << second;
    EXPECT_EQ(second.find("projct"), std::string::npos) << second;
    expect_ids_accepted(kMessages);
}

TEST_F(LoopEndToEnd, ThinkingBlocksTravelBeforeTheirToolCall) {
    // A request that needs no action opens without a forced tool call, so
    // the model may think from the first turn on.
    mock::TurnScript read = read_readme();
    read.reasoning = {"The typo is probably in the first lines."};
    mock_.play({read, text_reply("README.md reads fine.")});
    auto r = request(kMessages, "What does README.md say?");
    // Set on the plan's copy of the model settings, so other tests keep the default.
    r.config.providers[0].models[0].thinking = true;
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.ok) << outcome.error;

    const auto bodies = mock_.request_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[0].contains("thinking")) << bodies[0].dump();
    // The continuation replays the response's thinking block, signature
    // included, in front of the tool call it led to, and thinks on.
    EXPECT_TRUE(bodies[1].contains("thinking")) << bodies[1].dump();
    const auto& body = bodies[1];
    const json* assistant = nullptr;
    // Keeps the last assistant message, because each match overwrites the pointer. It points into
    // body, which has to stay alive while the blocks are checked.
    for (const auto& message : body["messages"])
        if (message["role"] == "assistant") assistant = &message;
    ASSERT_NE(assistant, nullptr) << body.dump();
    const json& blocks = (*assistant)["content"];
    ASSERT_TRUE(blocks.is_array() && blocks.size() >= 2) << assistant->dump();
    // Order matters here: the thinking block comes first and the tool call last, with text and
    // signature unchanged from the response.
    EXPECT_EQ(blocks[0]["type"], "thinking");
    EXPECT_EQ(blocks[0]["thinking"], "The typo is probably in the first lines.");
    EXPECT_EQ(blocks[0]["signature"], "mock-signature");
    EXPECT_EQ(blocks.back()["type"], "tool_use");
    expect_ids_accepted(kMessages);
}

// The bytes of a /proc file; "" when the process is gone meanwhile.
std::string read_proc_file(const fs::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[4096];
    // Files in /proc report no useful size, so the loop reads until read() returns zero. An error
    // also ends it and leaves the bytes read so far. Appending by length keeps the NUL bytes that
    // separate arguments in cmdline.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The pids of live processes whose command line contains `needle`.
std::vector<pid_t> processes_running(std::string_view needle) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // The error_code forms end the scan quietly if the directory cannot be read, where the
    // throwing forms would abort the test.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // Arguments are separated by NUL bytes, so the needle must lie within a single argument to
        // be found.
        if (read_proc_file(it->path() / "cmdline").find(needle) == std::string::npos) continue;
        const std::string stat = read_proc_file(it->path() / "stat");
        // The stat line reads: pid, command name in brackets, state. The name may itself contain
        // brackets, so the last one counts: in "42 (a) b) S 1" the state S stands two characters
        // after it.
        const auto close = stat.rfind(')');
        // A zombie has already ended and only waits to be reaped, so it is not counted as live.
        // The length test covers a line cut short.
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Cancels the token when the test leaves its scope, whatever way it leaves.
struct CancelOnExit {
    // Holds a reference, so the token must be declared before this guard and outlive it.
    const CancellationToken& token;
    ~CancelOnExit() { token.cancel(); }
};

TEST_F(LoopEndToEnd, CancelDuringALongCommandEndsTheTurn) {
    // The temporary workspace's name makes the command line this test's own.
    const std::string marker = "time.sleep(30)  # " + root_.string();
    mock_.play({probe_answer(),
                calls_reply({call(
                    "call_sleep", "run_command",
                    {{"command", "python3"}, {"args", {"-c", "import time; " + marker}}, {"cwd", "."}})}),
                text_reply("Slept.")});
    CancellationToken cancel;
    // The turn blocks until it ends, so it runs on its own thread while this one watches for the
    // command.
    auto future = std::async(std::launch::async, [&] { return run(request(kChat), cancel); });
    // Declared after the future so that it is destroyed first. The destructor of a std::async
    // future waits for its task, and without the earlier cancel a failed assertion would wait for
    // the whole turn.
    const CancelOnExit cancel_on_exit{cancel};
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
        started = !processes_running(marker).empty();
        if (!started) {
            // Waiting on the future doubles as the 20 ms pause between scans, about 20 seconds at
            // most. A turn that ends early leaves the loop at once, and the later assertion on
            // started reports its error.
            if (future.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
        }
    }
    cancel.cancel();
    // The limit is shorter than the command's 30 second sleep, so a turn that is ready in time
    // ended through the cancel and not because the command finished.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto outcome = future.get();
    ASSERT_TRUE(started) << outcome.error << "\n" << debug_log();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "AI generation cancelled");
    EXPECT_EQ(of_type(outcome.events, "done").size(), 0u);
    // No request after the command.
    EXPECT_EQ(mock_.request_count(), 2u);
    // Gives a late request time to arrive, since a count taken at once could miss one still on its
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(mock_.request_count(), 2u);
    // The command is ended with the turn.
    bool gone = false;
    // Up to 250 scans with 20 ms pauses, about five seconds, because the process may take a moment
    // to disappear after the turn has returned.
    for (int i = 0; i < 250 && !gone; ++i) {
        gone = processes_running(marker).empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    // Kills whatever is left, so a failed check does not leave a sleeping process behind. When the
    // command is gone the list is empty and nothing happens.
    for (const pid_t pid : processes_running(marker))
        ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace brackwen::loop
