/*
 * Turns the text of a qmake project file into the public and private variable tables of a
 * QmakeParseContext. parse_qmake_statements resolves, reads and decodes one file and hands the
 * text to a FileParser, which joins continued lines, cuts comments, splits "} else" and then
 * handles one brace or statement at a time. Braces move a stack of scope frames that decides
 * whether a statement counts and which table it writes. An include calls parse_qmake_statements
 * again with the same context and visited set, so tables, warnings and limits carry on across
 * files, while the scope stack belongs to one file.
 */
#include "core/qt_cmake/qmake/qmake_parser.h"

#include <re2/re2.h>

#include <unordered_set>

#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "core/build/bounded_file.h"

namespace brackwen::core::qt_cmake::qmake {

namespace fs = std::filesystem;

namespace {

// State of one open brace block, or of the file itself at the bottom of the stack. `active` and
// `private_scope` include what the enclosing blocks decided; `result` is the verdict on this block
// alone, kept so that a following else can be judged from it.
struct ScopeFrame {
    bool active = true;
    bool private_scope = false;
    QmakeScopeResult result = QmakeScopeResult::active;
};

const RE2& else_pattern() {
    static const RE2 pattern(R"(}\s*else)");
    return pattern;
}

// The argument group is greedy and may end in white space, as in "include(a.pri )", so include()
// trims it again.
const RE2& include_pattern() {
    static const RE2 pattern(R"(^include\s*\(\s*([^\)]+)\s*\)$)");
    return pattern;
}

// Dots are allowed in the name so that "gui.file = src/gui.pro" is stored under "gui.file", the
// key a SUBDIRS entry is looked up by. The value may be empty.
const RE2& assignment_pattern() {
    static const RE2 pattern(R"(^([A-Za-z_][A-Za-z0-9_.]*)\s*(\+=|-=|=)\s*(.*)$)");
    return pattern;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Works by pointer distance, so trim_white_space has to return a view into `text`. For "  a " the
// distance is 2 and the trimmed size 1, which keeps the first 3 bytes, "  a".
std::string_view trim_end(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// True when the lowered text before a colon is a condition a single-line
// statement may carry.
bool is_single_line_condition(std::string_view lowered) {
    if (lowered == "msvc" || lowered == "unix" || lowered == "macx" || lowered == "gcc") return true;
    // The four-letter words were matched whole above; from here on a prefix is enough, so
    // "win32-g++" passes as well. The sizes below are the lengths of the prefixes they guard.
    if (lowered.size() >= 5 && (starts_with(lowered, "win32") || starts_with(lowered, "msvc") ||
                                starts_with(lowered, "linux") || starts_with(lowered, "macx")))
        return true;
    if (lowered.size() >= 7 && starts_with(lowered, "config(")) return true;
    if (lowered.size() >= 28 && starts_with(lowered, "greaterthan(qt_major_version")) return true;
    return lowered.size() >= 17 && starts_with(lowered, "contains(defines,") &&
           lowered.find("ver_private") != std::string_view::npos;
}

// The value split at White_Space outside double quotes; quotes toggle and
// are dropped, empty words never appear.
std::vector<std::string> split_words(std::string_view value) {
    std::vector<std::string> words;
    std::string current;
    bool quoted = false;
    std::size_t i = 0;
    while (i < value.size()) {
        // Steps by code point so that white space of several bytes also separates words. An
        // invalid sequence is not taken as a separator; its bytes are copied into the word.
        const auto step = utf8::decode_one(value.substr(i));
        const std::string_view piece = value.substr(i, step.length);
        i += step.length;
        // A quote does not end a word: `a "b c"d` gives the two words "a" and "b cd". An unclosed
        // quote keeps the rest of the value in one word.
        if (piece == "\"") {
            quoted = !quoted;
        } else if (!quoted && step.valid && is_white_space(step.code_point)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(piece);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// A word that names a variable: "$$" followed by a name, but not "$$PWD"
// alone or "$$PWD" followed by a separator.
bool is_variable_reference(std::string_view word) {
    if (!starts_with(word, "$$")) return false;
    if (word == "$$PWD") return false;
    return !(starts_with(word, "$$PWD/") || starts_with(word, "$$PWD\\"));
}

// The physical lines joined into logical ones: continuation backslashes,
// comment-only lines inside a continuation, a blank line ending one.
std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string buffer;
    // Stores what has been gathered so far, for input that ends while a continuation is still
    // open.
    auto flush = [&] {
        if (!trim_white_space(buffer).empty()) lines.push_back(buffer);
        buffer.clear();
    };
    for (const std::string_view line : split_lines(text, FinalCarriageReturn::drop)) {
        // Tested on the raw line, before the comment is cut, because a blank line ends a
        // continuation while a comment-only line must not. "SOURCES = a.cpp \", "# old", "b.cpp"
        // become "SOURCES = a.cpp b.cpp".
        if (trim_white_space(line).empty()) {
            flush();
            continue;
        }
        std::string piece = strip_qmake_comment(line);
        if (piece.empty()) continue;
        bool continues = false;
        // The comment is already gone, so a backslash followed by "# note" still continues the
        // line.
        if (piece.back() == '\\') {
            while (!piece.empty() && piece.back() == '\\') piece.pop_back();
            piece = std::string(trim_end(piece));
            continues = true;
        }
        if (!buffer.empty()) buffer.push_back(' ');
        buffer += piece;
        if (!continues) {
            lines.push_back(std::move(buffer));
            buffer.clear();
        }
    }
    // Text whose last line ends in a backslash still yields its statement.
    flush();
    return lines;
}

// Parser for a single file, built anew for each include. It holds references to the shared context
// and visited set, which must outlive it.
class FileParser {
  public:
    FileParser(const fs::path& canonical, const fs::path& root_project_path, QmakeParseContext& context,
               QmakeVisitedSet& visited)
        : canonical_(canonical),
          canonical_text_(path_to_text(canonical)),
          root_project_path_(root_project_path),
          context_(context),
          visited_(visited) {
        file_dir_ = canonical.has_parent_path() ? canonical.parent_path() : fs::path(".");
        const auto parent = root_project_path.parent_path();
        project_dir_ = parent.empty() ? fs::path(".") : parent;
        // The file's own frame. A closing brace does not pop it, so stack_.back() is valid
        // throughout the parse.
        stack_.push_back(ScopeFrame{});
    }

    Status run(std::string_view text) {
        for (const auto& logical : logical_lines(text)) {
            // The comment is cut a second time because quotes are now counted across the whole
            // joined line, which can put a "#" outside quotes that was inside them on its physical
            // line.
            for (const auto& part : split_qmake_else(strip_qmake_comment(logical))) {
                BRACKWEN_TRY_STATUS(handle_line(trim_white_space(part)));
            }
        }
        return ok_status();
    }

  private:
    Status handle_line(std::string_view line) {
        if (line == "}") {
            // A closing brace without an open block is ignored. Otherwise the verdict of the
            // closed block is remembered for an else that may follow.
            if (stack_.size() > 1) {
                last_closed_ = stack_.back().result;
                has_last_closed_ = true;
                stack_.pop_back();
            }
            return ok_status();
        }
        if (line.empty()) return ok_status();
        // Must come before the general brace test, since an else line ends in "{" too and would be
        // judged as a condition named "else". The shortest match is "else{", five characters.
        if (line.size() > 4 && starts_with(line, "else") && line.back() == '{') {
            open_else(line);
            return ok_status();
        }
        // A line holding only "{" gives an empty condition, which warns and leaves the block as
        // active as its surroundings.
        if (line.back() == '{') {
            open_scope(trim_white_space(line.substr(0, line.size() - 1)));
            return ok_status();
        }
        // Inactivity is checked only after the brace handling, so blocks nested in a skipped block
        // are still pushed and popped and the braces stay balanced.
        if (!stack_.back().active) return ok_status();
        return statement(line, stack_.back().private_scope);
    }

    // Forgets the last closed block, so that an else inside the new block cannot pair with a block
    // closed before it was opened.
    void push(ScopeFrame frame) {
        stack_.push_back(frame);
        has_last_closed_ = false;
    }

    // Can only narrow a frame: `active` is not set back to true nor `private_scope` to false. A
    // "unix" block inside a "win32" block therefore stays inactive although its own result is
    // active.
    static void apply(ScopeFrame& frame, QmakeScopeResult result) {
        frame.result = result;
        if (result == QmakeScopeResult::inactive) frame.active = false;
        if (result == QmakeScopeResult::private_branch) frame.private_scope = true;
    }

    // Starts from a copy of the enclosing frame to inherit its state. The condition is judged in a
    // skipped block too, so it can add a warning there.
    void open_scope(std::string_view condition) {
        ScopeFrame frame = stack_.back();
        apply(frame, evaluate_qmake_scope(condition, context_));
        push(frame);
    }

    void open_else(std::string_view line) {
        // A reference into stack_, so it is read only before push(), which may move the frames.
        const ScopeFrame& parent = stack_.back();
        ScopeFrame frame;
        frame.private_scope = parent.private_scope;
        frame.active = parent.active;
        frame.result = QmakeScopeResult::unrecognised;
        // Without a closed block to pair with, the else counts as unrecognised and simply follows
        // its parent.
        if (has_last_closed_) {
            switch (last_closed_) {
                case QmakeScopeResult::active:
                    frame.result = QmakeScopeResult::inactive;
                    frame.active = false;
                    break;
                // The else of a private branch is the public side: it is read, and it is private
                // only if the enclosing block is.
                case QmakeScopeResult::inactive:
                case QmakeScopeResult::private_branch:
                    frame.result = QmakeScopeResult::active;
                    break;
                // When the condition could not be decided, as with "CONFIG(debug) {", both the
                // block and its else are read.
                case QmakeScopeResult::unrecognised:
                    break;
            }
        }
        // Drops "else" (4) and the brace (1): "else:win32 {" has 12 characters, so 7 are taken,
        // ":win32 ", and the condition becomes "win32". It can switch the block off but not on,
        // because apply() only narrows.
        const auto rest = trim_white_space(line.substr(4, line.size() - 5));
        if (!rest.empty() && rest.front() == ':') {
            const auto condition = trim_white_space(rest.substr(1));
            if (!condition.empty()) apply(frame, evaluate_qmake_scope(condition, context_));
        }
        push(frame);
    }

    // Peels off at most one leading condition, then tries the rest as an include and as an
    // assignment. `private_statement` is a copy, so a private condition affects this statement
    // alone.
    Status statement(std::string_view text, bool private_statement) {
        std::string_view body = text;
        int depth = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // A colon inside parentheses belongs to an argument. An unmatched ")" is ignored so
            // that the depth stays at zero or above.
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth > 0) --depth;
            } else if (c == ':' && depth == 0) {
                const auto condition = trim_white_space(text.substr(0, i));
                // Only the first outer colon is considered, and only after a known condition. In
                // "INCLUDEPATH += C:/x" the text before it is "INCLUDEPATH += C", so the statement
                // stays whole. "win32:LIBS += -lfoo" is split and then dropped as inactive.
                if (is_single_line_condition(ascii_lower(condition))) {
                    const auto result = evaluate_qmake_scope(condition, context_);
                    if (result == QmakeScopeResult::inactive) return ok_status();
                    if (result == QmakeScopeResult::private_branch) private_statement = true;
                    body = trim_white_space(text.substr(i + 1));
                }
                break;
            }
        }

        std::string include_argument;
        if (RE2::FullMatch(body, include_pattern(), &include_argument)) return include(include_argument);

        std::string name;
        std::string op;
        std::string value;
        if (RE2::FullMatch(body, assignment_pattern(), &name, &op, &value))
            return assign(name, op, trim_white_space(value), private_statement);
        // Reached only by text that is neither include nor assignment: "A = $$system(ls)" was
        // stored above without a warning. Other leftover statements are skipped silently.
        if (starts_with(body, "QMAKE_") || body.find("system(") != std::string_view::npos)
            context_.warnings.push_back("Unsupported qmake statement ignored in " + canonical_text_ + ": " +
                                        std::string(body));
        return ok_status();
    }

    Status include(std::string_view argument) {
        const std::string expanded = expand_qmake_pwd(trim_white_space(argument), file_dir_);
        // A relative include starts from the folder of the file that contains it, not from the
        // root project's folder.
        const fs::path include_path = starts_with(expanded, "/") ? fs::path(expanded) : file_dir_ / expanded;
        std::error_code error;
        // A missing include costs a warning and parsing goes on; an include that exists but fails
        // to parse ends the whole parse.
        if (!fs::is_regular_file(include_path, error)) {
            context_.warnings.push_back("Missing qmake include `" + path_to_text(include_path) + "` referenced by " +
                                        canonical_text_);
            return ok_status();
        }
        // Finished files are taken out of the visited set, so its size is the current length of
        // the include chain.
        if (visited_.size() >= kQmakeIncludeDepthLimit) {
            context_.warnings.push_back("qmake include nesting exceeds 64 levels; include ignored: " +
                                        path_to_text(include_path));
            return ok_status();
        }
        if (context_.files_parsed >= kQmakeParsedFileLimit) {
            context_.warnings.push_back("qmake project includes more than 4096 files; include ignored: " +
                                        path_to_text(include_path));
            return ok_status();
        }
        return parse_qmake_statements(include_path, root_project_path_, context_, visited_);
    }

    // Turns a raw value into words with variables and "$$PWD" replaced. It changes no table, so
    // assign() can still drop everything on failure.
    Result<std::vector<QmakeValue>> expand(std::string_view value, bool private_statement) const {
        std::vector<QmakeValue> values;
        auto add = [&](const std::string& text) {
            // Looked up in the unexpanded text, because the marker is gone once expand_qmake_pwd
            // has run.
            const bool uses_pwd = text.find("$$PWD") != std::string::npos;
            values.push_back(QmakeValue{expand_qmake_pwd(text, file_dir_), uses_pwd ? file_dir_ : project_dir_});
        };
        for (const auto& word : split_words(value)) {
            if (!is_variable_reference(word)) {
                add(word);
                continue;
            }
            const std::string name = word.substr(2);
            const std::vector<QmakeValue>* found = nullptr;
            // Private statements see private values first and fall back to the public ones, so
            // "LIBS = $$LIBS -lx" in a private branch starts from the public list while no private
            // one exists.
            if (private_statement) {
                const auto it = context_.private_variables.find(name);
                if (it != context_.private_variables.end()) found = &it->second;
            }
            if (found == nullptr) {
                const auto it = context_.variables.find(name);
                if (it != context_.variables.end()) found = &it->second;
            }
            // An unknown variable stays in the value as written. A variable with an empty list
            // counts as known and adds nothing.
            if (found == nullptr) {
                add(word);
                continue;
            }
            // Checked before the copy, so the memory is not taken first. After "A = x", the 19th
            // "A = $$A $$A" fails at its second reference: 524287 values counted so far, 262144 in
            // this value and 262144 more make 1048575.
            if (context_.values_expanded + values.size() + found->size() > kQmakeExpandedValueLimit)
                return make_error("qmake project expands to more than 1000000 values");
            const auto copied = *found;
            for (const auto& v : copied) add(v.text);
        }
        return values;
    }

    Status assign(const std::string& name, std::string_view op, std::string_view value, bool private_statement) {
        // Expanded before the table is touched, so "A = $$A b" reads the old A.
        auto expanded = expand(value, private_statement);
        if (!expanded) return std::move(expanded).error();
        auto values = std::move(*expanded);
        // A running total: values later replaced or removed stay counted. This check also catches
        // plain words, which expand() does not count against the limit.
        context_.values_expanded += values.size();
        if (context_.values_expanded > kQmakeExpandedValueLimit)
            return make_error("qmake project expands to more than 1000000 values");
        auto& map = private_statement ? context_.private_variables : context_.variables;
        // Creates the entry even for an empty value or a "-=" on a new name.
        auto& list = map[name];
        if (op == "=") {
            list = std::move(values);
        } else if (op == "+=") {
            list.insert(list.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
        } else {
            // A set, so that removing many values from a long list stays linear.
            std::unordered_set<std::string_view> removed;
            // Holds views into `values`, which must stay unchanged until the removal is done. Only
            // texts are compared, not bases, and every equal entry goes.
            for (const QmakeValue& v : values) removed.insert(v.text);
            std::erase_if(list, [&](const QmakeValue& kept) { return removed.contains(kept.text); });
        }
        return ok_status();
    }

    fs::path canonical_;
    std::string canonical_text_;
    fs::path root_project_path_;
    QmakeParseContext& context_;
    QmakeVisitedSet& visited_;
    fs::path file_dir_;
    fs::path project_dir_;
    std::vector<ScopeFrame> stack_;
    // Verdict of the block closed most recently at any level, meaningful only while
    // has_last_closed_ is true.
    QmakeScopeResult last_closed_ = QmakeScopeResult::active;
    bool has_last_closed_ = false;
};

}  // namespace

Result<std::string> read_bounded_file(const fs::path& path) {
    return build::read_bounded_file(path, kQmakeFileSizeLimit);
}

Status parse_qmake_statements(const fs::path& file_path, const fs::path& root_project_path,
                              QmakeParseContext& context, QmakeVisitedSet& visited) {
    std::error_code error;
    // Resolves links and differing spellings to one path, so a cycle is noticed however the file
    // was named.
    const fs::path canonical = fs::canonical(file_path, error);
    if (error)
        return make_error("Unable to resolve qmake include " + path_to_text(file_path) + ": " + error.message());
    if (!visited.insert(canonical).second) {
        context.warnings.push_back("Recursive qmake include ignored: " + path_to_text(canonical));
        return ok_status();
    }
    auto bytes = read_bounded_file(canonical);
    if (!bytes) return make_error("Unable to read qmake file " + path_to_text(canonical) + ": " + bytes.message());
    auto text = text::decode_text_file_bytes(std::move(*bytes));
    if (!text) return make_error("Unable to read qmake file " + path_to_text(canonical) + ": " + text.message());

    // Counted per parse rather than per distinct file, and only once the text could be read.
    ++context.files_parsed;
    FileParser parser(canonical, root_project_path, context, visited);
    BRACKWEN_TRY_STATUS(parser.run(text->text));
    // Lets a later include read the same file again; only a file still being parsed counts as
    // recursion. After a failure the entry stays, so the set must not be reused then.
    visited.erase(canonical);
    return ok_status();
}

QmakeScopeResult evaluate_qmake_scope(std::string_view condition, QmakeParseContext& context) {
    const std::string lowered = ascii_lower(trim_white_space(condition));
    const auto warn = [&] {
        context.warnings.push_back("Unknown qmake scope treated as active: " + std::string(condition));
        return QmakeScopeResult::unrecognised;
    };
    if (lowered.empty()) return warn();
    // Short words must match exactly, longer ones by prefix, so "linux-g++" is active and
    // "win32-msvc" inactive.
    if (lowered.size() <= 4) {
        if (lowered == "unix" || lowered == "gcc") return QmakeScopeResult::active;
        if (lowered == "msvc" || lowered == "macx") return QmakeScopeResult::inactive;
        return warn();
    }
    if (lowered.size() >= 17 && starts_with(lowered, "contains(defines,") &&
        lowered.find("ver_private") != std::string::npos)
        return QmakeScopeResult::private_branch;
    if (starts_with(lowered, "linux")) return QmakeScopeResult::active;
    if (lowered.size() >= 28 && starts_with(lowered, "greaterthan(qt_major_version")) return QmakeScopeResult::active;
    if (starts_with(lowered, "win32") || starts_with(lowered, "msvc") || starts_with(lowered, "macx"))
        return QmakeScopeResult::inactive;
    // Undecidable but expected, hence no warning: the block is read, and so is its else.
    if (lowered.size() >= 7 && starts_with(lowered, "config(")) return QmakeScopeResult::unrecognised;
    return warn();
}

std::string strip_qmake_comment(std::string_view text) {
    // Quotes toggle without escapes; after an unclosed quote, each later "#" is kept as text.
    bool quoted = false;
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '#' && !quoted) {
            end = i;
            break;
        }
    }
    return std::string(trim_white_space(text.substr(0, end)));
}

std::vector<std::string> split_qmake_else(std::string_view line) {
    std::string replaced(line);
    // Puts a line break where the white space was, so "} else {" comes back as "}" and "else {",
    // the two forms handle_line knows. A line without a match comes back as one piece.
    RE2::GlobalReplace(&replaced, else_pattern(), "}\nelse");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = replaced.find('\n', start);
        std::string piece = replaced.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end != std::string::npos && !piece.empty() && piece.back() == '\r') piece.pop_back();
        lines.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string expand_qmake_pwd(std::string_view text, const fs::path& directory) {
    static constexpr std::string_view kPwd = "$$PWD";
    const std::string replacement = path_to_text(directory);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(kPwd, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out += replacement;
        // The search goes on in the input, not in the output, so a folder name that itself
        // contains "$$PWD" is not expanded again.
        start = at + kPwd.size();
    }
    out.append(text.substr(start));
    return out;
}

std::vector<QmakeValue> qmake_subdirs_values(const QmakeVariables& variable_map) {
    const auto it = variable_map.find("SUBDIRS");
    return it == variable_map.end() ? std::vector<QmakeValue>{} : it->second;
}

}  // namespace brackwen::core::qt_cmake::qmake
