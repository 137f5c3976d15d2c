/*
 * Finds the .uvprojx files of a workspace, picks one and extracts its build Targets.
 * inspect_keil_project drives the work: it resolves the workspace, lists projects with
 * find_keil_projects, matches a requested file against that list, then reads and decodes the file
 * within a size limit. read_keil_targets walks the XML as a stream of events, collecting text into
 * one set of buffers that close_target turns into a KeilTarget at each closing Target tag.
 * to_json_text renders the result.
 */
#include "core/keil/keil_project.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/encoding/text_encoding.h"
#include "base/unicode.h"
#include "base/xml/pull_reader.h"
#include "core/build/bounded_file.h"
#include "core/build/build_support.h"
#include "workspace/path_helpers.h"
#include "workspace/walk.h"

namespace brackwen::core::keil {

namespace fs = std::filesystem;

namespace {

// Names are in lower case because the walk's prune callback compares them with the lower-cased
// entry name.
constexpr std::array<std::string_view, 8> kSkippedFolders = {
    ".git", ".svn", "debug", "target", "release", "objects", "listings", "node_modules"};

// The tracked elements, in the order of a Target accumulator's buffers.
enum Field : std::uint8_t { name, device, output_directory, output_name, create_executable, create_lib, uac6,
                            pcc_used, field_count, none = field_count };

// The position in `names` is the Field value, so both lists must change together. `none` equals
// field_count, one past the last buffer, so it must be ruled out before indexing.
Field field_of(std::string_view element) {
    static constexpr std::array<std::string_view, field_count> names = {
        "TargetName", "Device", "OutputDirectory", "OutputName", "CreateExecutable", "CreateLib", "uAC6", "pCCUsed"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == element) return static_cast<Field>(i);
    }
    return none;
}

// The match ignores case, so App.UVPROJX counts, while App.uvprojx.bak does not because only the
// text after the last dot is compared.
bool has_project_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    return dot != std::string_view::npos && ascii_iequals(file_name.substr(dot + 1), "uvprojx");
}

// Makes a blank element the same as a missing one; both end up as null in the JSON.
std::optional<std::string> present(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Builds a Target from the raw buffers, trimming here because text is collected with its
// surrounding white space. A missing name is an error that read_keil_targets passes on, so one
// nameless Target fails the whole document.
Result<KeilTarget> close_target(const std::array<std::string, field_count>& buffers) {
    KeilTarget target;
    target.name = std::string(trim_white_space(buffers[name]));
    if (target.name.empty()) return make_error("Keil project Target is missing TargetName");
    target.device = present(buffers[device]);
    target.output_directory = present(buffers[output_directory]);
    target.output_name = present(buffers[output_name]);
    // The uAC6 flag takes precedence; pCCUsed is consulted only when the flag is not 1.
    if (trim_white_space(buffers[uac6]) == "1") {
        target.compiler = "Arm Compiler 6";
    } else {
        target.compiler = present(buffers[pcc_used]);
    }
    // Library is tested first, so a Target with both flags set to 1 is a library.
    if (trim_white_space(buffers[create_lib]) == "1") {
        target.kind = KeilTargetKind::library;
    } else if (trim_white_space(buffers[create_executable]) == "1") {
        target.kind = KeilTargetKind::executable;
    }
    return target;
}

// Shallower paths come first, so z.uvprojx precedes a/b.uvprojx. At equal depth the comparison
// goes by component: a/x sorts before a-b/x, although as plain strings the hyphen would sort
// before the slash.
bool path_less(const fs::path& a, const fs::path& b) {
    const auto pa = workspace::path_components(a.native());
    const auto pb = workspace::path_components(b.native());
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::string system_text(const std::error_code& error) {
    return error.message();
}

}  // namespace

std::vector<fs::path> find_keil_projects(const fs::path& workspace) {
    std::vector<fs::path> projects;
    workspace::WalkOptions options;
    options.max_depth = kKeilProjectSearchDepth;
    // The walk's own tool-folder filter is off, leaving kSkippedFolders and the depth limit to
    // bound the search.
    options.skip_tool_folders = false;
    options.prune = [](const workspace::WalkEntry& entry, std::string_view lower) {
        return entry.kind == workspace::WalkKind::directory &&
               std::find(kSkippedFolders.begin(), kSkippedFolders.end(), lower) != kSkippedFolders.end();
    };
    workspace::walk_tree(workspace.native(), options, [&](const workspace::WalkEntry& entry) {
        if (entry.kind == workspace::WalkKind::regular && has_project_extension(entry.name))
            projects.emplace_back(entry.path);
        return false;
    });
    // The order matters to inspect_keil_project, which takes the first entry as the default
    // project.
    std::stable_sort(projects.begin(), projects.end(), path_less);
    return projects;
}

// `open` tells whether a Target is being read and `current` which buffer receives text. The loop
// ends only by returning: on an error, or with the list at the end of the document.
Result<std::vector<KeilTarget>> read_keil_targets(std::string_view document) {
    std::vector<KeilTarget> targets;
    std::array<std::string, field_count> buffers;
    bool open = false;
    Field current = none;
    xml::PullReader reader(document);
    while (true) {
        auto event = reader.next();
        if (!event) return make_error("Unable to parse Keil project XML: " + event.message());
        switch (event->kind) {
            case xml::EventKind::start:
                if (reader.depth() > kKeilXmlDepthLimit)
                    return make_error("Keil project XML is nested more than 256 levels deep");
                if (event->name == "Target") {
                    // The buffers are shared by successive Targets, so leftovers would leak from
                    // one into the next.
                    for (auto& buffer : buffers) buffer.clear();
                    open = true;
                    current = none;
                } else if (open) {
                    // An untracked element sets `current` to none, which keeps its text out of the
                    // buffer of the element around it.
                    current = field_of(event->name);
                }
                break;
            case xml::EventKind::end:
                if (event->name == "Target") {
                    // This also refuses nested Targets: the inner end tag clears `open`, so the
                    // outer one arrives here with nothing open.
                    if (!open) return make_error("Keil project XML ended an unopened Target");
                    auto target = close_target(buffers);
                    if (!target) return std::move(target).error();
                    targets.push_back(std::move(*target));
                    open = false;
                    current = none;
                    // Checked after the push, so the 256th Target is accepted and the 257th fails.
                    if (targets.size() > kKeilTargetLimit)
                        return make_error("Keil project contains more than 256 Targets");
                } else if (field_of(event->name) != none) {
                    // Without this, the white space between this element and the next would be
                    // added to its buffer.
                    current = none;
                }
                break;
            case xml::EventKind::text:
                if (open && current != none) {
                    // Text without an ampersand has no entities to decode and is copied directly.
                    if (event->content.find('&') == std::string_view::npos) {
                        buffers[current].append(event->content);
                    } else {
                        // Appending matters in both branches, since an element's text may arrive
                        // as several events.
                        auto text = xml::unescape(event->content);
                        if (!text) return make_error("Unable to decode Keil project XML text: " + text.message());
                        buffers[current] += *text;
                    }
                }
                break;
            case xml::EventKind::cdata:
                // CDATA is literal by the XML rules, so &amp; inside it stays five characters and
                // is not unescaped.
                if (open && current != none) buffers[current].append(event->content);
                break;
            case xml::EventKind::end_of_document: {
                // Names are compared after trimming and with case, so Debug and debug can coexist.
                // The pairwise search stays small because the Target limit has already been
                // enforced.
                for (std::size_t i = 0; i < targets.size(); ++i) {
                    for (std::size_t j = 0; j < i; ++j) {
                        if (targets[j].name == targets[i].name)
                            return make_error("Keil project contains duplicate Target `" + targets[i].name + "`");
                    }
                }
                if (targets.empty()) return make_error("The selected Keil project does not contain any Targets");
                return targets;
            }
            default:
                break;
        }
    }
}

Result<KeilProjectInspection> inspect_keil_project(const std::string& workspace_path,
                                                   const std::optional<std::string>& project_file) {
    std::error_code error;
    // The canonical root gives the discovered paths a resolved base, which the comparison with a
    // resolved selection below depends on.
    const fs::path workspace = fs::canonical(fs::path(workspace_path), error);
    if (error) return make_error("Unable to resolve workspace path: " + system_text(error));
    if (!fs::is_directory(workspace, error)) return make_error("Workspace path is not a directory");

    auto projects = find_keil_projects(workspace);
    if (projects.empty()) return make_error("No Keil .uvprojx project was found in the workspace");

    fs::path chosen = projects.front();
    if (const auto wanted = build::trim_optional_text(project_file)) {
        // Rejected before the text is joined to the workspace or used on disk.
        if (!build::is_workspace_relative_text(*wanted)) return make_error("Keil project path must be workspace-relative");
        std::string joined = workspace.native();
        // Rebuilding with slashes lets a Windows-style selection work: MDK\app.uvprojx becomes
        // <workspace>/MDK/app.uvprojx.
        for (const auto part : build::split_path_components(*wanted)) {
            joined.push_back('/');
            joined.append(part);
        }
        const fs::path resolved = fs::canonical(fs::path(joined), error);
        if (error) return make_error("Unable to resolve Keil project: " + system_text(error));
        // Being listed means the search found it, so a project inside a skipped folder or below
        // the depth limit cannot be selected even if it exists. The comparison uses the resolved
        // path, after links and dot components are gone.
        const bool listed = std::find(projects.begin(), projects.end(), resolved) != projects.end();
        if (!listed || !workspace::path_within_root(workspace, resolved) || !fs::is_regular_file(resolved, error) ||
            !has_project_extension(resolved.filename().native()))
            return make_error("Selected Keil project is not available in the workspace");
        chosen = resolved;
    }

    // Measuring first refuses an oversized file without reading it.
    const auto size = fs::file_size(chosen, error);
    if (error) return make_error("Unable to inspect Keil project: " + system_text(error));
    if (size > kKeilProjectSizeLimit) return make_error("Keil project exceeds the 16 MiB inspection limit");
    // A file that grew past the limit after it was measured is refused too.
    auto bytes = build::read_bounded_file(chosen, kKeilProjectSizeLimit);
    // This test must precede the general one below, which would otherwise report the size limit as
    // a read failure.
    if (!bytes && bytes.error().is(ErrorKind::invalid_argument))
        return make_error("Keil project exceeds the 16 MiB inspection limit");
    if (!bytes) return make_error("Unable to read Keil project: " + bytes.message());
    auto text = text::decode_text_file_bytes(std::move(*bytes));
    if (!text) return make_error("Unable to read Keil project: " + text.message());

    auto targets = read_keil_targets(text->text);
    // The reader's message is passed on unchanged because it already names the Keil project.
    if (!targets) return std::move(targets).error();

    KeilProjectInspection inspection;
    inspection.project_path = chosen;
    inspection.project_file = workspace::workspace_display_path(workspace, chosen, workspace::OutsideRoot::whole_path);
    // Keeps the search order, so the first entry is the project used when none is requested.
    for (const auto& project : projects)
        inspection.available_projects.push_back(
            workspace::workspace_display_path(workspace, project, workspace::OutsideRoot::whole_path));
    inspection.targets = std::move(*targets);
    return inspection;
}

namespace {

// Absent values become an explicit null, so each target row has the same keys. Both branches build
// a JSON value because the conditional operator needs a common type.
nlohmann::ordered_json optional_value(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

std::string_view kind_text(KeilTargetKind kind) {
    switch (kind) {
        case KeilTargetKind::executable:
            return "executable";
        case KeilTargetKind::library:
            return "library";
        // Leaving the switch here gives a value outside the enumeration the same text as unknown.
        case KeilTargetKind::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

std::string to_json_text(const KeilProjectInspection& inspection) {
    // The ordered type writes keys in insertion order, so moving these assignments changes the
    // output text.
    nlohmann::ordered_json out;
    out["projectFile"] = inspection.project_file;
    out["availableProjects"] = inspection.available_projects;
    auto targets = nlohmann::ordered_json::array();
    for (const auto& target : inspection.targets) {
        nlohmann::ordered_json row;
        row["name"] = target.name;
        row["device"] = optional_value(target.device);
        row["outputDirectory"] = optional_value(target.output_directory);
        row["outputName"] = optional_value(target.output_name);
        row["kind"] = kind_text(target.kind);
        row["compiler"] = optional_value(target.compiler);
        targets.push_back(std::move(row));
    }
    out["targets"] = std::move(targets);
    // Invalid UTF-8, possible in file names, is replaced instead of making dump throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace brackwen::core::keil
