/*
 * Installs a user plugin from a folder or a zip archive and uninstalls it again. Both kinds of
 * source are brought under the same size and entry limits into a staging folder inside the user
 * plugin folder, where the manifest and assets are checked. Only then is the result renamed into
 * place under the manifest's id, so a failed check leaves the installed copy untouched. Activation
 * of the assets and a fresh plugin listing follow. Uninstalling runs the other way: assets, then
 * folder, then the entry in the saved state of disabled plugins.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <mutex>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/semver.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "base/user_dir.h"
#include "core/extension_registry/bounded_file.h"
#include "core/extension_registry/tree_walk.h"
#include "core/extension_registry/validation.h"
#include "core/plugin_assets/plugin_assets.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::core::plugins {
namespace fs = std::filesystem;

namespace {

// 64 MiB, equal to `kPluginPackageSizeLimit` in the catalogue header; a smaller value here would
// refuse packages that the download had accepted.
constexpr std::uint64_t kMaxPackageBytes = 67108864;
// Applies to folders and archives alike, and counts directories as well as files: 4096 entries
// pass, 4097 fail.
constexpr std::uint64_t kMaxEntries = 4096;
constexpr std::uint64_t kMaxFileBytes = 67108864;
// 128 MiB, room for exactly two files of the largest permitted size.
constexpr std::uint64_t kMaxTotalBytes = 134217728;
constexpr std::size_t kReadPiece = 65536;

// The swap and the uninstall removal run under one process lock: a
// catalogue install on the blocking pool may overlap a command's.
std::mutex& install_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string fs_error(const std::error_code& ec) {
    return os_error_text(ec.value());
}

// A folder that exists already is no error, so callers can ask for the same parent again for each
// file in it.
Status create_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return make_error("Unable to create plugin directory: " + fs_error(ec));
    return {};
}

// Copies the source tree into `payload` one walked entry at a time, with the limits checked before
// each entry is created. An error returned from the callback ends the installation with a partial
// copy, which the caller's StagingRemover deletes.
Status copy_plugin_folder(const fs::path& source, const fs::path& payload) {
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    return walk_plugin_tree(source, "Unable to read plugin directory: ", [&](const TreeEntry& entry) -> Result<TreeStep> {
        if (++count > kMaxEntries) return make_error("Plugin directory contains too many entries");
        // Links are refused rather than followed or copied, as a link could bring in content from
        // outside the plugin folder or point there after installation.
        if (entry.kind == TreeEntryKind::link) return make_error("Plugin directories cannot contain symbolic links");
        if (entry.kind == TreeEntryKind::other)
            return make_error("Plugin directories can contain only files and folders");
        const fs::path target = payload / entry.relative;
        if (entry.kind == TreeEntryKind::directory) {
            BRACKWEN_TRY_STATUS(create_folder(target));
            return TreeStep::enter;
        }
        if (entry.size > kMaxFileBytes) return make_error("Plugin file exceeds the size limit");
        // The sum cannot wrap: each size was just held to 64 MiB, and the total is tested after
        // every addition.
        total += entry.size;
        if (total > kMaxTotalBytes) return make_error("Plugin directory exceeds the expanded size limit");
        BRACKWEN_TRY_STATUS(create_folder(target.parent_path()));
        if (auto copied = copy_bounded_regular_file(entry.path, target, entry.size); !copied)
            return make_error("Unable to copy plugin file: " + copied.message());
        return TreeStep::enter;
    });
}

bool is_drive_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// The entry name as normal components below the payload: "/" and "\"
// separate, a leading root, drive or UNC prefix is dropped, "." is dropped
// and ".." removes the component before it. Nothing when ".." climbs past
// the top or the name holds a NUL.
std::optional<std::string> enclosed_entry_name(std::string_view raw) {
    if (raw.find('\0') != std::string_view::npos) return std::nullopt;
    std::string_view rest = raw;
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    // The drive goes first, so what follows it is still examined for a root or UNC prefix:
    // `C:\a\..\b` becomes `\a\..\b` and ends as `b`.
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') rest.remove_prefix(2);
    std::size_t unc_components = 0;
    // Two leading separators mark the next two non-empty components for dropping, so
    // `\\server\share\x` gives `x`. A single leading separator needs no case of its own, because
    // it only yields an empty component.
    if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) unc_components = 2;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes `rest.size()` because a name that ends in a separator leaves `start`
    // there; that last round sees an empty component and stops.
    while (start <= rest.size()) {
        const std::size_t end = rest.find_first_of("/\\", start);
        const std::string_view part = rest.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "..") {
            // Climbing is judged at each step and not on the final result: `a/../b` gives `b`, but
            // `a/../../b` is rejected at the second `..`, although a name follows it.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && unc_components > 0) {
            --unc_components;  // the server and share of a UNC prefix
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string joined;
    for (auto part : parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    // The result can be empty, for instance for `./` or `a/..`; callers have to decide what that
    // means.
    return joined;
}

namespace {

struct ZipCloser {
    zip_t* archive;
    // Discarding closes the archive without writing anything back, which suits one that is only
    // read.
    ~ZipCloser() {
        if (archive) zip_discard(archive);
    }
};

// An entry has to be closed before its archive is discarded. That holds here because this closer
// lives inside `extract_entry`, while the archive's closer belongs to its caller.
struct ZipFileCloser {
    zip_file_t* file;
    ~ZipFileCloser() {
        if (file) zip_fclose(file);
    }
};

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text may live inside `error`, so it is copied into a string before `zip_error_fini`
    // releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Streams one entry into `target`, never past its declared size.
Status extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::uint64_t declared) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return make_error("Unable to extract plugin file: " + std::string(zip_error_strerror(zip_get_error(archive))));
    ZipFileCloser file_closer{file};
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link, so the entry's
    // bytes cannot be written through one to another place.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("Unable to create plugin file: " + last_os_error_text());
    const UniqueFd fd_closer{fd};
    std::vector<char> buffer(kReadPiece);
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) return make_error("Unable to extract plugin file: " + std::string(zip_error_strerror(zip_file_get_error(file))));
        if (n == 0) return {};
        written += static_cast<std::uint64_t>(n);
        // Tested before the piece is written, so the excess never reaches the disk. With 70000
        // bytes declared, a first piece of 65536 passes, and a second of 5000 makes 70536 and
        // fails. The caller's running total adds up declared sizes, so it bounds the real output
        // only because of this test.
        if (written > declared) {
            ::unlink(target.c_str());
            return make_error("Plugin package entry exceeds the size limit");
        }
        if (const int error = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); error != 0)
            return make_error("Unable to extract plugin file: " + os_error_text(error));
    }
}

// Checks and extracts in a single pass over the entries. A bad entry late in the archive is
// therefore found after earlier ones were written, and the caller must discard `payload` on
// failure.
Status extract_plugin_package(const fs::path& package, const fs::path& payload) {
    // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer; the file
    // type is tested next. The type and size are read from the descriptor, so they describe the
    // very file that is then unpacked, even if the path is replaced meanwhile.
    const int fd = ::open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return make_error("Unable to inspect plugin package: " + last_os_error_text());
        return make_error("Unable to open plugin package: " + last_os_error_text());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The text is taken before `close`, which may overwrite errno.
        const std::string cause = last_os_error_text();
        ::close(fd);
        return make_error("Unable to inspect plugin package: " + cause);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return make_error("Unable to open plugin package: not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageBytes) {
        ::close(fd);
        return make_error("Plugin package exceeds the archive size limit");
    }
    int code = 0;
    // On success libzip takes over the descriptor, so nothing below may close it; on failure it
    // remains ours, hence the `close` in that branch. ZIP_CHECKCONS asks for extra consistency
    // checks of the archive's structure when it is opened.
    zip_t* archive = zip_fdopen(fd, ZIP_CHECKCONS | ZIP_RDONLY, &code);
    if (!archive) {
        ::close(fd);
        return make_error("Plugin package is not a valid archive: " + zip_error_text(code));
    }
    ZipCloser closer{archive};
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > kMaxEntries)
        return make_error("Plugin package contains too many entries");
    std::uint64_t total = 0;
    std::set<std::string> keys;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t entry;
        zip_stat_init(&entry);
        // The name and size must both be present, as the limits and the target path below depend
        // on them.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_GUESS, &entry) != 0 || !(entry.valid & ZIP_STAT_NAME) ||
            !(entry.valid & ZIP_STAT_SIZE))
            return make_error("Unable to read plugin package entry: " +
                              std::string(zip_error_strerror(zip_get_error(archive))));
        if ((entry.valid & ZIP_STAT_ENCRYPTION_METHOD) && entry.encryption_method != ZIP_EM_NONE)
            return make_error("Encrypted plugin packages are not supported");
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return make_error("Unable to read plugin package entry: " +
                              std::string(zip_error_strerror(zip_get_error(archive))));
        // For entries made on Unix the upper 16 bits of the attributes hold the file mode, and the
        // mask keeps its type bits: a link's mode 0120777 gives 0120000, while a regular file's
        // 0100644 gives 0100000. Other systems do not keep a Unix mode there, so the bits are read
        // only for this one.
        if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000)
            return make_error("Plugin packages cannot contain symbolic links");
        if (entry.size > kMaxFileBytes) return make_error("Plugin package entry exceeds the size limit");
        total += entry.size;
        if (total > kMaxTotalBytes) return make_error("Plugin package expands beyond the size limit");
        const std::string_view raw = entry.name;
        const auto enclosed = enclosed_entry_name(raw);
        if (!enclosed) return make_error("Plugin package contains an unsafe entry path");
        std::string key = *enclosed;
        for (char& c : key)
            if (c == '\\') c = '/';
        // Names are compared after cleaning and lower-casing, so `README.md` and `./readme.md`
        // collide. On a file system that ignores case the second would overwrite the first. A
        // folder `a/` and a file `a` share a key too.
        if (!keys.insert(full_lower_case(key)).second) return make_error("Plugin package contains duplicate entry paths");
        const fs::path target = enclosed->empty() ? payload : payload / *enclosed;
        // Taken from the raw name, because cleaning has removed the trailing separator that marks
        // a folder.
        const bool folder = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
        if (folder) {
            BRACKWEN_TRY_STATUS(create_folder(target));
            continue;
        }
        // A file whose name cleans down to nothing, such as `a/..`, would have the payload folder
        // itself as its target. A folder entry like `./` is fine and was handled above.
        if (enclosed->empty()) return make_error("Plugin package contains an unsafe entry path");
        // Archives need not list their folders, so the parent is created from the file's own path.
        BRACKWEN_TRY_STATUS(create_folder(target.parent_path()));
        BRACKWEN_TRY_STATUS(extract_entry(archive, index, target, entry.size));
    }
    return {};
}

bool has_package_extension(const fs::path& path) {
    const std::string extension = ascii_lower(path_to_text(path.extension()));
    return extension == ".zip" || extension == ".bwex";
}

// A manifest at the top wins, whatever the subfolders hold. Otherwise exactly one direct subfolder
// must have one, which accepts archives that wrap the plugin in a folder, as in
// `tool/extension.json`. Deeper levels are not searched.
Result<fs::path> staged_plugin_folder(const fs::path& payload) {
    if (is_regular_file_no_follow(payload / "extension.json")) return payload;
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::directory_iterator it(payload, ec);
    if (ec) return make_error("Unable to inspect plugin package: " + fs_error(ec));
    for (const auto& entry : it) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec) && is_regular_file_no_follow(entry.path() / "extension.json"))
            candidates.push_back(entry.path());
    }
    if (candidates.empty()) return make_error("Plugin package does not contain extension.json");
    if (candidates.size() > 1) return make_error("Plugin package contains multiple plugin manifests");
    return candidates.front();
}

// Removes the staging folder on every way out of the installation core.
struct StagingRemover {
    fs::path path;
    // After a successful swap the plugin has already been renamed out of this folder, so only
    // leftovers are deleted. Errors are dropped, since a destructor has no way to report them and
    // the installation's result is already settled.
    ~StagingRemover() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Result<fs::path> user_plugin_root() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return user_paths::extensions_dir(*home);
}

// The root is created first because the installation resolves its canonical path and stages inside
// it. Activation comes after the swap, since it works on the folder's final location; an error
// from there on is returned with the new folder already in place.
Result<std::vector<PluginListItem>> install_and_activate(const fs::path& source, const fs::path& root,
                                                         const std::optional<ExpectedPluginIdentity>& expected) {
    BRACKWEN_TRY_STATUS(create_folder(root));
    auto installed = install_plugin_from_source(source, root, expected);
    if (!installed) return std::move(installed).error();
    auto state_path = plugin_state_path();
    if (!state_path) return std::move(state_path).error();
    auto disabled = load_plugin_state(*state_path);
    if (!disabled) return std::move(disabled).error();
    // The state lists disabled ids only, so a plugin not seen before starts enabled and an update
    // of a disabled one stays disabled.
    const bool enabled = !disabled->count(installed->manifest.id);
    BRACKWEN_TRY_STATUS(activate_plugin_assets(installed->folder, installed->manifest, enabled));
    return list_plugins();
}

}  // namespace

// Replaces `target` by two renames, as a rename cannot replace a folder that has content. `staged`
// must be on the same file system as `target`, which holds because staging happens below the user
// plugin folder.
Status swap_installed_plugin(const fs::path& staged, const fs::path& target, const fs::path& user_root,
                             std::string_view stamp) {
    std::lock_guard lock(install_mutex());
    const fs::path backup = user_root / (".backup-" + path_to_text(target.filename()) + "-" + std::string(stamp));
    struct stat st {};
    // `lstat` does not follow links, so a symbolic link at the target, even a dangling one, counts
    // as an old version and is itself moved aside.
    const bool had_old = ::lstat(target.c_str(), &st) == 0;
    if (had_old && ::rename(target.c_str(), backup.c_str()) != 0)
        return make_error("Unable to prepare plugin update: " + last_os_error_text());
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        // Saved before the rollback, because the rename that puts the old version back may change
        // errno.
        const std::string cause = last_os_error_text();
        if (had_old) ::rename(backup.c_str(), target.c_str());
        return make_error("Unable to install plugin: " + cause);
    }
    if (had_old) {
        // The new version is in place by now, so failing to delete the backup does not fail the
        // installation.
        std::error_code ignored;
        fs::remove_all(backup, ignored);
    }
    return {};
}

Result<InstalledPlugin> install_plugin_from_source(const fs::path& source, const fs::path& user_root,
                                                   const std::optional<ExpectedPluginIdentity>& expected) {
    struct stat st {};
    // `stat` follows links, so a link to a folder is treated as a folder. A path that cannot be
    // examined counts as a package, and the errors for it come from that branch.
    const bool folder_source = ::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder_source) {
        auto canonical_source = canonical_path(source);
        if (!canonical_source) return make_error("Unable to resolve plugin source: " + canonical_source.message());
        auto canonical_root = canonical_path(user_root);
        if (!canonical_root) return make_error("Unable to resolve plugin directory: " + canonical_root.message());
        if (path_within(*canonical_root, *canonical_source)) {
            auto loaded = manifest::load_extension_manifest(source / "extension.json");
            if (!loaded) return std::move(loaded).error();
            auto installed = canonical_path(user_root / loaded->id);
            // Installing a plugin from its own installed folder needs no copy and returns that
            // folder. The location must match the id: a source `root/foo` whose manifest says
            // `bar` is compared with `root/bar` and goes through normal staging instead.
            if (installed && *installed == *canonical_source) {
                BRACKWEN_TRY_STATUS(inspect_plugin_assets(*canonical_source, *loaded));
                return InstalledPlugin{*canonical_source, std::move(*loaded)};
            }
        }
    }
    // One stamp names both the staging folder and the backup, which sets them apart from those of
    // other installations.
    const std::string stamp = epoch_nanoseconds_text();
    const fs::path staging = user_root / (".install-" + stamp);
    const fs::path payload = staging / "payload";
    std::error_code ec;
    fs::create_directories(payload, ec);
    if (ec) return make_error("Unable to create plugin staging directory: " + fs_error(ec));
    StagingRemover remover{staging};
    if (folder_source) {
        BRACKWEN_TRY_STATUS(copy_plugin_folder(source, payload));
    } else {
        if (!has_package_extension(source)) return make_error("Plugin package must be a .zip or .bwex archive");
        BRACKWEN_TRY_STATUS(extract_plugin_package(source, payload));
    }
    auto staged = staged_plugin_folder(payload);
    if (!staged) return std::move(staged).error();
    auto loaded = manifest::load_extension_manifest(*staged / "extension.json");
    if (!loaded) return std::move(loaded).error();
    BRACKWEN_TRY_STATUS(inspect_plugin_assets(*staged, *loaded));
    // `rfind` with position 0 is a prefix test: `builtin.git` is refused, `my.builtin.git` is not.
    if (loaded->id.rfind("builtin.", 0) == 0)
        return make_error("User plugins cannot use the reserved `builtin.` id prefix");
    if (loaded->engines) BRACKWEN_TRY_STATUS(check_plugin_engine_compatibility(loaded->engines->brackwen));
    // The expectation is present for downloaded packages only; id and version must both match
    // exactly, so a package cannot install as something other than the entry it was fetched for.
    if (expected && (loaded->id != expected->id || loaded->version != expected->version))
        return make_error("Plugin package identity mismatch: expected " + expected->id + " " + expected->version +
                          ", found " + loaded->id + " " + loaded->version);
    const fs::path target = user_root / loaded->id;
    // Every check has to stay above this call, as it is the first step that touches the installed
    // version.
    BRACKWEN_TRY_STATUS(swap_installed_plugin(*staged, target, user_root, stamp));
    return InstalledPlugin{target, std::move(*loaded)};
}

Result<std::vector<PluginListItem>> install_plugin(std::string_view source_path) {
    const std::string_view trimmed = trim_white_space(source_path);
    struct stat st {};
    if (trimmed.empty() || ::stat(std::string(trimmed).c_str(), &st) != 0)
        return make_error(ErrorKind::not_found, "Plugin package path does not exist");
    auto root = user_plugin_root();
    if (!root) return std::move(root).error();
    // A path chosen by the user carries no expected identity, so the manifest alone decides the id
    // and version.
    return install_and_activate(fs::path(std::string(trimmed)), *root, std::nullopt);
}

// The file name must end in `.zip` or `.bwex` in either case, since the extension check applies to
// downloads as well.
Result<std::vector<PluginListItem>> install_downloaded_plugin_package(const fs::path& package,
                                                                      std::string_view expected_id,
                                                                      std::string_view expected_version) {
    auto root = user_plugin_root();
    if (!root) return std::move(root).error();
    return install_and_activate(package, *root,
                                ExpectedPluginIdentity{std::string(expected_id), std::string(expected_version)});
}

Result<std::vector<PluginListItem>> uninstall_plugin(std::string_view plugin_id) {
    const std::string id(trim_white_space(plugin_id));
    auto items = list_plugins();
    if (!items) return std::move(items).error();
    const PluginListItem* found = nullptr;
    for (const auto& item : *items) {
        // Matching the source as well keeps plugins that are not the user's own from being
        // removed, even when the id is the same.
        if (item.id == id && item.source == "user") {
            found = &item;
            break;
        }
    }
    if (!found) return make_error(ErrorKind::not_found, "User plugin `" + id + "` is not installed");
    auto root = user_plugin_root();
    if (!root) return std::move(root).error();
    // Runs before the folder is touched, so a failure here leaves the plugin's files and its saved
    // state as they were.
    BRACKWEN_TRY_STATUS(remove_plugin_assets(id));
    {
        std::lock_guard lock(install_mutex());
        auto canonical_root = canonical_path(*root);
        if (!canonical_root) return make_error("Unable to resolve plugin directory: " + canonical_root.message());
        auto canonical_folder = canonical_path(found->folder);
        if (!canonical_folder) return make_error("Unable to resolve installed plugin: " + canonical_folder.message());
        // Both paths are resolved first, so a plugin folder that is a link leading elsewhere is
        // refused, as is the plugin root itself. Without this test the recursive removal below
        // could delete unrelated files.
        if (*canonical_folder == *canonical_root || !path_within(*canonical_root, *canonical_folder))
            return make_error("Refusing to remove a path outside the user plugin directory");
        std::error_code ec;
        fs::remove_all(*canonical_folder, ec);
        if (ec) return make_error("Unable to uninstall plugin: " + fs_error(ec));
    }
    auto state_path = plugin_state_path();
    if (!state_path) return std::move(state_path).error();
    auto disabled = load_plugin_state(*state_path);
    if (!disabled) return std::move(disabled).error();
    // Forgetting the id means that a later reinstallation starts enabled, even if the plugin was
    // disabled when it was removed.
    disabled->erase(id);
    BRACKWEN_TRY_STATUS(write_plugin_state(*state_path, *disabled));
    return list_plugins();
}

}  // namespace brackwen::core::plugins
