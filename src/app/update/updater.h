#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/update/install_layout.h"
#include "base/result.h"
#include "base/semver.h"

// The self-update service behind the `updater.*` operations: fetches the
// manifest, keeps one handle per offered update, downloads and verifies the
// package and installs it into the user's layout.
namespace brackwen::app::update {

struct UpdaterConfig {
    std::string endpoint;       // https origin; empty: updates not configured
    std::string public_key;     // base64 text of the minisign public key file
    fs::path install_root = default_install_root();
    fs::path executable = "/proc/self/exe";
    std::string current_version;
    std::uint64_t manifest_cap = 64 * 1024;
    std::uint64_t package_cap = 512ull << 20;
    std::chrono::milliseconds read_timeout{30000};
    // A package download ends within this floor plus its declared size (the
    // package cap when undeclared) at the slowest rate, so a server that
    // keeps each read alive with a byte now and then still meets an end.
    std::chrono::milliseconds download_floor{60000};
    std::uint64_t slowest_download_rate = 64 * 1024;  // bytes a second
    std::chrono::milliseconds progress_interval{100};
};

// The build's settings; builds with test hooks also read the environment
// variables of the same names.
UpdaterConfig config_from_build();

// One parsed manifest, reduced to this platform's entry.
struct Manifest {
    SemVer version;
    std::string version_text;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

// Reads the manifest text. Fails with "Update manifest is invalid: <reason>"
// or "Update manifest has no entry for linux-x86_64".
Result<Manifest> parse_manifest(std::string_view text);

// Whether an address may be fetched: https, or http to a loopback host.
bool is_allowed_update_url(std::string_view url);

// A download progress report: "Started" (content length or none),
// "Progress" (bytes since the last report) or "Finished".
struct Progress {
    enum class Kind { started, progress, finished } kind;
    std::optional<std::uint64_t> length;
};
using ProgressSink = std::function<void(const Progress&)>;

class Updater {
  public:
    explicit Updater(UpdaterConfig config);
    ~Updater();

    // Null when no newer version is offered, else {rid, version,
    // currentVersion, notes, date, installable}. Releases earlier handles.
    Result<nlohmann::json> check(std::chrono::milliseconds timeout);
    // Downloads and verifies the package of `rid`.
    Status download(std::uint64_t rid, const ProgressSink& progress);
    // Installs the downloaded package of `rid`; the next restart starts it.
    Status install(std::uint64_t rid);
    // Stops a running download and forgets the handle and its files.
    Status close(std::uint64_t rid);

    // Removes stale versions and work folders of the install root.
    void clean_at_start();

    const UpdaterConfig& config() const { return config_; }

  private:
    struct Pending;
    std::shared_ptr<Pending> find(std::uint64_t rid);
    void release(const std::shared_ptr<Pending>& pending);

    UpdaterConfig config_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t next_rid_ = 1;
};

// The program version, from the build's project version.
std::string app_version();

// The executable a restart starts: the installed `current` program after an
// install, else the running one.
fs::path restart_executable();
void set_restart_executable(const fs::path& path);

}  // namespace brackwen::app::update
