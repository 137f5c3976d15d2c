/*
 * Finds, downloads and installs a newer version, with a numbered handle joining the steps. check
 * fetches the manifest and stores a Pending under a fresh rid, download fills that handle's folder
 * and marks it verified, and install accepts only a verified handle. close, or a later check that
 * gets a valid manifest, releases a handle by cancelling its download and deleting its folder.
 * `mutex_` guards the handle map and is not held during network transfers or installation. After
 * an install the restart path points to the new program.
 */
#include "app/update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/update/minisign.h"
#include "base/cancel.h"
#include "base/http/fetch.h"
#include "base/json/json_text.h"
#include "base/url/url.h"

#ifndef BRACKWEN_UPDATE_ENDPOINT
#define BRACKWEN_UPDATE_ENDPOINT ""
#endif
#ifndef BRACKWEN_UPDATE_PUBKEY
#define BRACKWEN_UPDATE_PUBKEY ""
#endif
#ifndef BRACKWEN_APP_VERSION
#define BRACKWEN_APP_VERSION "0.6.2"
#endif

namespace brackwen::app::update {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kNotConfigured = "Updates are not configured for this build";
constexpr const char* kManifestPath = "/updates/linux-x86_64/latest.json";
constexpr unsigned kMaxRedirects = 5;

// Guards restart_target, which is shared by the whole process and not by one Updater.
std::mutex restart_mutex;
fs::path restart_target;

Error invalid_manifest(const std::string& reason) {
    return make_error("Update manifest is invalid: " + reason);
}

// The text member `key` of `object`: empty when absent or null, an error
// when it holds anything but text.
Result<std::string> text_member(const json& object, const char* key) {
    // Absent and null give the same empty text, so parse_manifest can treat optional members and
    // missing required ones alike.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return invalid_manifest(std::string("`") + key + "` is not text");
    return it->get<std::string>();
}

// The message of a failed update request; `too_large` begins the text of a
// body above its size cap `cap`.
Error fetch_error(const Error& error, const char* too_large, std::uint64_t cap) {
    const auto kind = http::fetch_failure(error);
    // An error that fetch_failure does not classify passes through with its own text.
    if (!kind) return error;
    switch (*kind) {
        case http::FetchFailure::timed_out:
            return make_error("Update request timed out");
        case http::FetchFailure::cancelled:
            return make_error(ErrorKind::cancelled, "Update download was cancelled");
        case http::FetchFailure::declared_too_large:
        case http::FetchFailure::received_too_large:
            // With a cap of 1000 and the manifest's opening text this reads "Update manifest is
            // larger than 1000 bytes".
            return make_error(too_large + std::to_string(cap) + " bytes");
        case http::FetchFailure::redirect_refused:
            return make_error("Update request was redirected to an address that is not allowed");
        default:
            return make_error("Unable to reach the update server: " + error.message);
    }
}

http::FetchOptions base_options(const UpdaterConfig& config, std::uint64_t cap) {
    http::FetchOptions options;
    options.size_cap = cap;
    options.redirects.max_redirects = kMaxRedirects;
    // Redirect targets follow the same rule as is_allowed_update_url, so a permitted first address
    // cannot lead on to plain http on another host.
    options.redirects.allow = [](const url::Url&, const url::Url& to) {
        return to.scheme == "https" || (to.scheme == "http" && url::is_loopback_host(to));
    };
    options.log_label = "Updater";
    (void)config;
    return options;
}

// Serves as the head callback of both requests. Only 200 passes, so other success codes fail too,
// and an error page is not taken for a manifest or a package.
Status check_status(const http::ResponseHead& head) {
    if (head.status == 200) return {};
    // A redirect reaches here only when its target was refused.
    if (head.status >= 300 && head.status < 400 && head.header("Location"))
        return make_error("Update request was redirected to an address that is not allowed");
    return make_error("Update server answered " + http::status_error_text(head));
}

// The package file of a download folder.
fs::path package_file(const fs::path& folder) {
    return folder / "package.tar.gz";
}

}  // namespace

// One offered update. It is held by shared_ptr, so a running download keeps it alive after close
// or a newer check has taken it out of the map. `folder` and `verified` change under the updater's
// mutex_; release uses `cancel` to stop the download.
struct Updater::Pending {
    std::uint64_t rid = 0;
    Manifest manifest;
    CancellationToken cancel;
    fs::path folder;  // the download folder, once a download started
    bool verified = false;
};

UpdaterConfig config_from_build() {
    UpdaterConfig config;
    config.endpoint = BRACKWEN_UPDATE_ENDPOINT;
    config.public_key = BRACKWEN_UPDATE_PUBKEY;
    config.current_version = BRACKWEN_APP_VERSION;
#ifdef BRACKWEN_TEST_HOOKS
    // Only builds with the test hooks let the environment replace the endpoint and key; in others
    // the built-in values stand.
    if (const char* endpoint = std::getenv("BRACKWEN_UPDATE_ENDPOINT")) config.endpoint = endpoint;
    if (const char* key = std::getenv("BRACKWEN_UPDATE_PUBKEY")) config.public_key = key;
#endif
    return config;
}

bool is_allowed_update_url(std::string_view text) {
    auto parsed = url::parse_url(text);
    if (!parsed) return false;
    return parsed->scheme == "https" || (parsed->scheme == "http" && url::is_loopback_host(*parsed));
}

// Reads the manifest in either of two shapes: with `platforms`, the address and signature come
// from this platform's entry; without it, or with null there, from the top level. Version, notes
// and date are read from the top level in both.
Result<Manifest> parse_manifest(std::string_view text) {
    auto doc = brackwen::json::parse_json_text(text);
    if (!doc) return invalid_manifest(doc.error().message);
    if (!doc->is_object()) return invalid_manifest("not a JSON object");
    Manifest out;
    const auto version = doc->find("version");
    if (version == doc->end() || !version->is_string()) return invalid_manifest("`version` is missing");
    auto parsed = parse_semver(version->get<std::string>());
    if (!parsed) return invalid_manifest("`version`: " + parsed.error().message);
    out.version = *parsed;
    // The text is kept as written beside the parsed form, because the signed comment's "version:"
    // word and the version folder's name use this exact text.
    out.version_text = version->get<std::string>();
    auto notes = text_member(*doc, "notes");
    if (!notes) return std::move(notes).error();
    out.notes = *notes;
    auto date = text_member(*doc, "pub_date");
    if (!date) return std::move(date).error();
    out.pub_date = *date;

    // Points into `doc`, which has to outlive it.
    const json* entry = &*doc;
    const auto platforms = doc->find("platforms");
    if (platforms != doc->end() && !platforms->is_null()) {
        if (!platforms->is_object()) return invalid_manifest("`platforms` is not an object");
        const auto mine = platforms->find(kPlatform);
        // A manifest that lists only other platforms is an error, even if it also has a `url` at
        // the top level.
        if (mine == platforms->end()) return make_error(std::string("Update manifest has no entry for ") + kPlatform);
        if (!mine->is_object()) return invalid_manifest(std::string("`") + kPlatform + "` is not an object");
        entry = &*mine;
    }
    auto address = text_member(*entry, "url");
    if (!address) return std::move(address).error();
    auto signature = text_member(*entry, "signature");
    if (!signature) return std::move(signature).error();
    if (address->empty()) return invalid_manifest("`url` is missing");
    if (signature->empty()) return invalid_manifest("`signature` is missing");
    // Checked here already, so that a handle is never made for an address the updater may not
    // fetch from.
    if (!is_allowed_update_url(*address)) return invalid_manifest("`url` must be an https address");
    out.url = *address;
    out.signature = *signature;
    return out;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

// Only cancels the downloads. Folders left behind are removed by clean_at_start in a later run,
// once they are old enough.
Updater::~Updater() {
    std::lock_guard lock(mutex_);
    for (auto& [rid, pending] : pending_)
        pending->cancel.cancel();
}

std::shared_ptr<Updater::Pending> Updater::find(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    return it == pending_.end() ? nullptr : it->second;
}

// Cancels first, so that a running download stops writing, then deletes its folder. Swapping the
// path out under the lock means a second release finds it empty, and the slow deletion runs
// without the lock.
void Updater::release(const std::shared_ptr<Pending>& pending) {
    pending->cancel.cancel();
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        folder.swap(pending->folder);
    }
    if (!folder.empty()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

Result<json> Updater::check(std::chrono::milliseconds timeout) {
    // Both are needed: without a key a download could not be verified.
    if (config_.endpoint.empty() || config_.public_key.empty()) return make_error(kNotConfigured);
    // Trailing slashes are dropped because kManifestPath begins with one.
    std::string address = config_.endpoint;
    while (!address.empty() && address.back() == '/') address.pop_back();
    address += kManifestPath;
    if (!is_allowed_update_url(address)) return make_error("Update address is not allowed: " + address);

    http::FetchRequest request;
    request.url = address;
    request.user_agent = "Brackwen/" + config_.current_version;
    http::FetchOptions options = base_options(config_, config_.manifest_cap);
    options.response_deadline = timeout;
    options.body_timeout = timeout;
    options.body_limit = http::BodyLimit::whole_body;
    // Judges the status as the response head arrives, before the body is used as a manifest.
    options.on_head = check_status;
    auto response = http::fetch(request, options);
    if (!response) return fetch_error(response.error(), "Update manifest is larger than ", config_.manifest_cap);

    auto manifest = parse_manifest(response->body);
    if (!manifest) return std::move(manifest).error();
    auto current = parse_semver(config_.current_version);
    if (!current) return make_error("Program version is invalid: " + current.error().message);

    // A newer check replaces every earlier handle.
    std::map<std::uint64_t, std::shared_ptr<Pending>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(pending_);
    }
    for (auto& [rid, pending] : old)
        release(pending);

    // An equal or older version offers nothing: with 0.6.2 running, a manifest for 0.6.2 or 0.6.1
    // gives null and one for 0.6.3 gives a handle. The earlier handles are gone in either case.
    if (compare_semver(manifest->version, *current) <= 0) return json(nullptr);
    auto pending = std::make_shared<Pending>();
    pending->manifest = std::move(*manifest);
    {
        std::lock_guard lock(mutex_);
        pending->rid = next_rid_++;
        pending_[pending->rid] = pending;
    }
    json reply = json::object();
    reply["rid"] = pending->rid;
    reply["version"] = pending->manifest.version_text;
    reply["currentVersion"] = config_.current_version;
    reply["notes"] = pending->manifest.notes;
    reply["date"] = pending->manifest.pub_date;
    // Lets the caller tell beforehand whether install can work for this copy; check itself does
    // not refuse one that cannot update itself.
    reply["installable"] = is_installable(config_.install_root, config_.executable);
    return reply;
}

// Streams the package to a file while hashing it, then verifies the digest. Runs without mutex_
// apart from short updates of the handle, so close can cancel it meanwhile. A failed fetch, sync
// or verification deletes the folder and leaves `verified` false, so install refuses the handle
// until another download succeeds.
Status Updater::download(std::uint64_t rid, const ProgressSink& progress) {
    auto pending = find(rid);
    if (!pending) return make_error("Update handle " + std::to_string(rid) + " is not available");
    // Parsed before the transfer, so that a bad key costs no download.
    auto key = parse_public_key(config_.public_key);
    if (!key) return std::move(key).error();

    const fs::path versions = config_.install_root / "versions";
    std::error_code ec;
    fs::create_directories(versions, ec);
    // Hidden and inside versions/, with the prefix by which clean_install_root finds abandoned
    // downloads.
    std::string pattern = (versions / ".download-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data()))
        return make_error("Unable to download update: cannot create a download folder in " + versions.string());
    {
        std::lock_guard lock(mutex_);
        // A repeated download starts over: the earlier folder goes, and the handle is unverified
        // until the new package has passed.
        if (!pending->folder.empty()) fs::remove_all(pending->folder, ec);
        pending->folder = pattern;
        pending->verified = false;
    }
    const fs::path file = package_file(pending->folder);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error("Unable to download update: cannot create " + file.string() + ": " + std::strerror(errno));

    DigestBuilder digest;
    std::uint64_t unreported = 0;
    auto last_report = Clock::now();
    http::FetchRequest request;
    request.url = pending->manifest.url;
    request.user_agent = "Brackwen/" + config_.current_version;
    http::FetchOptions options = base_options(config_, config_.package_cap);
    // A package can take much longer than a manifest, so the body timeout is set per read here,
    // with an overall deadline and a slowest rate beside it.
    options.response_deadline = config_.read_timeout;
    options.body_timeout = config_.read_timeout;
    options.body_limit = http::BodyLimit::per_read;
    options.overall_deadline = config_.download_floor;
    options.slowest_body_rate = config_.slowest_download_rate;
    options.cancel = pending->cancel;
    options.on_head = [&](const http::ResponseHead& head) -> Status {
        if (auto ok = check_status(head); !ok) return ok;
        // Passes on the length the server declared, and starts the interval for the first progress
        // report.
        progress({Progress::Kind::started, head.content_length});
        last_report = Clock::now();
        return {};
    };
    options.sink = [&](std::string_view piece) -> Status {
        std::size_t done = 0;
        // write may take only part of a piece. The piece is hashed once it is written whole, so
        // digest and file cover the same bytes.
        while (done < piece.size()) {
            const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return make_error(std::string("Unable to download update: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        digest.update(piece);
        unreported += piece.size();
        const auto now = Clock::now();
        // Reports carry the bytes since the last report, not the total. If pieces of 100 and 200
        // bytes arrive within the interval and one of 300 after it, a single report of 600
        // follows.
        if (now - last_report >= config_.progress_interval) {
            progress({Progress::Kind::progress, unreported});
            unreported = 0;
            last_report = now;
        }
        return {};
    };
    auto response = http::fetch(request, options);
    // Synced before close, so that an error in writing the data back shows up here and not as a
    // damaged package later.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    auto drop_files = [&] {
        std::error_code ignored;
        fs::remove_all(file.parent_path(), ignored);
    };
    if (!response) {
        drop_files();
        return fetch_error(response.error(), "Update package is larger than ", config_.package_cap);
    }
    if (!synced) {
        drop_files();
        return make_error("Unable to download update: cannot write the package");
    }
    // The rest that came in after the last interval; with it the reported amounts add up to the
    // whole package.
    if (unreported > 0) progress({Progress::Kind::progress, unreported});
    if (auto verified = verify_package(*key, pending->manifest.signature, digest.finish(),
                                       pending->manifest.version_text, kPlatform);
        !verified) {
        drop_files();
        return verified;
    }
    // A cancel that comes after the last byte no longer stops the fetch, so it is looked at once
    // more before the handle counts as verified.
    if (pending->cancel.is_cancelled()) {
        drop_files();
        return make_error(ErrorKind::cancelled, "Update download was cancelled");
    }
    {
        std::lock_guard lock(mutex_);
        pending->verified = true;
    }
    progress({Progress::Kind::finished, std::nullopt});
    return {};
}

// Hands the verified package to install_package, which checks the digest and signature again. If
// that fails, the handle and its folder stay, so install can be tried again without another
// download.
Status Updater::install(std::uint64_t rid) {
    auto pending = find(rid);
    if (!pending) return make_error("Update handle " + std::to_string(rid) + " is not available");
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (!pending->verified) return make_error("Unable to install update: the update has not been downloaded");
        // Copied under the lock, so that the long installation can run without it.
        folder = pending->folder;
    }
    auto key = parse_public_key(config_.public_key);
    if (!key) return std::move(key).error();
    auto installed = install_package(config_.install_root, package_file(folder), pending->manifest.version_text,
                                     *key, pending->manifest.signature);
    if (!installed) return installed;
    // Goes through the `current` link and not the version folder, so a restart starts whichever
    // version the link names then.
    set_restart_executable(config_.install_root / "current/bin/brackwen");
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::lock_guard lock(mutex_);
    // Cleared because the folder is already deleted, and the rid is dropped so that later calls
    // with it report that it is not available.
    pending->folder.clear();
    pending_.erase(rid);
    return {};
}

Status Updater::close(std::uint64_t rid) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(rid);
        if (it == pending_.end()) return make_error("Update handle " + std::to_string(rid) + " is not available");
        pending = it->second;
        // Taken out of the map first, so that no new download or install can find the handle while
        // it is being released; release then locks mutex_ itself.
        pending_.erase(it);
    }
    release(pending);
    return {};
}

void Updater::clean_at_start() {
    clean_install_root(config_.install_root);
}

std::string app_version() {
    return BRACKWEN_APP_VERSION;
}

fs::path restart_executable() {
    std::lock_guard lock(restart_mutex);
    // Until an install has set a path, a restart uses the running program's own file through
    // Linux's /proc/self/exe.
    return restart_target.empty() ? fs::path("/proc/self/exe") : restart_target;
}

void set_restart_executable(const fs::path& path) {
    std::lock_guard lock(restart_mutex);
    restart_target = path;
}

}  // namespace brackwen::app::update
