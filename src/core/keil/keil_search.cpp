/*
 * Looks for a Keil installation on the local disks and can be told from elsewhere to give up. The
 * command claims the process-wide running flag, clears the stop flag and passes it to the search,
 * which tries cheap sources first: the detected paths, then for each root a few known folders, and
 * last a walk of that root. The first path check_keil_directory accepts ends it. Both flags are
 * atomic because the request to stop comes in while the searching call is still busy.
 */
#include "core/keil/keil_search.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "base/unicode.h"

namespace brackwen::core::keil {

namespace fs = std::filesystem;

namespace {

// Matched by exact comparison with the `lower` argument the walk hands to prune, so entries are
// kept in lower case.
constexpr std::array<std::string_view, 13> kSkippedFolders = {
    "$recycle.bin", ".git",     ".svn",    "debug",  "listings",
    "node_modules", "objects",  "recovery", "release", "system volume information",
    "target",       "windows",  "winsxs"};

constexpr std::array<std::string_view, 12> kDiskTypes = {"ext2", "ext3",  "ext4", "xfs",     "btrfs",   "f2fs",
                                                         "jfs",  "vfat",  "exfat", "ntfs",   "ntfs3",   "fuseblk"};

constexpr std::array<std::string_view, 5> kKnownFolders = {"Keil_v5", "Keil", "MDK", "Program Files/Keil_v5",
                                                           "Program Files (x86)/Keil_v5"};

// A mounts-table field with its octal escapes (\040 for a blank) decoded.
std::string decode_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three octal digits inside the field, and a first digit of at most 3
        // keeps the value within one byte (3*64 + 7*8 + 7 = 255). "\040" gives 0*64 + 4*8 + 0 =
        // 32, a blank; a backslash that starts no such escape is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool is_disk_type(std::string_view type) {
    return type == "zfs" || std::find(kDiskTypes.begin(), kDiskTypes.end(), type) != kDiskTypes.end();
}

// When the table cannot be opened its text stays empty, and the search still has "/" to walk.
std::vector<std::string> default_roots() {
    std::ifstream in("/proc/self/mounts");
    std::stringstream table;
    table << in.rdbuf();
    return keil_search_roots(table.str());
}

}  // namespace

std::atomic<bool>& keil_search_running() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& keil_search_stop() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::vector<std::string> keil_search_roots(std::string_view mounts_table) {
    std::vector<std::string> roots = {"/"};
    std::size_t at = 0;
    while (at < mounts_table.size()) {
        std::size_t end = mounts_table.find('\n', at);
        if (end == std::string_view::npos) end = mounts_table.size();
        const auto fields = split_white_space(mounts_table.substr(at, end - at));
        // Moves on before the line is judged, so that the `continue` below cannot loop on the same
        // line.
        at = end + 1;
        // The fields used are the mount point (index 1) and the file system type (index 2);
        // shorter lines are skipped.
        if (fields.size() < 3 || !is_disk_type(fields[2])) continue;
        std::string point = decode_mount_field(fields[1]);
        if (std::find(roots.begin(), roots.end(), point) == roots.end()) roots.push_back(std::move(point));
    }
    return roots;
}

KeilSearchOutcome search_keil_installation(const std::atomic<bool>& stop, const KeilSearchOptions& options) {
    if (stop.load()) return KeilSearchStopped{};
    for (const auto& path : detect_keil_installation(options.env)) {
        if (auto found = check_keil_directory(fs::path(path))) return KeilSearchFound{*found};
    }
    const auto roots = options.roots ? *options.roots : default_roots();

    workspace::WalkOptions walk;
    walk.max_depth = kKeilSearchDepth;
    walk.skip_tool_folders = false;
    walk.same_file_system = true;
    walk.on_entry = options.on_entry;
    // While a stop is pending every entry offered here is pruned, so the walk opens no further
    // folders on its way out.
    walk.prune = [&stop](const workspace::WalkEntry& entry, std::string_view lower) {
        if (stop.load()) return true;
        return entry.kind == workspace::WalkKind::directory &&
               std::find(kSkippedFolders.begin(), kSkippedFolders.end(), lower) != kSkippedFolders.end();
    };

    for (const auto& root : roots) {
        if (stop.load()) return KeilSearchStopped{};
        for (const auto folder : kKnownFolders) {
            if (auto found = check_keil_directory(fs::path(root) / folder)) return KeilSearchFound{*found};
        }
        std::optional<KeilSearchOutcome> outcome;
        workspace::walk_tree(root, walk, [&](const workspace::WalkEntry& entry) {
            if (entry.path.size() == root.size()) return false;  // the root itself
            if (stop.load()) {
                outcome = KeilSearchStopped{};
                return true;
            }
            if (entry.kind == workspace::WalkKind::directory || entry.kind == workspace::WalkKind::link) return false;
            if (!ascii_iequals(entry.name, "UV4.exe")) return false;
            // The executable's own path is passed here, whereas the known folders above pass a
            // folder; check_keil_directory judges both.
            if (auto found = check_keil_directory(fs::path(entry.path))) {
                outcome = KeilSearchFound{*found};
                return true;
            }
            return false;
        });
        if (outcome) return *outcome;
    }
    // A stop that acts through prune can leave `outcome` empty; without this check such a run on
    // the last root would be reported as not found.
    if (stop.load()) return KeilSearchStopped{};
    return KeilSearchNotFound{};
}

Result<std::string> run_keil_installation_search(const KeilSearchOptions& options) {
    bool idle = false;
    // Of two simultaneous calls only one can turn false into true. The refused one returns before
    // Release exists, so it cannot free the other's flag.
    if (!keil_search_running().compare_exchange_strong(idle, true))
        return make_error("Keil installation search is already running");
    // Drops a request left over from an earlier search. Doing so after the claim means a refused
    // call never erases a stop meant for the running search.
    keil_search_stop().store(false);
    struct Release {
        ~Release() { keil_search_running().store(false); }
    } release;
    const auto outcome = search_keil_installation(keil_search_stop(), options);
    if (const auto* found = std::get_if<KeilSearchFound>(&outcome))
        return R"({"installation":)" + to_json_text(found->installation) + R"(,"stopped":false})";
    // A stopped search is a successful reply without an installation; only a completed search that
    // found nothing is an error.
    if (std::holds_alternative<KeilSearchStopped>(outcome)) return std::string(R"({"installation":null,"stopped":true})");
    return make_error("Keil UV4.exe was not found on local fixed drives");
}

bool stop_keil_installation_search() {
    if (!keil_search_running().load()) return false;
    keil_search_stop().store(true);
    return true;
}

}  // namespace brackwen::core::keil
