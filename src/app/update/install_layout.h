#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/update/minisign.h"
#include "base/result.h"

// The user-writable install layout the updater maintains:
//   <root>/versions/<v>/bin/brackwen   one folder per unpacked version
//   <root>/current  -> versions/<v>    the version that starts
//   <root>/previous -> versions/<v>    the one it replaced
// Downloads and unpacking happen in hidden folders under versions/, so that
// every rename stays on one file system.
namespace brackwen::app::update {

namespace fs = std::filesystem;

// Limits of an unpacked package.
struct UnpackLimits {
    std::uint64_t max_entries = 20000;
    std::uint64_t max_bytes = 1ull << 30;
    std::size_t max_name_bytes = 4096;
};

// `${XDG_DATA_HOME:-$HOME/.local/share}/brackwen`.
fs::path default_install_root();

// Whether this copy can update itself: `executable` resolves inside
// <root>/versions/<v>/, `current` is a link to versions/<x>, and versions/
// is writable and on the same file system as the root.
bool is_installable(const fs::path& root, const fs::path& executable);

// Unpacks a gzip-compressed tar archive into `into` (an empty folder),
// admitting only folders and regular files with relative names and no
// "..", and requiring an executable bin/brackwen. Failures name the cause.
Status unpack_package(const fs::path& archive, const fs::path& into, const UnpackLimits& limits = {});

// Installs a downloaded package as version `version` under `root`, holding
// <root>/.update.lock: checks its signature again, unpacks it into a
// staging folder, renames that to versions/<version>, points `previous` at
// the old target and `current` at the new one. On failure the staging folder
// is removed and `current` is left as it was. Fails with "Another update is
// being installed", the signature's text, or "Unable to install update: ".
Status install_package(const fs::path& root, const fs::path& archive, const std::string& version,
                       const PublicKey& key, const std::string& signature_base64,
                       const UnpackLimits& limits = {});

// Start-up clean-up: removes versions/ entries named by neither `current`
// nor `previous`, and download or staging folders older than `max_age`.
void clean_install_root(const fs::path& root, std::chrono::seconds max_age = std::chrono::hours(1));

// The platform key of this build's packages.
inline constexpr const char* kPlatform = "linux-x86_64";

}  // namespace brackwen::app::update
