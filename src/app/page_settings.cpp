/*
 * Holds what the page has told the host in one process-wide record and builds the content security
 * policy from it. The remote-agent address is checked, kept in memory and written to a small JSON
 * file, which is read back when its user directory is first seen. The policy uses that address, or
 * the configured one when none was chosen. The record's mutex is not recursive, so a function that
 * locks it must not be called with it held.
 */
#include "app/page_settings.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "app/policy.h"
#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/user_dir.h"
#include "core/plugin_catalog/plugin_catalog.h"

namespace brackwen::app {

namespace {

// The kept file is the host's own, but it sits in a folder the user may
// edit: it is read only when small and a plain file.
constexpr std::uintmax_t kMaxServiceFileBytes = 4096;

struct PageSettings {
    std::mutex mutex;
    // The user directory the address below belongs to; the directory is
    // resolved on every use, so a changed BRACKWEN_HOME reads its own file.
    std::optional<std::string> home;
    std::string address;
    // Empty until a policy is noted; until then only an empty source list is admitted.
    std::string shown_policy;
    std::string language;
};

PageSettings& settings() {
    static PageSettings instance;
    return instance;
}

std::optional<std::filesystem::path> service_file(std::string* home_text = nullptr) {
    auto home = resolve_user_directory();
    if (!home.ok()) return std::nullopt;
    if (home_text) *home_text = path_to_text(home.value());
    return user_paths::config_dir(home.value()) / page_service_file_name();
}

// A missing, oversized, malformed or oddly shaped file reads as an empty address, the same as no
// choice, and not as an error.
std::string read_kept_address(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxServiceFileBytes) return {};
    auto bytes = read_file_bytes(file);
    if (!bytes.ok()) return {};
    // With exceptions turned off, broken JSON gives a discarded value, which the is_object test
    // turns away.
    const auto value = nlohmann::json::parse(bytes.value(), nullptr, false);
    if (!value.is_object()) return {};
    const auto address = value.find("address");
    if (address == value.end() || !address->is_string()) return {};
    return address->get<std::string>();
}

// The address for the user directory of the moment, read from its file the
// first time that directory is seen. Called with the mutex held.
const std::string& current_address(PageSettings& s) {
    std::string home;
    const auto file = service_file(&home);
    if (!file) {
        // Forgetting the directory makes its file be read again once it resolves.
        s.home.reset();
        s.address.clear();
    } else if (s.home != home) {
        s.home = home;
        // A kept address is checked again as if the page had sent it: the
        // file may have been edited.
        s.address = read_kept_address(*file);
        if (service_connect_sources(s.address, false).empty()) s.address.clear();
    }
    return s.address;
}

// An empty address is written too and replaces the earlier choice; the file is not deleted.
Status keep_address(const std::string& address) {
    const auto file = service_file();
    if (!file) return Error{std::string(kUserDirectoryUnresolved)};
    if (auto made = create_private_directories(file->parent_path()); !made) return made;
    return write_file_atomically(*file, nlohmann::json{{"address", address}}.dump() + "\n");
}

// The views point into `text`, which must outlive them. Runs of blanks yield no empty words: " a
// b " gives a and b.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find(' ');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return out;
}

}  // namespace

std::string page_service_file_name() {
    return "remote_agent_service.json";
}

Status set_page_remote_agent_address(std::string_view address, bool allow_loopback) {
    // Checked before anything changes, so a refused address leaves the earlier choice standing.
    if (!address.empty() && service_connect_sources(address, allow_loopback).empty()) {
        return Error{"Unable to use the Remote Agent address: it must be a wss:// or https:// address" +
                         std::string(allow_loopback ? " (ws:// or http:// only on this computer)" : ""),
                     ErrorKind::invalid_argument};
    }
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    // A copy, since current_address returns a reference to the field overwritten next. The call
    // also ties the record to the directory of the moment; without it, the next read could load
    // that directory's file over the new choice.
    const std::string previous = current_address(s);
    s.address = std::string(address);
    if (previous == s.address) return ok_status();
    if (auto kept = keep_address(s.address); !kept) {
        return Error{"Unable to keep the Remote Agent address for the next start: " + kept.message()};
    }
    return ok_status();
}

std::string page_remote_agent_address() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return current_address(s);
}

std::string admitted_remote_agent_address() {
    std::string chosen = page_remote_agent_address();
    return chosen.empty() ? configured_remote_agent_address() : chosen;
}

std::string served_content_security_policy(std::string_view extra_connect) {
    std::string services = service_connect_sources(admitted_remote_agent_address(), loopback_services_admitted());
    // Sources are separated by blanks, so one is added only when there is text before it.
    if (loopback_services_admitted()) services += (services.empty() ? "" : " ") + std::string(kLoopbackConnectSources);
    return content_security_policy(extra_connect, core::plugin_catalog::plugin_catalog_address().text, services);
}

void remember_shown_page_policy(std::string_view policy) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.shown_policy = std::string(policy);
}

// Compares sources as exact text, without wildcards. For the policy "img-src a; connect-src x y"
// the listed words are x and y: the sources "y" pass, and "y z" fail because z is missing.
bool policy_connects_to(std::string_view policy, std::string_view sources) {
    std::string_view connect;
    constexpr std::string_view kDirective = "connect-src ";
    for (std::size_t at = 0; at < policy.size();) {
        auto end = policy.find(';', at);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view part = policy.substr(at, end - at);
        const auto start = part.find_first_not_of(' ');
        part = start == std::string_view::npos ? std::string_view() : part.substr(start);
        if (part.substr(0, kDirective.size()) == kDirective) connect = part.substr(kDirective.size());
        at = end + 1;
    }
    const auto listed = words(connect);
    for (const auto source : words(sources)) {
        if (std::find(listed.begin(), listed.end(), source) == listed.end()) return false;
    }
    return true;
}

bool shown_page_admits(std::string_view sources) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return policy_connects_to(s.shown_policy, sources);
}

void set_page_interface_language(std::string_view locale) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    // Caps what a page can make the host keep at 32 bytes; a shorter locale is kept whole.
    s.language = std::string(locale.substr(0, 32));
}

std::string page_interface_language() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return s.language;
}

}  // namespace brackwen::app
