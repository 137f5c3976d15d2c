/*
 * Saves text through the shared text saver and resolves paths whose last name may be a link. The
 * two save functions differ in whether the text still has to be encoded, and
 * default_text_file_writer joins them in one shared writer. A path that may be a link goes through
 * resolve_final_link before it is saved.
 */
#include "agent/edits/text_writer.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/encoding/text_encoding.h"
#include "base/os_error.h"

namespace brackwen::edits {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;

}  // namespace

Status save_text_file(const fs::path& target, std::string_view text, std::string_view encoding) {
    // The path is written as given: a link there was judged and resolved by
    // the caller (resolve_final_link), one that appeared since is replaced.
    return text::encode_text_for_save(target, text, encoding, FilePlace::workspace, FinalLink::replace);
}

Status save_encoded_text_file(const fs::path& target, std::string_view bytes) {
    return text::save_encoded_text(target, bytes, FilePlace::workspace, FinalLink::replace);
}

const TextFileWriter& default_text_file_writer() {
    static const TextFileWriter writer{save_text_file, save_encoded_text_file};
    return writer;
}

Result<fs::path> resolve_final_link(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0;; ++hop) {
        const std::string name = current.filename().native();
        fs::path folder = current.parent_path();
        if (folder.empty()) folder = ".";
        char real[PATH_MAX];
        if (::realpath(folder.c_str(), real) == nullptr)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + last_os_error_text());
        const fs::path resolved = fs::path(real) / name;
        struct stat st {};
        // Any lstat failure ends the walk without an error, so a file that does not exist yet
        // still resolves as long as its folder does.
        if (name.empty() || ::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
        // Forty links are followed and the next one fails, which ends a circular chain.
        if (hop >= kMaxLinkHops)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + os_error_text(ELOOP));
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(resolved.c_str(), link.data(), link.size());
        if (length < 0)
            return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + last_os_error_text());
        link.resize(static_cast<size_t>(length));
        // A relative target counts from the folder holding the link, and the next round makes its
        // parent canonical.
        current = link.starts_with('/') ? fs::path(link) : fs::path(real) / link;
    }
}

}  // namespace brackwen::edits
