#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace re2 {
class RE2;
}

namespace brackwen::workspace {

// One glob translated into an anchored expression. The dialect knows "**/",
// "**", "*" and "?"; every other character (brackets, braces, "!") is
// literal and "\" is a path separator.
struct CompiledGlob {
    std::string expression;
    std::shared_ptr<const re2::RE2> regex;
};

using GlobList = std::vector<CompiledGlob>;

// The anchored expression text of a glob (no compilation): "glob pattern
// cannot be empty" for a blank glob.
Result<std::string> glob_expression(std::string_view glob);

// Translates and compiles one glob; "invalid glob `{}`: {}" with the
// normalised glob and the engine's text when the expression does not compile.
Result<CompiledGlob> compile_glob_pattern(std::string_view glob);

// Compiles the globs in order, stopping at the first failure, whose message
// is prefixed with `label` and ": ".
Result<GlobList> compile_glob_list(const std::vector<std::string>& globs, std::string_view label);

// True for an empty list; else whether some glob matches the whole match
// path or its final segment (the text after the last "/").
bool glob_list_matches(std::string_view match_path, const GlobList& globs);

}  // namespace brackwen::workspace
