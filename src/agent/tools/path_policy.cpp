/*
 * Decides which files a workspace tool may touch and, where consent is needed, builds the error
 * that asks for it. A tool path is joined to the workspace root, made canonical, and then
 * classified as inside, as outside but admitted, or as refused. Outside paths meet the name rules
 * during classification; for workspace paths the caller has to run check_resolved_tool_path
 * afterwards. The facts about the user directory are gathered beforehand and read together with
 * the turn's access mode and approval entries.
 */
#include "agent/tools/path_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/json/json_text.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/user_dir.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace fs = std::filesystem;

namespace {

// Bounds the links that resolve_write_path follows by hand: 40 are followed, and a further one
// ends in ELOOP.
constexpr int kMaxLinkHops = 40;

// realpath(3): the canonical absolute form of an existing path; 0 or the
// errno of the failure.
int realpath_into(const fs::path& path, fs::path& out) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free
    // once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return errno;
    out = fs::path(resolved);
    std::free(resolved);
    return 0;
}

Result<fs::path> canonical_path(const fs::path& path) {
    fs::path out;
    if (const int error = realpath_into(path, out); error != 0) return make_error(os_error_text(error));
    return out;
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    // stat follows links, so a link yields the identity of the file it leads to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// A path text split into its parent text and final name, trailing "/" and
// "." components removed first. The parent is empty when there is none.
struct SplitPath {
    std::string parent;
    std::string name;
    bool has_parent = false;
};

// For example "a/b/./" is cut to "a/b" and gives parent "a" and name "b". A final ".." is kept as
// the name, and the callers refuse it.
SplitPath split_final_component(std::string text) {
    for (;;) {
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        if (text.size() >= 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
            // "/." would otherwise become empty and lose its meaning as the root.
            if (text.empty()) text = "/";
            continue;
        }
        break;
    }
    SplitPath out;
    // The root and an empty text have no final name, so has_parent stays false.
    if (text == "/" || text.empty()) return out;
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        out.has_parent = true;
        out.parent = ".";
        out.name = text;
        return out;
    }
    out.has_parent = true;
    // For "/file" the slash is at 0 and the parent would be empty, so the root is named
    // explicitly.
    out.parent = slash == 0 ? "/" : text.substr(0, slash);
    out.name = text.substr(slash + 1);
    return out;
}

// Compared with lower-cased components, so these names must stay in lower case.
constexpr std::array<std::string_view, 6> kSensitiveOutsideDirectories = {"node_modules", ".gnupg", "target",
                                                                          ".git",         ".ssh",   "dist"};
// Folders of the user directory whose files steer later turns or hold
// secrets: a rules file is added to every later prompt, so one turn that
// obeyed injected text could otherwise plant instructions for all of them.
constexpr std::array<std::string_view, 4> kProtectedUserDirectoryFolders = {"config", "extensions", "agents",
                                                                            "rules"};

}  // namespace

UserDirectoryFacts inspect_user_directory(const std::optional<fs::path>& user_directory) {
    UserDirectoryFacts facts;
    if (!user_directory || user_directory->empty()) return facts;
    const fs::path providers = user_paths::providers_file(*user_directory);
    // The providers path is refined in steps. It begins under the canonical root, or under the
    // path as given if the root does not resolve, and is replaced by the file's own canonical path
    // if the file exists. A settings file not yet created is thus still recognised by its path.
    if (auto root = canonical_path(*user_directory)) {
        facts.root = *root;
        facts.providers_json = user_paths::providers_file(*root);
    } else {
        facts.providers_json = providers;
    }
    if (auto canonical = canonical_path(providers)) facts.providers_json = *canonical;
    facts.providers_identity = identity_of(providers);
    return facts;
}

UserDirectoryFacts inspect_current_user_directory() {
    auto dir = resolve_user_directory();
    // With empty facts no path gets the user directory's exemption, and the settings file is
    // recognised only by the literal name rule of check_sensitive_external_path.
    if (!dir) return {};
    return inspect_user_directory(*dir);
}

std::string_view normalize_approval_text(std::string_view text) {
    // "/data/x//" and "/data/x" become equal. The root becomes empty, which still compares equal
    // to another root.
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::string workspace_change_key(std::string_view tool_name, const nlohmann::json& arguments) {
    std::string bytes(tool_name);
    // The zero byte marks where the name ends, so a different split of the same characters gives
    // other bytes. The hash covers all the arguments, so an approval holds for this exact call and
    // not for one with a changed value.
    bytes.push_back('\0');
    bytes += json::format_json_compact(arguments);
    return "workspace-change:" + sha256_hex(bytes);
}

Error external_access_request(std::string_view operation, std::string_view path, std::string_view reason) {
    protocol::AiExternalFileAccessRequest request;
    request.path = std::string(path);
    request.operation = std::string(operation);
    request.reason = std::string(reason);
    return approval_error(std::move(request));
}

Error workspace_limited_access_request(std::string_view operation, const fs::path& path) {
    return external_access_request(operation, path_to_text(path), kWorkspaceLimitedReason);
}

Error build_access_approval_request(std::string_view operation, const std::vector<std::string>& paths,
                                    std::string_view key, bool external) {
    protocol::AiExternalFileAccessRequest request;
    request.path = paths.empty() ? std::string() : paths.front();
    request.operation = std::string(operation);
    request.reason = std::string(kStrictApprovalReason);
    request.scope = external ? "external" : "workspace";
    request.approval_key = std::string(key);
    // The full list is sent only when there are at least two paths; a single one is already in
    // `path`.
    if (paths.size() >= 2) request.paths = paths;
    return approval_error(std::move(request));
}

Status check_ignored_workspace_path(const fs::path& root, const fs::path& path) {
    // Inside the root only the part below it is tested, so a workspace that itself lies under a
    // folder named "dist" stays usable. A path outside the root is tested in full. Case counts
    // here, unlike in the rules for outside paths.
    const std::string relative = workspace::path_within_root(root, path)
                                     ? workspace::workspace_display_path(root, path)
                                     : path.native();
    for (const std::string_view part : workspace::path_components(relative)) {
        if (part == "node_modules" || part == "target" || part == ".git" || part == "dist") {
            return make_error("Workspace tool access to ignored directories is not allowed");
        }
    }
    // The sensitive name rule looks at the last component alone, not at the folders above it.
    const auto parts = workspace::path_components(path.native());
    if (!parts.empty() && workspace::is_sensitive_file_name(parts.back())) {
        return make_error("Workspace tool access to sensitive local files is not allowed");
    }
    return ok_status();
}

Status check_sensitive_external_path(const fs::path& path) {
    const auto lowered = workspace::lowercase_path_components(path);
    // The components of the whole path are tested, so "/srv/Target/a.txt" is refused for its
    // "target" folder.
    for (const auto& part : lowered) {
        for (const auto name : kSensitiveOutsideDirectories) {
            if (part == name)
                return make_error("Workspace tool access to sensitive external directories is not allowed");
        }
    }
    // Looks for the three names in a row at any depth, which needs no knowledge of the current
    // user directory. Writing the bound as i + 2 keeps short paths from underflowing the unsigned
    // size.
    for (size_t i = 0; i + 2 < lowered.size(); ++i) {
        if (lowered[i] == ".brackwen" && lowered[i + 1] == "config" && lowered[i + 2] == "providers.json") {
            return make_error("Workspace tool access to Brackwen providers.json is not allowed");
        }
    }
    const auto parts = workspace::path_components(path.native());
    if (!parts.empty() && workspace::is_sensitive_file_name(parts.back())) {
        return make_error("Workspace tool access to sensitive external files is not allowed");
    }
    return ok_status();
}

bool PathPolicy::is_providers_json(const fs::path& path) const {
    // The path comparison also works while the file does not exist; the identity comparison after
    // it finds the same file under another name, such as a hard link.
    if (user_.providers_json && path.native() == user_.providers_json->native()) return true;
    if (!user_.providers_identity) return false;
    const auto identity = identity_of(path);
    return identity && *identity == *user_.providers_identity;
}

Status PathPolicy::check_outside(const fs::path& path) const {
    BRACKWEN_TRY_STATUS(check_sensitive_external_path(path));
    if (is_providers_json(path))
        return make_error("Workspace tool access to Brackwen providers.json is not allowed");
    return ok_status();
}

Status PathPolicy::check_resolved_tool_path(const fs::path& path, bool external) const {
    if (external) return check_outside(path);
    BRACKWEN_TRY_STATUS(check_ignored_workspace_path(root(), path));
    if (is_providers_json(path))
        return make_error("Workspace tool access to Brackwen providers.json is not allowed");
    return ok_status();
}

bool PathPolicy::is_external_path_approved(const fs::path& path, std::string_view operation) const {
    if (context_.file_access_mode == FileAccessMode::externalFullAccess) return true;
    // Reading is free in the whole user directory. Other operations are free there except in the
    // protected folders, where the path falls through to the explicit approvals below.
    if (user_.root && workspace::path_within_root(*user_.root, path)) {
        if (operation == "read") return true;
        bool protected_folder = false;
        for (const auto folder : kProtectedUserDirectoryFolders) {
            if (workspace::path_within_root(*user_.root / folder, path)) protected_folder = true;
        }
        if (!protected_folder) return true;
    }
    // Approvals name exact paths: an entry for "/data" does not admit "/data/x".
    const std::string_view wanted = normalize_approval_text(path.native());
    for (const auto& entry : context_.approved_external_entries) {
        if (normalize_approval_text(entry) == wanted) return true;
    }
    return false;
}

Result<ResolvedToolPath> PathPolicy::classify(fs::path path, std::string_view operation) const {
    // Tested before the workspace test, so the settings file is refused even when it lies inside
    // the workspace.
    if (is_providers_json(path))
        return make_error("Workspace tool access to Brackwen providers.json is not allowed");
    if (workspace::path_within_root(root(), path)) return ResolvedToolPath{std::move(path), false};
    const bool approved = is_external_path_approved(path, operation);
    // In strict mode an outside change passes without a request at this point. The caller has to
    // ask through workspace_change_approval, whose key covers the whole call, not just the path.
    if (approved || (context_.file_access_mode == FileAccessMode::strictApproval && operation != "read")) {
        BRACKWEN_TRY_STATUS(check_outside(path));
        return ResolvedToolPath{std::move(path), true};
    }
    // The name rules come before the request, so the user is not asked to approve a path that
    // would be refused anyway.
    BRACKWEN_TRY_STATUS(check_outside(path));
    return workspace_limited_access_request(operation, path);
}

Result<ResolvedToolPath> PathPolicy::resolve_tool_path(std::string_view tool_path,
                                                       std::string_view operation) const {
    auto joined = workspace::resolve_workspace_path(root(), tool_path);
    if (!joined) return std::move(joined).error();
    // realpath needs an existing path, so a missing file fails here. It also resolves links and
    // "..", which the later prefix and name tests rely on.
    auto canonical = canonical_path(*joined);
    if (!canonical)
        return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + canonical.message());
    return classify(std::move(*canonical), operation);
}

Result<ResolvedToolPath> PathPolicy::resolve_write_path(std::string_view tool_path) const {
    auto joined = workspace::resolve_workspace_path(root(), tool_path);
    if (!joined) return std::move(joined).error();
    // Only the parent is made canonical, since the file itself may not exist yet. The parent
    // directory must exist.
    SplitPath split = split_final_component(joined->native());
    if (!split.has_parent) return make_error("write_file path has no parent directory");
    auto parent = canonical_path(split.parent);
    if (!parent) return make_error("Unable to resolve parent directory: " + parent.message());
    if (split.name.empty() || split.name == "..")
        return make_error("write_file path must include a file name");
    fs::path target = *parent / split.name;

    // A link in the final component would send the write elsewhere: follow it
    // to the real target, also when that target does not exist yet.
    for (int hop = 0;; ++hop) {
        struct stat st {};
        // A target that is missing or is not a link is final, because its parent is already
        // canonical.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hop >= kMaxLinkHops)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + os_error_text(ELOOP));
        fs::path real;
        const int error = realpath_into(target, real);
        // An existing target resolves in one step, however many links lead to it. Only ENOENT, a
        // link whose target is missing, goes on to be followed by hand, one link per round.
        if (error == 0) {
            target = std::move(real);
            break;
        }
        if (error != ENOENT)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + os_error_text(error));
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + last_os_error_text());
        // readlink writes no terminating zero; the returned length is the only mark of the end.
        link.resize(static_cast<size_t>(length));
        // A relative link counts from the folder that holds it: "/w/a/out" linking to
        // "../b/new.txt" gives "/w/a/../b/new.txt", and the canonical parent turns that into
        // "/w/b/new.txt".
        const std::string next = link.starts_with('/') ? link : target.parent_path().native() + "/" + link;
        SplitPath hop_split = split_final_component(next);
        if (!hop_split.has_parent || hop_split.name.empty() || hop_split.name == "..") {
            return make_error("write_file path must include a file name");
        }
        auto hop_parent = canonical_path(hop_split.parent);
        if (!hop_parent)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + hop_parent.message());
        target = *hop_parent / hop_split.name;
    }
    // The real target is classified, so a link inside the workspace that leads out of it is
    // treated as external.
    return classify(std::move(target), "write");
}

Status PathPolicy::workspace_change_approval(std::string_view tool_name, const nlohmann::json& arguments,
                                             std::string_view operation,
                                             const std::vector<std::string>& paths, bool external) const {
    if (context_.file_access_mode != FileAccessMode::strictApproval) return ok_status();
    const std::string key = workspace_change_key(tool_name, arguments);
    // Change keys share this list with approved paths. Their prefix keeps them apart from absolute
    // paths, and they are compared byte for byte, without trimming.
    for (const auto& entry : context_.approved_external_entries) {
        if (entry == key) return ok_status();
    }
    return build_access_approval_request(operation, paths, key, external);
}

}  // namespace brackwen::tools
