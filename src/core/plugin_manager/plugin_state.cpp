/*
 * Stores which plugins are disabled, as a JSON file of ids, and switches single plugins on or off.
 * An id that is not in the file counts as enabled, so a missing file means that nothing is
 * disabled. set_plugin_enabled ties the parts together: it checks the id against a fresh list,
 * switches the assets, rewrites the file and returns the list built anew.
 */
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "base/user_dir.h"
#include "core/extension_registry/bounded_file.h"
#include "core/plugin_assets/plugin_assets.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::core::plugins {
namespace fs = std::filesystem;

namespace {

// No state file is ever this large; a bigger one is not a state file.
constexpr std::uint64_t kMaxStateBytes = 16u * 1024u * 1024u;

}  // namespace

Result<fs::path> plugin_state_path() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return user_paths::plugins_file(*home);
}

// No regular file at the path gives an empty set. A file that is there but oversized, not UTF-8 or
// malformed is an error instead, so set_plugin_enabled stops before it would overwrite the
// contents with a nearly empty set.
Result<std::set<std::string>> load_plugin_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::set<std::string>{};
    auto file = read_bounded_regular_file(path, kMaxStateBytes);
    if (!file) return make_error("Unable to read plugin state: " + file.message());
    // The size in this message is written by hand and has to change together with kMaxStateBytes.
    if (file->too_large) return make_error("Unable to read plugin state: file exceeds 16 MiB");
    if (!utf8::is_valid(file->bytes)) return make_error("Unable to read plugin state: stream did not contain valid UTF-8");
    auto state = manifest::read_plugin_state(file->bytes);
    if (!state) return make_error("Plugin state is invalid: " + state.message());
    return std::move(state->disabled);
}

// A std::set iterates in sorted order, so equal sets give identical text. Each id gets its own
// line, while an empty set closes its bracket on the same line.
std::string plugin_state_text(const std::set<std::string>& disabled) {
    std::string out = "{\n  \"disabled\": [";
    bool first = true;
    for (const auto& id : disabled) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        json::append_escaped_string(out, id);
    }
    out += disabled.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

Status write_plugin_state(const fs::path& path, const std::set<std::string>& disabled) {
    std::error_code ec;
    // Folders that already exist are not an error here, so this can run before every write.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return make_error("Unable to create plugin state directory: " + os_error_text(ec.value()));
    AtomicWriteOptions options;
    options.place = FilePlace::user_directory;
    // Read and write for the owner only.
    options.mode = 0600;
    if (auto written = write_file_atomically(path, plugin_state_text(disabled), options); !written)
        return make_error("Unable to write plugin state: " + written.message());
    return {};
}

// The id is trimmed and must match a listed plugin, so unknown ids do not get into the state file.
Result<std::vector<PluginListItem>> set_plugin_enabled(std::string_view plugin_id, bool enabled) {
    const std::string id(trim_white_space(plugin_id));
    auto items = list_plugins();
    if (!items) return std::move(items).error();
    const PluginListItem* found = nullptr;
    for (const auto& item : *items) {
        if (item.id == id) {
            found = &item;
            break;
        }
    }
    if (!found) return make_error(ErrorKind::not_found, "Plugin `" + id + "` is not installed");
    // Failed items have no manifest, and marked duplicates have can_toggle false; neither can be
    // switched in either direction.
    if (!found->can_toggle || !found->manifest) return make_error("Plugin `" + id + "` cannot be disabled");
    // Done before the state is touched, so a failure here leaves the file as it was.
    BRACKWEN_TRY_STATUS(activate_plugin_assets(found->folder, *found->manifest, enabled));
    auto path = plugin_state_path();
    if (!path) return std::move(path).error();
    // Starting from the stored set, not from the listed items, keeps the entries of plugins that
    // are not installed at the moment.
    auto disabled = load_plugin_state(*path);
    if (!disabled) return std::move(disabled).error();
    // Erasing an absent id or inserting a present one changes nothing, so repeating a request is
    // harmless.
    if (enabled) {
        disabled->erase(id);
    } else {
        disabled->insert(id);
    }
    BRACKWEN_TRY_STATUS(write_plugin_state(*path, *disabled));
    return list_plugins();
}

}  // namespace brackwen::core::plugins
