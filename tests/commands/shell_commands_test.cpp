// Bodies of the shell commands: portable package check and the web pages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/shell_bodies.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::commands {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// Lays out files in temporary folders and asks two shell functions about them.
// is_portable_folder_of is run against one folder layout for each case, with write creating parent
// folders as needed. open_website_page is run against a desktop handler registered in private XDG
// folders; the handler stores the address it receives in a file, and the test waits for that file.
void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PortableDistribution, MarkersBesideTheExecutable) {
    // A link counts as the marker when it leads to a file, while a folder or a dangling link of
    // the same name does not. The readme must hold the phrase in its exact case and be valid UTF-8
    // throughout: a lone \xc3 at the end turns a matching text into a refusal.
    struct Case {
        std::string what;
        std::function<void(const fs::path& dir)> lay;
        bool portable;
    } cases[] = {
        {"nothing", [](const fs::path&) {}, false},
        {"marker file", [](const fs::path& d) { write(d / "Brackwen.portable", ""); }, true},
        {"folder of the marker's name",
         [](const fs::path& d) { fs::create_directories(d / "Brackwen.portable"); }, false},
        {"link to a file",
         [](const fs::path& d) {
             write(d / "elsewhere/marker", "x");
             fs::create_symlink(d / "elsewhere/marker", d / "Brackwen.portable");
         },
         true},
        {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "gone", d / "Brackwen.portable"); },
         false},
        {"readme with the text",
         [](const fs::path& d) { write(d / "README.txt", "This is the Brackwen portable package.\n"); },
         true},
        {"readme, other case",
         [](const fs::path& d) { write(d / "README.txt", "brackwen Portable Package"); }, false},
        {"readme in UTF-16",
         [](const fs::path& d) {
             // A byte order mark, then each character followed by a zero byte. The 25 characters
             // become 52 bytes, in which the phrase no longer stands as one run.
             std::string text = "\xff\xfe";
             for (char c : std::string("Brackwen portable package"))
                 text += {c, '\0'};
             write(d / "README.txt", text);
         },
         false},
        {"readme not UTF-8",
         [](const fs::path& d) { write(d / "README.txt", "Brackwen portable package \xc3"); }, false},
        {"readme is a folder", [](const fs::path& d) { fs::create_directories(d / "README.txt"); }, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.lay(dir.path());
        // The executable itself is never created; the answer comes from the folder part of its
        // path.
        EXPECT_EQ(is_portable_folder_of(dir / "brackwen"), c.portable) << c.what;
    }
    EXPECT_FALSE(is_portable_folder_of("brackwen")) << "no folder";
}

TEST(WebsitePages, OpenThroughTheDefaultHandlerOrFail) {
    // A private handler for a private scheme, found through mimeapps.list.
    TempDir home;
    const fs::path out = home / "opened.txt";
    // The desktop entry passes the address as %u; the `sh` before it fills $0, so the address
    // arrives as $1.
    write(home / "data/applications/brackwen-test-opener.desktop",
          "[Desktop Entry]\nType=Application\nName=Opener\nExec=sh -c 'printf %s \"$1\" > " + out.string() +
              "' sh %u\nMimeType=x-scheme-handler/brackwen-test-site;\n");
    write(home / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/brackwen-test-site=brackwen-test-opener.desktop\n");
    // The system-wide search paths point at a folder that does not exist, so handlers installed on
    // the host cannot answer.
    EnvGuard env;
    env.set("XDG_DATA_HOME", (home / "data").string())
        .set("XDG_CONFIG_HOME", (home / "config").string())
        .set("XDG_DATA_DIRS", (home / "none").string())
        .set("XDG_CONFIG_DIRS", (home / "none").string());

    // The site ends with a slash and the page begins with one; the address that arrives has a
    // single slash between them.
    ASSERT_TRUE(open_website_page("brackwen-test-site://example/", "/guide.html").ok());
    // The handler runs as a process of its own, so its file is polled for, up to 500 times 10 ms,
    // or 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before printf fills it, so its existence alone does not mean the
    // text is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "brackwen-test-site://example/guide.html");

    const auto none = open_website_page("brackwen-test-nohandler://example", "/guide.html");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.message().rfind("Unable to open download page: ", 0), 0u) << none.message();
    // The prefix alone is not enough: some cause must follow it.
    EXPECT_GT(none.message().size(), std::string("Unable to open download page: ").size());

    EXPECT_EQ(open_website_page("", "/guide.html").message(),
              "Unable to open download page: no website address is configured");
}

}  // namespace
}  // namespace brackwen::commands
