/*
 * Reads, checks and writes the JSON file of configured MCP servers and holds the rule their
 * addresses must pass. The record traits describe the JSON form for reading and writing alike, so
 * a changed field table alters the file and the list reply together. A read goes from bounded
 * bytes through the UTF-8 and JSON checks to the content rules; a write serialises the state and
 * replaces the file atomically. Neither takes the mutex handed out at the end, so callers hold it
 * across the whole cycle.
 */
#include "core/mcp/mcp_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <tuple>
#include <utility>

#include "base/atomic_file.h"
#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"
#include "base/json/record_kit.h"
#include "base/json/record_write.h"
#include "base/json/strict_pull.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "base/user_dir.h"
#include "workspace/text_read.h"

namespace brackwen::json {

// In both name tables the order must follow the enumerators, because transport_name and
// source_name index them by the enumerator's value: official_registry is 0 and gives
// "officialRegistry", manual is 1 and gives "manual".
template <>
struct EnumTraits<core::mcp::McpServerTransport> {
    static constexpr std::array<std::string_view, 1> names = {"streamable-http"};
};
template <>
struct EnumTraits<core::mcp::McpServerSource> {
    static constexpr std::array<std::string_view, 2> names = {"officialRegistry", "manual"};
};

template <>
struct RecordTraits<core::mcp::McpServerConfig> {
    using R = core::mcp::McpServerConfig;
    static constexpr std::string_view expecting = "struct McpServerConfig";
    static constexpr auto fields = std::make_tuple(
        required("name", &R::name), required("title", &R::title), required("version", &R::version),
        required("description", &R::description), required("url", &R::url),
        required<VariantCodec<core::mcp::McpServerTransport>>("transport", &R::transport),
        required("enabled", &R::enabled),
        required<VariantCodec<core::mcp::McpServerSource>>("source", &R::source));
};

template <>
struct RecordTraits<core::mcp::McpServerState> {
    using R = core::mcp::McpServerState;
    static constexpr std::string_view expecting = "struct McpServerState";
    static constexpr bool write_empty_lists = true;  // "servers" is written even when empty
    static constexpr auto fields =
        std::make_tuple(defaulted("schemaVersion", &R::schema_version), defaulted("servers", &R::servers));
};

}  // namespace brackwen::json

namespace brackwen::core::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUrlLabel = "MCP server URL";

Error config_error(std::string_view prefix, std::string_view cause) {
    return make_error(std::string(prefix) + std::string(cause));
}

// The largest configuration file that is read (4 MiB; that many bytes
// pass): a hand-kept list of servers is a few KiB.
constexpr std::uint64_t kConfigFileLimit = 4194304;

// Reads a regular file through a descriptor opened without blocking, so a
// FIFO or device put in the file's place is seen by fstat and never read.
// Nothing when the path names no regular file; an error when it is larger
// than the limit, which is never read past.
Result<std::optional<std::string>> read_regular_file(const fs::path& path) {
    struct stat st {};
    // A first look by name only. The file can be swapped or removed before it is opened, so the
    // results of the bounded read are judged again below.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::string>{};
    std::string bytes;
    const auto read = workspace::read_bounded_regular_file(path, kConfigFileLimit, bytes);
    using Step = workspace::BoundedFileRead::Step;
    if (read.failed_step == Step::open) {
        // The file vanished after the stat, which counts as absent just as it would have there;
        // other open errors are reported.
        if (read.error == ENOENT || read.error == ENOTDIR) return std::optional<std::string>{};
        return make_error(os_error_text(read.error));
    }
    if (read.failed_step == Step::inspect || !read.regular) return std::optional<std::string>{};
    if (read.failed_step == Step::read) return make_error(read.read_cause);
    // The message spells the limit out, so it has to change together with kConfigFileLimit.
    if (read.too_large) return make_error(path.filename().string() + " exceeds 4 MiB");
    return std::optional<std::string>(std::move(bytes));
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

}  // namespace

std::string_view transport_name(McpServerTransport transport) {
    return json::EnumTraits<McpServerTransport>::names[static_cast<std::size_t>(transport)];
}

std::string_view source_name(McpServerSource source) {
    return json::EnumTraits<McpServerSource>::names[static_cast<std::size_t>(source)];
}

Result<fs::path> mcp_servers_path() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return user_paths::mcp_servers_file(*home);
}

// The checks run from the outside in: bytes, encoding, JSON form, schema version, then each server
// in file order. The first failure is returned alone, so one bad server makes the whole list
// unreadable and callers never see a partial state.
Result<McpServerState> read_mcp_server_state(const fs::path& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return config_error("Unable to read MCP server configuration: ", bytes.message());
    // The outer result tells whether reading failed, the inner optional whether there was a file.
    // The default state has schema version 1 and no servers, so a first start without a file is no
    // error.
    if (!bytes->has_value()) return McpServerState{};
    const std::string& text = **bytes;
    if (!utf8::is_valid(text))
        return config_error("Unable to read MCP server configuration: ",
                            "stream did not contain valid UTF-8");

    auto state = json::read_strict_record<McpServerState>(text);
    if (!state) return config_error("MCP server configuration is invalid: ", state.message());
    if (state->schema_version != 1) {
        return make_error("MCP server configuration schemaVersion must be 1, found " +
                          std::to_string(state->schema_version));
    }
    for (std::size_t i = 0; i < state->servers.size(); ++i) {
        const McpServerConfig& server = state->servers[i];
        // The description is left out on purpose of this table: the key must be there, but its
        // text may be blank.
        const std::array<std::pair<std::string_view, const std::string*>, 4> required = {{
            {"name", &server.name},
            {"title", &server.title},
            {"version", &server.version},
            {"url", &server.url},
        }};
        for (const auto& [key, value] : required) {
            if (is_blank(*value))
                return make_error("MCP server configuration " + std::string(key) + " is required");
        }
        // Each name is compared with those before it, so the second occurrence is the one
        // reported. Four servers take 0 + 1 + 2 + 3 = 6 comparisons at most.
        for (std::size_t j = 0; j < i; ++j) {
            if (state->servers[j].name == server.name)
                return make_error("MCP server configuration contains duplicate name `" + server.name + "`");
        }
        // Stored addresses pass the same rule as new ones, so an edit by hand cannot bring in a
        // refused address. The parsed form is dropped here and the text in the state stays as it
        // was read.
        auto url = validate_mcp_server_url(server.url);
        if (!url) return std::move(url).error();
    }
    return state;
}

std::string mcp_server_state_text(const McpServerState& state) {
    auto writer = json::JsonWriter::pretty("  ");
    json::write_record(writer, state);
    std::string text = std::move(writer).text();
    text.push_back('\n');
    return text;
}

Status write_mcp_server_state(const fs::path& path, const McpServerState& state) {
    const fs::path folder = path.parent_path();
    // A bare file name such as "mcp_servers.json" has an empty parent and is refused before the
    // disk is touched.
    if (folder.empty()) return make_error("MCP server configuration path has no parent directory");
    // The folder has to exist before the atomic write can create a file in it.
    if (auto made = create_private_directories(folder); !made)
        return config_error("Unable to create MCP configuration directory: ", made.message());

    const std::string text = mcp_server_state_text(state);
    AtomicWriteOptions options;
    options.place = FilePlace::user_directory;
    options.mode = 0600;
    // The name is replaced whatever stands there: a FIFO or a link in the
    // file's place is never written through.
    options.final_link = FinalLink::replace;
    WriteFailure failure;
    auto written = write_file_atomically(path, text, options, &failure);
    if (written) return ok_status();
    // The failed step selects the message prefix. There is no default case, so a compiler that
    // checks enum switches can point out a newly added step; steps that only break get the
    // "replace" text below.
    switch (failure.step) {
        case WriteStep::create_temp:
            return config_error("Unable to create MCP configuration file: ", written.message());
        case WriteStep::write:
        case WriteStep::sync:
            return config_error("Unable to write MCP server configuration: ", written.message());
        case WriteStep::resolve_target:
        case WriteStep::open_target:
        case WriteStep::rename:
            break;
    }
    return config_error("Unable to replace MCP server configuration: ", written.message());
}

bool is_https_or_loopback_http(const url::Url& url) {
    return url.scheme == "https" || (url.scheme == "http" && url::is_loopback_host(url));
}

bool has_credential_query_parameter(const url::Url& url) {
    // Kept in folded form, lower case with underscores, since the folded name is compared as a
    // whole: "Access-Token" becomes "access_token" and matches, while "keyword" does not match
    // "key".
    static constexpr std::array<std::string_view, 7> kCredentialNames = {
        "key", "token", "apikey", "bearer", "api_key", "access_token", "authorization"};
    if (!url.query) return false;
    for (const auto& [name, value] : url::parse_form_urlencoded(*url.query)) {
        std::string folded = ascii_lower(name);
        std::replace(folded.begin(), folded.end(), '-', '_');
        if (std::find(kCredentialNames.begin(), kCredentialNames.end(), folded) != kCredentialNames.end())
            return true;
    }
    return false;
}

Result<url::Url> validate_mcp_server_url(std::string_view text) {
    const std::string label(kUrlLabel);
    auto parsed = url::parse_url(trim_white_space(text));
    if (!parsed) return make_error(label + " is invalid: " + parsed.message());
    if (!is_https_or_loopback_http(*parsed))
        return make_error(label + " must use HTTPS, except for localhost HTTP endpoints");
    // Both parts are tested because a URL can carry a password with an empty user name.
    if (!parsed->username.empty() || !parsed->password.empty())
        return make_error(label + " must not contain embedded credentials");
    if (has_credential_query_parameter(*parsed))
        return make_error(label + " must not contain credential query parameters");
    return parsed;
}

std::string mcp_server_list_json(const std::vector<McpServerConfig>& servers) {
    json::JsonWriter writer;
    writer.begin_array();
    for (const auto& server : servers)
        json::write_record(writer, server);
    writer.end_array();
    return std::move(writer).text();
}

std::mutex& mcp_config_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace brackwen::core::mcp
