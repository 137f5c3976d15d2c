// The file tree's commands, their edge cases and the faults they must not
// have: blocking on special files, replacing entries, following links.
#include "workspace/file_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_file_contents;
using testing::TempDir;
using testing::write_file_contents;

// Runs the file tree's list, create, copy, rename, move and delete commands on real entries in a
// temporary folder and checks both the answer and what is on disk afterwards. Failures are
// compared by their full message, so the tests also fix which check or system error is reported
// first. Links, FIFOs and taken names are placed where a careless command would block, write
// through or overwrite. Several tables reuse the same entries from case to case, so their order
// matters.
std::vector<std::string> names_of(const std::vector<FileTreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

TEST(FileTree, ListDirOrderAndKinds) {
    TempDir dir;
    write_file_contents(dir / "b.txt", "");
    write_file_contents(dir / "A.txt", "");
    write_file_contents(dir / ".hidden", "");
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "Docs");
    write_file_contents(dir / "Docs/.keep", "");
    // A link to a folder stands in for a junction: listed as a file.
    fs::create_directory_symlink(dir / "Docs", dir / "junction");
    auto listed = list_dir(dir.str());
    ASSERT_TRUE(listed) << listed.message();
    // Folders come before files, and each group is ordered by name. The link sorts among the files
    // because listing does not follow it.
    EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Docs", "src", ".hidden", "A.txt", "b.txt", "junction"}));
    // Indexing by position relies on the order checked just above: Docs is first and the empty src
    // second.
    const auto& docs = (*listed)[0];
    EXPECT_EQ(docs.kind, "directory");
    EXPECT_TRUE(docs.has_children) << "a folder holding only a hidden file has children";
    EXPECT_FALSE((*listed)[1].has_children) << "an empty folder";
    const auto& junction = listed->back();
    EXPECT_EQ(junction.kind, "file");
    EXPECT_FALSE(junction.has_children);
    EXPECT_EQ(junction.path, dir.str() + "/junction");
    // Renaming the same link answers it followed: a folder.
    auto renamed = rename_path({junction.path, "junction2"});
    ASSERT_TRUE(renamed) << renamed.message();
    EXPECT_EQ(renamed->kind, "directory");
    EXPECT_TRUE(renamed->has_children);
    // Compares the whole text, which fixes the order of the keys as well as their values.
    EXPECT_EQ(to_json_text(*renamed), "{\"path\":\"" + dir.str() +
                                          "/junction2\",\"name\":\"junction2\",\"kind\":\"directory\","
                                          "\"readonly\":false,\"has_children\":true}");
}

TEST(FileTree, ListDirEdges) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    auto empty = list_dir((dir / "empty").string());
    ASSERT_TRUE(empty);
    // An empty folder is a success with no entries, which callers can tell from the failures
    // below.
    EXPECT_TRUE(empty->empty());
    write_file_contents(dir / "f", "");
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c : {Case{(dir / "f").string(), "Unable to list directory: Not a directory (os error 20)"},
                          Case{(dir / "nope").string(),
                               "Unable to list directory: No such file or directory (os error 2)"}}) {
        auto listed = list_dir(c.path);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.message(), c.message);
    }
    // Names equal once lower-cased keep the system's order; both are listed.
    write_file_contents(dir / "empty/x", "");
    write_file_contents(dir / "empty/X", "");
    auto pair = list_dir((dir / "empty").string());
    ASSERT_TRUE(pair);
    // Only the count is checked, because the order of two names that compare equal depends on the
    // directory itself. The pair needs a file system that tells x from X.
    EXPECT_EQ(pair->size(), 2u);
}

// A name of blanks counts as empty, yet blanks around other characters are accepted. Two dots in a
// row are refused anywhere, so "x..y" fails although it leads nowhere, while a single "." passes.
// The backslash is refused too, even though Linux allows it in names.
TEST(FileTree, NameRule) {
    struct Case {
        const char* name;
        const char* message;  // "" when accepted
    };
    for (const Case& c : {Case{"   ", "Name cannot be empty"},
                          Case{"", "Name cannot be empty"},
                          Case{"a/b", "Name cannot contain path separators or parent traversal"},
                          Case{"a\\b", "Name cannot contain path separators or parent traversal"},
                          Case{"..", "Name cannot contain path separators or parent traversal"},
                          Case{"x..y", "Name cannot contain path separators or parent traversal"},
                          Case{".", ""},
                          Case{"a.b", ""},
                          Case{" spaced ", ""}}) {
        auto valid = validate_entry_name(c.name);
        EXPECT_EQ(valid ? "" : valid.message(), c.message) << c.name;
    }
}

TEST(FileTree, CreateEntries) {
    TempDir dir;
    write_file_contents(dir / "taken.txt", "keep");
    fs::create_directory(dir / "sub");
    const std::string parent = dir.str();
    struct Case {
        bool folder;
        std::string parent;
        std::string name;
        std::string message;  // "" on success
    };
    // A taken name is an error even when a folder is asked for and a folder is there. The names
    // with a zero byte are built with an explicit length of 3; handed to the system as a C string,
    // such a name would end at "a" and create the wrong entry.
    for (const Case& c : {
             Case{true, parent, "new", ""},
             Case{false, parent, "new.txt", ""},
             Case{false, parent, " padded ", ""},
             Case{true, parent, "sub", "Unable to create directory: File exists (os error 17)"},
             Case{true, parent, "taken.txt", "Unable to create directory: File exists (os error 17)"},
             Case{false, parent, "taken.txt", "Unable to create file: File exists (os error 17)"},
             Case{false, (dir / "taken.txt").string(), "x", "Parent path is not a directory"},
             Case{true, (dir / "nope").string(), "x", "Parent path is not a directory"},
             Case{false, parent, std::string("a\0b", 3), "Unable to create file: Invalid argument (os error 22)"},
             Case{true, parent, std::string("a\0b", 3), "Unable to create directory: Invalid argument (os error 22)"},
         }) {
        auto made = c.folder ? create_dir(c.parent, c.name) : create_file(c.parent, c.name);
        if (!c.message.empty()) {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.message(), c.message);
            continue;
        }
        ASSERT_TRUE(made) << made.message();
        // The name comes back unchanged, so " padded " keeps its blanks both in the answer and on
        // disk.
        EXPECT_EQ(made->name, c.name);
        EXPECT_EQ(made->kind, c.folder ? "directory" : "file");
        EXPECT_TRUE(fs::exists(dir / c.name));
    }
    // Creating a file over an existing one must not truncate it before the refusal.
    EXPECT_EQ(read_file_contents(dir / "taken.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir / "a")) << "nothing made for a name holding NUL";
}

// The suffix goes before the last extension, so a.tar.gz becomes a.tar-copy.gz. A dot at the very
// start or end does not begin an extension, and a folder's name is not split, which is why
// my.folder becomes my.folder-copy.
TEST(FileTree, CopyNames) {
    struct Case {
        const char* name;
        bool folder;
        const char* copy;
    };
    for (const Case& c : {Case{"notes.md", false, "notes-copy.md"}, Case{"a.tar.gz", false, "a.tar-copy.gz"},
                          Case{".gitignore", false, ".gitignore-copy"}, Case{"draft.", false, "draft.-copy"},
                          Case{"Makefile", false, "Makefile-copy"}, Case{"docs", true, "docs-copy"},
                          Case{"my.folder", true, "my.folder-copy"}}) {
        EXPECT_EQ(copy_name_for(c.name, c.folder), c.copy) << c.name;
    }
}

TEST(FileTree, CopyPath) {
    TempDir dir;
    write_file_contents(dir / "notes.md", "hello");
    ::chmod((dir / "notes.md").c_str(), 0444);
    auto copy = copy_path((dir / "notes.md").string());
    ASSERT_TRUE(copy) << copy.message();
    EXPECT_EQ(copy->name, "notes-copy.md");
    // The source was set to 0444 above, so a copy with default permissions would answer false
    // here.
    EXPECT_TRUE(copy->readonly) << "permission bits are kept";
    EXPECT_EQ(read_file_contents(dir / "notes-copy.md"), "hello");
    auto again = copy_path((dir / "notes.md").string());
    ASSERT_FALSE(again);
    // The copy name is tried once, without counting on to a free one: with notes-copy.md present,
    // a second copy fails.
    EXPECT_EQ(again.message(), "Target path already exists");

    // A folder: files and subfolders, without links or special files.
    write_file_contents(dir / "lib/a.txt", "a");
    write_file_contents(dir / "lib/deep/b.txt", "b");
    // Inside a folder, links and special files are left out without an error, while the same kinds
    // given directly as the source are refused further down.
    fs::create_symlink(dir / "notes.md", dir / "lib/link.md");
    ASSERT_EQ(::mkfifo((dir / "lib/pipe").c_str(), 0644), 0);
    auto lib = copy_path((dir / "lib").string());
    ASSERT_TRUE(lib) << lib.message();
    EXPECT_EQ(lib->kind, "directory");
    EXPECT_EQ(read_file_contents(dir / "lib-copy/a.txt"), "a");
    EXPECT_EQ(read_file_contents(dir / "lib-copy/deep/b.txt"), "b");
    // symlink_status looks at the entry itself, so a copied link would be noticed even if its
    // target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "lib-copy/link.md")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "lib-copy/pipe")));

    // A single FIFO is refused, never opened for a blocking read.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(copy_path((dir / "fifo").string()).message(), "Path is not a file or directory");
    // A link is refused.
    EXPECT_EQ(copy_path((dir / "lib/link.md").string()).message(), "Path is not a file or directory");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "lib/link.md-copy")));
}

// The copy's name is held by a link to nothing. A check that follows links would see a free name,
// and opening it for writing would create elsewhere.md, outside the name that was asked for.
TEST(FileTree, CopyOntoDanglingLinkWritesNothing) {
    TempDir dir;
    write_file_contents(dir / "notes.md", "x");
    fs::create_symlink(dir / "elsewhere.md", dir / "notes-copy.md");
    auto copy = copy_path((dir / "notes.md").string());
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.message(), "Target path already exists");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.md"));
}

TEST(FileTree, RenameAndMoveNeverReplace) {
    TempDir dir;
    write_file_contents(dir / "a.txt", "A");
    write_file_contents(dir / "b.txt", "B");
    fs::create_directory(dir / "into");
    write_file_contents(dir / "into/a.txt", "other");
    // The system's plain rename replaces an existing file without a word, so b.txt would be lost
    // if the command did not ask for the opposite. The two commands report the clash differently:
    // rename passes on the system's error, move has its own message.
    auto rename = rename_path({(dir / "a.txt").string(), "b.txt"});
    ASSERT_FALSE(rename);
    EXPECT_EQ(rename.message(), "Unable to rename path: File exists (os error 17)");
    auto move = move_path({(dir / "a.txt").string(), (dir / "into").string()});
    ASSERT_FALSE(move);
    EXPECT_EQ(move.message(), "Target path already exists");
    EXPECT_EQ(read_file_contents(dir / "a.txt"), "A");
    EXPECT_EQ(read_file_contents(dir / "b.txt"), "B");
    EXPECT_EQ(read_file_contents(dir / "into/a.txt"), "other");
    // A rename to its own name changes nothing.
    auto same = rename_path({(dir / "a.txt").string(), "a.txt"});
    // The target exists here too, since it is the source itself, so this case must not fall under
    // the rule against replacing.
    ASSERT_TRUE(same) << same.message();
    EXPECT_EQ(read_file_contents(dir / "a.txt"), "A");
}

TEST(FileTree, RenameEdges) {
    TempDir dir;
    write_file_contents(dir / "a.txt", "A");
    struct Case {
        std::string path;
        std::string name;
        std::string message;
    };
    // The root is refused because it has no folder in which a new name could be placed. The name
    // "../x" would move the file out of its folder if it were joined to the parent unchecked.
    for (const Case& c : {Case{"/", "x", "Path has no parent directory"},
                          Case{(dir / "missing").string(), "x",
                               "Unable to rename path: No such file or directory (os error 2)"},
                          Case{(dir / "a.txt").string(), "../x", "Name cannot contain path separators or parent traversal"}}) {
        auto renamed = rename_path({c.path, c.name});
        ASSERT_FALSE(renamed) << c.path;
        EXPECT_EQ(renamed.message(), c.message);
    }
    // Runs after the refused "../x" on the same file, so it also shows that the file was still in
    // place.
    auto ok = rename_path({(dir / "a.txt").string(), "c.txt"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->path, dir.str() + "/c.txt");
    EXPECT_EQ(read_file_contents(dir / "c.txt"), "A");
}

TEST(FileTree, MovePath) {
    TempDir dir;
    const std::string w = (dir / "w").string();  // stands in for C:\w
    write_file_contents(dir / "w/src/sub/x.txt", "x");
    fs::create_directory(dir / "w/src2");
    write_file_contents(dir / "w/a.txt", "a");
    fs::create_symlink(dir / "w/a.txt", dir / "w/link.txt");
    struct Case {
        std::string path;
        std::string parent;
        std::string message;  // "" on success
    };
    // The real move of src comes last because earlier cases need it in its old place. Its target
    // src2 begins with the same letters, so a test for descendants that only compared text
    // prefixes would refuse it. Moving a.txt to "w//" shows that a differently spelled path to its
    // own folder is recognised and does not count as a clash with itself.
    for (const Case& c : {
             Case{w + "/src", w + "/src/sub", "A directory cannot be moved into itself or one of its descendants"},
             Case{w + "/src", w + "/src", "A directory cannot be moved into itself or one of its descendants"},
             Case{w + "/a.txt", w + "//", ""},  // its own folder: nothing moves
             Case{w + "/link.txt", w + "/src2", "Only files and directories can be moved from the file tree"},
             Case{w + "/a.txt", w + "/a.txt", "Target path is not a directory"},
             Case{w + "/nope", w, "Unable to inspect path: No such file or directory (os error 2)"},
             Case{w + "/src", w + "/src2", ""},
         }) {
        auto moved = move_path({c.path, c.parent});
        if (!c.message.empty()) {
            ASSERT_FALSE(moved) << c.path << " -> " << c.parent;
            EXPECT_EQ(moved.message(), c.message);
            continue;
        }
        ASSERT_TRUE(moved) << moved.message();
    }
    EXPECT_EQ(read_file_contents(dir / "w/a.txt"), "a");
    // The subfolder moved along with src, at the same relative place.
    EXPECT_EQ(read_file_contents(dir / "w/src2/src/sub/x.txt"), "x");
}

// Read-only files do not stop a delete, since on Linux removing a name depends on the permissions
// of the folder that holds it. Links are removed without touching what they point to, whether they
// lie inside the tree or are the path given.
TEST(FileTree, DeletePath) {
    TempDir dir;
    write_file_contents(dir / "tree/ro.txt", "r");
    write_file_contents(dir / "tree/deep/ro2.txt", "r");
    ::chmod((dir / "tree/ro.txt").c_str(), 0444);
    ::chmod((dir / "tree/deep/ro2.txt").c_str(), 0444);
    write_file_contents(dir / "outside/keep.txt", "k");
    fs::create_directory_symlink(dir / "outside", dir / "tree/link");
    ASSERT_TRUE(delete_path((dir / "tree").string()));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(read_file_contents(dir / "outside/keep.txt"), "k") << "a link inside is removed as a link";

    fs::create_directory_symlink(dir / "outside", dir / "dirlink");
    ASSERT_TRUE(delete_path((dir / "dirlink").string()));
    // Checked without following the link, because the folder behind it still exists and would make
    // a following check say that it is there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dirlink")));
    EXPECT_EQ(read_file_contents(dir / "outside/keep.txt"), "k");

    fs::create_symlink(dir / "gone", dir / "dangling");
    // The entry exists, yet the answer is that there is no such file: the first inspection follows
    // the link, so a dangling link cannot be deleted this way.
    EXPECT_EQ(delete_path((dir / "dangling").string()).message(),
              "Unable to inspect path: No such file or directory (os error 2)");
}

// Another process could replace a folder with a link while the delete is under way. A walk that
// then opened the folder by its path would empty the link's target, so the test makes that swap at
// a chosen moment.
TEST(FileTree, DeleteDoesNotFollowASwappedFolder) {
    TempDir dir;
    write_file_contents(dir / "tree/sub/inner.txt", "i");
    write_file_contents(dir / "outside/keep.txt", "k");
    write_file_contents(dir / "outside/nested/keep2.txt", "k2");
    const std::string sub = (dir / "tree/sub").string();
    const fs::path outside = dir / "outside";
    set_delete_walk_hook([&](const std::string& path) {
        // The path is compared as text, so sub must be spelled exactly as the walk builds it from
        // the path given to delete_path.
        if (path != sub) return;
        fs::remove_all(sub);
        fs::create_directory_symlink(outside, sub);
    });
    auto deleted = delete_path((dir / "tree").string());
    // Cleared before the assertion, which returns from the test when it fails. A hook left in
    // place would refer to locals that no longer exist.
    set_delete_walk_hook(nullptr);
    ASSERT_TRUE(deleted) << deleted.message();
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(read_file_contents(dir / "outside/keep.txt"), "k");
    // A file one level deeper in the outside folder shows that the walk did not descend through
    // the link either.
    EXPECT_EQ(read_file_contents(dir / "outside/nested/keep2.txt"), "k2");
}

TEST(FileTree, RequestRecords) {
    // A request may come as an array with its fields in order. The length must match, so a single
    // element is refused and not read as a request with a missing name.
    EXPECT_TRUE(read_path_name_request(nlohmann::json::array({"p", "n"})));
    EXPECT_EQ(read_path_name_request(nlohmann::json::array({"p"})).message(),
              "invalid length 1, expected struct PathNameRequest with 2 elements");
    EXPECT_EQ(read_path_move_request(nlohmann::json(5)).message(), "invalid type: integer `5`, expected struct PathMoveRequest");
    // A braced pair that starts with a string becomes a JSON object, so this is the object form
    // with one field absent, and the message names that field.
    EXPECT_EQ(read_path_move_request(nlohmann::json{{"path", "p"}}).message(), "missing field `parent`");
}

}  // namespace
}  // namespace brackwen::workspace
