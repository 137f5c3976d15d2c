// The send task's normalisation (language, mode, ids, image references) and
// the driver's edges.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "agent/loop/cancellation.h"
#include "turn_fixture.h"

namespace brackwen::turn_testing {
namespace {

using protocol::AgentMode;

// The match is exact: "en" and "en-US" count as English, while a different case, an underscore,
// padding or another region does not.
TEST(SendTask, Locales) {
    const struct {
        std::optional<std::string> locale;
        bool english;
    } cases[] = {{"en", true},   {"en-US", true},  {"en-us", false},      {"en_US", false}, {"en-US ", false},
                 {" en", false}, {"en-GB", false}, {std::nullopt, false}, {"zh-CN", false}};
    for (const auto& c : cases)
        EXPECT_EQ(turn::is_english_locale(c.locale), c.english) << c.locale.value_or("<none>");
}

// Mode names are matched exactly too. Anything unrecognised, including "Ask" and an absent mode,
// falls back to Agent instead of being rejected.
TEST(SendTask, Modes) {
    const struct {
        std::optional<std::string> mode;
        protocol::AgentMode expected;
    } cases[] = {{"ask", protocol::AgentMode::Ask},         {"plan", protocol::AgentMode::Plan},  {"agent", protocol::AgentMode::Agent},
                 {"Ask", protocol::AgentMode::Agent},       {" ask", protocol::AgentMode::Agent}, {"PLAN", protocol::AgentMode::Agent},
                 {std::nullopt, protocol::AgentMode::Agent}};
    for (const auto& c : cases)
        EXPECT_EQ(turn::resolve_agent_mode(c.mode), c.expected) << c.mode.value_or("<none>");
}

// The two ids are treated differently: a non-blank session id keeps its padding, while a message
// id is trimmed. Blank input gives a generated id in both cases.
TEST(SendTask, Ids) {
    EXPECT_EQ(turn::resolve_session_id("  padded  "), "  padded  ");
    EXPECT_EQ(turn::resolve_message_id(std::string("  m-1 \t")), "m-1");
    for (const char* blank : {"", "   ", "\u3000"}) {
        const std::string session = turn::resolve_session_id(blank);
        EXPECT_TRUE(session.starts_with("session-")) << session;
        // Skips the eight characters of "session-". stoull reads the leading digits and stops at
        // the first other character, so a suffix after the number is allowed.
        EXPECT_GT(std::stoull(session.substr(8)), 1600000000000ULL);
        const std::string message = turn::resolve_message_id(std::string(blank));
        EXPECT_TRUE(message.starts_with("assistant-")) << message;
    }
    EXPECT_TRUE(turn::resolve_message_id(std::nullopt).starts_with("assistant-"));
}

// The loop is tight enough for many ids to be generated within one clock tick, so time alone would
// not keep them apart. The insert reports false on a repeat.
TEST(SendTask, GeneratedIdsNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i)
        EXPECT_TRUE(seen.insert(turn::resolve_session_id("")).second);
}

class SendTaskImages : public ::testing::Test, public TurnFixture {
  protected:
    // Writes the eight-byte PNG signature followed by filler, not a decodable picture. The variant
    // letter makes the contents of two files differ, so they are not taken for the same image.
    std::string write_png(const std::string& name, char variant = 'a') {
        const auto path = home.path() / name;
        std::ofstream out(path, std::ios::binary);
        out << std::string("\x89PNG\r\n\x1A\n", 8) << "IHDR-fake-" << variant;
        return path.string();
    }
    static protocol::AiContextReference reference(std::string kind, std::string label, std::string path) {
        protocol::AiContextReference r;
        r.kind = std::move(kind);
        r.label = std::move(label);
        r.path = std::move(path);
        return r;
    }
};

// Six references give two images. The .PNG file counts despite its upper-case extension, and its
// second reference disappears without adding an image. The folder stays a reference although its
// path ends in .png. The text file and README do not exist on disk, which shows that references
// without an image extension pass through without being read.
TEST_F(SendTaskImages, ImageReferencesBecomeImagesOnce) {
    const std::string upper = write_png("shot.PNG");
    const std::string other = write_png("other.png", 'b');
    auto r = request();
    r.context.references = {reference("file", "shot", upper),
                            reference("file", "notes", (home.path() / "a.txt").string()),
                            reference("file", "again", upper),
                            reference("folder", "dir", other),
                            reference("file", "noext", (home.path() / "README").string()),
                            reference("file", "other", other)};
    auto turn = turn::normalize_chat_request(r);
    ASSERT_TRUE(turn) << turn.message();
    ASSERT_EQ(turn->images.size(), 2U);
    EXPECT_EQ(turn->images[0].mime_type, "image/png");
    // These ten base64 characters cover the first 60 bits of the file, all inside the PNG
    // signature, so the check does not depend on the filler.
    EXPECT_TRUE(turn->images[0].data_url.starts_with("data:image/png;base64,iVBORw0KGg"));
    std::vector<std::string> kept;
    for (const auto& ref : turn->context.references)
        kept.push_back(ref.label);
    EXPECT_EQ(kept, (std::vector<std::string>{"notes", "dir", "noext"}));

    // A picture the interface already attached adds nothing.
    auto attached = request();
    // The attached image has the same data as the file behind the reference, so duplicates must be
    // found across both sources and not just among references.
    attached.images.push_back(turn->images[0]);
    attached.context.references = {reference("file", "shot", upper)};
    auto again = turn::normalize_chat_request(attached);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->images.size(), 1U);
}

// A missing picture fails during normalisation. The checks confirm that no event was sent, no
// generation stayed registered and no provider request was made. Only the start of the message is
// compared, since the reason follows it.
TEST_F(SendTaskImages, MissingImageRejectsBeforeAnything) {
    const std::size_t before = loop::registered_generation_count();
    auto r = request("", "s-missing");
    r.context.references = {reference("file", "gone", (home.path() / "gone.png").string())};
    RecordingHandle handle;
    auto reply = turn::run_send_task(&handle, r, turn_services);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.message().starts_with("Unable to attach image reference 'gone': ")) << reply.message();
    EXPECT_TRUE(handle.snapshot().empty());
    EXPECT_EQ(loop::registered_generation_count(), before);
    EXPECT_EQ(mock.request_count(), 0U);
}

// Runs without an app handle, so the events are read from the reply. The request carries two
// attached images and no references, which gives a count of two and no context summary.
TEST_F(SendTaskImages, TurnStartCountsImages) {
    mock::TurnScript script;
    script.text = {"Two pictures."};
    mock.enqueue(mock::Route::Chat, script);
    auto r = request();
    r.images = {{"image/png", "data:image/png;base64,AAAA"}, {"image/png", "data:image/png;base64,BBBB"}};
    auto reply = turn::run_send_task(nullptr, r, turn_services);
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(reply->events[0].input_image_count, 2U);
    EXPECT_FALSE(reply->events[0].context_summary.has_value());
}

// ---- driver edges ----------------------------------------------------------------

class Driver : public ::testing::Test, public TurnFixture {
  protected:
    // The result is dereferenced directly, so the fixture's request() has to stay valid for
    // normalisation.
    turn::TurnPlan turn_request() {
        auto turn = turn::normalize_chat_request(request());
        return *turn;
    }
};

// No script is queued: the run must stop on the cancelled token before it contacts the provider.
TEST_F(Driver, CancelledBeforeTheCallEmitsNothing) {
    CancellationToken token;
    token.cancel();
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(turn_request(), token, emitter, turn_services);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.message(), "AI generation cancelled");
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_EQ(mock.request_count(), 0U);
}

// The model is removed after normalisation, so the error comes from preparing the turn. The exact
// comparison shows that the driver adds no wording of its own.
TEST_F(Driver, PreparationFailureIsReturnedUnchanged) {
    auto turn = turn_request();
    turn.config.model.reset();
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(turn, CancellationToken(), emitter, turn_services);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.message(), "Model is required");
    EXPECT_TRUE(emitter.events().empty());
}

// Cancels the turn the moment its first delta goes out: the finished run is
// dropped, with no patch and no done.
class CancellingHandle final : public AppHandle {
  public:
    // Copies of a token share their cancelled state, so cancelling this copy also stops the turn
    // that was given the original.
    explicit CancellingHandle(CancellationToken token) : token_(std::move(token)) {}
    void emit(std::string_view, std::string payload) override {
        // Searches the serialised text, so it relies on compact JSON with no space after the
        // colon.
        if (payload.find("\"type\":\"delta\"") != std::string::npos) token_.cancel();
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}

  private:
    CancellationToken token_;
};

TEST_F(Driver, LateCancellationSuppressesPatchAndDone) {
    mock::TurnScript script;
    script.text = {"Done quickly."};
    mock.enqueue(mock::Route::Chat, script);
    CancellationToken token;
    CancellingHandle handle(token);
    auto services = turn_services;
    bool asked_for_patch = false;
    // Returns no proposal and only notes that it was asked, since the test is about whether the
    // driver gets this far after the cancellation.
    services.build_patch_proposal = [&](std::string_view, std::string_view, std::string_view,
                                        const protocol::AiContextPayload&) {
        asked_for_patch = true;
        return std::optional<protocol::AiPatchProposal>();
    };
    auto reply = turn::run_chat_turn(&handle, turn_request(), token, services);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.message(), "AI generation cancelled");
    EXPECT_FALSE(asked_for_patch);
}

TEST_F(Driver, PatchComesRightBeforeDone) {
    mock::TurnScript script;
    script.text = {"Here is the change."};
    mock.enqueue(mock::Route::Chat, script);
    auto services = turn_services;
    // Echoes the session and message ids it receives into the patch, as a real proposal for this
    // turn would carry them.
    services.build_patch_proposal = [](std::string_view session, std::string_view message, std::string_view,
                                       const protocol::AiContextPayload&) {
        protocol::AiPatchProposal patch;
        patch.id = "patch-1";
        patch.session_id = std::string(session);
        patch.message_id = std::string(message);
        return std::optional(patch);
    };
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(turn_request(), CancellationToken(), emitter, services);
    ASSERT_TRUE(reply) << reply.message();
    const auto& events = reply->events;
    // Stops the test on a short list, because size() - 2 would wrap around for fewer than two
    // events.
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[events.size() - 2].type, "patch");
    EXPECT_EQ(events[events.size() - 2].phase, "synthesizing");
    EXPECT_EQ(events.back().type, "done");
}

TEST_F(Driver, HiddenRunIsReplayedChunkByChunkAndLegacyRequestLogged) {
    // The web-search command makes the request search natively, which hides
    // live deltas; the loop entry then shows the chunks itself.
    const std::string fence = "```";
    mock::TurnScript script;
    // The fence marker is split between the second and third chunks, so "brackwen-subagents" is
    // whole only in the joined reply. Detection has to work on the full text, not on single
    // chunks.
    script.text = {"Part one. ", fence + "brackwen-", "subagents\n{}\n" + fence};
    mock.enqueue(mock::Route::Chat, script);
    auto services = turn_services;
    // Wraps the normal preparation and sets the flag on the plan, which is passed by reference, so
    // the driver sees the change after this returns.
    services.prepare = [](turn::TurnPlan& plan) {
        auto prepared = turn::prepare_minimal_agent_turn(plan);
        if (prepared) plan.web_search_selection = true;
        return prepared;
    };
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(turn_request(), CancellationToken(), emitter, services);
    ASSERT_TRUE(reply) << reply.message();
    std::vector<std::string> deltas;
    for (const auto& event : reply->events)
        if (event.type == "delta") deltas.push_back(*event.text);
    // The replay must keep the original chunk boundaries; one delta with the joined text would
    // fail here.
    EXPECT_EQ(deltas, script.text);
    const std::string log = debug_log();
    EXPECT_NE(
        log.find("Unsupported text subagent protocol ignored outside workspace loop session=s-1 message="),
        std::string::npos);
    EXPECT_NE(log.find("assistantPreview=\"Part one. "), std::string::npos);
}

TEST_F(Driver, LoopFailureIsRedactedWithTheMainKey) {
    // A failure text that echoes the key and a bearer token.
    mock::TurnScript script;
    // With reasoning but no answer text the run fails, and the dialect's hook below supplies the
    // failure message.
    script.reasoning = {"only reasoning"};
    mock.enqueue(mock::Route::Chat, script);
    // Changing the fixture's dialect is enough, because provider_options holds a pointer to it.
    // The text contains both the configured key and an unrelated bearer token, and each must be
    // replaced.
    dialect.explain_missing_assistant_text = [](provider::ProviderApiKind,
                                                const provider::ReplyAccumulator&) {
        return std::string("No text for key ") + kApiKey + " with Bearer abc.def";
    };
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(turn_request(), CancellationToken(), emitter, turn_services);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.message().starts_with("No text for key [redacted] with Bearer [redacted]"))
        << reply.message();
}

}  // namespace
}  // namespace brackwen::turn_testing
