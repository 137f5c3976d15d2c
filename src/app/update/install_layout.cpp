/*
 * Installs a checked package as a new version folder and switches to it by renaming links.
 * install_package takes the update lock, checks digest and signature, lets unpack_package fill a
 * staging folder, renames that into place, and only then moves `previous` and `current`. Each step
 * is synced to disk before the next one relies on it, so an interrupted install still leaves
 * `current` on a whole version. is_installable and clean_install_root read the same links through
 * version_of_link, and so agree on which folder names count as versions.
 */
#include "app/update/install_layout.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "base/unique_fd.h"

namespace brackwen::app::update {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

// Syncing a folder makes the names created or renamed in it durable; the contents of files are
// synced by write_entry_data. O_DIRECTORY limits this to folders, and one that cannot be opened is
// skipped.
void fsync_path(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// The link's target text, or empty when `path` is no link.
std::string link_target(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still yields its
    // text.
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return {};
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

// The version folder a layout link names ("versions/<v>"), or empty.
std::string version_of_link(const fs::path& link) {
    const std::string target = link_target(link);
    const std::string prefix = "versions/";
    if (target.rfind(prefix, 0) != 0) return {};
    const std::string name = target.substr(prefix.size());
    // Only one plain path part counts: "versions/0.6.2" gives "0.6.2", while "versions/0.6.2/bin",
    // "versions/.staging-x" and an absolute target all give empty.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return {};
    return name;
}

// Points the link `at` to `target` by renaming a fresh link over it, so that
// the link is always either the old one or the new one.
Status replace_link(const fs::path& at, const std::string& target) {
    // The fresh link lies beside the old one, as ".current-new" for `current`, because rename
    // replaces atomically only within one file system. One left by an interrupted run is unlinked
    // first, or symlink would fail with EEXIST.
    const fs::path fresh = at.parent_path() / ("." + at.filename().string() + "-new");
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0)
        return make_error("cannot create link " + fresh.string() + ": " + errno_text(errno));
    if (::rename(fresh.c_str(), at.c_str()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int err = errno;
        ::unlink(fresh.c_str());
        return make_error("cannot replace " + at.string() + ": " + errno_text(err));
    }
    return {};
}

// A checked entry name: relative, without "." or ".." parts; "./" prefixes
// are dropped. Empty for the archive's own top folder.
Result<std::string> checked_name(const char* raw, std::size_t max_bytes) {
    if (!raw) return make_error("an entry has no name");
    std::string_view name(raw);
    if (name.size() > max_bytes) return make_error("an entry name is longer than " + std::to_string(max_bytes) + " bytes");
    if (!name.empty() && name.front() == '/') return make_error("entry " + std::string(name) + " has an absolute name");
    std::string out;
    std::size_t at = 0;
    // The bound is `<=` so that an empty name and a trailing '/' end in one last empty part, which
    // is dropped. "./bin//brackwen" becomes "bin/brackwen", "./" becomes empty, and "bin/../x"
    // fails at its second part.
    while (at <= name.size()) {
        const auto end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        if (part == "..") return make_error("entry " + std::string(name) + " leaves the package folder");
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        at = end + 1;
    }
    return out;
}

// Copies the current entry's data to a new file and syncs it. `total` runs on across all entries
// of the package, so the byte limit holds for their sum and not for each file alone. On failure
// the partial file stays; install_package removes it with the whole staging folder.
Status write_entry_data(archive* a, const fs::path& path, mode_t mode, std::uint64_t& total,
                        const UnpackLimits& limits, la_int64_t declared, bool size_declared) {
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first. The
    // fchmod below sets the exact mode, since open lets the umask take bits away.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return make_error("cannot create " + path.filename().string() + ": " + errno_text(errno));
    ::fchmod(fd.get(), mode);
    std::uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0) return make_error(std::string("the archive is damaged: ") + archive_error_string(a));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        total += static_cast<std::uint64_t>(n);
        // Counted from the bytes really unpacked and tested before they are written, so an entry
        // that declares no size is held to the limit too.
        if (total > limits.max_bytes)
            return make_error("the package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
        const char* p = buffer.data();
        std::size_t left = static_cast<std::size_t>(n);
        // write may take fewer bytes than asked, so the loop goes on from where it stopped, and a
        // call interrupted by a signal is repeated.
        while (left > 0) {
            const ssize_t w = ::write(fd.get(), p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return make_error("cannot write " + path.filename().string() + ": " + errno_text(errno));
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    if (size_declared && written != static_cast<std::uint64_t>(declared))
        return make_error("entry size does not match its header");
    if (::fsync(fd.get()) != 0) return make_error("cannot sync " + path.filename().string() + ": " + errno_text(errno));
    return {};
}

// Syncs the folders only, as each file was synced when it was written. `dir` itself comes last,
// because the iterator does not visit it.
void fsync_tree(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec)) fsync_path(it->path());
    }
    fsync_path(dir);
}

// A hidden work folder of versions/ ("download" or "staging").
bool is_work_folder(const std::string& name) {
    return name.rfind(".download-", 0) == 0 || name.rfind(".staging-", 0) == 0;
}

}  // namespace

// An empty variable counts as unset. With neither variable usable the root falls back to
// "/.local/share/brackwen".
fs::path default_install_root() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return fs::path(data) / "brackwen";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local/share/brackwen";
}

bool is_installable(const fs::path& root, const fs::path& executable) {
    std::error_code ec;
    const fs::path versions = fs::canonical(root / "versions", ec);
    if (ec) return false;
    const fs::path exe = fs::canonical(executable, ec);
    if (ec) return false;
    // Both paths are canonical here, so links are already resolved. For
    // <root>/versions/0.6.2/bin/brackwen this is "0.6.2/bin/brackwen". An executable outside
    // versions/ gives a path that starts with "..", which the test for a leading dot refuses.
    const fs::path inside = exe.lexically_relative(versions);
    auto part = inside.begin();
    if (inside.empty() || part == inside.end()) return false;
    const std::string version = part->string();
    // Something must follow the version part: a file lying directly in versions/ belongs to no
    // version.
    if (version.empty() || version[0] == '.' || std::next(part) == inside.end()) return false;
    if (version_of_link(root / "current").empty()) return false;
    struct statvfs vfs {};
    if (::statvfs(versions.c_str(), &vfs) != 0 || (vfs.f_flag & ST_RDONLY)) return false;
    if (::access(versions.c_str(), W_OK) != 0) return false;
    struct stat root_stat {}, versions_stat {};
    if (::stat(root.c_str(), &root_stat) != 0 || ::stat(versions.c_str(), &versions_stat) != 0) return false;
    // rename cannot cross file systems, so the root and versions/ must be on the same device.
    return root_stat.st_dev == versions_stat.st_dev;
}

// Reads the archive entry by entry and checks name, link, type, permissions and declared size
// before anything is created for that entry. Entries already unpacked stay in `into` when a later
// one fails, so the caller has to remove the folder.
Status unpack_package(const fs::path& archive_path, const fs::path& into, const UnpackLimits& limits) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return make_error("cannot read the archive");
    // Only gzip and tar are enabled, so libarchive does not recognise other compressions or
    // formats.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return make_error(std::string("cannot open the archive: ") + archive_error_string(a.get()));
    std::uint64_t entries = 0, total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Anything but ARCHIVE_OK ends the unpacking, including the warnings after which
        // libarchive could go on.
        if (r != ARCHIVE_OK) return make_error(std::string("the archive is damaged: ") + archive_error_string(a.get()));
        if (++entries > limits.max_entries)
            return make_error("the package holds more than " + std::to_string(limits.max_entries) + " entries");
        auto name = checked_name(archive_entry_pathname(entry), limits.max_name_bytes);
        if (!name) return std::move(name).error();
        const std::string shown = archive_entry_pathname(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return make_error("entry " + shown + " is a link");
        const mode_t type = archive_entry_filetype(entry);
        const mode_t perm = archive_entry_perm(entry);
        if (perm & (S_ISUID | S_ISGID)) return make_error("entry " + shown + " is setuid or setgid");
        if (type != AE_IFREG && type != AE_IFDIR) return make_error("entry " + shown + " is not a file or folder");
        // Subtracting avoids an overflow in the sum, and cannot wrap because `total` never exceeds
        // the limit here. With a limit of 100 and 60 bytes already unpacked, an entry declaring 41
        // is refused, as only 40 remain.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes - total)
            return make_error("the package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
        // The archive's own top folder, such as "./": `into` already exists.
        if (name->empty()) continue;
        const fs::path path = into / *name;
        std::error_code ec;
        if (type == AE_IFDIR) {
            fs::create_directories(path, ec);
            if (ec || !fs::is_directory(fs::symlink_status(path)))
                return make_error("cannot create folder " + shown);
            fs::permissions(path, fs::perms(0755), ec);
            continue;
        }
        // An archive may list a file without listing its folder first.
        fs::create_directories(path.parent_path(), ec);
        if (ec) return make_error("cannot create folder for " + shown);
        // The packed permissions are reduced to two modes: 0700 becomes 0755 and 0600 becomes
        // 0644. One execute bit for anyone is enough to make the file executable.
        const mode_t mode = (perm & 0111) ? 0755 : 0644;
        auto written = write_entry_data(a.get(), path, mode, total, limits, archive_entry_size(entry),
                                        archive_entry_size_is_set(entry));
        if (!written) return written;
    }
    struct stat st {};
    // lstat does not follow links, so bin/brackwen has to be a regular file itself, with the
    // owner's execute bit set.
    const fs::path program = into / "bin/brackwen";
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0100))
        return make_error("the package has no executable bin/brackwen");
    fsync_tree(into);
    return {};
}

Status install_package(const fs::path& root, const fs::path& archive_path, const std::string& version,
                       const PublicKey& key, const std::string& signature_base64, const UnpackLimits& limits) {
    const std::string failed = "Unable to install update: ";
    const fs::path versions = root / "versions";
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) return make_error(failed + "cannot create " + versions.string() + ": " + ec.message());

    // The lock lasts as long as this descriptor stays open, that is until the function returns.
    // O_CLOEXEC keeps a started program from inheriting it, and LOCK_NB makes a second installer
    // fail at once instead of waiting.
    UniqueFd lock(::open((root / ".update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return make_error(failed + "cannot open the update lock: " + errno_text(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return make_error("Another update is being installed");
        return make_error(failed + "cannot lock the update lock: " + errno_text(errno));
    }

    // The package is checked again right before unpacking: the file may
    // have changed since the download was verified.
    auto digest = digest_file(archive_path);
    if (!digest) return make_error(failed + digest.error().message);
    // Returned without the "Unable to install update: " prefix, since the text already says that
    // the signature is invalid.
    if (auto verified = verify_package(key, signature_base64, *digest, version, kPlatform); !verified)
        return verified;

    // The version becomes a folder name under versions/. A '/' would lead to another folder, and a
    // leading dot would give ".." or a name that clean_install_root and version_of_link treat as
    // hidden.
    if (version.empty() || version[0] == '.' || version.find('/') != std::string::npos)
        return make_error(failed + "invalid version " + version);
    // Without this test the folder `current` points to would be deleted below to make room for the
    // same version.
    if (version_of_link(root / "current") == version)
        return make_error(failed + "version " + version + " is already the current version");

    // Staging inside versions/ keeps the later rename on one file system.
    std::string pattern = (versions / ".staging-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return make_error(failed + "cannot create a staging folder: " + errno_text(errno));
    const fs::path staging = pattern;
    auto fail = [&](const std::string& cause) -> Status {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return make_error(failed + cause);
    };
    if (auto unpacked = unpack_package(archive_path, staging, limits); !unpacked)
        return fail(unpacked.error().message);
    // mkdtemp creates the folder with mode 0700; a version folder gets 0755 like the folders
    // inside it.
    fs::permissions(staging, fs::perms(0755), ec);

    const fs::path target = versions / version;
    // symlink_status also finds a link that leads nowhere. The old entry has to go first, because
    // rename does not replace a folder that has contents.
    if (fs::exists(fs::symlink_status(target))) {
        fs::remove_all(target, ec);
        if (ec) return fail("cannot replace " + target.string() + ": " + ec.message());
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) return fail("cannot rename the staging folder: " + errno_text(errno));
    // The new folder's name must be on disk before `current` points to it.
    fsync_path(versions);

    // `previous` moves before `current`. If the program stops between the two, both name the old
    // version, which still starts. A first install has no `current` and leaves `previous` alone.
    const std::string old_target = link_target(root / "current");
    if (!old_target.empty()) {
        if (auto moved = replace_link(root / "previous", old_target); !moved)
            return make_error(failed + moved.error().message);
    }
    if (auto moved = replace_link(root / "current", "versions/" + version); !moved)
        return make_error(failed + moved.error().message);
    fsync_path(root);
    return {};
}

// Collects the folders first and deletes them afterwards, so that versions/ does not change while
// it is being listed.
void clean_install_root(const fs::path& root, std::chrono::seconds max_age) {
    const fs::path versions = root / "versions";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(versions, ec))) return;
    const std::string current = version_of_link(root / "current");
    const std::string previous = version_of_link(root / "previous");
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
        const std::string name = entry.path().filename().string();
        if (is_work_folder(name)) {
            const auto written = fs::last_write_time(entry.path(), ec);
            // A recent work folder may belong to a download or install still running in another
            // process. With the default of one hour, a folder last written 30 minutes ago stays
            // and one from two hours ago goes.
            if (!ec && now - written > max_age) doomed.push_back(entry.path());
            continue;
        }
        // Without a current version there is nothing to keep the others for
        // and no way to tell ours from someone else's: leave them.
        if (name[0] == '.' || current.empty()) continue;
        if (name != current && name != previous) doomed.push_back(entry.path());
    }
    for (const auto& path : doomed)
        fs::remove_all(path, ec);
}

}  // namespace brackwen::app::update
