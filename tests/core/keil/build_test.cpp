// Keil builds against stand-in UV4.exe scripts that record their arguments,
// write the -o log, print to both streams and exit with a chosen status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/keil/keil_build.h"
#include "keil_test_support.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::core::keil {
namespace {

namespace fs = std::filesystem;

// The shebang line is added here, so `body` is plain shell text. The permissions call replaces the
// mode, and the owner's execute bit it sets is what lets the build start the file directly as a
// program.
void write_script(const fs::path& path, const std::string& body) {
    testing::write_file_contents(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A workspace with one project, a Keil folder and a private TMPDIR.
struct BuildBench {
    testing::TempDir dir{"keil-build"};
    // Members initialise in declaration order, and the paths below derive from `root`, so it must
    // stay above them. It is canonical because tests compare full path strings with what the build
    // reports, and a symlinked temp folder would break those comparisons.
    fs::path root = fs::canonical(dir.path());
    fs::path workspace = root / "ws";
    fs::path keil = root / "Keil_v5";
    fs::path uv4 = keil / "UV4" / "UV4.exe";
    fs::path tmp = root / "tmp";
    fs::path record = root / "argv.txt";
    // Handed to the build through a lookup function and not set in the test process. The private
    // TMPDIR lets a test see whether a log folder was left behind.
    std::map<std::string, std::string> env = {{"TMPDIR", tmp.string()}, {"PATH", "/usr/bin:/bin"}};

    // No UV4.exe is written here. Each test adds its own script, since the script's behaviour is
    // what varies.
    BuildBench() {
        testing::WorkspaceBuilder(root)
            .file("ws/fw/app.uvprojx", testing::keil_project_xml(testing::keil_target_xml("App") +
                                                                  testing::keil_target_xml("Lib")))
            .dir("tmp")
            .dir("Keil_v5/UV4");
    }

    // A UV4 that records its arguments one a line, then runs `body`.
    void uv4_script(const std::string& body) {
        // The log path is the seventh argument, after -j0, -b or -r, the project, -t, the target
        // and -o, so `$7` reaches it. Adding or moving an argument in the build breaks every body
        // that writes to `$log`.
        write_script(uv4, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n" +
                              "log=\"$7\"\n" + body);
    }

    // The lookup holds its own copy of `env`, so a change to `bench.env` affects only options
    // built afterwards. `run` builds them anew on each call, which lets a test alter a variable
    // between two runs.
    KeilBuildOptions options(std::chrono::seconds timeout = kKeilBuildTimeout) const {
        auto values = env;
        return {[values](std::string_view name) -> std::optional<std::string> {
                    const auto it = values.find(std::string(name));
                    if (it == values.end()) return std::nullopt;
                    return it->second;
                },
                timeout};
    }

    KeilBuildRequest request(std::string target = "App") const {
        return {workspace.string(), std::string("fw/app.uvprojx"), std::move(target), keil.string()};
    }

    Result<build::ProcessRunResult> run(const KeilBuildRequest& request, bool rebuild = false,
                                        const CancellationToken* cancel = nullptr,
                                        std::chrono::seconds timeout = kKeilBuildTimeout) const {
        return run_keil_build(request, rebuild, cancel, options(timeout));
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp); }
};

TEST(KeilBuild, ExitStatusRule) {
    // Only 0 and 1 count as success. 143 is 128 + 15, the shell convention for a process ended by
    // SIGTERM.
    struct Case {
        std::int32_t code;
        bool success;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {143, false}, {static_cast<std::int32_t>(0xC0000005), false}};
    for (const auto& c : cases) EXPECT_EQ(keil_exit_succeeded(c.code), c.success) << c.code;
    // 0xC0000005 does not fit a signed 32-bit value, so it wraps: 3221225477 - 4294967296 =
    // -1073741819. Being negative, it would pass a bare `code <= 1` test, which is why the rule is
    // checked with it.
    EXPECT_EQ(static_cast<std::int32_t>(0xC0000005), -1073741819);
    EXPECT_EQ(wine_path("/home/u/p/app.uvprojx"), "Z:\\home\\u\\p\\app.uvprojx");
}

TEST(KeilBuild, OutputsLogAndExitCodes) {
    // The expected stdout is the process output followed by the log, each trimmed and joined by
    // one newline: " built \n" and "\n log line \n" give "built\nlog line". An empty part adds no
    // newline. Stderr keeps its whitespace, as "warn\n" shows. GBK bytes come back as UTF-8, and a
    // byte that cannot be decoded becomes U+FFFD.
    struct Case {
        const char* name;
        std::string body;
        bool rebuild;
        int exit_code;
        std::string stdout_text;
        std::string stderr_text;
    } cases[] = {
        {"both", "printf ' built \\n'; printf 'warn\\n' >&2; printf '\\n log line \\n' > \"$log\"; exit 0", false, 0,
         "built\nlog line", "warn\n"},
        {"warnings succeed", "printf 'x' > \"$log\"; exit 1", true, 1, "x", ""},
        {"errors fail", "echo out; exit 2", false, 2, "out", ""},
        {"three fails", "exit 3", false, 3, "", ""},
        {"log only", "printf 'Build target App\\n0 Error(s)\\n' > \"$log\"", false, 0, "Build target App\n0 Error(s)", ""},
        {"GBK and invalid bytes", "printf '\\326\\320\\316\\304'; printf 'a\\377' >&2", false, 0,
         "\xE4\xB8\xAD\xE6\x96\x87", "a\xEF\xBF\xBD"},
        {"log is a folder", "mkdir \"$log\"; echo out", false, 0, "out", ""},
        {"killed by a signal", "kill -TERM $$", false, 143, "", ""},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps one case's record file or leftover log folder from
        // satisfying the checks of the next.
        BuildBench bench;
        bench.uv4_script(c.body);
        auto r = bench.run(bench.request(), c.rebuild);
        // A failing exit status is still a successful call: the result carries `success` false. An
        // error result is kept for builds that could not start or were stopped.
        ASSERT_TRUE(r) << c.name << ": " << r.message();
        EXPECT_EQ(r->program, bench.uv4.string()) << c.name;
        EXPECT_EQ(r->cwd, (bench.workspace / "fw").string()) << c.name;
        EXPECT_EQ(r->exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r->success, keil_exit_succeeded(c.exit_code)) << c.name;
        EXPECT_EQ(r->stdout_text, c.stdout_text) << c.name;
        EXPECT_EQ(r->stderr_text, c.stderr_text) << c.name;
        ASSERT_EQ(r->args.size(), 7u);
        // Part of the log path differs on each run, so it is taken from the reported arguments,
        // reused in the comparisons below, and then checked for its shape.
        const std::string log_path = r->args[6];
        EXPECT_EQ(r->args, (std::vector<std::string>{"-j0", c.rebuild ? "-r" : "-b",
                                                     (bench.workspace / "fw/app.uvprojx").string(), "-t", "App", "-o",
                                                     log_path}))
            << c.name;
        EXPECT_EQ(log_path.rfind(bench.tmp.string() + "/brackwen-keil-build-", 0), 0u) << log_path;
        EXPECT_EQ(fs::path(log_path).filename(), "build.log");
        // The prefix "brackwen-keil-build-" has 20 characters, which leaves 6 for the part that
        // makes the folder unique.
        EXPECT_EQ(fs::path(log_path).parent_path().filename().string().size(), 26u);
        // Compares what the child process really received with the arguments the result reports,
        // so the two cannot drift apart.
        EXPECT_EQ(testing::read_file_contents(bench.record), "-j0\n" + std::string(c.rebuild ? "-r" : "-b") + "\n" +
                                                              (bench.workspace / "fw/app.uvprojx").string() +
                                                              "\n-t\nApp\n-o\n" + log_path + "\n");
        EXPECT_TRUE(bench.tmp_is_empty()) << c.name;
    }
}

TEST(KeilBuild, RequestFaultsComeInOrder) {
    BuildBench bench;
    bench.uv4_script("exit 0");
    // The first case has both a missing workspace and an empty target, and the workspace error
    // wins. Target names match by exact case, and an unknown one is quoted as the caller typed it,
    // blanks included.
    struct Case {
        const char* name;
        KeilBuildRequest request;
        std::string message;
    } cases[] = {
        {"inspection before target", {bench.root.string() + "/none", std::nullopt, "", bench.keil.string()},
         "Unable to resolve workspace path: No such file or directory"},
        {"blank target kept untrimmed", bench.request("   "), "Unknown Keil Target:    "},
        {"case differs", bench.request("app"), "Unknown Keil Target: app"},
        {"installation", {bench.workspace.string(), std::nullopt, "App", bench.root.string() + "/nokeil"},
         "The selected directory does not contain Keil UV4.exe"},
    };
    for (const auto& c : cases) {
        auto r = bench.run(c.request);
        EXPECT_EQ(r.message(), c.message) << c.name;
        EXPECT_TRUE(bench.tmp_is_empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(bench.record));  // nothing was started

    // Blanks around a valid name build that Target with the trimmed name.
    auto r = bench.run(bench.request(" Lib\t"));
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->args[4], "Lib");
}

TEST(KeilBuild, StartAndFolderFaults) {
    BuildBench bench;
    // This first write supplies the execute bit, and the next one swaps the content. The file then
    // exists, so "No such file or directory" comes from the interpreter its first line names.
    write_script(bench.uv4, "");
    testing::write_file_contents(bench.uv4, "#!/nonexistent/interpreter\n");
    auto r = bench.run(bench.request());
    EXPECT_EQ(r.message(), "Unable to execute Keil UV4.exe: No such file or directory");
    EXPECT_TRUE(bench.tmp_is_empty());

    // TMPDIR naming a file: the folder cannot be made.
    bench.env["TMPDIR"] = (bench.workspace / "fw/app.uvprojx").string();
    r = bench.run(bench.request());
    // UV4.exe still has the missing interpreter at this point, so getting this message shows that
    // the log folder is made before the program is started.
    EXPECT_EQ(r.message(), "Unable to create Keil build log directory: Not a directory");
}

TEST(KeilBuild, LargeOutputIsCapped) {
    BuildBench bench;
    // Writes 40 MiB of `a` to stdout and 20,000,000 bytes of `b` to the log, both above the 16 MiB
    // limit.
    bench.uv4_script("head -c 41943040 /dev/zero | tr '\\0' a; head -c 20000000 /dev/zero | tr '\\0' b > \"$log\"");
    auto r = bench.run(bench.request());
    ASSERT_TRUE(r) << r.message();
    const std::string cap(16 * 1024 * 1024, 'a');
    const std::string note = "\n[output truncated after 16 MiB]";
    // Stdout and the log are capped separately, each with its own note, and the extra 1 is the
    // joining newline: 2 * (16777216 + 32) + 1 = 33554497.
    ASSERT_EQ(r->stdout_text.size(), 2 * (cap.size() + note.size()) + 1);
    EXPECT_EQ(r->stdout_text.substr(0, cap.size()), cap);
    EXPECT_EQ(r->stdout_text.substr(cap.size(), note.size() + 2), note + "\nb");
    EXPECT_TRUE(r->stdout_text.ends_with("b" + note));
    EXPECT_TRUE(bench.tmp_is_empty());
}

// A process of the stopped session: gone, or a zombie that nobody waits for.
bool process_gone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may itself contain `)`, so the last one is searched for. The
    // state letter comes two characters later: in "412 (sh) Z 1" the parenthesis is at 7 and the
    // state at 9.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(KeilBuild, CancelAndTimeOutStopTheWholeSession) {
    for (const bool cancel_it : {true, false}) {
        BuildBench bench;
        const fs::path pids = bench.root / "pids";
        // Starts a background child besides the shell, so that stopping only the shell would leave
        // a survivor. The pids are written to a side file and renamed, so `pids` never appears
        // half written.
        bench.uv4_script("sleep 300 &\necho $$ $! > '" + pids.string() + ".part'; mv '" + pids.string() + ".part' '" +
                         pids.string() + "'\nsleep 300\n");
        CancellationToken token;
        std::thread canceller;
        if (cancel_it) {
            // Cancels only once both pids are on disk; an earlier cancel could stop the script
            // before there is anything to check.
            canceller = std::thread([&] {
                while (!fs::exists(pids)) token.wait_for(std::chrono::milliseconds(10));
                token.cancel();
            });
        }
        // The limits keep the causes apart: 600 seconds is too long to interfere with the cancel,
        // and in the one-second run nobody cancels the token.
        auto r = bench.run(bench.request(), false, &token, std::chrono::seconds(cancel_it ? 600 : 1));
        if (canceller.joinable()) canceller.join();
        EXPECT_FALSE(r.ok());
        // Both causes share one error kind, so only the message tells a timeout from a cancel.
        EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
        EXPECT_EQ(r.message(), cancel_it ? "AI generation cancelled"
                                         : "Keil UV4.exe did not finish within 30 minutes and was stopped");
        std::string leader, background;
        std::ifstream(pids) >> leader >> background;
        // With an empty pid, `process_gone` would open /proc//stat, which describes no single
        // process, so the test stops here instead.
        ASSERT_FALSE(leader.empty());
        EXPECT_TRUE(process_gone(leader)) << leader;
        EXPECT_TRUE(process_gone(background)) << background;
        EXPECT_TRUE(bench.tmp_is_empty());
    }
}

TEST(KeilBuild, WindowsExecutableRunsUnderWine) {
    BuildBench bench;
    // The length is passed explicitly because the text contains NUL bytes. The leading MZ marks a
    // Windows executable, which makes the build go through wine.
    testing::write_file_contents(bench.uv4, std::string("MZ\x90\0\3\0\0\0", 8));
    const fs::path bin = bench.root / "bin";
    fs::create_directory(bin);
    write_script(bin / "wine", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + bench.record.string() +
                                   "'\necho \"WINEDEBUG=$WINEDEBUG\"\n");
    bench.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    auto r = bench.run(bench.request());
    ASSERT_TRUE(r) << r.message();
    std::string root_win = bench.root.string();
    std::replace(root_win.begin(), root_win.end(), '/', '\\');
    // The result names UV4.exe and not wine, so callers see the same program either way. Wine
    // itself gets the Unix path of UV4.exe, followed by arguments whose project and log paths are
    // in Z: form.
    EXPECT_EQ(r->program, bench.uv4.string());
    EXPECT_EQ(r->args[2], "Z:" + root_win + "\\ws\\fw\\app.uvprojx");
    EXPECT_TRUE(r->args[6].starts_with("Z:\\")) << r->args[6];
    EXPECT_TRUE(r->args[6].ends_with("\\build.log")) << r->args[6];
    std::string expected_argv = bench.uv4.string() + "\n";
    for (const auto& a : r->args) expected_argv += a + "\n";
    EXPECT_EQ(testing::read_file_contents(bench.record), expected_argv);
    EXPECT_EQ(r->stdout_text, "WINEDEBUG=-all");
    EXPECT_TRUE(bench.tmp_is_empty());

    // PATH now names a folder that does not exist, so the fake wine is out of reach.
    bench.env["PATH"] = (bench.root / "nothing").string();
    EXPECT_EQ(bench.run(bench.request()).message(), "Unable to execute Keil UV4.exe: wine was not found on PATH");
    EXPECT_TRUE(bench.tmp_is_empty());
}

}  // namespace
}  // namespace brackwen::core::keil
