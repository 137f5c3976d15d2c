#include "agent/patch/patch_proposal.h"

#include <array>
#include <chrono>
#include <filesystem>

#include "agent/edits/agent_write_ledger.h"
#include "base/clock.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::patch {

namespace {

constexpr std::array<std::string_view, 5> kIntentWords = {"[patch]", "patch", "diff", "fix", "change"};

bool asks_for_change(std::string_view message) {
    const std::string lowered = full_lower_case(message);
    for (const auto word : kIntentWords) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

// Lines split at LF with a CR before it dropped; no empty line after a final LF.
void append_prefixed_lines(std::string& out, std::string_view prefix, std::string_view text) {
    for (const std::string_view line : split_lines(text)) {
        out += prefix;
        out += line;
        out += '\n';
    }
}

}  // namespace

std::string patch_placeholder_comment(std::string_view path) {
    const std::string lowered = full_lower_case(path);
    const auto ends = [&](std::initializer_list<std::string_view> endings) {
        for (const auto ending : endings) {
            if (std::string_view(lowered).ends_with(ending)) return true;
        }
        return false;
    };
    if (ends({".md", ".markdown"})) return "<!-- Brackwen AI patch placeholder -->";
    if (ends({".rs", ".ts", ".js", ".tsx", ".jsx", ".css", ".c", ".cpp", ".h", ".hpp"}))
        return "/* Brackwen AI patch placeholder */";
    return "# Brackwen AI patch placeholder";
}

std::optional<PatchProposal> build_patch_proposal(std::string_view session_id, std::string_view message_id,
                                                  std::string_view message_text,
                                                  const protocol::AiContextPayload& context) {
    // Only a message that asks for a change, about a saved and writable
    // current file, gets a proposal.
    if (!asks_for_change(message_text)) return std::nullopt;
    if (!context.current_file || context.current_file->readonly || context.current_file->dirty)
        return std::nullopt;

    PatchProposal proposal;
    if (context.selection && !context.selection->truncated) {
        // A whole selection is kept and the placeholder comment follows it.
        const auto& selection = *context.selection;
        proposal.path = selection.path;
        const std::string comment = patch_placeholder_comment(selection.path);
        proposal.expected_text = selection.text;
        proposal.range_start = selection.start_offset;
        proposal.range_end = selection.end_offset;
        proposal.replacement_text = selection.text;
        if (!selection.text.ends_with('\n')) proposal.replacement_text += '\n';
        proposal.replacement_text += comment + "\n";
    } else {
        // Without one, the placeholder comment is appended to the file.
        proposal.path = context.current_file->path;
        const std::string comment = patch_placeholder_comment(proposal.path);
        proposal.range_start = proposal.range_end = context.current_file->content_length;
        proposal.replacement_text = "\n" + comment + "\n";
    }

    // Large selections get no proposal.
    if (workspace::count_chars(proposal.expected_text) > kProposalTextLimit) return std::nullopt;

    // A display diff of the proposal.
    std::string diff = "--- " + proposal.path + "\n+++ " + proposal.path + "\n@@\n";
    if (!proposal.expected_text.empty()) {
        append_prefixed_lines(diff, "- ", proposal.expected_text);
        append_prefixed_lines(diff, "+ ", proposal.replacement_text);
    } else {
        diff += '+';
        for (const char c : proposal.replacement_text) {
            diff += c;
            if (c == '\n') diff += '+';
        }
        diff += '\n';
    }
    proposal.diff = std::move(diff);

    // The proposal's file may be patched from the page later: its session's
    // workspace is where ai_apply_patch may act.
    if (context.workspace_path) {
        std::error_code error;
        const auto root = std::filesystem::canonical(*context.workspace_path, error);
        if (!error) edits::agent_write_ledger().note_workspace(session_id, root);
    }

    proposal.id = "patch-" + std::to_string(unix_now_ms());
    proposal.session_id = std::string(session_id);
    proposal.message_id = std::string(message_id);
    return proposal;
}

}  // namespace brackwen::patch
