/*
 * Finds where a C or C++ symbol is defined, declared or made a macro by testing lines against text
 * patterns. find_symbol_locations starts from the request's document, gathers included files
 * through collect_include_names and resolve_include, and passes the texts to match_symbol_lines,
 * which classifies lines and turns hits into locations. Only when that yields nothing does it walk
 * the workspace, or the document's folder, and match the files found there. One set of path keys
 * spans both stages, so a file already searched is not read again, and a set of locations drops
 * repeats.
 */
#include "lsp/symbol_search.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "lsp/source_text.h"
#include "lsp/source_walk.h"

namespace brackwen::lsp {

namespace fs = std::filesystem;

namespace {

// The order is a priority: in each folder resolve_include tries the plain name first, then these
// subfolders from left to right.
constexpr std::array<std::string_view, 4> kIncludeFolders = {"Include", "include", "Inc", "inc"};

// Names are compared whole and with case, and only for folders below a walk's root; the root
// itself is not tested.
constexpr std::array<std::string_view, 13> kSkippedSourceDirs = {
    ".ai",    ".hg",     "out",     ".git",     ".svn",       "dist",        "build",
    "target", ".vscode", "outputs", "coverage", ".workbuddy", "node_modules"};

std::string_view trimmed(std::string_view text) {
    return trim_white_space(text);
}

std::string_view trim_trailing(std::string_view text) {
    const std::string_view both = trim_white_space(text);
    const std::string_view lead = trim_leading_white_space(text);
    // `lead` and `both` start at the same place only when nothing leads.
    return text.substr(0, static_cast<size_t>(lead.data() - text.data()) + both.size());
}

bool names_regular_file(const fs::path& path) {
    // stat follows links, so a link to a regular file counts here, whereas the tree walk passes
    // links over.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path text of a walk root, without a trailing "/" (except "/").
std::string walk_root_text(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The "/"-separated components of an include name, empty ones dropped.
std::vector<std::string_view> name_components(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) parts.push_back(name.substr(start, end - start));
        // With no further "/" left, end is the size and start becomes size + 1, which finishes the
        // loop. "a//b/" gives "a" and "b".
        start = end + 1;
    }
    return parts;
}

bool ends_with_components(std::string_view path, const std::vector<std::string_view>& wanted) {
    const auto have = name_components(path);
    if (wanted.size() > have.size()) return false;
    // Whole components are compared from the right: "net/io.h" fits "/ws/src/net/io.h" but not
    // "/ws/mynet/io.h".
    const size_t offset = have.size() - wanted.size();
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (have[offset + i] != wanted[i]) return false;
    }
    return true;
}

struct Entry {
    fs::path path;
    // An index stays valid when the sources vector grows and moves its elements; a pointer or
    // reference would not.
    size_t source = 0;  // index of its text among the sources
    int depth = 0;
};

bool may_read(const SymbolSearchOptions& options, const fs::path& path) {
    return !options.may_read || options.may_read(path);
}

}  // namespace

std::string path_identity_key(const fs::path& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return utf8::decode_lossy(buffer);
    // Two spellings of a missing file therefore keep two keys, while for existing files spellings
    // through links or ".." fall together.
    return utf8::decode_lossy(path.native());
}

bool is_skipped_source_dir(std::string_view name) {
    for (const auto skipped : kSkippedSourceDirs) {
        if (name == skipped) return true;
    }
    return false;
}

bool is_c_family_source_file(std::string_view path, std::string_view language_id) {
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || !utf8::is_valid(name)) return false;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    // A language id other than "c" and "cpp" accepts no file, so a search under it covers the open
    // document alone.
    if (language_id == "c") return ext == "c" || ext == "h";
    if (language_id == "cpp") {
        for (const char* accepted : {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx", "ino"}) {
            if (ext == accepted) return true;
        }
    }
    return false;
}

std::optional<std::size_t> find_symbol_word(std::string_view text, std::string_view symbol, bool dollar) {
    // An empty symbol would be found at once and never move `from` forward, so the loop below
    // could run forever.
    if (symbol.empty()) return std::nullopt;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(symbol, from);
        if (at == std::string_view::npos) return std::nullopt;
        if (is_word_boundary(text, at, symbol.size(), dollar)) return at;
        // In "foobar foo" the "foo" at 0 is refused because "b" follows; the search resumes at 3
        // and returns 7.
        from = at + symbol.size();
    }
}

bool is_symbol_boundary(std::string_view text, std::size_t position, std::size_t length) {
    return is_word_boundary(text, position, length, false);
}

bool contains_symbol_word(std::string_view text, std::string_view symbol) {
    return find_symbol_word(text, symbol).has_value();
}

LspLocation make_symbol_location(std::string_view path, std::uint64_t line_number, std::string_view line,
                                 std::string_view symbol) {
    const auto at = find_symbol_word(line, symbol);
    // Columns count characters from 1, not bytes: in "int é, foo;" 7 characters precede "foo",
    // which gives column 8 although they take 8 bytes. The untrimmed line is measured, so
    // indentation counts, while the stored text is trimmed.
    const std::uint64_t column = at ? character_count(line.substr(0, *at)) + 1 : 1;
    return LspLocation{std::string(path), line_number, column, std::string(trimmed(line))};
}

bool is_define_of_symbol(std::string_view line, std::string_view symbol) {
    std::string_view t = trim_leading_white_space(line);
    if (!t.starts_with('#')) return false;
    t = trim_leading_white_space(t.substr(1));
    if (!t.starts_with("define")) return false;
    t.remove_prefix(6);
    const std::string_view rest = trim_leading_white_space(t);
    // Nothing was trimmed, so either the word goes on, as in "#defined", or no name follows.
    if (rest.size() == t.size()) return false;
    size_t run = 0;
    while (run < rest.size() && is_identifier_byte(rest[run]))
        ++run;
    // The run stops at "(", so "#define MAX(a, b)" gives "MAX" and function-like macros match too.
    // Comparing the whole run keeps "MAX" from matching "MAX_SIZE".
    return run > 0 && rest.substr(0, run) == symbol;
}

// A line such as "if (ready(x)) {" has a parenthesis and a brace just like a function head, and
// "return x;" resembles a declaration; the classifiers use this test to turn them down. Only the
// start of the text is compared, so callers pass it trimmed.
bool starts_with_control_keyword(std::string_view t) {
    for (const char* word : {"if", "for", "while", "switch", "return"}) {
        if (t.starts_with(word)) return true;
    }
    return false;
}

bool looks_like_type_prefix(std::string_view b) {
    static constexpr std::array<std::string_view, 16> kTypeWords = {
        "int",   "auto",   "bool",   "char",   "long",   "void",   "const",    "float",
        "short", "double", "extern", "signed", "static", "struct", "unsigned", "volatile"};
    for (std::string_view word : split_white_space(b)) {
        // Marks stuck to a word are peeled off at both ends, so "char*" is recognised as "char".
        while (!word.empty() && (word.front() == '*' || word.front() == '&' || word.front() == ':'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == '*' || word.back() == '&' || word.back() == ':'))
            word.remove_suffix(1);
        for (const auto type_word : kTypeWords) {
            if (word == type_word) return true;
        }
    }
    // Without a known word, a mark still hints at a type, as in "Widget*" or "std::string"; a
    // plain "Widget" is turned down.
    return b.find_first_of("*&") != std::string_view::npos || b.find("::") != std::string_view::npos;
}

bool is_variable_declaration(std::string_view t, std::string_view symbol) {
    if (starts_with_control_keyword(t) || t.starts_with("using ")) return false;
    const auto at = find_symbol_word(t, symbol);
    if (!at) return false;
    const std::string_view before = trim_trailing(t.substr(0, *at));
    const std::string_view after = trim_leading_white_space(t.substr(*at + symbol.size()));
    // With nothing in front, "count = 3;" is an assignment; after ".", "->" or "::" the symbol is
    // a use of something declared elsewhere.
    if (before.empty() || before.ends_with('.') || before.ends_with("->") || before.ends_with("::"))
        return false;
    // For "count" in "static int count = 0;" the text after it starts with "=" and the text before
    // it is "static int", so the line goes on to the type test and passes. In "int x = count + 1;"
    // the "+" refuses it.
    if (after.empty() || std::string_view(",;=[").find(after.front()) == std::string_view::npos) return false;
    return looks_like_type_prefix(before);
}

namespace {

bool next_line_opens_block(const std::vector<std::string_view>& lines, std::size_t index) {
    // Covers the style with the brace on a line of its own; the last line has no successor and
    // gives false.
    return index + 1 < lines.size() && trim_leading_white_space(lines[index + 1]).starts_with('{');
}

bool starts_type_keyword(std::string_view t) {
    return t.starts_with("struct ") || t.starts_with("class ") || t.starts_with("enum ");
}

}  // namespace

bool is_definition_line(const std::vector<std::string_view>& lines, std::size_t index,
                        std::string_view symbol) {
    const std::string_view t = trimmed(lines[index]);
    // Macros are settled first, because their bodies may hold braces, parentheses or semicolons
    // that the tests below would take for other code.
    if (is_define_of_symbol(t, symbol)) return true;
    const bool opens_block = t.find('{') != std::string_view::npos || next_line_opens_block(lines, index);
    // The block tells the definition "struct Foo {" from the forward declaration "struct Foo;".
    if (starts_type_keyword(t)) return contains_symbol_word(t, symbol) && opens_block;
    if (t.starts_with("typedef ") && t.ends_with(';')) return contains_symbol_word(t, symbol);
    const bool has_call = t.find('(') != std::string_view::npos;
    if (t.ends_with(';')) {
        // With a parenthesis and a final ";" the line reads as a prototype or a call, and neither
        // counts as a definition.
        if (has_call) return false;
        if (t.starts_with('#') || t.starts_with("extern ")) return false;
        return is_variable_declaration(t, symbol);
    }
    // What remains is a function head, with its "{" on this line or the next; one-line bodies
    // arrive here too, since they end in "}". A plain substring test is enough when coming from
    // match_symbol_lines, which has already found the symbol as a whole word.
    if (!has_call || t.find(symbol) == std::string_view::npos) return false;
    if (starts_with_control_keyword(t)) return false;
    return opens_block;
}

bool is_declaration_line(const std::vector<std::string_view>& lines, std::size_t index,
                         std::string_view symbol) {
    const std::string_view t = trimmed(lines[index]);
    // Type lines are told apart by their end: "struct Foo;" counts here, while "struct Foo {" is
    // left to is_definition_line.
    if (starts_type_keyword(t)) return t.ends_with(';') && contains_symbol_word(t, symbol);
    // Parentheses are looked at before "extern", so "extern int run(int);" is judged as a
    // prototype.
    if (t.find('(') != std::string_view::npos)
        return t.find(symbol) != std::string_view::npos && t.ends_with(';') &&
               !starts_with_control_keyword(t);
    if (!t.ends_with(';')) return false;
    if (t.starts_with("extern ")) return contains_symbol_word(t, symbol);
    // An initializer makes "int count = 0;" a definition only, whereas plain "int count;" passes
    // both this test and is_definition_line.
    if (t.find('=') != std::string_view::npos) return false;
    return is_variable_declaration(t, symbol);
}

void match_symbol_lines(const std::vector<SourceText>& sources, std::string_view symbol,
                        SymbolSearchMode mode, LocationSet& seen, std::vector<LspLocation>& out) {
    for (const auto& source : sources) {
        const auto lines = split_lines(source.content);
        for (size_t index = 0; index < lines.size(); ++index) {
            bool found = false;
            // is_define_of_symbol compares the name itself, so macro mode needs no word search
            // first. In the other modes that search is the gate that keeps lines without the
            // symbol from being classified.
            if (mode == SymbolSearchMode::macro_definition) {
                found = is_define_of_symbol(lines[index], symbol);
            } else if (find_symbol_word(lines[index], symbol)) {
                found = mode == SymbolSearchMode::definition ? is_definition_line(lines, index, symbol)
                                                             : is_declaration_line(lines, index, symbol);
            }
            if (!found) continue;
            LspLocation location = make_symbol_location(source.path, index + 1, lines[index], symbol);
            // The set stores its own copy of the path, so the location can still be moved into the
            // result afterwards.
            if (seen.emplace(location.path, location.line, location.column).second)
                out.push_back(std::move(location));
        }
    }
}

std::optional<std::string> parse_include_directive(std::string_view line) {
    std::string_view t = trim_leading_white_space(line);
    if (!t.starts_with("#include")) return std::nullopt;
    t = trim_leading_white_space(t.substr(8));
    if (t.empty()) return std::nullopt;
    char close = 0;
    if (t.front() == '<') {
        close = '>';
    } else if (t.front() == '"') {
        close = '"';
    } else {
        return std::nullopt;
    }
    // The search starts behind the opening mark, as a quoted name would otherwise end at its own
    // first quote. Whatever follows the closing mark is ignored, and an empty name is returned as
    // an empty string for the caller to skip.
    const size_t end = t.find(close, 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(1, end - 1));
}

std::vector<std::string> collect_include_names(std::string_view content) {
    std::vector<std::string> names;
    for (const auto line : split_lines(content)) {
        if (auto name = parse_include_directive(line)) names.push_back(std::move(*name));
    }
    return names;
}

std::optional<fs::path> resolve_include(const fs::path& including, std::string_view name,
                                        const std::optional<fs::path>& root) {
    const fs::path named(name);
    // An absolute name that is missing falls through. Joining it to a folder leaves it unchanged,
    // so the candidates below collapse into one and the walk by trailing components gets its turn.
    if (named.is_absolute() && names_regular_file(named)) return named;

    std::vector<fs::path> candidates;
    std::set<std::string> keys;
    const auto add_five = [&](const fs::path& folder) {
        const auto add = [&](fs::path candidate) {
            // The first spelling of a file keeps its place, so the order of adding is the order of
            // preference.
            if (keys.insert(path_identity_key(candidate)).second) candidates.push_back(std::move(candidate));
        };
        add(folder / named);
        for (const auto include_folder : kIncludeFolders)
            add(folder / include_folder / named);
    };
    const std::optional<std::string> root_key = root ? std::optional(path_identity_key(*root)) : std::nullopt;
    // For "/ws/src/a.c" with root "/ws" the folders are "/ws/src", then "/ws", where the climb
    // stops. Without a root, or with a file outside it, the climb goes on to the top.
    fs::path folder = including.parent_path();
    while (true) {
        add_five(folder);
        if (root_key && path_identity_key(folder) == *root_key) break;
        fs::path parent = folder.parent_path();
        // The parent of "/" is "/" itself, and a relative path ends at the empty folder; without
        // this stop the loop would not end.
        if (parent == folder || folder.empty()) break;
        folder = std::move(parent);
    }
    // Adds new candidates only when the climb did not pass the root; otherwise their keys are
    // already present.
    if (root) add_five(*root);
    for (const auto& candidate : candidates) {
        if (names_regular_file(candidate)) return candidate;
    }
    if (!root) return std::nullopt;

    const auto wanted = name_components(name);
    if (wanted.empty()) return std::nullopt;
    std::optional<fs::path> found;
    std::size_t misses = 0;
    walk_source_tree(walk_root_text(root->native()), [&](const SourceWalkFile& file) {
        if (ends_with_components(file.path, wanted)) {
            found = fs::path(file.path);
            return true;
        }
        // Only files that do not match are counted; with a limit of 4095 the walk gives up at the
        // 4096th.
        return ++misses > kMaxIncludeWalkMisses;
    });
    return found;
}

std::vector<LspLocation> find_symbol_locations(const LspRequest& request, std::string_view symbol,
                                               SymbolSearchMode mode, const SymbolSearchOptions& options) {
    // The document is marked from the start, so an include cycle leading back to it does not take
    // it a second time.
    std::set<std::string> visited = {path_identity_key(request.path)};
    // The document's text comes from the request, not from disk, and stays at index 0, so its
    // matches lead the result.
    std::vector<SourceText> sources = {{request.path, request.content}};
    std::optional<fs::path> root;
    if (request.workspace_path) {
        std::error_code ec;
        // The error code form does not throw; a workspace path that is no usable directory leaves
        // the root empty.
        if (fs::is_directory(*request.workspace_path, ec)) root = fs::path(*request.workspace_path);
    }

    // Includes, last found first searched; a file's includes are read from
    // its text in the sources, which only grow.
    std::vector<Entry> stack = {{fs::path(request.path), 0, 0}};
    std::size_t taken = 0;
    bool full = false;
    while (!stack.empty() && !full) {
        const Entry entry = std::move(stack.back());
        stack.pop_back();
        // A file at depth 11 still has its includes taken, at depth 12; those are searched as
        // texts, but their own includes are not followed.
        if (entry.depth > kMaxFollowedIncludeDepth) continue;
        // The names are owned strings, which matters because pushing into sources below may move
        // the text they were cut from.
        const auto names = collect_include_names(sources[entry.source].content);
        for (const auto& name : names) {
            if (taken >= kMaxIncludedFiles) {
                full = true;
                break;
            }
            if (name.empty()) continue;
            const auto resolved = resolve_include(entry.path, name, root);
            if (!resolved) continue;
            const std::string text = path_to_text(*resolved);
            if (!is_c_family_source_file(text, request.language_id)) continue;
            const std::string key = path_identity_key(*resolved);
            // A refused or unreadable file is not marked as visited, so it is tried again if
            // another include names it.
            if (visited.count(key) || !may_read(options, *resolved)) continue;
            auto bytes = read_source_file(resolved->native(), kMaxSourceFileBytes);
            if (!bytes) continue;
            visited.insert(key);
            sources.push_back({text, utf8::decode_lossy(*bytes)});
            stack.push_back({*resolved, sources.size() - 1, entry.depth + 1});
            // Only files actually read use up the limit; unresolved, refused or oversized ones do
            // not.
            ++taken;
        }
    }

    LocationSet seen;
    std::vector<LspLocation> found;
    match_symbol_lines(sources, symbol, mode, seen, found);
    if (!found.empty()) return found;

    // Nothing among the includes: the C and C++ files of the workspace (or
    // of the document's folder).
    std::string scan_root;
    if (root) {
        scan_root = walk_root_text(root->native());
    } else {
        const fs::path parent = fs::path(request.path).parent_path();
        // A bare file name has no parent folder to scan, so the search ends without a result.
        if (parent.empty()) return found;
        scan_root = walk_root_text(parent.native());
    }
    std::vector<SourceText> fallback;
    walk_source_tree(scan_root, [&](const SourceWalkFile& file) {
        // Returning false moves the walk on to the next file; only the count at the end of this
        // visitor stops it.
        if (!is_c_family_source_file(file.path, request.language_id)) return false;
        const std::string key = path_identity_key(file.path);
        if (visited.count(key) || !may_read(options, fs::path(file.path))) return false;
        // Opening by descriptor and name stays within the folder being listed and does not follow
        // a link put in the file's place.
        auto bytes = read_source_file(file.path, kMaxSourceFileBytes, file.directory_fd, file.name);
        if (!bytes) return false;
        visited.insert(key);
        fallback.push_back({utf8::decode_lossy(file.path), utf8::decode_lossy(*bytes)});
        // The limit counts texts taken, not files seen, so skipped files do not shorten the scan.
        return fallback.size() >= kMaxFallbackFiles;
    });
    match_symbol_lines(fallback, symbol, mode, seen, found);
    return found;
}

}  // namespace brackwen::lsp
