/*
 * Carries out a list of text replacements in three stages: edit in memory, ask for approval,
 * write. The first loop resolves and checks the path of each edit, loads a file when it is first
 * named and keeps one PatchFileState per resolved path, found through index_of. A refusal in the
 * first two stages returns before the writer is called. The writer then stores the final texts,
 * and the baselines kept in the states serve to undo a run of writes that fails midway. The change
 * log and the result are built last, from the same states.
 */
#include "agent/tools/apply_patch.h"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/replace_text.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::tools {

using nlohmann::json;

namespace {

// One file of a call: its text as first read and with the edits so far.
struct PatchFileState {
    std::filesystem::path path;
    std::string displayPath;
    // Stays as loaded: it is the text put back when a later write fails, and the old side of the
    // logged change.
    std::string baseline;
    std::string current;
    std::string encoding;
    // Sum over the edits of this file: a replaceAll edit with 3 hits and an edit with a single hit
    // make 4.
    std::uint64_t replacements = 0;
    bool external = false;
};

}  // namespace

WorkspaceToolOutcome apply_patch_tool(const ToolRun& run, const json& arguments,
                                      const edits::TextFileWriter& writer) {
    if (!run.context.agent_mode) return tool_failure("apply_patch is only available in Agent mode");
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const json* edits = present_member(arguments, "edits");
    if (!edits || !edits->is_array())
        return tool_failure(argument_error("apply_patch requires an edits array"));
    if (edits->empty()) return tool_failure("apply_patch edits cannot be empty");
    // The limit itself is accepted: 50 edits pass, 51 are refused before a path is looked at.
    if (edits->size() > kMaxPatchEdits)
        return tool_failure("apply_patch supports at most " + std::to_string(kMaxPatchEdits) + " edits");

    // Every edit is checked and applied in memory; a later edit of a file
    // sees the earlier ones.
    std::vector<PatchFileState> states;
    std::unordered_map<std::string, size_t> index_of;
    for (const json& edit : *edits) {
        if (!edit.is_object()) return tool_failure("apply_patch edit entries must be JSON objects");
        auto path = required_string_argument(edit, "path", "apply_patch edit requires path");
        if (!path) return tool_failure(std::move(path).error());
        auto old_text = required_string_argument(edit, "oldText", "apply_patch edit requires oldText");
        if (!old_text) return tool_failure(std::move(old_text).error());
        auto new_text = required_string_argument(edit, "newText", "apply_patch edit requires newText");
        if (!new_text) return tool_failure(std::move(new_text).error());
        auto replace_all = read_optional_bool_argument(edit, "replaceAll");
        if (!replace_all) return tool_failure(std::move(replace_all).error());
        const bool all = replace_all->value_or(false);
        // An empty search text names no place in the file. An empty newText is not refused here;
        // it deletes the match.
        if (old_text->empty()) return tool_failure("apply_patch oldText cannot be empty");

        // Resolving and both checks run for each edit, also when the file is already loaded, and
        // they come before the read below.
        auto target = run.policy.resolve_tool_path(*path, "replace");
        if (!target) return tool_failure(std::move(target).error());
        if (auto kind = check_edit_target(target->path, "apply_patch"); !kind)
            return tool_failure(std::move(kind).error());
        if (auto policy = run.policy.check_resolved_tool_path(target->path, target->external); !policy)
            return tool_failure(std::move(policy).error());

        // The key is the resolved path, so two spellings that resolve alike share one state. The
        // value is the index the next push_back will fill.
        auto [slot, fresh] = index_of.try_emplace(target->path.native(), states.size());
        if (fresh) {
            auto file = workspace::read_tool_text_file(target->path, "apply_patch target is not a file");
            if (!file) return tool_failure(std::move(file).error());
            PatchFileState state;
            // Must come before the move of target->path two statements down, which leaves that
            // path unspecified.
            state.displayPath =
                workspace::tool_display_path(run.policy.root(), target->path, target->external);
            state.path = std::move(target->path);
            // Copied first, because the next line moves the text out of the loaded file.
            state.baseline = file->text;
            state.current = std::move(file->text);
            state.encoding = std::move(file->encoding);
            state.external = target->external;
            states.push_back(std::move(state));
        }
        // Holds as long as a fresh index is followed by its push_back; a failed read leaves an
        // index without a state, but the call ends there.
        if (slot->second >= states.size()) return tool_failure("apply_patch internal file index error");
        PatchFileState& state = states[slot->second];
        // Works on the edited text, not the one on disk. With "a b", a first edit a to b gives "b
        // b", so a second edit of b without replaceAll is ambiguous although the file holds one b.
        auto replaced = replace_in_text(state.current, *old_text, *new_text, all);
        if (replaced.kind == TextReplacement::Kind::not_found)
            return tool_failure("apply_patch oldText was not found in " + state.displayPath);
        if (replaced.kind == TextReplacement::Kind::ambiguous) {
            return tool_failure("apply_patch oldText matched " + std::to_string(replaced.count) +
                                " times in " + state.displayPath +
                                "; provide a more specific oldText or set replaceAll true");
        }
        state.current = std::move(replaced.text);
        state.replacements += replaced.count;
    }

    // One approval for every file, before anything is written.
    std::vector<std::string> display_paths;
    bool any_external = false;
    for (const auto& state : states) {
        display_paths.push_back(state.displayPath);
        // One external file marks the whole request as external.
        any_external = any_external || state.external;
    }
    if (auto approval = run.policy.workspace_change_approval("apply_patch", arguments, "replace",
                                                             display_paths, any_external);
        !approval)
        return tool_failure(std::move(approval).error());

    // Writes in list order. The writer leaves a file it failed to write
    // as it was, so only the files written before it get their text back;
    // the failed file and the later ones were never touched.
    for (size_t i = 0; i < states.size(); ++i) {
        auto written = writer(states[i].path, states[i].current, states[i].encoding);
        if (written) continue;
        // With three files and a failure at i = 1, only file 0 is written again. The result of a
        // restore is dropped, and the message reports the first failure.
        for (size_t back = 0; back < i; ++back)
            (void)writer(states[back].path, states[back].baseline, states[back].encoding);
        return tool_failure("Unable to apply patch; written files were restored where possible: " +
                            written.message());
    }

    // The changes are logged only once every file is written, so that a failed
    // patch leaves no entry behind.
    json files = json::array();
    for (const auto& state : states) {
        if (run.changes) {
            // The hash is taken from the path rather than from the text in memory, so this has to
            // follow the writes.
            edits::record_file_change(*run.changes, state.displayPath, state.baseline, state.encoding,
                                      state.current, state.external, edits::file_bytes_sha256(state.path));
        }
        files.push_back({{"chars", workspace::count_chars(state.current)},
                         {"encoding", state.encoding},
                         {"external", state.external},
                         {"path", state.displayPath},
                         {"replacements", state.replacements}});
    }
    json result = {{"edits", edits->size()}, {"files", std::move(files)}};
    std::string summary = "Workspace tool result: applied " + std::to_string(edits->size()) +
                          " patch edits across " + std::to_string(states.size()) + " files";
    return ToolSuccess{std::move(result), std::move(summary)};
}

}  // namespace brackwen::tools
