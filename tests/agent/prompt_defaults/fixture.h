/*
 * Gives the prompt-defaults tests a throwaway user directory and helpers that read and write it as
 * raw bytes. The fixture points BRACKWEN_HOME at the directory before a test body runs, so code
 * that looks up the user directory lands there. Expected contents are computed from the embedded
 * defaults, so the tests follow a changed prompt text without edits. The log helpers build on one
 * another: the whole file is read, split into lines, then filtered.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/prompt_defaults/sync.h"
#include "base/hash.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::prompt_defaults::test {

namespace fs = std::filesystem;
using brackwen::testing::EnvGuard;
using brackwen::testing::read_bytes;
using brackwen::testing::TempDir;

inline std::string builtin(std::string_view name) {
    // An unknown name falls through to an empty string, so a misspelt name shows up as a failed
    // comparison, not as an error here.
    for (const auto& d : EMBEDDED_PROMPT_DEFAULTS)
        if (d.file_name == name) return std::string(d.content);
    return {};
}

inline std::string packaged_hash(std::string_view name) {
    return sha256_hex(builtin(name));
}

inline void put(const fs::path& path, std::string_view bytes) {
    // Parent folders are made first so that a test can plant files before any run has created the
    // agents folder.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> list(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code given, a missing folder yields an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Backups of one kind ("bak", "corrupt", ...) in the backups folder.
inline std::vector<fs::path> backups_of_kind(const fs::path& agents, std::string_view kind) {
    std::vector<fs::path> out;
    for (const auto& name : list(agents / "backups")) {
        if (name.size() > kind.size() + 1 && name.ends_with("." + std::string(kind))) {
            out.push_back(agents / "backups" / name);
        }
    }
    return out;
}

// A user directory of its own for each test, with BRACKWEN_HOME pointing at it.
class PromptDefaultsTest : public ::testing::Test {
  protected:
    PromptDefaultsTest() { env_.set("BRACKWEN_HOME", home_.str()); }

    fs::path home() const { return home_.path(); }
    fs::path agents() const { return home_.path() / "agents"; }
    fs::path state_path() const { return agents() / ".defaults-state.json"; }
    fs::path log_path() const { return home_.path() / "logs" / "debug.log"; }

    std::string log() const { return read_bytes(log_path()); }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string text = log(), line;
        for (char c : text) {
            // Only text ended by a newline counts as a line; an unfinished last line is dropped.
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    // Lines of a level that contain the text.
    std::vector<std::string> lines_with(std::string_view level, std::string_view text) const {
        std::vector<std::string> out;
        for (const auto& l : log_lines())
            if (l.find(level) != std::string::npos && l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }

    // The state this release writes after applying every default.
    static std::string current_state_text() {
        // Compared byte for byte, so the indentation, key order and final newline are all part of
        // the expectation.
        return "{\n  \"schemaVersion\": 2,\n  \"packageVersion\": \"" + std::string(PACKAGE_VERSION) +
               "\",\n  \"appliedDefaults\": {\n    \"agent.md\": \"" + packaged_hash("agent.md") +
               "\",\n    \"ask.md\": \"" + packaged_hash("ask.md") + "\",\n    \"plan.md\": \"" +
               packaged_hash("plan.md") + "\"\n  }\n}\n";
    }

    // Members are destroyed in reverse order, so env_ goes before the directory it refers to.
    TempDir home_{"brackwen-promptsync"};
    EnvGuard env_;
};

}  // namespace brackwen::prompt_defaults::test
