/*
 * Converts an inspected qmake project into the contents of a CMakeLists.txt, one resource script
 * per target icon and a JSON report. write_cmake_conversion prepares the scripts and icon entries,
 * has render_cmake_lists produce the main file, and returns everything in memory without touching
 * the disk. The main file consists of a header, then the definitions of all targets, then their
 * properties. Names and values from the project pass through one of several helpers, depending on
 * whether they end up as a target name, a quoted path, a bare argument or a file name.
 */
#include "core/qt_cmake/cmake_generation.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/unicode.h"

namespace brackwen::core::qt_cmake {

namespace fs = std::filesystem;
using qmake::QmakeProjectInspection;
using qmake::QmakeTarget;
using qmake::QmakeTargetKind;

namespace {

// In bytes, and applied before "_icon.rc" is added, so a script name has at most 208 bytes, within
// the usual 255-byte limit for a file name on Linux.
constexpr std::size_t kIconScriptNameLimit = 200;

// True when an unquoted CMake argument would split or change at this text:
// white space, ";", "#", "(", ")" or a variable reference.
bool needs_quoting(std::string_view text) {
    // Only "${" counts as a reference; a lone "$" does not call for quotes.
    if (text.find("${") != std::string_view::npos) return true;
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ';' || c == '#' ||
               c == '(' || c == ')';
    });
}

// A define or library item as one CMake argument: unchanged when it is safe
// unquoted, else a quoted argument with "\", '"' and "$" escaped.
std::string cmake_item(std::string_view text) {
    // The two forms treat a backslash differently: unquoted, lib\x becomes lib/x, while inside
    // quotes the backslash is kept and escaped.
    const std::string prepared = to_cmake_string(text);
    if (!needs_quoting(text)) return prepared;
    // Starts again from the raw text, since prepared already has its quotes escaped and would be
    // escaped twice.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The surrounding quotes keep a path with spaces or ";" as a single argument.
std::string quoted_path(std::string_view text) {
    return "\"" + to_cmake_string(text) + "\"";
}

// The last name component of a slash path, or none for "." and a path
// ending in "..".
std::optional<std::string> last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now, so "lib/Debug/" gives "Debug", and "/" alone leaves
    // nothing and gives none.
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return std::string(last);
}

// Builds a quoted link folder, with relative entries anchored at the source directory. A folder
// whose last component is "debug" or "release", in any case, is wrapped in a generator expression
// that is empty in the other configurations. So "../lib/Debug" applies to Debug alone, and
// "../lib/Release" to everything else, RelWithDebInfo included.
std::string folder_expression(const std::string& entry) {
    std::string base = to_cmake_string(entry);
    if (entry.empty() || entry.front() != '/') base = "${CMAKE_SOURCE_DIR}/" + base;
    const auto last = last_component(to_cmake_string(entry));
    const std::string lowered = last ? ascii_lower(*last) : std::string();
    if (lowered == "debug") return "\"$<$<CONFIG:Debug>:" + base + ">\"";
    if (lowered == "release") return "\"$<$<NOT:$<CONFIG:Debug>>:" + base + ">\"";
    return "\"" + base + "\"";
}

// Qt modules without a mapping are left out. A library named like another target of the project is
// written with cmake_safe_name, so it matches the name write_definition gave that target; others
// are passed on as plain items.
std::vector<std::string> link_list(const QmakeTarget& target, const std::vector<QmakeTarget>& all) {
    std::vector<std::string> items;
    for (const auto& module : target.qt_modules)
        if (const auto component = map_qt_module(module)) items.push_back("Qt5::" + *component);
    for (const auto& library : target.libraries) {
        const bool is_target = std::any_of(all.begin(), all.end(), [&](const QmakeTarget& t) { return t.name == library; });
        items.push_back(is_target ? cmake_safe_name(library) : cmake_item(library));
    }
    // unique drops only neighbouring repeats, so the sort has to come first. It also makes the
    // output independent of the order in the project.
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

// Collects the Qt components of all targets, because a single find_package call serves the whole
// file. The project is named after the file stem, so app.pro gives "app".
void write_header(std::string& out, const QmakeProjectInspection& project) {
    const auto stem = project.project_file.stem();
    const std::string project_name = cmake_safe_name(stem.empty() ? "qmake_project" : path_to_text(stem));
    std::vector<std::string> components;
    for (const auto& target : project.targets)
        for (const auto& module : target.qt_modules)
            if (const auto component = map_qt_module(module)) components.push_back(*component);
    std::sort(components.begin(), components.end());
    components.erase(std::unique(components.begin(), components.end()), components.end());

    // Has to stay the first thing written, so that the mark opens the file.
    out += kGeneratedCmakeMark;
    out += "\ncmake_minimum_required(VERSION 3.20)\nproject(" + project_name + " LANGUAGES CXX)\n\n";
    // CMake runs commands in order, so the option and the function must stand above the target
    // blocks that use them. Output goes beside the source directory: sources in /work/app build
    // into /work/debug and /work/release, with RelWithDebInfo sharing the latter.
    out +=
        "set(CMAKE_CXX_STANDARD 11)\n"
        "set(CMAKE_CXX_STANDARD_REQUIRED ON)\n"
        "set(CMAKE_AUTOMOC ON)\n"
        "set(CMAKE_AUTOUIC ON)\n"
        "set(CMAKE_AUTORCC ON)\n"
        "\n"
        "option(BRACKWEN_QT_PRIVATE_BUILD \"Build private qmake targets\" OFF)\n"
        "if(BRACKWEN_QT_PRIVATE_BUILD)\n"
        "  add_compile_definitions(VER_PRIVATE)\n"
        "endif()\n"
        "\n"
        "get_filename_component(BRACKWEN_OUTPUT_ROOT \"${CMAKE_SOURCE_DIR}/..\" ABSOLUTE)\n"
        "set(BRACKWEN_OUTPUT_DEBUG \"${BRACKWEN_OUTPUT_ROOT}/debug\")\n"
        "set(BRACKWEN_OUTPUT_RELEASE \"${BRACKWEN_OUTPUT_ROOT}/release\")\n"
        "\n"
        "function(brackwen_apply_output_directories target)\n"
        "  set_target_properties(${target} PROPERTIES\n"
        "    RUNTIME_OUTPUT_DIRECTORY_DEBUG \"${BRACKWEN_OUTPUT_DEBUG}\"\n"
        "    LIBRARY_OUTPUT_DIRECTORY_DEBUG \"${BRACKWEN_OUTPUT_DEBUG}\"\n"
        "    ARCHIVE_OUTPUT_DIRECTORY_DEBUG \"${BRACKWEN_OUTPUT_DEBUG}\"\n"
        "    RUNTIME_OUTPUT_DIRECTORY_RELEASE \"${BRACKWEN_OUTPUT_RELEASE}\"\n"
        "    LIBRARY_OUTPUT_DIRECTORY_RELEASE \"${BRACKWEN_OUTPUT_RELEASE}\"\n"
        "    ARCHIVE_OUTPUT_DIRECTORY_RELEASE \"${BRACKWEN_OUTPUT_RELEASE}\"\n"
        "    RUNTIME_OUTPUT_DIRECTORY_RELWITHDEBINFO \"${BRACKWEN_OUTPUT_RELEASE}\"\n"
        "    LIBRARY_OUTPUT_DIRECTORY_RELWITHDEBINFO \"${BRACKWEN_OUTPUT_RELEASE}\"\n"
        "    ARCHIVE_OUTPUT_DIRECTORY_RELWITHDEBINFO \"${BRACKWEN_OUTPUT_RELEASE}\"\n"
        "  )\n"
        "endfunction()\n"
        "\n";
    // A project without mapped modules gets no find_package call and therefore does not require
    // Qt.
    if (!components.empty()) {
        out += "find_package(Qt5 REQUIRED COMPONENTS";
        for (const auto& c : components) out += " " + c;
        out += ")\n\n";
    }
}

// Declares the target with its sources and icon script. A target that needs the private build is
// wrapped in the option's condition, so it does not exist in an ordinary build.
void write_definition(std::string& out, const QmakeTarget& target, const std::vector<IconResourceEntry>& icons) {
    const bool wrapped = target.requires_private_build;
    const std::string indent = wrapped ? "  " : "";
    const std::string name = cmake_safe_name(target.name);
    if (wrapped) out += "if(BRACKWEN_QT_PRIVATE_BUILD)\n";
    if (target.kind == QmakeTargetKind::library) {
        out += indent + "add_library(" + name + " SHARED\n";
    } else {
        // Every kind other than library ends up here. CMake's WIN32 keyword has an effect only
        // when building for Windows.
        out += indent + "add_executable(" + name + (target.console ? "" : " WIN32") + "\n";
    }
    for (const auto& source : target.sources) out += indent + "  " + quoted_path(source) + "\n";
    // Compared by the raw target name, as write_cmake_conversion stored it, not by the CMake-safe
    // form.
    const auto icon = std::find_if(icons.begin(), icons.end(),
                                   [&](const IconResourceEntry& e) { return e.target_name == target.name; });
    if (icon != icons.end()) out += indent + "  " + quoted_path(icon->relative_path) + "\n";
    out += indent + ")\n";
    // Kept inside the condition, because setting properties on a target that was not defined is a
    // CMake error.
    out += indent + "brackwen_apply_output_directories(" + name + ")\n";
    if (wrapped) out += "endif()\n";
    out += "\n";
}

// Writes nothing for an empty list, which spares callers the check. The opening text brings its
// own "(", and the matching ")" is added here.
void write_group(std::string& out, const std::string& indent, const std::string& opening,
                 const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    out += indent + opening + "\n";
    for (const auto& line : lines) out += indent + "  " + line + "\n";
    out += indent + ")\n";
}

// Must use the same condition as write_definition: a target command outside it would name a target
// that an ordinary build does not have.
void write_properties(std::string& out, const QmakeTarget& target, const std::vector<QmakeTarget>& all) {
    const bool wrapped = target.requires_private_build;
    const std::string indent = wrapped ? "  " : "";
    const std::string name = cmake_safe_name(target.name);
    if (wrapped) out += "if(BRACKWEN_QT_PRIVATE_BUILD)\n";

    std::vector<std::string> lines;
    for (const auto& dir : target.include_directories) lines.push_back(quoted_path(dir));
    write_group(out, indent, "target_include_directories(" + name + " PRIVATE", lines);
    // The vector is shared by the groups, so without clearing it the include folders would appear
    // again among the definitions.
    lines.clear();
    for (const auto& define : target.defines) lines.push_back(cmake_item(define));
    write_group(out, indent, "target_compile_definitions(" + name + " PRIVATE", lines);
    write_group(out, indent, "target_link_libraries(" + name + " PRIVATE", link_list(target, all));
    lines.clear();
    for (const auto& dir : target.library_directories) lines.push_back(folder_expression(dir));
    write_group(out, indent, "target_link_directories(" + name + " PRIVATE", lines);
    // These get a condition of their own, because a target built in every configuration may still
    // have libraries meant for private builds only. They keep their order and repeats.
    if (!target.private_libraries.empty()) {
        out += indent + "if(BRACKWEN_QT_PRIVATE_BUILD)\n";
        out += indent + "  target_link_libraries(" + name + " PRIVATE\n";
        for (const auto& library : target.private_libraries) out += indent + "    " + cmake_item(library) + "\n";
        out += indent + "  )\n";
        out += indent + "endif()\n";
    }
    if (wrapped) out += "endif()\n";
    out += "\n";
}

}  // namespace

// Matches regardless of ASCII case, so "Widgets" and "widgets" both give "Widgets". A new row
// takes effect in find_package and in the link lists alike, as both go through here.
std::optional<std::string> map_qt_module(std::string_view module) {
    static constexpr std::pair<std::string_view, std::string_view> kModules[] = {
        {"core", "Core"},       {"gui", "Gui"},           {"widgets", "Widgets"},
        {"network", "Network"}, {"serialport", "SerialPort"}, {"serialbus", "SerialBus"},
    };
    const std::string lowered = ascii_lower(module);
    for (const auto& [qmake_name, component] : kModules)
        if (lowered == qmake_name) return std::string(component);
    return std::nullopt;
}

// Turns backslashes into slashes and escapes quotes, without adding surrounding quotes. Apply it
// once only: a second pass would turn the backslash of an escaped quote into a slash.
std::string to_cmake_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            out.push_back('/');
        } else {
            if (c == '"') out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

// Works by character, not byte, so each one outside the kept set becomes a single "_": "Größe 1"
// gives "Gr__e_1". An empty text stays empty.
std::string cmake_safe_name(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto step = utf8::decode_one(text.substr(i));
        const char c = text[i];
        const bool kept = step.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                               (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
        out.push_back(kept ? c : '_');
        i += step.length;
    }
    return out;
}

// Makes a target name usable as a single path component. Unlike cmake_safe_name it keeps spaces
// and non-ASCII text, replacing only separators and control bytes.
std::string icon_script_name(std::string_view target_name) {
    std::string out;
    for (const char c : target_name) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    if (out.size() > kIconScriptNameLimit) {
        // If a two-byte character fills bytes 199 and 200, out[200] is its continuation byte, so
        // the cut moves back to 199 and drops the character whole.
        std::size_t cut = kIconScriptNameLimit;
        // Cut before a character that would be split.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // Tested last, so it covers the name in its final form.
    if (out.empty() || out == "." || out == "..") return "qmake_target";
    return out;
}

// Two passes, so every target is defined before the first link list refers to one, whatever their
// order in the project.
std::string render_cmake_lists(const QmakeProjectInspection& project, const std::vector<IconResourceEntry>& icons) {
    std::string out;
    write_header(out, project);
    for (const auto& target : project.targets) write_definition(out, target, icons);
    for (const auto& target : project.targets) write_properties(out, target, project.targets);
    return out;
}

// Returns the files with the main CMakeLists.txt first and the report last; storing them is left
// to the caller.
Result<std::vector<GeneratedFile>> write_cmake_conversion(const fs::path& workspace,
                                                          const QmakeProjectInspection& project) {
    const fs::path support = project.source_directory / kSupportFolder;
    std::vector<GeneratedFile> scripts;
    std::vector<IconResourceEntry> icons;
    for (const auto& target : project.targets) {
        if (!target.icon) continue;
        const std::string script = icon_script_name(target.name) + "_icon.rc";
        // If the icon path is already absolute, the path operator drops the source directory and
        // keeps the icon path as it is.
        const std::string absolute = path_to_text(project.source_directory / *target.icon);
        scripts.push_back(GeneratedFile{support / script, "IDI_ICON1 ICON \"" + to_cmake_string(absolute) + "\"\n"});
        icons.push_back(IconResourceEntry{target.name, std::string(kSupportFolder) + "/" + script});
    }

    // Shortens the project path to one relative to the workspace. With root /work/app,
    // /work/app/src/a.pro becomes src/a.pro, but /work/app2/a.pro stays whole, because the
    // character after the prefix must be a slash. The size test comes first and keeps that index
    // in range.
    std::string source_project = path_to_text(project.project_file);
    const std::string root = path_to_text(workspace);
    if (source_project.size() > root.size() && source_project.compare(0, root.size(), root) == 0 &&
        source_project[root.size()] == '/')
        source_project = source_project.substr(root.size() + 1);
    std::replace(source_project.begin(), source_project.end(), '\\', '/');

    // The ordered variant writes keys in the order they are added here, not alphabetically.
    nlohmann::ordered_json report;
    report["sourceProject"] = source_project;
    report["generatedFor"] = "Linux Qt 5 CMake build";
    report["targets"] = nlohmann::ordered_json::array();
    for (const auto& target : project.targets) report["targets"].push_back(target.name);
    report["warnings"] = project.warnings;
    std::string report_text;
    // dump throws on strings that are not valid UTF-8, which names and warnings taken from a
    // project could be; the exception becomes an ordinary error result.
    try {
        report_text = report.dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return make_error("Unable to serialize qmake conversion report: " + std::string(error.what()));
    }

    std::vector<GeneratedFile> files;
    files.push_back(GeneratedFile{project.source_directory / "CMakeLists.txt", render_cmake_lists(project, icons)});
    for (auto& script : scripts) files.push_back(std::move(script));
    files.push_back(GeneratedFile{support / kReportFileName, std::move(report_text)});
    return files;
}

}  // namespace brackwen::core::qt_cmake
