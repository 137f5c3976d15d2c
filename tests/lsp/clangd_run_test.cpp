#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/cancel.h"
#include "lsp/clangd.h"
#include "support/program_on_path.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::lsp {
namespace {

namespace fs = std::filesystem;
using brackwen::testing::TempDir;
using brackwen::testing::WorkspaceBuilder;

LspRequest check_request(const fs::path& file, const std::string& language = "c") {
    return LspRequest{file.string(), language, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The real clangd of the machine. Its behaviour is pinned here: errors only,
// none from included headers, none for warnings even with -Wall. Whether it
// is installed is looked up by the test itself; when it is, the product must
// find the same program and pass its version check.
class RealClangd : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto installed = brackwen::testing::program_on_path("clangd");
        if (!installed) GTEST_SKIP() << "clangd is not installed; scripts/install-deps.sh installs it";
        ASSERT_EQ(find_clangd(), installed->string());
        ASSERT_TRUE(probe_clangd()) << installed->string() << " --version failed";
    }
    TempDir dir{"lsp-clangd"};
    WorkspaceBuilder w{dir.path()};
};

TEST_F(RealClangd, ReportsEachErrorLineOfTheFile) {
    w.file("src/a.c",
           "#include <stddef.h>\n"
           "int main(void) {\n"
           "  int x = 1;\n"
           "  return y + x;\n"
           "}\n"
           "int z = 1 int w;\n");
    const auto request = check_request(dir / "src/a.c");
    const auto found = run_clangd_check(request);
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].line, 4u);
    EXPECT_EQ((*found)[1].line, 6u);
    for (const auto& d : *found) {
        EXPECT_EQ(d.severity, "error");
        EXPECT_EQ(d.column, 1u);
        EXPECT_EQ(d.path, request.path);
    }
    EXPECT_EQ((*found)[0].message, "use of undeclared identifier 'y'");
}

TEST_F(RealClangd, CleanFilesHeaderErrorsAndWarningsGiveNothing) {
    w.file("clean/compile_flags.txt", "-std=c++17\n");
    w.file("clean/a.cpp", "#include <vector>\nint main() {\n  std::vector<int> v{1};\n  return v[0];\n}\n");
    w.file("header/bad.h", "static int broken(void) { return nope; }\n");
    w.file("header/a.c", "#include \"bad.h\"\nint main(void) { return 0; }\n");
    w.file("wall/compile_flags.txt", "-Wall\n");
    w.file("wall/a.c", "int main(void) {\n  int unused = 1;\n  return 0;\n}\n");
    const std::pair<const char*, const char*> files[] = {
        {"clean/a.cpp", "cpp"}, {"header/a.c", "c"}, {"wall/a.c", "c"}};
    for (const auto& [file, language] : files) {
        const auto found = run_clangd_check(check_request(dir / file, language));
        ASSERT_TRUE(found) << file << ": " << found.message();
        EXPECT_TRUE(found->empty()) << file << ": " << (found->empty() ? "" : found->front().message);
    }
}

TEST_F(RealClangd, StatusAnswersByExactLanguageId) {
    const LspStatus cpp = lsp_status("cpp");
    EXPECT_EQ(cpp.server, "clangd");
    EXPECT_TRUE(cpp.available);
    EXPECT_EQ(cpp.message, "clangd is available");
    for (const char* id : {"C", "c++"}) {
        const LspStatus other = lsp_status(id);
        EXPECT_EQ(other.server, std::nullopt) << id;
        EXPECT_FALSE(other.available);
    }
}

// Stand-in clangd programs in a folder of their own, found only through the
// search path given to the call.
class FakeClangd : public ::testing::Test {
  protected:
    // `check` is the shell text run for a check; --version exits with
    // `version_exit`. Every start appends its first argument to calls().
    ClangdOptions install(const std::string& check, int version_exit = 0) {
        return install_with_version(check, "echo fake; exit " + std::to_string(version_exit));
    }

    // The same with the shell text of the --version run.
    ClangdOptions install_with_version(const std::string& check, const std::string& version) {
        // Written beside and renamed over, as a package upgrade replaces it.
        const fs::path program = dir / "bin/clangd";
        const fs::path written = dir / "bin/clangd.new";
        fs::create_directories(program.parent_path());
        std::ofstream(written)
            << "#!/bin/sh\n"
            << "echo \"$1\" >> '" << calls().string() << "'\n"
            << "if [ \"$1\" = --version ]; then " << version << "; fi\n"
            << "for a in \"$@\"; do case \"$a\" in --check=*) file=${a#--check=};; esac; done\n"
            << check << "\n";
        ::chmod(written.c_str(), 0755);
        fs::rename(written, program);
        ClangdOptions options;
        options.search_path = (dir / "bin").string();
        return options;
    }

    fs::path calls() const { return dir / "calls"; }

    // How many times the version run was started.
    std::size_t probes() const {
        std::ifstream in(calls());
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);)
            count += line == "--version" ? 1 : 0;
        return count;
    }

    // The sleeper writes the id of its child once it runs.
    static constexpr const char* kSleeper = "sleep 600 & echo $! > \"$file.pid\"; wait";

    static std::optional<int> wait_for_pid(const fs::path& file) {
        while (true) {
            std::ifstream in(file);
            int pid = 0;
            if (in >> pid && pid > 0) return pid;
            std::this_thread::yield();
        }
    }

    // A process is gone once it no longer exists or is only a zombie.
    static void expect_ended(int pid) {
        while (true) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return;
            const auto close = line.rfind(')');
            if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return;
            std::this_thread::yield();
        }
    }

    TempDir dir{"lsp-fake"};
};

TEST_F(FakeClangd, VersionFailureOrNoProgramMeansUnavailable) {
    fs::create_directories(dir / "empty");
    const ClangdOptions nowhere{.search_path = (dir / "empty").string()};
    const ClangdOptions failing = install("exit 0", 1);
    for (const ClangdOptions* options : {&nowhere, &failing}) {
        const LspStatus status = lsp_status("cpp", *options);
        EXPECT_EQ(status.server, "clangd");
        EXPECT_FALSE(status.available);
        EXPECT_EQ(status.message, "clangd is not installed or not on PATH");
        EXPECT_EQ(run_clangd_check(check_request(dir / "a.c"), *options).message(),
                  "clangd is not installed or not on PATH");
    }
}

TEST_F(FakeClangd, OutputOfBothStreamsIsParsed) {
    const ClangdOptions options = install(
        "echo \"x.c:1:2: warning: on stdout\"; echo \"E[t] [n] Line 3: on stderr\" >&2; "
        "printf 'E[t] [n] Line 5: bad \\377 byte\\n' >&2; exit 3");
    const auto found = run_clangd_check(check_request(dir / "a.c"), options);
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0], (LspDiagnostic{"x.c", 1, 2, "warning", "on stdout"}));
    EXPECT_EQ((*found)[1], (LspDiagnostic{(dir / "a.c").string(), 3, 1, "error", "on stderr"}));
    EXPECT_EQ((*found)[2].message, "bad \xEF\xBF\xBD byte");
}

TEST_F(FakeClangd, TimeOutEndsTheCheckAndItsSession) {
    ClangdOptions options = install(kSleeper);
    options.check_timeout = std::chrono::seconds(1);
    const fs::path file = dir / "a.c";
    EXPECT_EQ(run_clangd_check(check_request(file), options).message(),
              "clangd diagnostics timed out after 1 seconds");
    const auto pid = wait_for_pid(file.string() + ".pid");
    ASSERT_TRUE(pid);
    expect_ended(*pid);
}

TEST_F(FakeClangd, CancellationStopsTheCheck) {
    ClangdOptions options = install(kSleeper);
    CancellationToken token;
    options.cancel = &token;
    const fs::path file = dir / "a.c";
    std::optional<int> pid;
    std::thread canceller([&] {
        pid = wait_for_pid(file.string() + ".pid");
        token.cancel();
    });
    const auto result = run_clangd_check(check_request(file), options);
    canceller.join();
    EXPECT_EQ(result.message(), "AI generation cancelled");
    EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
    ASSERT_TRUE(pid);
    expect_ended(*pid);

    // A token cancelled before the call starts nothing.
    EXPECT_EQ(run_clangd_check(check_request(dir / "b.c"), options).message(), "AI generation cancelled");
    EXPECT_FALSE(fs::exists(dir / "b.c.pid"));
}

TEST_F(FakeClangd, PassedProbeIsKeptUntilTheProgramIsReplaced) {
    ClangdOptions options = install("exit 0");
    const auto request = check_request(dir / "a.c");
    ASSERT_TRUE(run_clangd_check(request, options));
    ASSERT_TRUE(run_clangd_check(request, options));
    EXPECT_TRUE(lsp_status("c", options).available);
    EXPECT_TRUE(probe_clangd(options));
    EXPECT_EQ(probes(), 1u);

    // Rewritten in place (same file, other size) and replaced by a new file
    // renamed over it: each is probed once more, then kept again.
    const std::function<void()> replacements[] = {
        [&] { std::ofstream(dir / "bin/clangd", std::ios::app) << "# rewritten\n"; },
        [&] { options = install("exit 0"); },
    };
    std::size_t expected = 1;
    for (const auto& replace : replacements) {
        replace();
        ++expected;
        ASSERT_TRUE(run_clangd_check(request, options));
        EXPECT_TRUE(lsp_status("cpp", options).available);
        EXPECT_EQ(probes(), expected);
    }
}

TEST_F(FakeClangd, FailedProbeIsAskedAgainAndStopsTheCheck) {
    ClangdOptions options = install(kSleeper, 1);
    options.check_timeout = std::chrono::seconds(600);
    for (const char* name : {"a.c", "b.c"}) {
        const fs::path file = dir / name;
        EXPECT_EQ(run_clangd_check(check_request(file), options).message(),
                  "clangd is not installed or not on PATH");
        // The check that ran beside the probe is gone with its session.
        if (fs::exists(file.string() + ".pid")) expect_ended(*wait_for_pid(file.string() + ".pid"));
    }
    EXPECT_FALSE(lsp_status("c", options).available);
    EXPECT_EQ(probes(), 3u);

    // Once a version run passes, the check answers.
    options = install("exit 0", 0);
    EXPECT_TRUE(run_clangd_check(check_request(dir / "c.c"), options));
    EXPECT_EQ(probes(), 4u);
}

TEST_F(FakeClangd, ProbeAndCheckRunSideBySide) {
    // The version run passes only once the check has started; run one after
    // the other, the probe would time out and the call fail.
    const std::string started = (dir / "check-started").string();
    const ClangdOptions options =
        install_with_version("touch '" + started + "'; echo 'E[t] [n] Line 2: seen' >&2; exit 3",
                             "while [ ! -e '" + started + "' ]; do sleep 0.01; done; exit 0");
    const auto found = run_clangd_check(check_request(dir / "a.c"), options);
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].line, 2u);
    EXPECT_EQ(probes(), 1u);
}

}  // namespace
}  // namespace brackwen::lsp
