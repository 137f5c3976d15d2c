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

std::mutex& roots_mutex() {
    static std::mutex mutex;
    return mutex;
}

PluginRootsSource& roots_source() {
    static PluginRootsSource source;
    return source;
}

Result<PluginRoots> default_plugin_roots() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return PluginRoots{bundled_plugin_root(), user_paths::extensions_dir(*home)};
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
    item.enabled = !disabled.count(loaded->id);
    item.can_toggle = true;
    item.can_uninstall = source == "user";
    for (const auto& container : loaded->contributes.activity_bar) {
        if (auto icon = plugin_icon(folder, container)) item.activity_bar_icons.emplace(container.id, std::move(*icon));
    }
    item.manifest = std::move(*loaded);
    return item;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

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
    items = std::move(sorted);
}

void write_optional(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

}  // namespace

PluginRootsSource set_plugin_roots_source(PluginRootsSource source) {
    std::lock_guard lock(roots_mutex());
    std::swap(roots_source(), source);
    return source;
}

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
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path()) return std::nullopt;
    fs::path root = program.parent_path() / "extensions";
    if (!is_folder(root)) return std::nullopt;
    return root;
}

Result<std::vector<PluginListItem>> scan_plugin_directory(const fs::path& root, std::string_view source,
                                                          const std::set<std::string>& disabled) {
    std::vector<PluginListItem> items;
    const auto consider = [&](const fs::path& folder) { items.push_back(make_item(folder, source, disabled)); };
    auto walked = walk_plugin_tree(root, "Unable to scan plugins: ", [&](const TreeEntry& entry) -> Result<TreeStep> {
        if (entry.kind == TreeEntryKind::directory) {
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
    auto disabled = load_plugin_state(*state_path);
    if (!disabled) return std::move(disabled).error();
    std::vector<PluginListItem> items;
    const auto scan = [&](const std::optional<fs::path>& root, std::string_view source) -> Status {
        if (!root || !is_folder(*root)) return {};
        auto scanned = scan_plugin_directory(*root, source, *disabled);
        if (!scanned) return std::move(scanned).error();
        std::move(scanned->begin(), scanned->end(), std::back_inserter(items));
        return {};
    };
    BRACKWEN_TRY_STATUS(scan(roots->bundled, "bundled"));
    BRACKWEN_TRY_STATUS(scan(roots->user, "user"));
    mark_duplicates(items);
    sort_items(items);
    BRACKWEN_TRY_STATUS(reconcile_plugin_assets(items));
    return items;
}

std::string plugin_list_json(const std::vector<PluginListItem>& items) {
    json::JsonWriter w;
    w.begin_array();
    for (const auto& item : items) {
        w.begin_object();
        w.field("id", item.id);
        w.field("name", item.name);
        w.field("version", item.version);
        write_optional(w, "description", item.description);
        w.field("source", item.source);
        w.field("extensionPath", item.extension_path);
        w.field("enabled", item.enabled);
        w.field("canToggle", item.can_toggle);
        w.field("canUninstall", item.can_uninstall);
        write_optional(w, "validationError", item.validation_error);
        w.key("manifest");
        if (item.manifest) {
            w.raw(manifest::extension_manifest_text(*item.manifest));
        } else {
            w.null();
        }
        w.key("activityBarIcons").begin_object();
        // Each data URL goes through one buffer kept from icon to icon.
        thread_local std::string url;
        for (const auto& [id, icon] : item.activity_bar_icons) {
            url.clear();
            if (append_icon_data_url_json(url, icon)) w.key(id).raw(url);
        }
        w.end_object();
        w.end_object();
    }
    w.end_array();
    return std::move(w).text();
}

std::string enabled_manifests_json(const std::vector<PluginListItem>& items) {
    json::JsonWriter w;
    w.begin_array();
    for (const auto& item : items)
        if (item.enabled && item.manifest) w.raw(manifest::extension_manifest_text(*item.manifest));
    w.end_array();
    return std::move(w).text();
}

}  // namespace brackwen::core::plugins
