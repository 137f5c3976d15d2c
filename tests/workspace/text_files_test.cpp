// Text files of the editor: whole reads, large-file chunks, saving.
#include "workspace/text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::workspace {
namespace {

using testing::read_file_contents;
using testing::TempDir;
using testing::write_file_contents;

// Serves both as a unit and as the expected default chunk length: a large file just opened, or a
// chunk read without a length, is expected to stop this many bytes after its start.
constexpr std::uint64_t kMiB = 1048576;

// A sparse file of `size` bytes whose first bytes are `head` and whose bytes
// at `at` are `middle`.
void make_sparse(const std::filesystem::path& path, std::uint64_t size, const std::string& head = "",
                 std::uint64_t at = 0, const std::string& middle = "") {
    {
        // The inner block closes the stream before the resize. Bytes still buffered could
        // otherwise reach the file after its length has been set.
        std::ofstream out(path, std::ios::binary);
        out << head;
    }
    // Growing a file this way fills the new part with zero bytes, so the contents after `head` are
    // NULs and not letters. A `size` smaller than `head` would cut the head off.
    std::filesystem::resize_file(path, size);
    if (!middle.empty()) {
        // Opening for both in and out keeps the existing contents. Opening for out alone would
        // truncate the file that was just sized.
        std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(at));
        io << middle;
    }
}

// A file of `size` bytes of ASCII text with `middle` written at `at`.
void make_text(const std::filesystem::path& path, std::uint64_t size, std::uint64_t at = 0,
               const std::string& middle = "", const std::string& head = "") {
    // Both replacements overwrite in place, so the file keeps exactly `size` bytes as long as
    // `head` and `middle` fit inside it. A `middle` running past the end would lengthen the
    // string, and an `at` beyond it would throw.
    std::string bytes(size, 'a');
    bytes.replace(0, head.size(), head);
    if (!middle.empty()) bytes.replace(at, middle.size(), middle);
    write_file_contents(path, bytes);
}

TEST(TextFiles, WholeAndLargeFileLimits) {
    TempDir dir;
    // 20971520 is 20 * 1,048,576. The limit is inclusive: a file of exactly that size is opened
    // whole, and one more byte switches to large-file mode.
    make_sparse(dir / "exact.txt", 20971520);
    make_sparse(dir / "over.txt", 20971521);
    struct Case {
        const char* name;
        bool large;
        bool readonly;
        std::uint64_t chunk_end;
    };
    // The whole file ends its chunk at its own size, while the large one ends at 1 MiB and is
    // read-only although its permissions were never touched.
    for (const Case& c : {Case{"exact.txt", false, false, 20971520}, Case{"over.txt", true, true, kMiB}}) {
        auto opened = open_file((dir / c.name).string());
        // Has to be an ASSERT, since the checks after it dereference the result.
        ASSERT_TRUE(opened) << c.name << ": " << opened.message();
        EXPECT_EQ(opened->large_file, c.large) << c.name;
        EXPECT_EQ(opened->readonly, c.readonly) << c.name;
        EXPECT_EQ(opened->chunk_start, 0u) << c.name;
        EXPECT_EQ(opened->chunk_end, c.chunk_end) << c.name;
        EXPECT_EQ(opened->encoding, "utf-8") << c.name;
        EXPECT_EQ(opened->name, c.name);
    }
}

TEST(TextFiles, OpenFileReplies) {
    TempDir dir;
    // The contents go in before the chmod, because mode 0444 would turn away a later write by an
    // ordinary user.
    write_file_contents(dir / "ro.txt", "abc");
    ::chmod((dir / "ro.txt").c_str(), 0444);
    auto ro = open_file((dir / "ro.txt").string());
    ASSERT_TRUE(ro);
    // Three bytes are far below the large-file limit, so the flag must come from the file's
    // permissions here.
    EXPECT_TRUE(ro->readonly);
    EXPECT_EQ(ro->contents, "abc");
    EXPECT_EQ(ro->path, (dir / "ro.txt").string()) << "the path as given";
    // Nine characters cover the opening brace, the quoted key, the colon and the value's opening
    // quote, which pins `path` as the first key of the reply.
    EXPECT_EQ(to_json_text(*ro).substr(0, 9), "{\"path\":\"");

    struct Case {
        std::string path;
        std::string message;
    };
    // The folder exists and is refused for its type. The missing path fails earlier, at the
    // inspection, and carries the system's text for error 2 (ENOENT).
    for (const Case& c : {Case{dir.str(), "Path is not a file"},
                          Case{(dir / "missing").string(),
                               "Unable to inspect file: No such file or directory (os error 2)"}}) {
        auto opened = open_file(c.path);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.message(), c.message);
    }
    // A reply's name: the last component, "" for a path ending in "..".
    EXPECT_EQ(open_file((dir / "ro.txt").string() + "/..").message().rfind("Unable to inspect file: ", 0), 0u);
}

TEST(TextFiles, ChunkEdges) {
    TempDir dir;
    const auto big = dir / "big.txt";
    // 3 MiB + 5 is 3,145,733 bytes, so the last default chunk, from 3,145,728, is only five bytes
    // long.
    make_text(big, 3 * kMiB + 5);
    const std::string path = big.string();
    struct Case {
        std::uint64_t offset;
        std::optional<std::uint64_t> length;
        std::uint64_t want_offset;
        std::uint64_t want_end;
        bool eof;
    };
    const std::uint64_t size = 3 * kMiB + 5;
    // Each row gives the requested offset and length, then the range and end flag expected back.
    // An offset beyond the end is pulled back to the size, giving an empty chunk that still
    // reports the end. In the 10 MiB row 4 * kMiB is 4,194,304, more than the 3,145,733 bytes
    // present, so the expected end is the file size.
    for (const Case& c : {
             Case{size + 10, std::nullopt, size, size, true},  // beyond the end: empty
             Case{0, 0, 0, 1, false},                          // length 0 reads one byte
             Case{0, 10 * kMiB, 0, 4 * kMiB > size ? size : 4 * kMiB, true},
             Case{0, std::nullopt, 0, kMiB, false},
             Case{3 * kMiB, std::nullopt, 3 * kMiB, size, true},  // the last chunk
         }) {
        // The request fields are path, offset, length and encoding. Leaving the encoding unset
        // asks for detection.
        auto chunk = read_large_file_chunk({path, c.offset, c.length, std::nullopt});
        ASSERT_TRUE(chunk) << chunk.message();
        EXPECT_EQ(chunk->offset, c.want_offset) << c.offset;
        EXPECT_EQ(chunk->chunk_end, c.want_end) << c.offset;
        EXPECT_EQ(chunk->eof, c.eof) << c.offset;
        // Comparing decoded length with the byte range works because the file is plain ASCII.
        // Replacement characters or a dropped mark would make the two differ.
        EXPECT_EQ(chunk->contents.size(), c.want_end - c.want_offset);
        EXPECT_EQ(chunk->size, size);
    }
    // The whole of a small file in one chunk reaches the end.
    write_file_contents(dir / "small.txt", "hello");
    // The chunk reader does not require a large file: five bytes are read like any other chunk.
    auto whole = read_large_file_chunk({(dir / "small.txt").string(), 0, std::nullopt, std::nullopt});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->eof);
    // Comparing the whole text fixes the key order and the `chunkEnd` spelling that the reply's
    // reader sees. The path is pasted in unescaped, so the temporary folder's name must not need
    // JSON escapes.
    EXPECT_EQ(to_json_text(*whole), "{\"path\":\"" + (dir / "small.txt").string() +
                                        "\",\"contents\":\"hello\",\"encoding\":\"utf-8\",\"size\":5,"
                                        "\"offset\":0,\"chunkEnd\":5,\"eof\":true}");
    // An unknown encoding name is an error, not a reason to fall back to detection.
    auto bad = read_large_file_chunk({path, 0, 4, "latin1"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message(), "Unsupported text encoding: latin1");
    // A folder gets the same message as from `open_file`, but a missing path is worded
    // differently, with "large file" in it.
    EXPECT_EQ(read_large_file_chunk({dir.str(), 0, 4, std::nullopt}).message(), "Path is not a file");
    EXPECT_EQ(read_large_file_chunk({(dir / "nope").string(), 0, 4, std::nullopt}).message(),
              "Unable to inspect large file: No such file or directory (os error 2)");
}

TEST(TextFiles, LargeFileEncodings) {
    TempDir dir;
    // UTF-16 at byte 0 is refused; a chunk from byte 1 decodes.
    make_text(dir / "u16.txt", 20971521, 0, "", "\xFF\xFE");
    // At 20971521 bytes the file is one byte over the limit, so this open takes the large-file
    // route.
    auto u16 = open_file((dir / "u16.txt").string());
    ASSERT_FALSE(u16);
    EXPECT_EQ(u16.message(), "UTF-16 files are not supported in large file mode");
    EXPECT_TRUE(read_large_file_chunk({(dir / "u16.txt").string(), 1, 16, std::nullopt}));

    // "中" (E4 B8 AD) across byte 1,048,576: the first chunk is still UTF-8,
    // its cut bytes shown as U+FFFD.
    make_text(dir / "cut.txt", 20971521, kMiB - 2, "\xE4\xB8\xAD");
    // The character starts at byte 1,048,574, so E4 and B8 are the last two bytes of the first
    // chunk and AD is the first byte of the next.
    auto cut = open_file((dir / "cut.txt").string());
    ASSERT_TRUE(cut) << cut.message();
    EXPECT_EQ(cut->encoding, "utf-8");
    EXPECT_TRUE(cut->contents.ends_with("a\xEF\xBF\xBD")) << "one replacement for the cut character";
    // Asks for just E4 B8 with the encoding named. The incomplete pair must become a single U+FFFD
    // here too, not one for each byte.
    auto named = read_large_file_chunk({(dir / "cut.txt").string(), kMiB - 2, 2, "utf-8"});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->contents, "\xEF\xBF\xBD");
    // This chunk opens with the stray continuation byte AD followed by three letters. Detection
    // must not take that for another encoding.
    auto next = read_large_file_chunk({(dir / "cut.txt").string(), kMiB, 4, std::nullopt});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->encoding, "utf-8");

    // A UTF-8 mark: dropped by detection and by "utf-8-bom", kept by "utf-8".
    make_text(dir / "bom.txt", 20971521, 0, "", "\xEF\xBB\xBFxy");
    auto bom = open_file((dir / "bom.txt").string());
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->encoding, "utf-8-bom");
    EXPECT_TRUE(bom->contents.starts_with("xy"));
    struct Case {
        const char* encoding;
        const char* starts;
    };
    // The eight bytes read are the three-byte mark, "xy" and three filler letters, so the two
    // names differ only in whether the mark survives decoding.
    for (const Case& c : {Case{"utf-8-bom", "xy"}, Case{"utf-8", "\xEF\xBB\xBFxy"}}) {
        auto chunk = read_large_file_chunk({(dir / "bom.txt").string(), 0, 8, std::string(c.encoding)});
        ASSERT_TRUE(chunk);
        EXPECT_TRUE(chunk->contents.starts_with(c.starts)) << c.encoding;
    }
}

TEST(TextFiles, SaveFile) {
    TempDir dir;
    struct Case {
        std::string path;
        std::optional<std::string> encoding;
        std::string bytes;  // on disk afterwards; empty: refused
        std::string message;
    };
    const std::string a = (dir / "a.txt").string();
    // The first three rows save to the same path in turn, so each save must replace the earlier
    // contents. The third writes three bytes over a six-byte file, and leftovers would show up in
    // the comparison. The mark's literal is kept apart from "abc" because a hex escape swallows
    // all hex digits that follow it.
    for (const Case& c : {
             Case{a, std::nullopt, "abc", ""},
             Case{a, "utf-8-bom", "\xEF\xBB\xBF" "abc", ""},
             Case{a, "ANSI", "abc", ""},
             Case{(dir / "no/such/a.txt").string(), std::nullopt, "", "Parent directory does not exist"},
             Case{"bare-name.txt", std::nullopt, "", "Parent directory does not exist"},
         }) {
        auto saved = save_file({c.path, "abc", c.encoding});
        if (c.bytes.empty()) {
            ASSERT_FALSE(saved) << c.path;
            EXPECT_EQ(saved.message(), c.message);
            // A refused save must not create anything. The bare name is looked up in the current
            // directory, as it has no folder part.
            EXPECT_FALSE(std::filesystem::exists(c.path));
            continue;
        }
        ASSERT_TRUE(saved) << saved.message();
        // The reported size counts bytes on disk, mark included: six for the "utf-8-bom" row, not
        // the three of the text.
        EXPECT_EQ(saved->size, c.bytes.size());
        EXPECT_EQ(read_file_contents(c.path), c.bytes);
        EXPECT_EQ(saved->path, c.path);
    }
}

TEST(TextFiles, GbkSaveIsByteIdentical) {
    TempDir dir;
    // "中文abc" in GBK, written by hand and saved again through the editor.
    const std::string gbk = "\xD6\xD0\xCE\xC4" "abc\r\n";
    write_file_contents(dir / "orig.txt", gbk);
    auto opened = open_file((dir / "orig.txt").string());
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->encoding, "gbk");
    // The contents and encoding name from the open go straight into the save, so the name that
    // detection reports must be one that saving accepts.
    ASSERT_TRUE(save_file({(dir / "copy.txt").string(), opened->contents, opened->encoding}));
    // The quotes keep the shell from splitting the paths. `cmp -s` prints nothing and exits with 0
    // only when the two files are identical.
    const std::string cmp = "cmp -s '" + (dir / "orig.txt").string() + "' '" + (dir / "copy.txt").string() + "'";
    EXPECT_EQ(std::system(cmp.c_str()), 0);
}

TEST(TextFiles, StartupWorkspacePath) {
    TempDir dir;
    write_file_contents(dir / "f.txt", "x");
    std::filesystem::create_directory(dir / "w");
    std::filesystem::create_directory_symlink(dir / "w", dir / "link");
    // The expected value has its links resolved, so an argument that names the link must come back
    // as the real folder.
    const std::string canonical = std::filesystem::canonical(dir / "w").string();
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> want;
    };
    // An argument that is a file or does not exist is passed over in favour of the folder after
    // it. With no folder among the arguments there is no workspace.
    for (const Case& c : {
             Case{{(dir / "f.txt").string(), (dir / "link").string()}, canonical},
             Case{{(dir / "missing").string(), (dir / "w").string()}, canonical},
             Case{{(dir / "f.txt").string()}, std::nullopt},
             Case{{}, std::nullopt},
         }) {
        set_startup_arguments(c.arguments);
        EXPECT_EQ(startup_workspace_path(), c.want);
    }
    // The arguments outlive this test, so they are cleared to keep a later test in the same
    // process from seeing the last case.
    set_startup_arguments({});
}

TEST(TextFiles, RequestRecords) {
    struct Case {
        nlohmann::json value;
        std::string message;  // "" when accepted
    };
    // A braced list of pairs that start with strings becomes a JSON object. The array row gives
    // the fields by position, as path, contents and encoding, and a null encoding is accepted just
    // like an absent one.
    for (const Case& c : {
             Case{{{"path", "p"}, {"contents", "c"}}, ""},
             Case{{{"path", "p"}, {"contents", "c"}, {"encoding", nullptr}}, ""},
             Case{nlohmann::json::array({"p", "c", "gbk"}), ""},
             Case{{{"path", "p"}}, "missing field `contents`"},
             Case{{{"path", 5}, {"contents", "c"}}, "invalid type: integer `5`, expected a string"},
         }) {
        auto request = read_save_file_request(c.value);
        EXPECT_EQ(request ? "" : request.message(), c.message) << c.value.dump();
    }
    // A negative offset is refused while the request is read, so it cannot wrap round to a huge
    // unsigned number.
    auto chunk = protocol::read_large_file_chunk_request_value(nlohmann::json{{"path", "p"}, {"offset", -1}});
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.message(), "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace brackwen::workspace
