/*
 * Runs the three file-editing tools in-process against a prepared workspace and collects what they
 * changed in one log. A test sets the access mode, calls run with a tool and its JSON arguments,
 * and may pass its own writer to make saves fail or interfere with them. The outcome is then
 * unpacked as error text or as a success value, and the log's diffs can be checked against the
 * files. Log and mode persist between runs, so a test that loops must reset them itself.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/apply_patch.h"
#include "agent/tools/replace_text.h"
#include "agent/tools/tool_executor.h"
#include "agent/tools/tools_fixture.h"
#include "agent/tools/write_file.h"
#include "diff_check.h"

namespace brackwen::patch::testing {

using nlohmann::json;
using tools::FileAccessMode;
using tools::ToolFailure;
using tools::ToolSuccess;
using tools::WorkspaceToolOutcome;

// A success becomes a fixed marker, so one string comparison covers both outcomes and a mismatch
// prints the real error.
inline std::string failure_of(const WorkspaceToolOutcome& outcome) {
    const auto* failed = std::get_if<ToolFailure>(&outcome);
    return failed ? failed->error : std::string("<success>");
}

// Throws the tool's own error on a failure, so the test stops with that message instead of going
// on with an empty result.
inline ToolSuccess success_of(const WorkspaceToolOutcome& outcome) {
    const auto* ok = std::get_if<ToolSuccess>(&outcome);
    if (ok == nullptr) throw std::runtime_error(std::get<ToolFailure>(outcome).error);
    return *ok;
}

enum class Tool { write_file, replace_text, apply_patch };

// W, O and H of the tools fixture, one change log, and a way to run the
// three editing tools with any writer.
struct EditingFixture : ::testing::Test, tools::testing::ToolsFixture {
    edits::TurnFileChanges changes;
    FileAccessMode mode = FileAccessMode::workspaceLimited;

    WorkspaceToolOutcome run(Tool tool, const json& arguments,
                             const edits::TextFileWriter& writer = edits::default_text_file_writer()) {
        // Built anew for each run, so a change of mode or context between two calls takes effect
        // on the next one.
        const auto policy = this->policy(mode);
        const tools::ToolRun run{context, policy, &changes, nullptr};
        switch (tool) {
            case Tool::write_file:
                return tools::write_file_tool(run, arguments, writer);
            case Tool::replace_text:
                return tools::replace_text_tool(run, arguments, writer);
            case Tool::apply_patch:
                return tools::apply_patch_tool(run, arguments, writer);
        }
        // Each enumerator returns above; this covers a value outside the enum.
        return tools::tool_failure("unknown tool");
    }

    std::string bytes(const std::string& rel) const { return file_bytes(W / rel); }

    // Every record's diff, where not cut, must apply to its baseline and
    // give the file's current text (`decoded` reads it back as text).
    void expect_records_apply(const std::function<std::optional<std::string>(const std::string&)>& current) {
        for (const auto& [path, record] : changes.records) {
            // A cut diff lacks part of its hunks and could not rebuild the file.
            if (record.truncated) continue;
            SCOPED_TRACE(path);
            // Missing restore data and a file that did not exist both collapse to "absent", so the
            // diff must then start from /dev/null.
            expect_diff_applies(record.unified_diff, record.restore_contents.value_or(std::nullopt),
                                current(path));
        }
    }
};

// Permission bits do not stop root from writing, so a test that counts on a refused write needs an
// ordinary user.
inline void make_read_only(const std::filesystem::path& path) {
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
}

}  // namespace brackwen::patch::testing
