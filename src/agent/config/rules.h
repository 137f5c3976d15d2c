#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/profile.h"
#include "base/result.h"

namespace brackwen::config {

// One further rule file: its name ("style.md") and its trimmed text.
struct RuleFile {
    std::string name;
    std::string content;
};

// rules/global_rules.md of the user directory resolved now.
Result<std::filesystem::path> global_rules_path();

// Stores the global rules in the file's own encoding (UTF-8 for a new file),
// with a final line feed added to a non-empty text that lacks one; returns
// the text as stored.
Result<std::string> store_global_rules(const std::filesystem::path& path, std::string_view text);

// The global rules text, untrimmed; an empty UTF-8 file is created first
// when it is missing.
Result<std::string> load_global_rules(const std::filesystem::path& path);

// The other *.md files of the rules folder (regular files only, links and
// folders skipped, never global_rules.md in any case), sorted by ASCII
// lower-cased name then bytes, trimmed, empty ones left out. The folder is
// created when missing.
Result<std::vector<RuleFile>> load_rule_files(const std::filesystem::path& rules_dir);

// ai_read_global_rules_file and ai_write_global_rules_file.
Result<TextFileReply> read_global_rules_file();
Result<TextFileReply> write_global_rules_file(std::string_view contents);

}  // namespace brackwen::config
