/*
 * Walks a folder tree with an explicit stack, hands its regular files to a visitor, and reads
 * single files up to a size limit. Folders wait unopened on the stack, sharing their parent's
 * descriptor; each is opened when its turn comes, its files are reported during the listing and
 * its subfolders are pushed for later. A visitor can pass the descriptor and name it receives on
 * to read_source_file, which then opens the file relative to that folder.
 */
#include "lsp/source_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "lsp/symbol_search.h"
#include "platform/folder_entries.h"
#include "workspace/text_read.h"

namespace brackwen::lsp {

namespace {

struct PendingFolder {
    // The open parent folder, which stays open while entries below it wait
    // on the stack; null for the root.
    std::shared_ptr<UniqueFd> parent;
    std::string name;
    // Only the root is opened by this text; below it the path serves for reporting and for joining
    // names.
    std::string path;
    int depth = 0;
};

int open_folder(const PendingFolder& folder) {
    // O_NOFOLLOW covers only the last component, so links earlier in the root's path are still
    // resolved.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!folder.parent) return ::open(folder.path.c_str(), flags);
    return ::openat(folder.parent->get(), folder.name.c_str(), flags);
}

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    // The root "/" already ends in a separator: "/" and "usr" give "/usr".
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

}  // namespace

void walk_source_tree(const std::string& root, const SourceWalkVisitor& visit) {
    std::vector<PendingFolder> stack;
    stack.push_back({nullptr, {}, root, 0});
    while (!stack.empty()) {
        PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        const int fd = open_folder(folder);
        // A folder that has vanished or cannot be opened is passed over, and the walk goes on with
        // the rest of the stack.
        if (fd < 0) continue;
        auto open = std::make_shared<UniqueFd>(fd);
        // The listing reads through the folder's own descriptor, which stays
        // open while folders below it wait on the stack.
        platform::FolderEntries dir(fd, false);
        bool stop = false;
        while (!stop) {
            int error = 0;
            const dirent64* entry = dir.next(error);
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            // Some file systems leave the type out of a listing, so it is looked up by name.
            // DT_LNK here stands for whatever is neither a folder nor a regular file, as neither
            // branch below takes it.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                // The root has depth 0, so with a limit of 12 the last push happens at depth 11,
                // and files in folders of depth 12 are still reported.
                if (folder.depth < kMaxWalkDepth && !is_skipped_source_dir(name))
                    stack.push_back({open, std::string(name), join(folder.path, name), folder.depth + 1});
            } else if (type == DT_REG) {
                const std::string path = join(folder.path, name);
                // The path and name are only lent for the call, so a visitor must copy what it
                // wants to keep.
                stop = visit(SourceWalkFile{path, name, fd});
            }
        }
        if (stop) return;
    }
}

std::optional<std::string> read_source_file(const std::string& path, std::uint64_t limit, int directory_fd,
                                            std::string_view name) {
    const int fd = directory_fd >= 0 ? ::openat(directory_fd, std::string(name).c_str(),
                                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                                     : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const UniqueFd guard(fd);
    struct stat st {};
    // Checking the open descriptor ties the answer to the very file that is read below, whatever
    // the path names by then.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) return std::nullopt;
    auto bytes = workspace::read_to_limit(fd, size, limit);
    // The file may grow after the size check, so the length is tested again; exactly `limit` bytes
    // still pass.
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace brackwen::lsp
