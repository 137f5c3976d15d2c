#pragma once

// The search behind go to definition and declaration in C and C++ files,
// without a compiler or an index: the open document, the files its includes
// name (followed a bounded number of levels and files), and failing that the
// C and C++ files of the workspace, classified line by line by text patterns.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lsp/lsp_records.h"

namespace brackwen::lsp {

enum class SymbolSearchMode { definition, declaration, macro_definition };

// Includes of a file are followed only up to this depth (the document is 0).
inline constexpr int kMaxFollowedIncludeDepth = 11;
inline constexpr std::size_t kMaxIncludedFiles = 256;
inline constexpr std::uint64_t kMaxSourceFileBytes = 2097152;
inline constexpr int kMaxWalkDepth = 12;
inline constexpr std::size_t kMaxIncludeWalkMisses = 4095;
inline constexpr std::size_t kMaxFallbackFiles = 512;

// Whether a file found by the search may be read; a refused file is not
// taken and its includes are not followed. Receives the file's path as the
// search names it.
using SourceReadCheck = std::function<bool(const std::filesystem::path&)>;

struct SymbolSearchOptions {
    SourceReadCheck may_read;  // empty: every file may be read
};

// The definitions, declarations or macro definitions of `symbol`.
std::vector<LspLocation> find_symbol_locations(const LspRequest& request, std::string_view symbol,
                                               SymbolSearchMode mode,
                                               const SymbolSearchOptions& options = {});

// One searched text: its path text and content.
struct SourceText {
    std::string path;
    std::string content;
};

// Locations already reported: path text, line, column.
using LocationSet = std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>>;

void match_symbol_lines(const std::vector<SourceText>& sources, std::string_view symbol,
                        SymbolSearchMode mode, LocationSet& seen, std::vector<LspLocation>& out);

std::vector<std::string> collect_include_names(std::string_view content);
std::optional<std::string> parse_include_directive(std::string_view line);

// The include a file names, found beside it, in its include folders, in the
// folders above it up to the workspace root, in the root's, and finally by a
// bounded walk of the root matching the name's trailing components.
std::optional<std::filesystem::path> resolve_include(const std::filesystem::path& including,
                                                     std::string_view name,
                                                     const std::optional<std::filesystem::path>& root);

bool is_symbol_boundary(std::string_view text, std::size_t position, std::size_t length);
bool contains_symbol_word(std::string_view text, std::string_view symbol);
LspLocation make_symbol_location(std::string_view path, std::uint64_t line_number, std::string_view line,
                                 std::string_view symbol);
bool is_define_of_symbol(std::string_view line, std::string_view symbol);
bool starts_with_control_keyword(std::string_view text);
bool looks_like_type_prefix(std::string_view text);
bool is_variable_declaration(std::string_view text, std::string_view symbol);
bool is_definition_line(const std::vector<std::string_view>& lines, std::size_t index,
                        std::string_view symbol);
bool is_declaration_line(const std::vector<std::string_view>& lines, std::size_t index,
                         std::string_view symbol);
bool is_c_family_source_file(std::string_view path, std::string_view language_id);
bool is_skipped_source_dir(std::string_view name);

// The canonical path text of a file (links resolved, case kept), or the path
// as given when it cannot be resolved.
std::string path_identity_key(const std::filesystem::path& path);

// The byte offset of the first whole-word occurrence, tried left to right
// without overlaps.
std::optional<std::size_t> find_symbol_word(std::string_view text, std::string_view symbol,
                                            bool dollar = false);

}  // namespace brackwen::lsp
