/*
 * Builds the prompts that ask the model to try again after a reply that only described an action.
 * Each builder joins a fixed instruction and the quoted reply, then compose_repair_request puts
 * the original request in front.
 */
#include "agent/loop/repair.h"

#include "workspace/path_helpers.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

// The text ends with the "Previous assistant response:" line because the quoted reply is appended
// directly to it; the same holds for the head below.
constexpr std::string_view kFollowupRepairHead =
    "The previous assistant response only described an action but did not execute it.\n"
    "For this Brackwen request, either request the required Brackwen workspace tool call now, or state the concrete blocker that prevents execution.\n"
    "Use the registered provider-native workspace tool directly with its JSON arguments. Do not write a Markdown fenced, XML-tagged, bare JSON, or other text tool request.\n"
    "Do not answer with another plan or promise.\n"
    "\n"
    "Previous assistant response:\n";

constexpr std::string_view kActionOmissionRepairHead =
    "The previous assistant response only described an action but did not execute it.\n"
    "Provider-native workspace tools are not available in this turn, and Brackwen does not execute Markdown fenced or text brackwen-tool requests.\n"
    "State the concrete provider/tool capability blocker instead of promising action or writing a text tool request.\n"
    "\n"
    "Previous assistant response:\n";

}  // namespace

// Trimming comes before the cut, so surrounding white space does not use up the 1200 characters.
// The suffix is added on top of that limit.
std::string quoted_reply(std::string_view reply) {
    auto cut = workspace::truncate_chars(trim_white_space(reply), kRepairQuoteChars);
    if (cut.truncated) cut.text += kRepairQuoteSuffix;
    // A member of a local is not moved implicitly on return, so without std::move the text would
    // be copied.
    return std::move(cut.text);
}

std::string compose_repair_request(std::string_view user_request, std::string_view instruction) {
    const auto request = trim_white_space(user_request);
    // A blank request would leave a heading with nothing under it, so the instruction is sent
    // alone.
    if (request.empty()) return std::string(instruction);
    std::string out = "Original user request:\n";
    out += request;
    out += "\n\n";
    out += instruction;
    return out;
}

std::string build_followup_repair_prompt(std::string_view user_request, std::string_view reply) {
    return compose_repair_request(user_request, std::string(kFollowupRepairHead) + quoted_reply(reply));
}

std::string build_action_omission_repair_prompt(std::string_view user_request, std::string_view reply) {
    return compose_repair_request(user_request, std::string(kActionOmissionRepairHead) + quoted_reply(reply));
}

}  // namespace brackwen::loop
