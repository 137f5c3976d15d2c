/*
 * Manages the Markdown rule files in the user directory: one global rules file that can be read
 * and replaced, and a folder of further rule files that is read as a sorted list. The global file
 * is created empty on its first read and keeps its own encoding across saves. The folder listing
 * is collected, filtered and sorted before any file is read, and a failure on one entry fails the
 * entire load.
 */
#include "agent/config/rules.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/encoding/text_encoding.h"
#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::config {

namespace fs = std::filesystem;

Result<fs::path> global_rules_path() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return user_paths::global_rules_file(*home);
}

Result<std::string> store_global_rules(const fs::path& path, std::string_view text) {
    std::string stored(text);
    // "a" is stored as "a\n", "a\n" stays as it is, and an empty text stays empty.
    if (!stored.empty() && stored.back() != '\n') stored.push_back('\n');
    if (auto made = create_private_directories(path.parent_path()); !made) {
        return make_error("Unable to create global_rules.md directory: " + made.message());
    }
    std::string encoding(text::kUtf8);
    // The old encoding must be known before the save replaces the file. If the existing file
    // cannot be read as text, the save stops here and leaves it alone.
    if (path_exists(path)) {
        auto existing = text::read_text_file(path);
        if (!existing) return make_error("Unable to read global_rules.md encoding: " + existing.message());
        encoding = existing->encoding;
    }
    if (auto saved = text::encode_text_for_save(path, stored, encoding, FilePlace::user_directory); !saved) {
        return make_error("Unable to write global_rules.md: " + saved.message());
    }
    return stored;
}

Result<std::string> load_global_rules(const fs::path& path) {
    // Creation goes through the normal store step, and the file is then read like one that was
    // already there.
    if (!path_exists(path)) {
        auto created = store_global_rules(path, "");
        if (!created) return std::move(created).error();
    }
    auto decoded = text::read_text_file(path);
    if (!decoded) return make_error("Unable to read global_rules.md: " + decoded.message());
    return std::move(decoded->text);
}

namespace {

// "md" in any ASCII case, after a non-empty stem (".md" has no extension).
bool has_md_extension(std::string_view name) {
    // The last dot decides: "notes.MD" matches, "a.md.txt" does not, and ".md" is refused because
    // its dot is at position 0.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return ascii_iequals(name.substr(dot + 1), "md");
}

}  // namespace

Result<std::vector<RuleFile>> load_rule_files(const fs::path& rules_dir) {
    if (!path_exists(rules_dir)) {
        if (auto made = create_private_directories(rules_dir); !made) {
            return make_error("Unable to create rules directory: " + made.message());
        }
    }
    // The smart pointer closes the directory on every return below, and it skips the close when
    // opening failed.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(rules_dir.c_str()), ::closedir);
    if (!dir) return make_error("Unable to read rules directory: " + last_os_error_text());
    std::vector<std::string> names;
    while (true) {
        // `readdir` returns null both at the end and on an error, so errno must be cleared before
        // each call to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return make_error("Unable to read rules directory entry: " + last_os_error_text());
            break;
        }
        // Copied because a later `readdir` may reuse the entry's storage.
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!has_md_extension(name) || ascii_iequals(name, "global_rules.md")) continue;
        struct stat st {};
        // `lstat` does not follow links, so a link to a Markdown file shows up as a link and is
        // skipped below.
        if (::lstat((rules_dir / name).c_str(), &st) != 0) {
            return make_error("Unable to read rules directory entry: " + last_os_error_text());
        }
        if (!S_ISREG(st.st_mode)) continue;  // folders, links and the rest
        names.push_back(name);
    }
    // The directory's own order is unspecified. The byte comparison settles names that differ only
    // in case, so "A.md" comes before "a.md" on each run.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = ascii_lower(a), lb = ascii_lower(b);
        return la != lb ? la < lb : a < b;
    });
    std::vector<RuleFile> rules;
    for (const auto& name : names) {
        const fs::path file = rules_dir / name;
        auto decoded = text::read_text_file(file);
        if (!decoded) {
            return make_error("Unable to read rule file " + path_to_text(file) + ": " + decoded.message());
        }
        const std::string_view trimmed = trim_white_space(decoded->text);
        // Files with nothing but white space are skipped, so each returned rule has content.
        if (trimmed.empty()) continue;
        rules.push_back(RuleFile{name, std::string(trimmed)});
    }
    return rules;
}

// A read can create the folder and an empty file as a side effect.
Result<TextFileReply> read_global_rules_file() {
    auto path = global_rules_path();
    if (!path) return std::move(path).error();
    auto text = load_global_rules(*path);
    if (!text) return std::move(text).error();
    return TextFileReply{path_to_text(*path), std::move(*text)};
}

// The reply holds the text as stored, which may have one more line feed than `contents`.
Result<TextFileReply> write_global_rules_file(std::string_view contents) {
    auto path = global_rules_path();
    if (!path) return std::move(path).error();
    auto stored = store_global_rules(*path, contents);
    if (!stored) return std::move(stored).error();
    return TextFileReply{path_to_text(*path), std::move(*stored)};
}

}  // namespace brackwen::config
