/*
 * Copies the skills and rules that plugins bring into the user's skills and rules directories, and
 * takes them out again. Ownership is carried by the name alone: an entry that starts with a
 * plugin's prefix belongs to that plugin. Activation removes the plugin's entries, inspects the
 * sources, then copies each asset under a staging name and renames it, so a half-copied asset does
 * not bear its final name. These changes run under a lock file shared between processes.
 * Reconciliation does the same for a whole list of plugins, and once it has succeeded further
 * calls return at once.
 */
#include "core/plugin_assets/plugin_assets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/user_dir.h"
#include "core/extension_registry/bounded_file.h"
#include "core/extension_registry/tree_walk.h"

namespace brackwen::core::plugins {
namespace fs = std::filesystem;
using manifest::ExtensionManifest;

namespace {

// Entries are files and folders together, and the bytes are the sum over one skill; the rule limit
// holds for a single file. A value equal to its limit still passes.
constexpr std::uint64_t kMaxSkillEntries = 512;
constexpr std::uint64_t kMaxSkillBytes = 8u * 1024u * 1024u;
constexpr std::uint64_t kMaxRuleBytes = 1024u * 1024u;

std::string backticked(std::string_view text) {
    return "`" + std::string(text) + "`";
}

// For the id "foo" this gives "plugin.foo__". Without the closing underscores the prefix would
// also match the entries of a plugin called "foobar".
std::string owned_prefix(std::string_view plugin_id) {
    return "plugin." + std::string(plugin_id) + "__";
}

// Manifest paths may be written for Windows; after the safe-path rule a
// backslash is only ever a separator.
fs::path manifest_relative(std::string_view text) {
    std::string path(text);
    for (char& c : path)
        if (c == '\\') c = '/';
    return fs::path(path);
}

// For cleaning up after a failure, where the first error is the one to report.
void remove_tree_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// One advisory lock over every change of the asset folders, held across
// processes (and across threads, as each holder opens its own description).
class AssetLock {
  public:
    static Result<AssetLock> take() {
        auto home = resolve_user_directory();
        if (!home) return std::move(home).error();
        const fs::path config = user_paths::config_dir(*home);
        std::error_code ec;
        // A failure here is not reported on its own: the open below then fails and gives the
        // cause.
        fs::create_directories(config, ec);
        const fs::path path = config / ".plugin-assets.lock";
        // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
        // O_NOFOLLOW refuses a symbolic link in place of the lock file, and O_NONBLOCK keeps the
        // open from hanging on a special file such as a FIFO; flock still waits.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) return make_error("Unable to lock plugin assets: " + last_os_error_text());
        // Waits until the present holder lets go; a signal that interrupts the wait only starts it
        // again.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // Read before close, which may change errno.
            const std::string cause = last_os_error_text();
            ::close(fd);
            return make_error("Unable to lock plugin assets: " + cause);
        }
        return AssetLock(fd);
    }
    // The source is left with -1, so the descriptor is closed once and the lock lasts as long as
    // the last object it was moved to.
    AssetLock(AssetLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    AssetLock& operator=(AssetLock&&) = delete;
    ~AssetLock() {
        if (fd_ >= 0) ::close(fd_);  // closing the description releases the lock
    }

  private:
    explicit AssetLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Removes the owned entries of one plugin from one asset folder.
Status remove_owned_in(const fs::path& folder, std::string_view prefix, bool skills) {
    struct stat st {};
    // A missing folder, or something else in its place, holds no assets, so there is nothing to
    // remove and the call succeeds.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return make_error("Unable to inspect plugin asset directory: " + last_os_error_text());
    // Names are collected first and removed after the directory is closed, because changing a
    // directory while reading it can make readdir skip or repeat entries.
    std::vector<std::pair<std::string, mode_t>> owned;
    for (;;) {
        // readdir returns null both at the end and on an error; a cleared errno tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0) return make_error("Unable to inspect plugin asset directory: " + os_error_text(error));
            break;
        }
        const std::string name = path_to_text(entry->d_name);
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat entry_st {};
        // Looks at the entry itself, so a link is classed as a link and not as what it points to.
        if (::fstatat(::dirfd(dir), entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) {
            const std::string cause = last_os_error_text();
            ::closedir(dir);
            return make_error("Unable to inspect plugin asset: " + cause);
        }
        const bool link = S_ISLNK(entry_st.st_mode);
        const bool folder_entry = S_ISDIR(entry_st.st_mode);
        // In the skills folder this takes directories and links, in the rules folder anything but
        // a directory. An entry of another kind stays, even when its name has the prefix.
        if (link || (skills ? folder_entry : !folder_entry)) owned.emplace_back(entry->d_name, entry_st.st_mode);
    }
    for (const auto& [name, mode] : owned) {
        const fs::path path = folder / name;
        // A link is unlinked and its target left alone. ENOENT counts as success, since the entry
        // is gone either way.
        if (S_ISLNK(mode) || !skills) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return make_error("Unable to remove plugin asset: " + last_os_error_text());
            continue;
        }
        // Before the recursive removal both paths are resolved, and the entry must lie strictly
        // inside the folder: the equality test rules out removing the folder itself.
        auto canonical_folder = canonical_path(folder);
        if (!canonical_folder) return make_error("Unable to resolve plugin asset directory: " + canonical_folder.message());
        auto canonical_entry = canonical_path(path);
        if (!canonical_entry) return make_error("Unable to resolve plugin asset: " + canonical_entry.message());
        if (*canonical_entry == *canonical_folder || !path_within(*canonical_folder, *canonical_entry))
            return make_error("Refusing to remove a plugin asset outside its user directory");
        std::error_code ec;
        fs::remove_all(*canonical_entry, ec);
        if (ec) return make_error("Unable to remove plugin skill: " + os_error_text(ec.value()));
    }
    return {};
}

Status remove_owned_assets(const fs::path& home, std::string_view plugin_id) {
    const std::string prefix = owned_prefix(plugin_id);
    BRACKWEN_TRY_STATUS(remove_owned_in(user_paths::skills_dir(home), prefix, true));
    return remove_owned_in(user_paths::rules_dir(home), prefix, false);
}

// Checks the kinds of entry again although inspect_plugin_assets has done so, because the tree may
// have changed in between. On failure the partial copy stays in the staging folder for the caller
// to remove.
Status copy_skill(const fs::path& source, const fs::path& staging) {
    std::uint64_t total = 0;
    return walk_plugin_tree(source, "Unable to read plugin skill: ", [&](const TreeEntry& entry) -> Result<TreeStep> {
        if (entry.kind == TreeEntryKind::link) return make_error("Plugin skill cannot contain symbolic links");
        if (entry.kind == TreeEntryKind::other) return make_error("Plugin skill can contain only files and folders");
        const fs::path target = staging / entry.relative;
        std::error_code ec;
        // Directories are created in their own right, so an empty one is copied as well.
        if (entry.kind == TreeEntryKind::directory) {
            fs::create_directories(target, ec);
            if (ec) return make_error("Unable to create plugin skill directory: " + os_error_text(ec.value()));
            return TreeStep::enter;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return make_error("Unable to create plugin skill directory: " + os_error_text(ec.value()));
        // The inspection bounded the whole skill; a file that grew since
        // cannot carry the copy past that bound.
        auto copied = copy_bounded_regular_file(entry.path, target, kMaxSkillBytes - total);
        if (!copied) return make_error("Unable to copy plugin skill file: " + copied.message());
        // Lowers the allowance of the next file: after 3 MiB it may take at most 5 MiB.
        total += entry.size;
        return TreeStep::enter;
    });
}

// The caller must hold the AssetLock. The old entries go first in either case, which is all that
// disabling needs, and which also clears assets that a newer manifest no longer lists. A failure
// in a later step therefore leaves the plugin without its former assets, and assets already
// renamed stay in place.
Status activate_unlocked(const fs::path& home, const fs::path& plugin_folder, const ExtensionManifest& manifest,
                         bool enabled) {
    BRACKWEN_TRY_STATUS(remove_owned_assets(home, manifest.id));
    if (!enabled) return {};
    // All sources are inspected before the first copy, so one unusable asset keeps the others from
    // being installed.
    BRACKWEN_TRY_STATUS(inspect_plugin_assets(plugin_folder, manifest));
    const fs::path skills = user_paths::skills_dir(home);
    const fs::path rules = user_paths::rules_dir(home);
    std::error_code ec;
    if (!manifest.contributes.skills.empty()) {
        fs::create_directories(skills, ec);
        if (ec) return make_error("Unable to create user skills directory: " + os_error_text(ec.value()));
    }
    if (!manifest.contributes.rules.empty()) {
        fs::create_directories(rules, ec);
        if (ec) return make_error("Unable to create user rules directory: " + os_error_text(ec.value()));
    }
    const std::string prefix = owned_prefix(manifest.id);
    for (const auto& skill : manifest.contributes.skills) {
        auto source = resolve_plugin_asset_path(plugin_folder, skill.path, "skill");
        if (!source) return std::move(source).error();
        const fs::path target = skills / (prefix + skill.id);
        // Placed next to the target so that the rename stays within one file system and happens in
        // a single step.
        const fs::path staging = target.parent_path() / (".install-skill-" + epoch_nanoseconds_text());
        fs::create_directories(staging, ec);
        if (ec) return make_error("Unable to create plugin skill staging directory: " + os_error_text(ec.value()));
        if (auto copied = copy_skill(*source, staging); !copied) {
            remove_tree_quietly(staging);
            return copied;
        }
        // The target was removed above; rename would fail on a directory that still has content.
        if (::rename(staging.c_str(), target.c_str()) != 0) {
            const std::string cause = last_os_error_text();
            remove_tree_quietly(staging);
            return make_error("Unable to activate plugin skill: " + cause);
        }
    }
    for (const auto& rule : manifest.contributes.rules) {
        auto source = resolve_plugin_asset_path(plugin_folder, rule.path, "rule");
        if (!source) return std::move(source).error();
        const fs::path target = rules / (prefix + rule.id + ".md");
        // The staging name starts with the plugin's prefix, so remove_owned_in also clears a file
        // left behind by a crash. Skills use an unowned name instead, hence the separate cleanup
        // of their leftovers.
        const fs::path staging = rules / (prefix + rule.id + ".md.install-" + epoch_nanoseconds_text());
        if (auto copied = copy_bounded_regular_file(*source, staging, kMaxRuleBytes); !copied)
            return make_error("Unable to copy plugin rule: " + copied.message());
        if (::rename(staging.c_str(), target.c_str()) != 0) {
            const std::string cause = last_os_error_text();
            ::unlink(staging.c_str());
            return make_error("Unable to activate plugin rule: " + cause);
        }
    }
    return {};
}

// Skill staging folders lie inside `skills`, where every folder reads as a
// skill; one left by a crash is removed before anything else is copied.
void remove_leftover_skill_staging(const fs::path& home) {
    // Needs the AssetLock: without it, the folder another process is filling at this moment would
    // look like a leftover.
    const fs::path skills = user_paths::skills_dir(home);
    DIR* dir = ::opendir(skills.c_str());
    if (!dir) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.rfind(".install-skill-", 0) == 0) leftovers.emplace_back(name);
    }
    ::closedir(dir);
    // A link that merely bears such a name is not a staging folder and is left alone.
    for (const auto& name : leftovers)
        if (is_directory_no_follow(skills / name)) remove_tree_quietly(skills / name);
}

// Whether an asset folder holds a plugin-owned name or a staging leftover.
bool holds_plugin_entries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that does not exist holds nothing. With any other error the content is unknown, so
    // the answer is yes and the full pass is not skipped.
    if (!dir) return errno != ENOENT && errno != ENOTDIR;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Matches the entries of any plugin, not just of those in the list.
        if (name.rfind("plugin.", 0) == 0 || name.rfind(".install-skill-", 0) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// With no plugin-owned entry in the asset folders there is nothing to
// remove, and without a plugin that brings skills or rules nothing to copy:
// the pass then leaves the user directory untouched (no lock file either).
bool nothing_to_reconcile(const fs::path& home, const std::vector<PluginListItem>& items) {
    if (holds_plugin_entries(user_paths::skills_dir(home)) || holds_plugin_entries(user_paths::rules_dir(home)))
        return false;
    for (const auto& item : items) {
        // A disabled plugin needs no work here, since the test above found no entries that would
        // have to be removed.
        if (item.validation_error || !item.manifest || !item.enabled) continue;
        if (!item.manifest->contributes.skills.empty() || !item.manifest->contributes.rules.empty()) return false;
    }
    return true;
}

std::mutex& reconcile_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Set when a pass has finished without error; after a failed one it stays false, and the next call
// tries again.
std::atomic<bool> g_reconciled{false};
// Once set, reconciliation is refused until the reset for tests clears it.
std::atomic<bool> g_poisoned{false};

// Guarded by reconcile_mutex().
std::function<void()>& pass_hook() {
    static std::function<void()> hook;
    return hook;
}

// Marks the reconciliation lock broken when an exception leaves a pass.
class PoisonGuard {
  public:
    // The count is compared in the destructor, so a guard created while another exception is
    // already unwinding reacts only to a new one. An error returned as a Status does not poison
    // the lock.
    PoisonGuard() : exceptions_(std::uncaught_exceptions()) {}
    ~PoisonGuard() {
        if (std::uncaught_exceptions() > exceptions_) g_poisoned.store(true);
    }
    PoisonGuard(const PoisonGuard&) = delete;
    PoisonGuard& operator=(const PoisonGuard&) = delete;

  private:
    int exceptions_;
};

}  // namespace

namespace {

// The canonical plugin folder, resolved once for all the assets of one pass.
class PluginFolder {
  public:
    explicit PluginFolder(const fs::path& folder) : folder_(folder) {}

    // Both paths are made canonical before they are compared, so "..", or a link that leads out of
    // the plugin folder, is judged by where it really ends. The folder's own result is kept, a
    // failure included.
    Result<fs::path> resolve(std::string_view asset_path, std::string_view kind) {
        if (!canonical_) canonical_ = canonical_path(folder_);
        if (!*canonical_) return make_error("Unable to resolve plugin directory: " + canonical_->message());
        auto asset = canonical_path(folder_ / manifest_relative(asset_path));
        if (!asset)
            return make_error("Unable to resolve plugin " + std::string(kind) + " " + backticked(asset_path) + ": " +
                              asset.message());
        if (!path_within(**canonical_, *asset))
            return make_error("Plugin " + std::string(kind) + " is outside the plugin directory");
        return asset;
    }

  private:
    // Held by reference: the path passed in must outlive this object.
    const fs::path& folder_;
    // The optional is empty until the first resolve; the Result inside it is the outcome of that
    // attempt.
    std::optional<Result<fs::path>> canonical_;
};

}  // namespace

Result<fs::path> resolve_plugin_asset_path(const fs::path& plugin_folder, std::string_view asset_path,
                                           std::string_view kind) {
    return PluginFolder(plugin_folder).resolve(asset_path, kind);
}

// Changes nothing on disk and stops at the first asset that breaks a rule.
Status inspect_plugin_assets(const fs::path& plugin_folder, const ExtensionManifest& manifest) {
    PluginFolder resolver(plugin_folder);
    for (const auto& skill : manifest.contributes.skills) {
        auto folder = resolver.resolve(skill.path, "skill");
        if (!folder) return std::move(folder).error();
        struct stat st {};
        // SKILL.md must itself be a regular file: lstat does not follow a link of that name.
        const bool usable = ::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                            ::lstat((*folder / "SKILL.md").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!usable) return make_error("Plugin skill " + backticked(skill.id) + " must reference a directory containing SKILL.md");
        std::uint64_t entries = 0;
        std::uint64_t total = 0;
        BRACKWEN_TRY_STATUS(walk_plugin_tree(
            *folder, "Unable to inspect plugin skill: ", [&](const TreeEntry& entry) -> Result<TreeStep> {
                // Counted before the test, so the 512th entry passes and the 513th is refused.
                if (++entries > kMaxSkillEntries) return make_error("Plugin skill contains too many entries");
                if (entry.kind == TreeEntryKind::link) return make_error("Plugin skill cannot contain symbolic links");
                if (entry.kind == TreeEntryKind::other)
                    return make_error("Plugin skill can contain only files and folders");
                if (entry.kind == TreeEntryKind::regular) {
                    // An unsigned sum that wraps becomes smaller than before; without this test a
                    // huge size could slip under the limit.
                    if (total + entry.size < total) return make_error("Plugin skill size overflow");
                    total += entry.size;
                    if (total > kMaxSkillBytes) return make_error("Plugin skill exceeds the size limit");
                }
                return TreeStep::enter;
            }));
    }
    for (const auto& rule : manifest.contributes.rules) {
        auto file = resolver.resolve(rule.path, "rule");
        if (!file) return std::move(file).error();
        struct stat st {};
        if (::stat(file->c_str(), &st) != 0) {
            // A missing file is the manifest's mistake and gets the same message as a wrong kind
            // of file; other errors are reported with the system's cause.
            if (errno != ENOENT && errno != ENOTDIR)
                return make_error("Unable to inspect plugin rule " + backticked(rule.id) + ": " + last_os_error_text());
            return make_error("Plugin rule " + backticked(rule.id) + " must reference a Markdown file");
        }
        if (!S_ISREG(st.st_mode)) return make_error("Plugin rule " + backticked(rule.id) + " must reference a Markdown file");
        if (static_cast<std::uint64_t>(st.st_size) > kMaxRuleBytes)
            return make_error("Plugin rule " + backticked(rule.id) + " exceeds the size limit");
    }
    return {};
}

Status activate_plugin_assets(const fs::path& plugin_folder, const ExtensionManifest& manifest, bool enabled) {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    auto lock = AssetLock::take();
    if (!lock) return std::move(lock).error();
    return activate_unlocked(*home, plugin_folder, manifest, enabled);
}

// Needs just the id, since the prefix finds the entries; the plugin's folder and manifest may
// already be gone.
Status remove_plugin_assets(std::string_view plugin_id) {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    auto lock = AssetLock::take();
    if (!lock) return std::move(lock).error();
    return remove_owned_assets(*home, plugin_id);
}

Status reconcile_plugin_assets(const std::vector<PluginListItem>& items) {
    const Error poisoned = make_error("Plugin asset reconciliation lock is poisoned");
    // Tested before the mutex to answer without waiting, and again under it, because the pass this
    // thread waited for may have set the flag.
    if (g_poisoned.load()) return poisoned;
    std::lock_guard process_lock(reconcile_mutex());
    if (g_poisoned.load()) return poisoned;
    if (g_reconciled.load()) return {};
    // Declared after process_lock and so destroyed before it: the flag is set while the mutex is
    // still held, and the next thread to enter sees it.
    PoisonGuard guard;
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    if (nothing_to_reconcile(*home, items)) {
        g_reconciled.store(true);
        return {};
    }
    auto lock = AssetLock::take();
    if (!lock) return std::move(lock).error();
    // Has to follow the lock and precede the copying, which creates staging folders of the same
    // name pattern.
    remove_leftover_skill_staging(*home);
    if (pass_hook()) pass_hook()();
    for (const auto& item : items) {
        // Without a valid manifest the plugin is passed over, and entries it already owns stay as
        // they are.
        if (item.validation_error || !item.manifest) continue;
        // The first failure ends the pass; plugins later in the list wait for the next call.
        BRACKWEN_TRY_STATUS(activate_unlocked(*home, item.folder, *item.manifest, item.enabled));
    }
    g_reconciled.store(true);
    return {};
}

void set_plugin_asset_pass_hook_for_tests(std::function<void()> hook) {
    std::lock_guard process_lock(reconcile_mutex());
    pass_hook() = std::move(hook);
}

// Leaves the pass hook in place; that is cleared by setting an empty one.
void reset_plugin_asset_reconciliation_for_tests() {
    std::lock_guard process_lock(reconcile_mutex());
    g_reconciled.store(false);
    g_poisoned.store(false);
}

}  // namespace brackwen::core::plugins
