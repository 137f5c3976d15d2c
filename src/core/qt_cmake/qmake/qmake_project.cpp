/*
 * Finds the qmake projects of a workspace and turns one of them into a list of targets for a CMake
 * conversion. inspect_qmake_project picks the project and starts load_qmake_project, which parses
 * it into a fresh context and either builds one target or calls itself for the SUBDIRS entries. A
 * QmakeLoadState travels through that recursion and gathers targets, warnings, visited projects
 * and the current depth. Paths in the targets are checked on disk and written relative to the
 * source directory. A separate search through build folders next to the workspace supplies the Qt
 * prefix.
 */
#include "core/qt_cmake/qmake/qmake_project.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "core/build/build_support.h"
#include "workspace/path_helpers.h"
#include "workspace/walk.h"

namespace brackwen::core::qt_cmake::qmake {

namespace fs = std::filesystem;

namespace {

// Must be written in lower case, since the entries are compared with the walk's lower-cased text.
constexpr std::string_view kSkippedFolders[] = {".git", ".svn", "debug", "node_modules", "release", "release_files",
                                                "target"};

// Uses the last dot and ignores case: "app.PRO" and "a.b.pro" match, a file named just ".pro" does
// not.
bool has_pro_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && ascii_iequals(name.substr(dot + 1), "pro");
}

// Path order: fewer components first, then component by component, bytes.
bool path_less(const fs::path& a, const fs::path& b) {
    // Puts projects nearer the root first, "/w/z.pro" before "/w/a/a.pro". The first one becomes
    // the default in inspect_qmake_project.
    const auto pa = workspace::path_components(a.native());
    const auto pb = workspace::path_components(b.native());
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// Component-by-component order alone, as candidate folders are tried.
bool component_less(const fs::path& a, const fs::path& b) {
    // Differs from comparing whole texts: "a/x" comes before "a-b/x" here because "a" is a prefix
    // of "a-b", although "-" sorts before "/" as a byte.
    const auto pa = workspace::path_components(a.native());
    const auto pb = workspace::path_components(b.native());
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// Folds read and decode failures into "no text", so the project search passes over such a file
// without an error.
std::optional<std::string> read_decoded(const fs::path& path) {
    auto bytes = read_bounded_file(path);
    if (!bytes) return std::nullopt;
    auto text = text::decode_text_file_bytes(std::move(*bytes));
    if (!text) return std::nullopt;
    return std::move(text->text);
}

bool is_subdirs_project(const fs::path& path) {
    // Takes the first line that assigns TEMPLATE with a plain "=". Only white space may come
    // before the name, so a commented line does not match. Scopes and includes are not evaluated
    // for this quick look.
    static const RE2 pattern(R"((?m)^\s*TEMPLATE\s*=\s*([A-Za-z0-9_-]+))");
    const auto text = read_decoded(path);
    if (!text) return false;
    std::string template_name;
    if (!RE2::PartialMatch(*text, pattern, &template_name)) return false;
    return ascii_lower(template_name) == "subdirs";
}

// The path normalised without touching the disk: "." dropped, ".." removing
// the last kept name.
fs::path normalise_lexically(const fs::path& path) {
    fs::path out;
    std::vector<std::string> names;
    for (const auto& part : path) {
        const auto& text = part.native();
        if (text == "/") continue;
        if (text.empty() || text == ".") continue;
        // With no name left to remove, ".." is dropped: "/../x" becomes "/x", and "/w/a/../b/./c"
        // becomes "/w/b/c".
        if (text == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(text);
    }
    // The root was skipped in the loop so that ".." could not remove it; it is put back here.
    if (path.has_root_directory()) out = "/";
    for (const auto& n : names) out /= n;
    return out;
}

// Hands out a reference either into `map` or to a static empty list, so callers can loop without a
// null check. It is valid only while the map entry exists.
const std::vector<QmakeValue>& values_of(const QmakeVariables& map, const std::string& name) {
    static const std::vector<QmakeValue> kNone;
    const auto it = map.find(name);
    return it == map.end() ? kNone : it->second;
}

// Sorting comes first because std::unique removes only neighbouring duplicates. The order in which
// the project listed the texts is lost.
std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

}  // namespace

std::vector<fs::path> find_qmake_projects(const fs::path& root) {
    std::vector<fs::path> projects;
    workspace::WalkOptions options;
    options.max_depth = kQmakeProjectSearchDepth;
    options.skip_tool_folders = false;
    // Names from the list are matched without regard to case, while the "build-" prefix must be
    // written exactly so.
    options.prune = [](const workspace::WalkEntry& entry, std::string_view lower) {
        if (entry.kind != workspace::WalkKind::directory) return false;
        return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), lower) != std::end(kSkippedFolders) ||
               entry.name.substr(0, 6) == "build-";
    };
    workspace::walk_tree(root.native(), options, [&](const workspace::WalkEntry& entry) {
        // The name is tested first so that only files ending in .pro are opened. Projects with
        // another template are left out here and are reached through a SUBDIRS entry.
        if (entry.kind == workspace::WalkKind::regular && has_pro_extension(entry.name) &&
            is_subdirs_project(entry.path))
            projects.emplace_back(entry.path);
        return false;
    });
    std::stable_sort(projects.begin(), projects.end(), path_less);
    return projects;
}

Result<QmakeProjectInspection> inspect_qmake_project(const std::string& workspace_path,
                                                     const std::optional<std::string>& project_file) {
    std::error_code error;
    // Made canonical so that the containment check below compares two resolved paths.
    const fs::path root = fs::canonical(fs::path(workspace_path), error);
    if (error) return make_error("Unable to resolve workspace path: " + error.message());
    if (!fs::is_directory(root, error)) return make_error("Workspace path is not a directory");

    // Runs even when the caller names a project file, so a workspace without a subdirs project
    // fails either way.
    auto projects = find_qmake_projects(root);
    if (projects.empty()) return make_error("No qmake .pro project was found in the workspace");

    // A copy, because the list itself is moved into the result further down.
    fs::path selected = projects.front();
    if (const auto wanted = build::trim_optional_text(project_file)) {
        if (!build::is_workspace_relative_text(*wanted)) return make_error("qmake project path must be workspace-relative");
        std::string joined = root.native();
        for (const auto part : build::split_path_components(*wanted)) {
            joined.push_back('/');
            joined.append(part);
        }
        // Resolved before the containment check, so a link inside the workspace that leads out of
        // it is refused.
        selected = fs::canonical(fs::path(joined), error);
        if (error) return make_error("Unable to resolve qmake project: " + error.message());
        if (!workspace::path_within_root(root, selected) || !fs::is_regular_file(selected, error))
            return make_error("qmake project path is outside the workspace or is not a file");
    }

    QmakeLoadState state;
    // The selected project starts as public; only private SUBDIRS entries below it switch the flag
    // on.
    BRACKWEN_TRY_STATUS(load_qmake_project(selected, root, false, state));
    if (state.targets.empty()) return make_error("The selected qmake project does not contain app or lib targets");

    const auto detection = detect_qt_prefix(root);
    QmakeProjectInspection inspection;
    inspection.project_file = selected;
    inspection.available_projects = std::move(projects);
    inspection.source_directory = root;
    inspection.targets = std::move(state.targets);
    inspection.warnings.assign(state.warnings.begin(), state.warnings.end());
    inspection.default_generator = detection.generator;
    inspection.default_architecture = detection.architecture;
    inspection.detected_qt_prefix = detection.qt_prefix;
    return inspection;
}

// Loads one project and, through SUBDIRS, those below it. Conditions that merely lose one entry
// become warnings; a project that cannot be resolved or parsed ends the whole load.
Status load_qmake_project(const fs::path& project, const fs::path& source_directory, bool private_build,
                          QmakeLoadState& state) {
    std::error_code error;
    const fs::path canonical = fs::canonical(project, error);
    if (error)
        return make_error("Unable to resolve qmake project " + path_to_text(project) + ": " + error.message());
    // Entries stay in this set for the whole load, unlike the parser's set, so a project listed
    // twice yields its targets once, with the private flag of the first visit.
    if (!state.visited.insert(canonical).second) return ok_status();
    if (state.depth >= kQmakeSubdirsDepthLimit) {
        state.warnings.insert("qmake SUBDIRS nesting exceeds 64 levels; project ignored: " + path_to_text(canonical));
        return ok_status();
    }

    // Each project gets its own tables: variables set by the parent project are not passed down.
    QmakeParseContext context;
    QmakeVisitedSet visited;
    const auto parsed = parse_qmake_statements(canonical, canonical, context, visited);
    // Copied before the status is checked, so the warnings gathered up to a failed parse are kept
    // in the state.
    state.warnings.insert(context.warnings.begin(), context.warnings.end());
    BRACKWEN_TRY_STATUS(parsed);

    const auto& template_values = values_of(context.variables, "TEMPLATE");
    // A project without TEMPLATE counts as an app. Only the first word is used, compared in lower
    // case.
    const std::string template_name = template_values.empty() ? "app" : ascii_lower(template_values.front().text);
    if (template_name == "app" || template_name == "lib") {
        state.targets.push_back(build_qmake_target(canonical, source_directory, context, template_name == "lib",
                                                   private_build, state.warnings));
        return ok_status();
    }
    if (template_name != "subdirs") {
        state.warnings.insert("Unsupported TEMPLATE `" + template_name + "` in " + path_to_text(canonical));
        return ok_status();
    }

    const auto load_entries = [&](const QmakeVariables& map, bool child_private, std::string_view label) -> Status {
        for (const auto& value : qmake_subdirs_values(map)) {
            // The ".file" overrides come from the public table, also for private entries.
            const auto child = resolve_subdirs_entry(canonical, context.variables, value.text);
            if (!child) {
                state.warnings.insert(std::string(label) + " `" + value.text + "` from " + path_to_text(canonical));
                continue;
            }
            // Depth counts the loads open above a project. It is lowered before the status check,
            // so it is balanced again even when the child failed.
            ++state.depth;
            Status loaded = load_qmake_project(*child, source_directory, child_private, state);
            --state.depth;
            BRACKWEN_TRY_STATUS(loaded);
        }
        return ok_status();
    };
    // Public entries go first. A project listed in both tables is then already visited when the
    // private pass reaches it, and stays public.
    BRACKWEN_TRY_STATUS(load_entries(context.variables, private_build, "Unable to resolve SUBDIRS entry"));
    // The true flag is handed on to everything below, so public entries of a private child also
    // need a private build.
    return load_entries(context.private_variables, true, "Unable to resolve private SUBDIRS entry");
}

// Tries the places an entry may mean, in order. For "gui" these are the file gui, then
// gui/gui.pro, then the first .pro file in the folder gui. Only when gui is neither file nor
// folder is gui.pro beside the parent project tried.
std::optional<fs::path> resolve_subdirs_entry(const fs::path& project_file, const QmakeVariables& variables,
                                              const std::string& entry) {
    if (!project_file.has_parent_path()) return std::nullopt;
    const fs::path dir = project_file.parent_path();
    std::string name = entry;
    // With "gui.file = src/gui.pro" the entry "gui" is looked up as "src/gui.pro".
    const auto& file_values = values_of(variables, entry + ".file");
    if (!file_values.empty()) name = file_values.front().text;

    std::error_code error;
    const fs::path candidate = dir / name;
    if (fs::is_regular_file(candidate, error)) return candidate;
    if (fs::is_directory(candidate, error)) {
        const fs::path own = candidate / (candidate.filename().native() + ".pro");
        if (fs::is_regular_file(own, error)) return own;
        fs::directory_iterator it(candidate, error);
        if (error) return std::nullopt;
        std::vector<fs::path> found;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            const auto child = it->path();
            // Only regular files count: a folder named like a project is no project.
            if (has_pro_extension(child.filename().native()) && it->is_regular_file(error)) found.push_back(child);
        }
        if (found.empty()) return std::nullopt;
        // The smallest name is taken because directory order is unspecified and the choice has to
        // be repeatable.
        return *std::min_element(found.begin(), found.end(), component_less);
    }
    const fs::path with_extension = dir / (name + ".pro");
    if (fs::is_regular_file(with_extension, error)) return with_extension;
    return std::nullopt;
}

// Looks for folders named "build-..." that hold a Makefile beside the workspace folder and derives
// the Qt folder from the qmake path in it. Without a usable hit the defaults are returned, with no
// prefix and no error.
QtDetection detect_qt_prefix(const fs::path& root) {
    static const RE2 qmake_line(R"(^\s*QMAKE\s*=)");
    QtDetection detection{std::nullopt, std::string(kQtCmakeGenerator), ""};
    const fs::path listed = root.has_parent_path() ? root.parent_path() : root;
    std::error_code error;
    std::vector<fs::path> candidates;
    fs::directory_iterator it(listed, error);
    if (error) return detection;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto name = it->path().filename().native();
        // Kept apart from `error`, so that a problem with one entry does not end the listing.
        std::error_code entry_error;
        if (name.rfind("build-", 0) == 0 && it->is_directory(entry_error) &&
            fs::is_regular_file(it->path() / "Makefile", entry_error))
            candidates.push_back(it->path());
    }
    // The first usable folder wins, so the order must not depend on how the directory is listed.
    std::sort(candidates.begin(), candidates.end(), component_less);
    for (const auto& folder : candidates) {
        const auto bytes = read_bounded_file(folder / "Makefile");
        if (!bytes || !utf8::is_valid(*bytes)) continue;
        std::string_view text = *bytes;
        std::optional<std::string_view> line;
        // Only the first QMAKE line counts. The pattern is applied line by line, which is why its
        // "^" needs no multi-line flag.
        for (const std::string_view piece : split_lines(text)) {
            if (RE2::PartialMatch(piece, qmake_line)) {
                line = piece;
                break;
            }
        }
        if (!line) continue;
        // The pattern matched, so there is an "=" to find. "QMAKE = /opt/qt/bin/qmake" gives the
        // prefix "/opt/qt", two levels up.
        const auto qmake_text = trim_white_space(line->substr(line->find('=') + 1));
        fs::path qmake_path(qmake_text);
        // A relative qmake path is taken from the build folder that holds the Makefile.
        if (!qmake_path.is_absolute()) qmake_path = folder / qmake_path;
        if (!qmake_path.has_parent_path() || !qmake_path.parent_path().has_parent_path()) continue;
        const fs::path prefix = qmake_path.parent_path().parent_path();
        // The parent of "/" is "/" again, so the comparison rejects a qmake that sits directly in
        // the root. The folder must also contain the Qt5 CMake files.
        if (prefix == qmake_path.parent_path() || !fs::is_directory(prefix / "lib/cmake/Qt5", error)) continue;
        detection.qt_prefix = path_to_text(prefix);
        return detection;
    }
    return detection;
}

// Pure text work without disk access, so both paths should already be normalised. From "/w/src" to
// "/w/lib/a.h" the shared part is "w", one ".." leaves "src", and the result is "../lib/a.h".
// Equal paths give ".".
std::string relative_slash_path(const fs::path& base, const fs::path& target) {
    const auto b = workspace::path_components(base.native());
    const auto t = workspace::path_components(target.native());
    const bool same_kind = base.is_absolute() == target.is_absolute();
    std::string out;
    // An absolute and a relative path share no starting point, so the target is returned as it is.
    if (!same_kind) {
        out = target.generic_string();
    } else {
        std::size_t matched = 0;
        while (matched < b.size() && matched < t.size() && b[matched] == t[matched]) ++matched;
        for (std::size_t i = matched; i < b.size(); ++i) {
            if (!out.empty()) out += "/";
            out += "..";
        }
        for (std::size_t i = matched; i < t.size(); ++i) {
            if (!out.empty()) out += "/";
            out.append(t[i]);
        }
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    return out.empty() ? "." : out;
}

// Gives the value as a path relative to `source_directory`, or nothing plus a warning when it is
// not there. Files and folders both pass, since the same check serves sources and include
// directories.
std::optional<std::string> resolve_qmake_path(const QmakeValue& value, std::string_view label,
                                              const fs::path& source_directory, QmakeWarningSet& warnings) {
    // An absolute text ignores the base; any other is joined to the folder recorded with the word.
    const bool absolute = !value.text.empty() && value.text.front() == '/';
    const fs::path normalised = normalise_lexically(absolute ? fs::path(value.text) : value.base / value.text);
    std::error_code error;
    // A path whose status cannot be read is treated like a missing one.
    if (!fs::exists(fs::status(normalised, error)) || error) {
        warnings.insert(std::string(label) + " path does not exist and was omitted: " + path_to_text(normalised));
        return std::nullopt;
    }
    return relative_slash_path(source_directory, normalised);
}

std::vector<std::string> sorted_value_texts(const std::vector<QmakeValue>& values) {
    std::vector<std::string> texts;
    for (const auto& v : values)
        if (!trim_white_space(v.text).empty()) texts.push_back(v.text);
    return sorted_unique(std::move(texts));
}

// Splits LIBS words into libraries and search directories. Directories must exist; library names
// are passed on unchecked.
TranslatedLibs translate_qmake_libs(const std::vector<QmakeValue>& values, const fs::path& source_directory,
                                    QmakeWarningSet& warnings) {
    TranslatedLibs out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& text = values[i].text;
        if (text == "-framework") {
            if (i + 1 < values.size()) {
                // Skips the framework's name as well, which would otherwise be taken for a library
                // in the next round.
                ++i;
                warnings.insert("macOS framework `" + values[i].text +
                                "` was omitted from the Linux CMake conversion");
            }
            continue;
        }
        // With the base "/w/app" and the source directory "/w", "-L../lib" becomes "/w/lib" and is
        // stored as "lib" if that folder exists.
        if (text.rfind("-L", 0) == 0) {
            if (auto dir = resolve_qmake_path(QmakeValue{text.substr(2), values[i].base}, "LIBS -L", source_directory,
                                              warnings))
                out.directories.push_back(std::move(*dir));
            continue;
        }
        // "-lfoo" is stored as "foo"; a bare "-l" adds nothing.
        if (text.rfind("-l", 0) == 0) {
            if (text.size() > 2) out.libraries.push_back(text.substr(2));
            continue;
        }
        // Anything else, such as a full path to a library, is kept as written.
        if (!trim_white_space(text).empty()) out.libraries.push_back(text);
    }
    out.libraries = sorted_unique(std::move(out.libraries));
    out.directories = sorted_unique(std::move(out.directories));
    return out;
}

// Fills one target from the parsed tables. The private table is used for LIBS alone; all other
// fields come from the public one.
QmakeTarget build_qmake_target(const fs::path& project_file, const fs::path& source_directory,
                               const QmakeParseContext& context, bool is_library, bool private_build,
                               QmakeWarningSet& warnings) {
    const auto& vars = context.variables;
    QmakeTarget target;
    // The name is the first TARGET word, else the project file's name without its extension, else
    // a fixed text.
    const auto& names = values_of(vars, "TARGET");
    if (!names.empty()) {
        target.name = names.front().text;
    } else if (!project_file.stem().empty()) {
        target.name = path_to_text(project_file.stem());
    } else {
        target.name = "qmake_target";
    }
    const fs::path own_folder = project_file.has_parent_path() ? project_file.parent_path() : source_directory;

    // The label serves both as the variable to read and as the name shown in a warning about a
    // missing path.
    for (const char* label : {"SOURCES", "HEADERS", "FORMS", "RESOURCES"}) {
        for (const auto& value : values_of(vars, label))
            if (auto path = resolve_qmake_path(value, label, source_directory, warnings))
                target.sources.push_back(std::move(*path));
    }
    target.sources = sorted_unique(std::move(target.sources));

    for (const auto& value : values_of(vars, "INCLUDEPATH"))
        if (auto path = resolve_qmake_path(value, "INCLUDEPATH", source_directory, warnings))
            target.include_directories.push_back(std::move(*path));
    // Unless the source directory is listed already, the project's own folder is added: "app" for
    // /w/app/app.pro under /w. If it was listed before, the sort below removes the duplicate.
    if (std::find(target.include_directories.begin(), target.include_directories.end(), ".") ==
        target.include_directories.end())
        target.include_directories.push_back(relative_slash_path(source_directory, own_folder));
    target.include_directories = sorted_unique(std::move(target.include_directories));

    auto libs = translate_qmake_libs(values_of(vars, "LIBS"), source_directory, warnings);
    target.libraries = std::move(libs.libraries);
    target.library_directories = std::move(libs.directories);
    target.private_libraries =
        translate_qmake_libs(values_of(context.private_variables, "LIBS"), source_directory, warnings).libraries;

    // The first icon that exists is taken; missing ones before it each leave a warning.
    for (const auto& value : values_of(vars, "RC_ICONS")) {
        if (auto path = resolve_qmake_path(value, "RC_ICONS", source_directory, warnings)) {
            target.icon = std::move(*path);
            break;
        }
    }
    target.project_file = project_file;
    const auto& config = values_of(vars, "CONFIG");
    target.console = std::any_of(config.begin(), config.end(),
                                 [](const QmakeValue& v) { return ascii_iequals(v.text, "console"); });
    // Modules and defines are plain texts, not paths, so they skip the disk check and are only
    // sorted and freed of blanks and duplicates.
    target.qt_modules = sorted_value_texts(values_of(vars, "QT"));
    target.defines = sorted_value_texts(values_of(vars, "DEFINES"));
    target.kind = is_library ? QmakeTargetKind::library : QmakeTargetKind::application;
    target.requires_private_build = private_build;
    return target;
}

}  // namespace brackwen::core::qt_cmake::qmake
