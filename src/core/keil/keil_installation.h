#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Finding Keil's UV4.exe: a chosen folder, UV4_PATH and KEIL_ROOT, the Wine
// prefix's registry and its default folders. Keil runs under Wine here, so
// the Windows registry and drive letters are those of the Wine prefix.
namespace brackwen::core::keil {

// Reads one environment variable; absent when unset. Tests inject their own.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// This process's environment.
EnvironmentReader process_environment();

struct KeilInstallation {
    std::string directory;
    std::string executable;
};

struct KeilCandidate {
    std::filesystem::path directory;
    std::filesystem::path executable;
};

// {"directory", "executable"} in this order.
std::string to_json_text(const KeilInstallation& installation);

// The installation of the first candidate whose executable is a regular file
// named UV4.exe (ASCII case ignored) and whose paths canonicalise.
std::optional<KeilInstallation> first_valid_keil_candidate(const std::vector<KeilCandidate>& candidates);

// A file path names itself; a folder is tried as the installation folder, its
// UV4 folder, its ARM/UV4 folder and, for a folder named ARM, its parent.
std::optional<KeilInstallation> check_keil_directory(const std::filesystem::path& path);

// Equality of two paths component by component ("/" and "\" alike, repeated
// separators ignored, a drive letter without regard to case).
bool same_keil_path(std::string_view a, std::string_view b);

// The places to look, in order and without duplicates: UV4_PATH, KEIL_ROOT,
// the Wine registry, the Wine default folders.
std::vector<std::string> detect_keil_installation(const EnvironmentReader& env);

// The chosen folder when `keil_directory` is present and not blank (no
// fallback), else the first detected place that holds UV4.exe.
Result<KeilInstallation> detect_keil_installation_in(const std::optional<std::string>& keil_directory,
                                                     const EnvironmentReader& env);

// The Wine prefix: $WINEPREFIX, else $HOME/.wine; absent without either.
std::optional<std::filesystem::path> wine_prefix(const EnvironmentReader& env);

// The installation paths that the prefix's system.reg names under Keil's MDK
// key (the 32-bit view first), mapped into the prefix's drive folders, each
// followed by its parent when it ends in ARM.
std::vector<std::string> wine_registry_candidates(const std::filesystem::path& prefix);

}  // namespace brackwen::core::keil
