/*
 * Finds installed plugins by walking a bundled and a user root for extension.json files, turns
 * each into a list item, and renders such lists as JSON. list_plugins drives the work: it gets the
 * roots and the disabled ids, scans bundled before user, marks repeated ids, sorts, then
 * reconciles assets. A plugin that cannot be loaded becomes an item carrying an error, while a
 * failed walk or an unreadable state file fails the whole listing. The one piece of shared state
 * is the replaceable source of the roots, which is guarded by a mutex.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/json/json_writer.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/user_dir.h"
#include "core/extension_registry/tree_walk.h"
#include "core/extension_registry/validation.h"
#include "core/plugin_assets/plugin_assets.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::core::plugins {
namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, and its initialisation is thread-safe, so code
// running during static initialisation may call this too.
std::mutex& roots_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference, so callers must hold roots_mutex() while they touch it. An empty function
// means the default roots.
PluginRootsSource& roots_source() {
    static PluginRootsSource source;
    return source;
}

// A missing bundled root is only an empty optional, but an unresolved user directory is an error.
// The user folder is not checked for existence here; list_plugins does that.
Result<PluginRoots> default_plugin_roots() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return PluginRoots{bundled_plugin_root(), user_paths::extensions_dir(*home)};
}

// stat follows symbolic links, so a link to a folder counts as a folder. Any stat failure reads as
// "not a folder".
bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without a usable manifest the folder name stands in for both id and name. The enabled and
// can_toggle flags and the manifest keep their empty defaults, yet a user plugin stays removable,
// so a broken one can still be uninstalled.
PluginListItem failed_item(const fs::path& folder, std::string_view source, std::string message) {
    PluginListItem item;
    item.id = path_to_text(folder.filename());
    item.name = item.id;
    item.source = std::string(source);
    item.folder = folder;
    item.extension_path = path_to_text(folder);
    item.can_uninstall = source == "user";
    item.validation_error = std::move(message);
    return item;
}

// Reports no error of its own: a manifest or asset failure comes back as a failed_item, so one bad
// plugin does not stop the scan.
PluginListItem make_item(const fs::path& folder, std::string_view source, const std::set<std::string>& disabled) {
    auto loaded = manifest::load_extension_manifest(folder / "extension.json");
    if (!loaded) return failed_item(folder, source, loaded.message());
    if (auto assets = inspect_plugin_assets(folder, *loaded); !assets)
        return failed_item(folder, source, assets.message());
    PluginListItem item;
    item.id = loaded->id;
    item.name = loaded->name;
    item.version = loaded->version;
    item.description = loaded->description;
    item.source = std::string(source);
    item.folder = folder;
    item.extension_path = path_to_text(folder);
    // Only disabled ids are recorded, so a plugin the state has never mentioned starts out
    // enabled.
    item.enabled = !disabled.count(loaded->id);
    item.can_toggle = true;
    item.can_uninstall = source == "user";
    for (const auto& container : loaded->contributes.activity_bar) {
        // A container whose icon is refused gets no entry and the plugin stays valid. For a
        // repeated container id, emplace keeps the first icon.
        if (auto icon = plugin_icon(folder, container)) item.activity_bar_icons.emplace(container.id, std::move(*icon));
    }
    // The manifest is moved last because the fields and the icon loop above still read from it.
    item.manifest = std::move(*loaded);
    return item;
}

// substr clamps its length, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The first item with an id keeps it and each later one is switched off, so the result depends on
// the order of the input. A marked item keeps its manifest, which means readers have to look at
// its flags or its error, not just at whether a manifest is present.
void mark_duplicates(std::vector<PluginListItem>& items) {
    std::map<std::string, std::string> first;  // id to the first item's path
    for (auto& item : items) {
        auto [it, inserted] = first.emplace(item.id, item.extension_path);
        if (inserted) continue;
        item.validation_error = "Plugin id `" + item.id + "` conflicts with the plugin at " + it->second;
        item.enabled = false;
        item.can_toggle = false;
    }
}

// Lower-cases each name once and sorts pointers rather than the items. A user plugin "Zeta" comes
// before a bundled "alpha", because source is compared first. The pointers lead into items, so
// that vector must not change size until the moves below are done.
void sort_items(std::vector<PluginListItem>& items) {
    std::vector<std::pair<std::string, PluginListItem*>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items)
        keyed.emplace_back(full_lower_case(item.name), &item);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const bool a_user = a.second->source == "user";
        const bool b_user = b.second->source == "user";
        if (a_user != b_user) return a_user;
        if (a.first != b.first) return a.first < b.first;
        return a.second->id < b.second->id;
    });
    std::vector<PluginListItem> sorted;
    sorted.reserve(items.size());
    for (auto& [key, item] : keyed)
        sorted.push_back(std::move(*item));
    // The old elements are moved-from by now, so the vector has to be replaced as a whole.
    items = std::move(sorted);
}

}  // namespace

// After the swap the parameter holds the former source, which a caller can pass back to restore
// it. Passing an empty function restores the default roots.
PluginRootsSource set_plugin_roots_source(PluginRootsSource source) {
    std::lock_guard lock(roots_mutex());
    std::swap(roots_source(), source);
    return source;
}

// The source is copied under the lock and called after its release. A source that itself calls
// plugin_roots or set_plugin_roots_source would otherwise deadlock on the non-recursive mutex.
Result<PluginRoots> plugin_roots() {
    PluginRootsSource source;
    {
        std::lock_guard lock(roots_mutex());
        source = roots_source();
    }
    return source ? source() : default_plugin_roots();
}

std::optional<fs::path> bundled_plugin_root() {
    std::error_code ec;
    // The link names the running program itself, so the result does not depend on the working
    // directory or on how the program was started.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path()) return std::nullopt;
    fs::path root = program.parent_path() / "extensions";
    if (!is_folder(root)) return std::nullopt;
    return root;
}

// The walk supplies the order of the items. A manifest that fails to load still adds an item; only
// an error from the walk discards the result.
Result<std::vector<PluginListItem>> scan_plugin_directory(const fs::path& root, std::string_view source,
                                                          const std::set<std::string>& disabled) {
    std::vector<PluginListItem> items;
    const auto consider = [&](const fs::path& folder) { items.push_back(make_item(folder, source, disabled)); };
    auto walked = walk_plugin_tree(root, "Unable to scan plugins: ", [&](const TreeEntry& entry) -> Result<TreeStep> {
        if (entry.kind == TreeEntryKind::directory) {
            // A folder with one of these prefixes may hold an extension.json, and without the skip
            // it would be listed as a plugin of its own, or clash with the installed one that has
            // the same id.
            if (starts_with(entry.name, ".install-") || starts_with(entry.name, ".backup-")) return TreeStep::skip;
            return TreeStep::enter;
        }
        // Only a regular file names a plugin: a FIFO called extension.json
        // must not hold the listing.
        if (entry.kind == TreeEntryKind::regular && entry.name == "extension.json")
            consider(entry.path.parent_path());
        return TreeStep::enter;
    });
    if (!walked) return std::move(walked).error();
    return items;
}

Result<std::vector<PluginListItem>> list_plugins() {
    auto roots = plugin_roots();
    if (!roots) return std::move(roots).error();
    auto state_path = plugin_state_path();
    if (!state_path) return std::move(state_path).error();
    // A state file that cannot be read fails the listing; going on without it would show disabled
    // plugins as enabled.
    auto disabled = load_plugin_state(*state_path);
    if (!disabled) return std::move(disabled).error();
    std::vector<PluginListItem> items;
    // An absent root, or one that is not a folder, counts as success and adds nothing, so the user
    // folder need not exist yet.
    const auto scan = [&](const std::optional<fs::path>& root, std::string_view source) -> Status {
        if (!root || !is_folder(*root)) return {};
        auto scanned = scan_plugin_directory(*root, source, *disabled);
        if (!scanned) return std::move(scanned).error();
        std::move(scanned->begin(), scanned->end(), std::back_inserter(items));
        return {};
    };
    // Bundled goes first because mark_duplicates favours the earlier item: a user plugin reusing a
    // bundled id is the one that gets marked.
    BRACKWEN_TRY_STATUS(scan(roots->bundled, "bundled"));
    BRACKWEN_TRY_STATUS(scan(roots->user, "user"));
    // Must come before sort_items, which puts user plugins first and would turn that preference
    // round.
    mark_duplicates(items);
    sort_items(items);
    BRACKWEN_TRY_STATUS(reconcile_plugin_assets(items));
    return items;
}

std::string plugin_list_json(const std::vector<PluginListItem>& items) {
    // A reply with a hundred large icons runs to tens of megabytes, far past
    // the size the heap hands out from memory it keeps. Growing it by
    // doubling would fault in about two and a half times its size in fresh
    // pages, so it is sized first (the manifests written up front, the icons
    // by the length their files had when listed) and written compactly into
    // one buffer, byte for byte as the compact JSON writer writes it.
    std::vector<std::string> manifests;
    // Each manifest is turned into text once, then used for both the estimate and the output;
    // manifests[i] belongs to items[i].
    manifests.reserve(items.size());
    std::size_t estimate = 2;
    for (const auto& item : items) {
        manifests.push_back(item.manifest ? manifest::extension_manifest_text(*item.manifest) : std::string("null"));
        estimate += 256 + item.id.size() + item.name.size() + item.version.size() + item.source.size() +
                    item.extension_path.size() + item.description.value_or("").size() +
                    item.validation_error.value_or("").size() + manifests.back().size();
        // Base64 writes four characters for every three bytes begun: a 10-byte icon counts as (10
        // + 2) / 3 * 4 = 16.
        for (const auto& [id, icon] : item.activity_bar_icons)
            estimate += id.size() + icon.media_type.size() + 24 + (icon.size + 2) / 3 * 4;
    }
    std::string out;
    // Escaping can lengthen the strings counted above, so a little is added on top. Too low an
    // estimate costs a reallocation, not a wrong result.
    out.reserve(estimate + estimate / 64);
    const auto text_field = [&out](std::string_view key, std::string_view value) {
        out.append(key);
        json::append_escaped_string(out, value);
    };
    const auto optional_field = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) return text_field(key, *value);
        out.append(key).append("null");
    };
    const auto flag_field = [&out](std::string_view key, bool value) {
        out.append(key).append(value ? "true" : "false");
    };
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (i > 0) out.push_back(',');
        // The key literals carry the punctuation: the opening brace sits with id and a leading
        // comma with each later key. Moving a field means moving that too.
        text_field("{\"id\":", item.id);
        text_field(",\"name\":", item.name);
        text_field(",\"version\":", item.version);
        optional_field(",\"description\":", item.description);
        text_field(",\"source\":", item.source);
        text_field(",\"extensionPath\":", item.extension_path);
        flag_field(",\"enabled\":", item.enabled);
        flag_field(",\"canToggle\":", item.can_toggle);
        flag_field(",\"canUninstall\":", item.can_uninstall);
        optional_field(",\"validationError\":", item.validation_error);
        // Already JSON text, or the word null, so it goes in without escaping.
        out.append(",\"manifest\":").append(manifests[i]);
        out.append(",\"activityBarIcons\":{");
        bool first = true;
        for (const auto& [id, icon] : item.activity_bar_icons) {
            // The key goes in first and is taken back when the icon no
            // longer passes its checks.
            const std::size_t mark = out.size();
            if (!first) out.push_back(',');
            json::append_escaped_string(out, id);
            out.push_back(':');
            if (append_icon_data_url_json(out, icon)) {
                first = false;
            } else {
                // The mark was taken before the comma, so this removes comma, key and colon
                // together. As first is left alone, a refused first icon does not leave a stray
                // comma before the second.
                out.resize(mark);
            }
        }
        out.append("}}");
    }
    out.push_back(']');
    return out;
}

// Failed items have no manifest and duplicates are not enabled, so both drop out here along with
// the plugins the user disabled.
std::string enabled_manifests_json(const std::vector<PluginListItem>& items) {
    json::JsonWriter w;
    w.begin_array();
    for (const auto& item : items)
        if (item.enabled && item.manifest) w.raw(manifest::extension_manifest_text(*item.manifest));
    w.end_array();
    return std::move(w).text();
}

}  // namespace brackwen::core::plugins
