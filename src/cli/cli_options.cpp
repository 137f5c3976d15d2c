/*
 * Turns the command line into a CliOptions and builds the texts shown to the user about usage and
 * settings. Parsing rejects unknown options and blank values but does not insist that an option is
 * present; require_option_value() makes that check separately. Errors about unknown or absent
 * options carry the usage text, so the caller can print them as they are.
 */
#include "cli/cli_options.h"

#include <array>

#include "agent/config/providers.h"
#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/unicode.h"

namespace brackwen::cli {

namespace {

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

enum class ValueOption { Workspace, Message, RequireFile, ExpectContains, EventsJson, Locale };

struct OptionName {
    std::string_view name;
    ValueOption option;
};

// Only options that take a value belong here; the help flags are matched before this table is
// searched.
constexpr std::array<OptionName, 6> kValueOptions = {{
    {"--workspace", ValueOption::Workspace},
    {"--message", ValueOption::Message},
    {"--require-file", ValueOption::RequireFile},
    {"--expect-contains", ValueOption::ExpectContains},
    {"--events-json", ValueOption::EventsJson},
    {"--locale", ValueOption::Locale},
}};

}  // namespace

std::string program_name_from_argv0(const char* argv0) {
    const std::string fallback(kProgramName);
    if (!argv0) return fallback;
    const std::string_view path(argv0);
    // A path ending in a slash has no last part to use. Otherwise the part after the last slash is
    // taken, so "./bin/tool" gives "tool".
    if (path.empty() || path.back() == '/' || !utf8::is_valid(path)) return fallback;
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "." and ".." name folders, not the program.
    if (name == "." || name == "..") return fallback;
    return std::string(name);
}

std::string usage_text(std::string_view program) {
    std::string out = "Usage: ";
    out += program;
    out +=
        " --workspace <path> --message <text> [--require-file <path>] [--expect-contains <text>] [--events-json <path>]";
    return out;
}

std::string settings_help_text() {
    std::string path = "$BRACKWEN_HOME/config/providers.json (else ~/.brackwen/config/providers.json)";
    // When the path cannot be resolved, the general description above stays, so help still works
    // without a home directory.
    if (auto file = config::providers_file_path()) path = path_to_text(*file);
    return "Provider settings: " + path +
           "\nThe first run creates this file without a key; put your provider's \"baseUrl\", \"apiKey\" and "
           "\"model\" in it.";
}

Result<CliOptions> parse_cli_arguments(const std::vector<std::string>& args, std::string_view program) {
    // Arguments arrive as bytes; everything below works on text.
    for (std::size_t i = 0; i < args.size(); ++i) {
        // All arguments are checked before any is parsed, and the message counts from 1. It leaves
        // the argument out, as its bytes are not valid text.
        if (!utf8::is_valid(args[i]))
            return make_error("Argument " + std::to_string(i + 1) + " is not valid UTF-8");
    }
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after a help flag, so a later bad argument still makes the whole
            // call fail.
            options.help = true;
            continue;
        }
        const OptionName* found = nullptr;
        for (const auto& candidate : kValueOptions) {
            // The match is exact, so "--message=hi" is an unknown argument; the value has to be
            // the next one.
            if (candidate.name == arg) found = &candidate;
        }
        if (!found) return make_error("Unknown argument `" + arg + "`\n\n" + usage_text(program));
        if (i + 1 >= args.size() || is_blank(args[i + 1])) {
            return make_error(std::string(found->name) + " requires a value");
        }
        // The value is consumed whatever it looks like: in "--message --help" the second word is
        // the message. It is stored untrimmed.
        std::string value = args[++i];
        switch (found->option) {
            case ValueOption::Workspace:
                options.workspace = std::move(value);
                break;
            case ValueOption::Message:
                options.message = std::move(value);
                break;
            case ValueOption::RequireFile:
                options.require_file = std::move(value);
                break;
            case ValueOption::ExpectContains:
                // This option collects its values in order, while repeating one of the others
                // replaces the earlier value.
                options.expected_texts.push_back(std::move(value));
                break;
            case ValueOption::EventsJson:
                options.events_json = std::move(value);
                break;
            case ValueOption::Locale:
                // Any value but these two turns English off, even after an earlier "en"; unknown
                // locales are not an error.
                options.english = value == "en" || value == "en-US";
                break;
        }
    }
    return options;
}

Result<std::string> require_option_value(const std::optional<std::string>& value, std::string_view option,
                                         std::string_view usage) {
    // A missing value and one of white space alone give the same error. On success the trimmed
    // text is returned, so " a " becomes "a".
    if (value) {
        const auto trimmed = trim_white_space(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return make_error(std::string(option) + " is required\n\n" + std::string(usage));
}

}  // namespace brackwen::cli
