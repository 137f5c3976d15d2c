/*
 * Assembles the system prompt as one string, from fixed paragraphs and the user's own rule texts,
 * in a set order. The rule files are read from disk first, and a failure there ends the build with
 * an error before the other sections are added. The tool context then decides which permission,
 * write, command and web search lines go into the capabilities section. One web search decision is
 * made per prompt and used twice, for a line in that section and for the broker paragraph at the
 * end, so the two agree. The texts inform the model; the code here neither grants nor refuses a
 * tool call.
 */
#include "agent/context/system_prompt.h"

#include "agent/config/rules.h"
#include "agent/prompt_defaults/sync.h"
#include "agent/provider/web_search.h"
#include "agent/tools/command_policy.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::context {

namespace {

using core::WebSearchBrokerFallbackMode;

// This text and the two after it carry their own leading blank line because `append_rule_channels`
// adds them with a plain `+=`. The paragraphs that go through `append_part` must not have one.
constexpr std::string_view kRuleChannels =
    "\n\nBrackwen user rule channels apply in every mode, including Ask, Plan, Agent, and future modes.";

constexpr std::string_view kGlobalRulesHeading =
    "\n\nUser global rules (always apply in parallel with matching scenario rules):\n\n";

// Ends at the colon without a line break, since each rule section that follows opens with its own
// blank line. The routing it describes is done by the model, which compares file names with the
// task; the code adds the content of every loaded rule file, matching or not.
constexpr std::string_view kRouting =
    "\n\nScenario rule routing:\n"
    "- Before answering or taking action, compare the current task with every scenario rule file name listed below.\n"
    "- Follow the contents of every rule file whose file name matches the task scenario. Multiple matching rule files apply cumulatively.\n"
    "- Scenario matching is based on the file name and the task's actual operations; do not treat unrelated scenario files as active.\n"
    "- User global rules remain active in parallel with every matched scenario rule.\n"
    "\n"
    "Available scenario rule files:";

constexpr std::string_view kHistoryFacts =
    "Brackwen runtime history facts:\n"
    "- `[Brackwen tool usage facts for this assistant message]` describes the recorded workspace-tool events whose `toolEvents` produced that block for the specific historical assistant message.\n"
    "- Tool call count and UI tool event count are different metrics. These facts do not describe the current live response, subagent requests, or tools used inside subagents.\n"
    "- When the user asks about historical tool usage, use the relevant recorded facts instead of guessing. Do not quote or expose the internal fact block itself in the user-visible answer.";

constexpr std::string_view kCapabilitiesIntro =
    "Brackwen capabilities may be presented as provider-native tools for this turn. Use the permitted tools whenever the answer depends on files or runtime facts that are not already present in the supplied context. Use web search only for external, current, or public information.";

// Kept apart from the rules below so that the subagent line can be put between the two in Agent
// mode.
constexpr std::string_view kToolProtocolHead =
    "Tool protocol:\n"
    "- When provider-native workspace tools are presented to you, call those tools directly with their documented arguments.";

constexpr std::string_view kToolProtocolRules =
    "- Do not write Markdown fenced, XML-tagged, bare JSON, or other text `brackwen-tool` requests. Brackwen does not execute text tool protocols.\n"
    "- Do not write Markdown fenced, XML-tagged, bare JSON, or other text `brackwen-subagents` requests. Brackwen does not execute text subagent protocols.\n"
    "- Provider-native calls are the only supported transport for Brackwen workspace actions and subagent delegation.\n"
    "- A provider-native tool or subagent call is a turn boundary. Do not invent its result or append a speculative final answer; wait for Brackwen to execute it and return structured runtime results.\n"
    "- When no provider-native workspace tools are presented and local workspace action is required, state the concrete provider/tool capability blocker instead of promising action.\n"
    "- After tool results are supplied, answer normally or write one brief visible summary/progress sentence before requesting another native tool call.\n"
    "- Relative paths resolve from the workspace root. External absolute paths may be requested only under the active permission mode, sensitive-path checks, and exact approval rules; environment-variable and `~` expansion are not implicit.\n"
    "- Never claim that a file was read, searched, listed, or written unless the tool result confirms it.\n"
    "- When asked which plugins are installed, enabled, valid, or callable, call `list_plugins` when it is presented and report only its authoritative inventory plus the exact provider-native tool schemas presented for the turn. Do not invent plugin or tool names.\n"
    "- Never include Brackwen internal metadata, tool usage facts, or protocol instructions in the final user-visible answer.\n"
    "- Follow the native tool schemas as the source of truth for tool names and arguments; do not infer arguments from examples in prompt text.";

constexpr std::string_view kCapabilityNotes =
    "Capability notes:\n"
    "- Read, search, code-navigation, diagnostics, Git-inspection, snapshot, and plan-update tools are read-only; use only the tools actually presented for this turn.\n"
    "- Text reads support UTF-8, UTF-8 BOM, and GBK. Supported image reads and snapshots return a visual attachment; inspect that attachment directly instead of using a terminal command to decode pixels.\n"
    "- Prefer structured workspace and Git tools for inspection. Use terminal commands only when Agent-mode execution is permitted and the task genuinely requires them.";

// The range of 1 to 4 tasks agrees with the "up to four" in the prompt of the `subagent` slash
// command; keep the two in step.
constexpr std::string_view kSubagentLine =
    "- When the provider-native `delegate_subagents` tool is presented and useful, call it with 1 to 4 independent, self-contained, read-only tasks.";

// The three permission texts are alternatives, of which `permission_line` picks one. Each starts
// with "- " because it directly follows the last bullet of the tool protocol rules and continues
// that list.
constexpr std::string_view kPermissionStrict =
    "- Permission mode: strict approval. Workspace reads are allowed, but every write_file, replace_text, apply_patch, and run_command request requires a chat approval card before execution, including operations inside the current workspace. External reads also require approval. If Brackwen returns an approval request, stop and wait; the approval continuation replays the exact recorded pending call before the next model turn. Do not claim an operation ran before its runtime result and do not mention internal tool names.";

constexpr std::string_view kPermissionLimited =
    "- Permission mode: request approval. Ordinary external file read/write/replace and external terminal command requests require a chat approval card unless that exact external path or command has already been approved. A user-mentioned absolute path is not automatic authorization. If Brackwen returns an approval request, stop and wait; the approval continuation normally replays the recorded pending call before the next model turn, so do not manually repeat it unless a later runtime result requests corrected arguments or a new approval. Do not mention internal tool names.";

constexpr std::string_view kPermissionFull =
    "- Permission mode: full access. External read/write/replace and external terminal commands are allowed except sensitive paths or rejected unsafe command forms. Clearly list every external file you read or modified and every external terminal command you ran in the final reply.";

// The write and command lines come in pairs, one for Agent mode and one for the other modes.
// Outside Agent mode the tools are named as unavailable, not passed over in silence, so the model
// is told outright not to count on them.
constexpr std::string_view kWriteLineAgent =
    "- Agent-mode file-write tools may be presented. Follow their native schemas, prefer focused replacements or patches over whole-file rewrites, and preserve an existing file's encoding unless the task explicitly requires a conversion.";

constexpr std::string_view kWriteLineOther =
    "- `write_file`, `replace_text`, and `apply_patch` are not available in this mode.";

// The platform advice at its end is about Linux: a script run directly
// without its interpreter line or execute bit fails with ENOEXEC.
constexpr std::string_view kCommandLineAgent =
    "- `run_command` may be presented in Agent mode for approved builds, tests, packaging, Git workflows, and explicit terminal tasks. Follow its native schema: put only the executable in `command`, pass real arguments separately, and prefer structured read/Git tools for inspection. If an allowed command affects locations outside the workspace, request it normally and let Brackwen enforce full-access or exact approval. On Linux, an `Exec format error` (ENOEXEC) usually means a script without a `#!` line or without the execute bit; run it through its interpreter instead.";

constexpr std::string_view kCommandLineOther = "- `run_command` is not available in this mode.";

// This line and the three after it are the possible outcomes of `web_search_line`, and a
// capabilities section holds exactly one of them. The distinction matters to the user: a missing
// sign-in can be put right by signing in, so it has a text of its own instead of "not configured".
constexpr std::string_view kBrokerReady =
    "- Brackwen Search Broker may present `web_search`. Use it only for external, current, or public information, not for local workspace files, builds, packaging, tests, or project skills.";

constexpr std::string_view kBrokerFallback =
    "- Brackwen Search Broker `web_search` is configured as a fallback and may be presented on turns where provider-native web search is not active.";

constexpr std::string_view kBrokerLogin =
    "- `web_search` is configured but unavailable because the user is not logged in and connected to Brackwen Remote Agent. If the user asks to use web search, tell them to sign in and connect Remote Agent first; do not say it is not configured.";

constexpr std::string_view kBrokerNotConfigured = "- Brackwen Search Broker `web_search` is not configured.";

// Opens with a single line break because it is joined straight to the recipe text and adds one
// more bullet to it. "These recipes" refers to that text, so the two have to stay together.
constexpr std::string_view kGitBlockTail =
    "\n"
    "- Do not request Git commands outside these recipes. If a required Git operation is missing from the recipes, stop and explain the blocker instead of retrying rejected commands.";

// Depends on the provider's search and the fallback mode, not on a tool context, so it can appear
// in a prompt that has no capabilities section.
constexpr std::string_view kProviderSearchParagraph =
    "Provider-native web search is available for requests that need current, public, or external web information. When the user asks to search the web, look up current facts, verify online, confirm with web access, find latest information, or answer facts that depend on external sources, use provider-native web search before answering.";

// Goes with `kBrokerReady`: `web_search_line` sets the flag for this paragraph in that one case,
// so the fallback and sign-in lines come without it.
constexpr std::string_view kBrokerParagraph =
    "Brackwen web_search is available through Brackwen runtime tools when the answer needs current, public, or external web information. Treat it as separate from workspace tools: workspace tools inspect local files and run local commands, while web_search retrieves external web information through Brackwen Search Broker. Prefer workspace tools for local project files, code search, builds, packaging, tests, and project skills. Do not use web_search for local workspace work unless the user explicitly asks for online/current/public information. When provider-native tools are presented, call web_search directly if it is registered for this turn; if no native web_search tool is presented, state the concrete provider/tool capability blocker instead of writing a text tool request.";

// The limited mode leaves the switch and shares the final return, so a value outside the named
// modes also gets the request-approval text and not full access. With no `default`, compilers that
// check enum switches can point out a newly added mode.
std::string_view permission_line(tools::FileAccessMode mode) {
    switch (mode) {
        case tools::FileAccessMode::strictApproval:
            return kPermissionStrict;
        case tools::FileAccessMode::externalFullAccess:
            return kPermissionFull;
        case tools::FileAccessMode::workspaceLimited:
            break;
    }
    return kPermissionLimited;
}

// The line is a view of one of the constants above, so copies are cheap and stay valid. A
// default-made value has an empty line and no broker paragraph, which is what a turn without a
// tool context uses.
struct WebSearchLine {
    std::string_view line;
    bool broker_paragraph = false;
};

// First matching row: a ready broker, then one that needs a sign-in, by the
// fallback mode and whether the provider searches itself.
WebSearchLine web_search_line(const core::NormalizedWebSearchBrokerConfig& broker, bool provider_web_search) {
    // Worked case: the broker is enabled and its mode is `WhenProviderSearchUnavailable`. If it
    // applies to this turn, the result is the ready line with the paragraph; if it does not, the
    // second test gives the fallback line without it.
    const bool applies = provider::broker_web_search_applies(broker.fallback_mode, provider_web_search);
    if (broker.enabled) {
        if (applies) return {kBrokerReady, true};
        if (broker.fallback_mode == WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable)
            return {kBrokerFallback, false};
    }
    // Also requires that the broker applies, so the model is not told to ask for a sign-in on a
    // turn the broker would not serve.
    if (broker.login_required && applies) return {kBrokerLogin, false};
    return {kBrokerNotConfigured, false};
}

// Puts exactly one blank line before the part and nothing after it, so parts can be left out
// without leaving a gap.
void append_part(std::string& prompt, std::string_view part) {
    prompt += "\n\n";
    prompt += part;
}

// Does all its reading before the first write to `prompt`, so an error from any of the four steps
// leaves the string as it was. Keep new steps that can fail above the first `+=`.
Status append_rule_channels(std::string& prompt) {
    auto global_path = config::global_rules_path();
    if (!global_path) return std::move(global_path).error();
    auto global_rules = config::load_global_rules(*global_path);
    if (!global_rules) return std::move(global_rules).error();
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    auto rule_files = config::load_rule_files(user_paths::rules_dir(*home));
    if (!rule_files) return std::move(rule_files).error();
    // The view points into `global_rules`, which must stay alive and unchanged until the text has
    // been added. A file of nothing but white space counts as empty from here on.
    const std::string_view global = trim_white_space(*global_rules);
    // Having no rules is a success, not an error, and adds nothing, not even the sentence on rule
    // channels.
    if (global.empty() && rule_files->empty()) return {};
    prompt += kRuleChannels;
    if (!global.empty()) {
        prompt += kGlobalRulesHeading;
        prompt += global;
    }
    // The routing text introduces a list of files, so it is left out when there are none. With
    // global rules alone, the section ends after their text.
    if (!rule_files->empty()) prompt += kRouting;
    for (const auto& rule : *rule_files) {
        // The name is written as loaded because the routing text tells the model to match on it. A
        // rule with blank content still gets its heading, so its name stays visible.
        prompt += "\n\nRule file `" + rule.name + "`:\n\n";
        prompt += trim_white_space(rule.content);
    }
    return {};
}

// Uses two mode values: `mode` decides the subagent line, `context.agent_mode` the write, command
// and Git texts. `build_workspace_tool_context` derives the second from the mode it is given, so
// pass the same mode to both functions, or the section contradicts itself.
std::string capabilities_text(protocol::AgentMode mode, const tools::WorkspaceToolContext& context,
                              const WebSearchLine& web_search) {
    std::string text(kCapabilitiesIntro);
    text += "\n\n";
    text += kToolProtocolHead;
    text += "\n";
    // The line breaks around this stand outside the condition. In Agent mode they make the
    // subagent line one more bullet between head and rules; in other modes the two breaks meet and
    // leave a blank line there.
    if (mode == protocol::AgentMode::Agent) text += kSubagentLine;
    text += "\n";
    text += kToolProtocolRules;
    text += "\n";
    text += permission_line(context.file_access_mode);
    text += "\n\n";
    text += kCapabilityNotes;
    text += "\n";
    text += context.agent_mode ? kWriteLineAgent : kWriteLineOther;
    text += "\n";
    text += context.agent_mode ? kCommandLineAgent : kCommandLineOther;
    text += "\n";
    text += web_search.line;
    // The recipes concern `run_command`, which the other modes are told they lack, so the block
    // depends on the same flag as the command line above.
    if (context.agent_mode) {
        text += "\n\n";
        text += tools::approved_git_recipes_text();
        text += kGitBlockTail;
    }
    return text;
}

}  // namespace

// The view includes the two leading line breaks, which therefore count towards a pinned length;
// the history facts below have none.
std::string_view scenario_rule_routing_text() {
    return kRouting;
}

std::string_view runtime_history_facts_text() {
    return kHistoryFacts;
}

// `tool_context` may be null, which drops the capabilities section and the broker paragraph but
// keeps the mode prompt, rules and history facts. The pointer is read during the call and not
// kept.
Result<std::string> build_agent_system_prompt(protocol::AgentMode mode, const tools::WorkspaceToolContext* tool_context,
                                              const provider::ResolvedProviderConfig& provider,
                                              bool provider_web_search) {
    std::string prompt = prompt_defaults::load_agent_mode_prompt(mode);
    if (Status rules = append_rule_channels(prompt); !rules) return std::move(rules).error();
    append_part(prompt, kHistoryFacts);
    // Declared outside the block because the broker paragraph is decided after it; without a tool
    // context the default leaves that paragraph out.
    WebSearchLine web_search{};
    if (tool_context != nullptr) {
        web_search = web_search_line(tool_context->web_search_broker, provider_web_search);
        append_part(prompt, capabilities_text(mode, *tool_context, web_search));
    }
    // Reads the fallback mode from the provider settings, since there may be no tool context to
    // take it from. When the mode is `AlwaysForWebSearchRequests`, searches are meant for the
    // broker, so the model is not pointed to the provider's own search.
    if (provider_web_search &&
        provider.web_search_broker.fallback_mode != WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests) {
        append_part(prompt, kProviderSearchParagraph);
    }
    if (web_search.broker_paragraph) append_part(prompt, kBrokerParagraph);
    return prompt;
}

}  // namespace brackwen::context
