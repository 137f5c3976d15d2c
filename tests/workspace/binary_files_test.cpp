// Pictures, PDF documents and Markdown pictures as base64, and the strict
// base64 decoder they share.
#include "workspace/binary_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "workspace/image_file.h"

namespace brackwen::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_file_contents;
using testing::TempDir;
using testing::write_file_contents;

// Drives the opening of PDF and picture files into base64 and the saving of base64 pictures to
// disk, mostly through tables of inputs and expected messages. The cases work in a temporary
// folder, where real files, FIFOs, links and oversized files set up the edge to be met. Where
// saving fails, the tests also look at the disk afterwards, because an error message alone does
// not show that the old file survived or that nothing was left behind. Names of Markdown pictures
// come from a clock, so the tests pass a fixed one and can state the exact name.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
// Real JPEG opening bytes with filler behind them. Stored under a .png name or sent as image/png,
// they are a valid picture signature of the wrong type, so a refusal must come from comparing
// signature and type.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

// An accepted text has exactly one spelling. In "YQ==" the Q is 16, binary 010000, and its four
// unused low bits are zero; in "YR==" the R is 17, binary 010001, so a bit would be lost and the
// text is refused. "YWJ=" fails likewise on its two unused bits.
TEST(Base64, StrictDecoding) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    for (const Case& c : {Case{"", true, ""}, Case{"YQ==", true, "a"}, Case{"YWI=", true, "ab"},
                          Case{"YWJj", true, "abc"}, Case{"YQ", false, ""},        // missing "="
                          Case{"YQ=", false, ""}, Case{"YW\nI=", false, ""},       // a line break
                          Case{"YR==", false, ""},                                 // non-zero unused bits
                          Case{"YWJ=", false, ""}, Case{"Y=Jj", false, ""},        // "=" inside
                          Case{"YQ==YQ==", false, ""}, Case{"YWJj ", false, ""}, Case{"YW-j", false, ""}}) {
        auto decoded = decode_base64(c.text);
        EXPECT_EQ(bool(decoded), c.ok) << c.text;
        if (decoded) {
            EXPECT_EQ(*decoded, c.bytes);
            // Holds only because decoding is strict: a lenient decoder would take "YR==" as "a",
            // which encodes back to "YQ==".
            EXPECT_EQ(encode_base64(*decoded), c.text) << "round trip";
        }
    }
}

TEST(PdfFiles, OpenEdges) {
    TempDir dir;
    write_file_contents(dir / "empty.pdf", "");
    write_file_contents(dir / "doc.PDF", "%PDF-1.4");
    write_file_contents(dir / "doc.txt", "%PDF-1.4");
    struct Case {
        std::string name;
        std::string message;  // "" on success
    };
    // The extension decides, in either letter case, and the content is not examined: an empty .pdf
    // opens, while PDF bytes in a .txt are refused. The empty name joins to the temporary folder
    // itself, which has the wrong kind.
    for (const Case& c : {Case{"empty.pdf", ""}, Case{"doc.PDF", ""}, Case{"doc.txt", "Path is not a PDF file"},
                          Case{"", "Path is not a file"},
                          Case{"nope.pdf", "Unable to inspect PDF file: No such file or directory (os error 2)"}}) {
        auto opened = open_pdf_file((dir / c.name).string());
        EXPECT_EQ(opened ? "" : opened.message(), c.message) << c.name;
        if (opened) {
            EXPECT_EQ(opened->data_base64, encode_base64(read_file_contents(dir / c.name)));
        }
    }
    {
        // The inner scope closes the stream, so the header is on disk before the file is resized
        // by path.
        std::ofstream big(dir / "big.pdf", std::ios::binary);
        big << "%PDF-1.7";
    }
    // Growing the file fills the rest with zero bytes, which makes a large document without
    // writing 50 MiB from memory.
    fs::resize_file(dir / "big.pdf", 50 * 1048576);
    auto big = open_pdf_file((dir / "big.pdf").string());
    ASSERT_TRUE(big) << "a 50 MiB PDF opens: " << big.message();
    EXPECT_EQ(big->size, 50u * 1048576);
    // Base64 turns each started group of three bytes into four characters: 52428800 bytes make
    // 17476267 groups, so 69905068 characters.
    EXPECT_EQ(big->data_base64.size(), (50u * 1048576 + 2) / 3 * 4);
    auto doc = open_pdf_file((dir / "doc.PDF").string());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size, 8u);
    // Position 0 pins path as the first key of the JSON text.
    EXPECT_EQ(to_json_text(*doc).find("{\"path\":"), 0u);
}

// The names carry accepted extensions, so the refusal has to come from the kind or the size of the
// file. Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an
// end, so a missing kind check would show as a hang and not as a wrong message.
TEST(PdfFiles, SpecialFilesAndTheSizeCap) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "a.pdf").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "a.png").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero.pdf");
    {
        std::ofstream out(dir / "huge.pdf");
    }
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(dir / "huge.pdf", kPdfSizeLimit + 1);
    struct Case {
        std::string name;
        std::string message;
    };
    for (const Case& c : {Case{"a.pdf", "Path is not a file"}, Case{"zero.pdf", "Path is not a file"},
                          Case{"huge.pdf", "PDF file exceeds the 256 MiB size limit"}}) {
        EXPECT_EQ(open_pdf_file((dir / c.name).string()).message(), c.message) << c.name;
    }
    EXPECT_EQ(open_image_file((dir / "a.png").string()).message(), "Path is not a file");
}

TEST(ImageFiles, OpenEdges) {
    TempDir dir;
    write_file_contents(dir / "photo.JPG", kJpeg);
    write_file_contents(dir / "photo.png", kJpeg);
    // The explicit length keeps the zero bytes; built from a plain C string, the content would end
    // before its first byte.
    write_file_contents(dir / "icon.ico", std::string("\x00\x00\x01\x00", 4));
    write_file_contents(dir / "logo.svg", "<svg/>");
    // Eleven bytes, one short of the twelve that the WebP signature spans: RIFF at 0, four size
    // bytes, WEBP at 8. The check must cope with a file that ends inside the signature. In ok.webp
    // the size bytes are the text 1234, so they are not held against the real size.
    write_file_contents(dir / "short.webp", "RIFF1234WEB");
    write_file_contents(dir / "ok.webp", "RIFF1234WEBP");
    write_file_contents(dir / "empty.png", "");
    {
        std::ofstream exact(dir / "exact.png", std::ios::binary);
        exact << kPng;
    }
    // The limit is inclusive: a picture of exactly this size opens, and over.png with one byte
    // more does not. The signature written first stays at the front, so size is the only
    // difference between the two.
    fs::resize_file(dir / "exact.png", kImageSizeLimit);
    {
        std::ofstream over(dir / "over.png", std::ios::binary);
        over << kPng;
    }
    fs::resize_file(dir / "over.png", kImageSizeLimit + 1);
    struct Case {
        std::string name;
        std::string mime_or_message;
        bool ok;
    };
    for (const Case& c : {Case{"photo.JPG", "image/jpeg", true},
                          Case{"photo.png", "Image file signature does not match its extension", false},
                          Case{"icon.ico", "image/x-icon", true},
                          Case{"logo.svg", "Path is not a supported image file", false},
                          Case{"short.webp", "Image file signature does not match its extension", false},
                          Case{"ok.webp", "image/webp", true},
                          Case{"empty.png", "Image file signature does not match its extension", false},
                          Case{"exact.png", "image/png", true},
                          Case{"over.png", "Image file exceeds the 20 MiB size limit", false}}) {
        auto opened = open_image_file((dir / c.name).string());
        ASSERT_EQ(bool(opened), c.ok) << c.name;
        EXPECT_EQ(opened ? opened->mime_type : opened.message(), c.mime_or_message) << c.name;
    }
}

TEST(ImageFiles, SaveEdges) {
    TempDir dir;
    const std::string png64 = encode_base64(kPng);
    struct Case {
        std::string path;
        std::string mime;
        std::string data;
        std::string message;  // "" on success
    };
    const std::string target = (dir / "out.png").string();
    // The order matters: the first case creates the target, and the refused ones after it name the
    // same path, so the content check below also proves that they left it alone. The twelve bytes
    // of kPng encode to 16 characters, and cutting one gives the 15 in the message. The MIME type
    // is compared with its letter case, unlike the file extension.
    for (const Case& c : {
             Case{target, "image/png", png64, ""},
             Case{target, "image/PNG", png64, "Image MIME type does not match its extension"},
             Case{(dir / "out.jpg").string(), "image/png", png64, "Path is not a PNG image file"},
             Case{target, "image/png", png64.substr(0, png64.size() - 1),
                  "Unable to decode image data: Invalid base64 length 15 (not a multiple of 4)"},
             Case{target, "image/png", encode_base64(kJpeg), "Image file signature does not match its extension"},
             Case{(dir / "no/out.png").string(), "image/png", png64, "Parent directory does not exist"},
         }) {
        auto saved = save_image_file({c.path, c.mime, c.data});
        EXPECT_EQ(saved ? "" : saved.message(), c.message) << c.path << " " << c.mime;
    }
    EXPECT_EQ(read_file_contents(target), kPng);
    // A missing parent folder is reported and not created on the way.
    EXPECT_FALSE(fs::exists(dir / "no"));
    // Over an existing file: replaced, the new size answered.
    const std::string bigger = kPng + "more bytes";
    auto saved = save_image_file({target, "image/png", encode_base64(bigger)});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size, bigger.size());
    EXPECT_EQ(read_file_contents(target), bigger);
}

// Runs `body` in a child whose file size limit is `limit` bytes (SIGXFSZ
// ignored, so a write past it fails with EFBIG); returns its exit status.
template <typename Body>
int in_child_with_file_limit(rlim_t limit, Body body) {
    // The limit applies to a whole process, and a lowered hard limit cannot be raised again
    // without privilege, so it is set in a child. The body answers with a bool because a test
    // failure recorded in the child would not reach the parent's results.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which differs from both answers of the body, 0 for true
    // and 1 for false.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImageFiles, FailedWritesLeaveNoPartialPicture) {
    TempDir dir;
    const std::string target = (dir / "old.png").string();
    write_file_contents(target, kPng);
    // 4108 bytes with a valid signature: the picture passes the checks on its content and fails
    // only once the write crosses the 1024 byte limit.
    const std::string big = kPng + std::string(4096, 'x');
    // The atomic writer fails on the temporary file: the old PNG stays.
    EXPECT_EQ(in_child_with_file_limit(1024, [&] {
                  auto saved = save_image_file({target, "image/png", encode_base64(big)});
                  return !saved && saved.message().starts_with("Unable to save image file: ");
              }),
              0);
    EXPECT_EQ(read_file_contents(target), kPng);
    write_file_contents(dir / "notes.md", "# notes");
    EXPECT_EQ(in_child_with_file_limit(1024, [&] {
                  auto saved = save_markdown_image({(dir / "notes.md").string(), "image/png", encode_base64(big)});
                  return !saved && saved.message().starts_with("Unable to save clipboard image: ");
              }),
              0);
    // The check needs the assets folder to exist, since is_empty throws on a missing path. So the
    // folder made for the picture stays and only the picture goes.
    EXPECT_TRUE(fs::is_empty(dir / "assets")) << "the partial picture is removed";
}

UnixMsClock fixed_clock(std::uint64_t ms) {
    // The value is captured by copy because the clock outlives this call. The spelled-out return
    // type lets the plain number become a Result.
    return [ms]() -> Result<std::uint64_t> { return ms; };
}

TEST(MarkdownImages, SaveEdges) {
    TempDir dir;
    const std::string w = (dir / "w").string();  // stands in for C:\w
    write_file_contents(dir / "w/notes.md", "");
    write_file_contents(dir / "w/notes.MD", "");
    write_file_contents(dir / "w/README.Markdown", "");
    write_file_contents(dir / "w/notes.txt", "");
    // A folder with a Markdown extension, so that the extension alone is not enough to pass.
    fs::create_directory(dir / "w/folder.md");
    const std::string png64 = encode_base64(kPng);
    const auto clock = fixed_clock(1700000000123);
    struct Case {
        std::string document;
        std::string mime;
        std::string data;
        std::string want;  // the stored name, or the message
    };
    // The cases share one clock and one assets folder, so their order decides the names. The first
    // takes image-1700000000123.png, the second finds it taken and gets -1, and the third needs no
    // suffix because .jpg makes a different name. image/jpg is refused although image/jpeg is
    // stored as .jpg.
    for (const Case& c : {
             Case{w + "/notes.md", "image/png", png64, "image-1700000000123.png"},
             Case{w + "/notes.md", "image/png", png64, "image-1700000000123-1.png"},  // same millisecond
             Case{w + "/notes.MD", "image/jpeg", encode_base64(kJpeg), "image-1700000000123.jpg"},
             Case{w + "/README.Markdown", "image/gif", encode_base64("GIF89a...."), "image-1700000000123.gif"},
             Case{w + "/notes.txt", "image/png", png64, "Path is not a Markdown file"},
             Case{w + "/folder.md", "image/png", png64, "Path is not a Markdown file"},
             Case{w + "/notes.md", "image/x-icon", png64, "Clipboard image type is not supported"},
             Case{w + "/notes.md", "image/jpg", png64, "Clipboard image type is not supported"},
             Case{w + "/notes.md", "image/png", encode_base64(kJpeg), "Clipboard image signature does not match its type"},
             Case{w + "/notes.md", "image/png", "iVBO\n", "Unable to decode clipboard image: Invalid base64 length 5 (not a multiple of 4)"},
             Case{w + "/gone.md", "image/png", png64, "Unable to inspect Markdown file: No such file or directory (os error 2)"},
         }) {
        auto saved = save_markdown_image({c.document, c.mime, c.data}, clock);
        if (!saved) {
            // The field want holds either a name or a message, so a case that fails or succeeds
            // against expectation shows up as a mismatch here or below.
            EXPECT_EQ(saved.message(), c.want) << c.document;
            continue;
        }
        EXPECT_EQ(saved->name, c.want) << c.document;
        EXPECT_EQ(saved->relative_path, "assets/" + c.want);
        EXPECT_EQ(saved->path, w + "/assets/" + c.want);
        EXPECT_EQ(saved->size, decode_base64(c.data)->size());
    }
    EXPECT_EQ(read_file_contents(dir / "w/assets/image-1700000000123.png"), kPng);
}

TEST(MarkdownImages, NamesAndFolders) {
    TempDir dir;
    write_file_contents(dir / "notes.md", "");
    const std::string doc = (dir / "notes.md").string();
    const std::string png64 = encode_base64(kPng);
    // A file placed at the first candidate: the picture lands at -1, the
    // file is left as it was.
    write_file_contents(dir / "assets/image-5.png", "mine");
    auto saved = save_markdown_image({doc, "image/png", png64}, fixed_clock(5));
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(saved->name, "image-5-1.png");
    EXPECT_EQ(read_file_contents(dir / "assets/image-5.png"), "mine");
    // A dangling link holding a candidate name is taken as well.
    fs::create_symlink(dir / "target.png", dir / "assets/image-6.png");
    // An existence test that follows links would call image-6.png free, and writing there could
    // create target.png through the link. The name must count as taken by the entry itself.
    auto linked = save_markdown_image({doc, "image/png", png64}, fixed_clock(6));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->name, "image-6-1.png");
    EXPECT_FALSE(fs::exists(dir / "target.png"));
    // An assets entry that is a file.
    TempDir other;
    write_file_contents(other / "notes.md", "");
    write_file_contents(other / "assets", "file");
    // Creating the folder has to fail here, not pass because something called assets already
    // exists.
    EXPECT_EQ(save_markdown_image({(other / "notes.md").string(), "image/png", png64}, fixed_clock(1)).message(),
              "Unable to create Markdown assets directory: Not a directory (os error 20)");
    // A clock before 1970.
    auto before = save_markdown_image({doc, "image/png", png64},
                                      []() -> Result<std::uint64_t> { return make_error("before 1970"); });
    // The clock's own error is passed on behind the prefix, and no name is made up in its place.
    EXPECT_EQ(before.message(), "Unable to generate clipboard image name: before 1970");
}

TEST(MarkdownImages, SizeLimit) {
    TempDir dir;
    write_file_contents(dir / "notes.md", "");
    std::string exact = kPng;
    // Resizing pads behind the signature, so the picture stays a valid PNG for the check. The
    // limit counts decoded bytes: the base64 text of this picture is about a third longer than the
    // limit and is still accepted.
    exact.resize(kImageSizeLimit, 'x');
    auto stored = save_markdown_image({(dir / "notes.md").string(), "image/png", encode_base64(exact)},
                                      fixed_clock(7));
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_EQ(stored->size, kImageSizeLimit);
    exact.push_back('x');
    EXPECT_EQ(save_markdown_image({(dir / "notes.md").string(), "image/png", encode_base64(exact)}, fixed_clock(8))
                  .message(),
              "Image file exceeds the 20 MiB size limit");
}

}  // namespace
}  // namespace brackwen::workspace
