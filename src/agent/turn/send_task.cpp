/*
 * Takes a chat request from raw input to a finished reply. Normalising settles language, mode and
 * ids and moves the request's parts into a plan, with picture references turned into attachments.
 * The send task then registers a cancellation token under the session id, runs the turn with it
 * and unregisters it on the way out. The outermost call turns the result into JSON text, or passes
 * the error on.
 */
#include "agent/turn/send_task.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "agent/loop/cancellation.h"
#include "agent/tools/image_file.h"
#include "base/clock.h"
#include "base/unicode.h"
#include "workspace/image_file.h"

namespace brackwen::turn {

namespace {

// A file reference to a picture travels as an attached image, by the same
// rule as the images a tool returns.
bool is_image_reference(const protocol::AiContextReference& reference) {
    return reference.kind == "file" && tools::is_attachment_image_name(reference.path);
}

}  // namespace

bool is_english_locale(const std::optional<std::string>& locale) {
    return locale && (*locale == "en" || *locale == "en-US");
}

protocol::AgentMode resolve_agent_mode(const std::optional<std::string>& mode) {
    if (mode && *mode == "ask") return protocol::AgentMode::Ask;
    if (mode && *mode == "plan") return protocol::AgentMode::Plan;
    return protocol::AgentMode::Agent;
}

std::uint64_t next_generated_id_millis() {
    static std::atomic<std::uint64_t> last{0};
    const std::uint64_t now = unix_now_ms();
    std::uint64_t previous = last.load();
    std::uint64_t next = 0;
    do {
        // With 1000 as the last id, a clock reading of 1000 gives 1001, and one of 990 after that
        // gives 1002. When another thread stores first, the failed exchange reloads previous and
        // the choice is made again.
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}

std::string resolve_session_id(std::string_view session_id) {
    // Trimming only tests for blankness here: " s1 " keeps its spaces, whereas a message id " m1 "
    // becomes "m1".
    if (!trim_white_space(session_id).empty()) return std::string(session_id);
    return "session-" + std::to_string(next_generated_id_millis());
}

std::string resolve_message_id(const std::optional<std::string>& message_id) {
    if (message_id) {
        const std::string_view trimmed = trim_white_space(*message_id);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "assistant-" + std::to_string(next_generated_id_millis());
}

Result<TurnPlan> normalize_chat_request(protocol::AiChatRequest request) {
    TurnPlan turn;
    turn.english = is_english_locale(request.locale);
    turn.mode = resolve_agent_mode(request.mode);
    turn.session_id = resolve_session_id(request.session_id);
    turn.message_id = resolve_message_id(request.message_id);
    turn.images = std::move(request.images);

    std::vector<protocol::AiContextReference> kept;
    kept.reserve(request.context.references.size());
    for (auto& reference : request.context.references) {
        if (!is_image_reference(reference)) {
            kept.push_back(std::move(reference));
            continue;
        }
        // One picture that cannot be opened fails the whole request, with the reference's label in
        // the error.
        auto image = workspace::open_image_file(reference.path);
        if (!image)
            return make_error("Unable to attach image reference '" + reference.label +
                              "': " + image.message());
        std::string data_url = "data:" + image->mime_type + ";base64," + image->data_base64;
        bool known = false;
        // Compares the full data URL, so type and content must both match. Images sent with the
        // request count too: a reference to a picture already attached adds nothing.
        for (const auto& existing : turn.images)
            known = known || existing.data_url == data_url;
        if (!known) turn.images.push_back(protocol::AiImageAttachment{image->mime_type, std::move(data_url)});
    }
    // Must come before the context is moved into the plan below, or the plan would miss the
    // filtered list.
    request.context.references = std::move(kept);

    turn.stream_id = std::move(request.stream_id);
    turn.message = std::move(request.message);
    turn.history = std::move(request.history);
    turn.config = std::move(request.config);
    turn.context = std::move(request.context);
    return turn;
}

Result<AgentTurnReply> run_send_task(AppHandle* handle, protocol::AiChatRequest request,
                                     const TurnServices& services) {
    // A request that fails here returns before a token is registered, so there is nothing to undo.
    auto turn = normalize_chat_request(std::move(request));
    if (!turn) return std::move(turn).error();
    // The registry's key, kept apart from the plan the turn takes over.
    const std::string session_id = turn->session_id;
    const CancellationToken token = loop::register_generation(session_id);
    // Unregistered however the turn ends, an escaping exception included.
    struct Unregister {
        // Holds references, so the guard has to be declared after the id and the token: locals are
        // destroyed in reverse order, and both are still alive when it unregisters.
        const std::string& session_id;
        const CancellationToken& token;
        ~Unregister() { loop::unregister_generation(session_id, token); }
    } unregister{session_id, token};
    return run_chat_turn(handle, std::move(*turn), token, services);
}

Result<std::string> generation_reply(AppHandle* handle, protocol::AiChatRequest request,
                                     const TurnServices& services) {
    // Without a handle nothing goes live, and the reply lists every event.
    std::optional<std::string> stream_id;
    // Copied before the request is moved into the send task, because the reply conversion needs it
    // afterwards.
    if (handle) stream_id = request.stream_id;
    auto reply = run_send_task(handle, std::move(request), services);
    if (!reply) return std::move(reply).error();
    return protocol::write_chat_response(to_bridge_reply(std::move(*reply), stream_id));
}

}  // namespace brackwen::turn
