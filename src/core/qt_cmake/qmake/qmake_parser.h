#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The qmake statement parser: reads one project file and the files it
// includes into variable tables, judging conditions for a Linux GCC build.
namespace brackwen::core::qt_cmake::qmake {

// One word of a variable's value: the text after expansion, and the folder a
// relative text is resolved against (the including file's folder when the
// word used "$$PWD", the root project's folder otherwise).
struct QmakeValue {
    std::string text;
    std::filesystem::path base;

    bool operator==(const QmakeValue&) const = default;
};

using QmakeVariables = std::map<std::string, std::vector<QmakeValue>>;

// The variables of one root project as the parser leaves them, shared by
// every file it includes.
struct QmakeParseContext {
    QmakeVariables variables;
    QmakeVariables private_variables;
    std::vector<std::string> warnings;
    // Files parsed and values produced by expansion so far, against the
    // bounds below.
    std::size_t files_parsed = 0;
    std::size_t values_expanded = 0;
};

enum class QmakeScopeResult : std::uint8_t { active, inactive, private_branch, unrecognised };

// Files whose parse is under way (canonical paths).
using QmakeVisitedSet = std::set<std::filesystem::path>;

// Bytes of one qmake file (or any other whole-file read of the Qt
// integration) that are read; a larger file counts as unreadable.
inline constexpr std::uint64_t kQmakeFileSizeLimit = std::uint64_t{16} * 1024 * 1024;
// Files in one include chain; a deeper include is ignored with a warning.
inline constexpr std::size_t kQmakeIncludeDepthLimit = 64;
// Files parsed for one root project, includes counted each time. The depth
// bound alone does not bound the time: a file may include the same file
// twice, and 64 files that each include the next twice would be parsed 2^64
// times. Further includes are ignored with a warning.
inline constexpr std::size_t kQmakeParsedFileLimit = 4096;
// Values that the assignments of one root project may produce. "A = $$A $$A"
// doubles A on every line, so a few dozen lines would exhaust the memory;
// past the bound the parse fails.
inline constexpr std::size_t kQmakeExpandedValueLimit = 1000000;

// Parses `file_path` into `context`. `root_project_path` is the root .pro file
// as the loader passed it; its folder is the base of values without "$$PWD".
Status parse_qmake_statements(const std::filesystem::path& file_path, const std::filesystem::path& root_project_path,
                              QmakeParseContext& context, QmakeVisitedSet& visited);

// Judges one condition for Linux with GCC; may add one warning.
QmakeScopeResult evaluate_qmake_scope(std::string_view condition, QmakeParseContext& context);

// The text before the first "#" outside double quotes, trimmed.
std::string strip_qmake_comment(std::string_view text);

// The line split after every "}" that is followed by "else".
std::vector<std::string> split_qmake_else(std::string_view line);

// The text with every "$$PWD" replaced by `directory`.
std::string expand_qmake_pwd(std::string_view text, const std::filesystem::path& directory);

// The values stored under "SUBDIRS", or none.
std::vector<QmakeValue> qmake_subdirs_values(const QmakeVariables& variable_map);

// A whole qmake-side file (project, include, template sniff, Makefile)
// through the shared bounded reader with the 16 MiB cap: "Unable to read
// file: " and the cause, also when the file is larger than the cap.
Result<std::string> read_bounded_file(const std::filesystem::path& path);

}  // namespace brackwen::core::qt_cmake::qmake
