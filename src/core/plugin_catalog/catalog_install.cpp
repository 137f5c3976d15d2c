// The verified download of a catalogue package and its installation: the
// package is streamed into a private temporary file, hashed piece by piece,
// checked against the published digest and only then handed to the plugin
// manager's installer with the identity the catalogue promises.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/hash.h"
#include "base/os_error.h"
#include "base/semver.h"
#include "base/unicode.h"
#include "core/plugin_catalog/plugin_catalog.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::core::plugin_catalog {

namespace {

Error package_too_large() {
    return make_error("Plugin package exceeds the archive size limit");
}

// Writes all of `piece`, retrying interrupted writes; a write that accepts
// no bytes is a failure.
Status write_whole(int fd, std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t wrote = ::write(fd, piece.data(), piece.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return make_error("Unable to save plugin download: " + last_os_error_text());
        if (wrote == 0) return make_error("Unable to save plugin download: the file accepted no bytes");
        piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return ok_status();
}

bool same_digest_ignoring_case(std::string_view expected, std::string_view found) {
    return expected.size() == found.size() && ascii_lower(expected) == found;
}

// The download file: created in the temporary folder with a random name,
// open while the package is written and installed, closed and deleted when
// it goes out of scope.
class DownloadFile {
  public:
    static Result<DownloadFile> create() {
        // $TMPDIR as it is when set, so that a broken setting is reported
        // rather than silently replaced; else the system's folder.
        const char* tmpdir = std::getenv("TMPDIR");
        const std::filesystem::path folder = tmpdir && *tmpdir ? tmpdir : P_tmpdir;
        std::string name = (folder / "brackwen-plugin-catalog-XXXXXX.bwex").string();
        const int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
        if (fd < 0) return make_error("Unable to create plugin download file: " + last_os_error_text());
        return DownloadFile(fd, std::move(name));
    }

    DownloadFile(DownloadFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    DownloadFile& operator=(DownloadFile&&) = delete;
    ~DownloadFile() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    DownloadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace

Status download_catalog_package(const url::Url& base, const url::Url& package_url, int fd,
                                std::string_view expected_sha256, const PluginCatalogTimeouts& timeouts) {
    PluginCatalogClient client = create_plugin_catalog_client(base, timeouts);
    http::FetchRequest request;
    request.url = package_url.href();
    request.user_agent = client.user_agent;
    http::FetchOptions& options = client.options;
    // The package's deadline grows with the size its head declares.
    options.size_cap = kPluginPackageSizeLimit;
    options.slowest_body_rate = timeouts.package_rate;

    bool head_seen = false;
    options.on_head = [&](const http::ResponseHead& head) -> Status {
        head_seen = true;
        auto answered = url::parse_url(head.url);
        if (!answered || !url::same_url_origin(*answered, base))
            return make_error("Plugin package redirect must use the official catalog origin");
        if (head.status >= 300 && head.status <= 399) return make_error("Plugin package redirect is not allowed");
        if (head.status >= 400 && head.status <= 599)
            return make_error("Unable to download plugin package: " + http::status_error_text(head));
        if (head.content_length && *head.content_length > kPluginPackageSizeLimit) return package_too_large();
        return ok_status();
    };
    // Each piece is counted first: the one that crosses the limit is neither
    // hashed nor written.
    Sha256Stream digest;
    std::uint64_t total = 0;
    options.sink = [&](std::string_view piece) -> Status {
        if (piece.size() > std::numeric_limits<std::uint64_t>::max() - total)
            return make_error("Plugin download size overflow");
        total += piece.size();
        if (total > kPluginPackageSizeLimit) return package_too_large();
        digest.update(piece);
        return write_whole(fd, piece);
    };

    auto response = http::fetch(request, options);
    if (!response) {
        return http::describe_fetch_failure(std::move(response).error(), head_seen,
                                            {.cannot_create = "Unable to create plugin catalog client: ",
                                             .too_large = "Plugin package exceeds the archive size limit",
                                             .redirect = "Plugin package redirect is not allowed",
                                             .read_failed = "Unable to read plugin download: ",
                                             .failed = "Unable to download plugin package: "});
    }
    const std::string found = digest.finish_hex();
    if (!same_digest_ignoring_case(expected_sha256, found))
        return make_error("Plugin package checksum mismatch: expected " + std::string(expected_sha256) + ", found " +
                          found);
    return ok_status();
}

Result<std::vector<plugins::PluginListItem>> install_catalog_plugin(std::string_view plugin_id,
                                                                    const PluginCatalogTimeouts& timeouts) {
    const std::string wanted(trim_white_space(plugin_id));
    if (wanted.empty()) return make_error("Plugin id is required");
    auto catalogue = fetch_plugin_catalog(timeouts);
    if (!catalogue) return std::move(catalogue).error();
    const PluginCatalogRecord* record = nullptr;
    for (const auto& candidate : catalogue->records) {
        if (candidate.id == wanted) {
            record = &candidate;
            break;
        }
    }
    if (!record) return make_error("Plugin `" + wanted + "` was not found in the official catalog");
    BRACKWEN_TRY_STATUS(check_plugin_engine_compatibility(record->engines_brackwen));
    auto package_url = resolve_catalog_resource_url(catalogue->base, record->download_url);
    if (!package_url) return std::move(package_url).error();
    if (!url::same_url_origin(*package_url, catalogue->base))
        return make_error("Plugin package must use the official catalog origin");

    auto file = DownloadFile::create();
    if (!file) return std::move(file).error();
    BRACKWEN_TRY_STATUS(download_catalog_package(catalogue->base, *package_url, file->fd(), record->sha256, timeouts));
    if (::fsync(file->fd()) != 0) return make_error("Unable to flush plugin download: " + last_os_error_text());
    return plugins::install_downloaded_plugin_package(file->path(), record->id, record->version);
}

}  // namespace brackwen::core::plugin_catalog
