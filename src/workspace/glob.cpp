/*
 * Turns file globs into RE2 expressions and tests paths against them. A glob is trimmed and its
 * separators unified, then translated piece by piece and compiled. Lists keep the compiled form,
 * so matching many paths does not repeat that work.
 */
#include "workspace/glob.h"

#include <re2/re2.h>

#include "base/unicode.h"

namespace brackwen::workspace {

namespace {

// The byte length of the UTF-8 sequence starting at `lead` (1 for a byte that
// starts none, so invalid bytes are quoted one by one).
size_t sequence_length(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    // A sequence cut off by the end of the text counts as a single byte, which keeps the caller's
    // slice within the text.
    if (at + length > text.size()) return 1;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

std::string normalise(std::string_view glob) {
    std::string normalised(trim_white_space(glob));
    for (char& c : normalised) {
        if (c == '\\') c = '/';
    }
    return normalised;
}

std::string translate(std::string_view glob) {
    std::string expression = "^";
    size_t i = 0;
    while (i < glob.size()) {
        const char c = glob[i];
        // Tested before the single "*", since two "[^/]*" in a row could not cross a "/".
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            if (i + 2 < glob.size() && glob[i + 2] == '/') {
                expression += "(?:.*/)?";
                i += 3;
            } else {
                expression += ".*";
                i += 2;
            }
        } else if (c == '*') {
            expression += "[^/]*";
            ++i;
        } else if (c == '?') {
            expression += "[^/]";
            ++i;
        } else if (c == '/') {
            expression += '/';
            ++i;
        } else {
            // A multi-byte character is quoted as one unit, so it stays intact in the expression.
            const size_t length = sequence_length(glob, i);
            expression += RE2::QuoteMeta(re2::StringPiece(glob.data() + i, length));
            i += length;
        }
    }
    expression += '$';
    return expression;
}

std::string_view final_segment(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::string> glob_expression(std::string_view glob) {
    const std::string normalised = normalise(glob);
    if (normalised.empty()) return make_error("glob pattern cannot be empty");
    return translate(normalised);
}

Result<CompiledGlob> compile_glob_pattern(std::string_view glob) {
    const std::string normalised = normalise(glob);
    if (normalised.empty()) return make_error("glob pattern cannot be empty");
    CompiledGlob compiled;
    compiled.expression = translate(normalised);
    RE2::Options options;
    // Keeps RE2 from logging a bad pattern, as the error is returned to the caller.
    options.set_log_errors(false);
    auto regex = std::make_shared<const RE2>(compiled.expression, options);
    if (!regex->ok()) return make_error("invalid glob `" + normalised + "`: " + regex->error());
    compiled.regex = std::move(regex);
    return compiled;
}

Result<GlobList> compile_glob_list(const std::vector<std::string>& globs, std::string_view label) {
    GlobList list;
    list.reserve(globs.size());
    for (const auto& glob : globs) {
        auto compiled = compile_glob_pattern(glob);
        if (!compiled) return make_error(std::string(label) + ": " + compiled.message());
        list.push_back(std::move(*compiled));
    }
    return list;
}

// An empty list means no filter.
bool glob_list_matches(std::string_view match_path, const GlobList& globs) {
    if (globs.empty()) return true;
    const std::string_view segment = final_segment(match_path);
    for (const auto& glob : globs) {
        if (RE2::FullMatch(re2::StringPiece(match_path.data(), match_path.size()), *glob.regex)) return true;
        // Lets a glob without a folder part work at any depth: "*.cpp" fails on the whole of
        // "src/a.cpp", because "*" stops at "/", but matches "a.cpp".
        if (RE2::FullMatch(re2::StringPiece(segment.data(), segment.size()), *glob.regex)) return true;
    }
    return false;
}

}  // namespace brackwen::workspace
