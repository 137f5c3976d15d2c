/*
 * Starts the command line program as a child process and compares its exit status and output with
 * fixed texts. The fixture passes a temporary folder as both BRACKWEN_HOME and HOME, which keeps
 * runs away from the caller's real settings and lets a test see whether anything was written. Most
 * command lines end in the parser or in the help and must leave that folder empty. One test goes
 * further and checks the settings file that a real run creates, and another inspects the libraries
 * the program is linked with.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process_runner.h"
#include "support/temp_dir.h"

// The console program as a real process: exact standard output, standard
// error and exit status for each command line.
namespace brackwen::cli {
namespace {

using brackwen::testing::ProcessSpec;
using brackwen::testing::run_process;
using brackwen::testing::TempDir;
namespace fs = std::filesystem;

// Has no newline at the end, so each expected text adds its own. It holds only when the program is
// started under this name, because the usage line shows the name used in the call.
const std::string kUsage =
    "Usage: brackwen-agent-cli --workspace <path> --message <text> [--require-file <path>] "
    "[--expect-contains <text>] [--events-json <path>]";

// The lines of the help after the usage: where the settings are, and what
// to fill in.
std::string settings_help(const std::string& path) {
    return "Provider settings: " + path +
           "\nThe first run creates this file without a key; put your provider's \"baseUrl\", \"apiKey\" and "
           "\"model\" in it.\n";
}

// GoogleTest builds a new fixture object for every test, so each test starts with an empty home_.
// Runs within one test share it.
class CliProgramTest : public ::testing::Test {
  protected:
    // Another program path may be passed to start the same binary through a link. The time limit
    // turns a hanging program into a failed test instead of a stuck one.
    brackwen::testing::ProcessOutcome run(std::vector<std::string> args,
                                          std::string program = BRACKWEN_CLI_PROGRAM) {
        ProcessSpec spec;
        spec.program = std::move(program);
        spec.args = std::move(args);
        spec.env["BRACKWEN_HOME"] = home_.str();
        spec.env["HOME"] = home_.str();
        spec.timeout = std::chrono::seconds(60);
        return run_process(spec);
    }
    bool home_is_empty() const { return fs::is_empty(home_.path()); }

    TempDir home_;
};

// Help goes to standard output with status 0, failures to standard error with status 1. Missing
// options and unknown arguments are followed by the usage text; a bad value gives a single line.
// The whole command line is parsed before help is granted, so -h --bogus fails, but help does not
// need the required options.
TEST_F(CliProgramTest, ParserTable) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string failed = "brackwen-agent-cli failed: ";
    // BRACKWEN_HOME is used as it stands, so no .brackwen folder appears in this path.
    const std::string help = kUsage + "\n\n" + settings_help((home_ / "config" / "providers.json").string());
    // An option takes the next argument as its value whatever it looks like: in --message --help
    // the second word is the message, so the error is about the missing workspace. Argument
    // numbers in errors count from 1 without the program name, which makes the bad bytes after
    // --message argument 2.
    const std::vector<Case> cases = {
        {"no arguments", {}, 1, "", failed + "--workspace is required\n\n" + kUsage + "\n"},
        {"help alone", {"--help"}, 0, help, ""},
        {"short help", {"-h"}, 0, help, ""},
        {"help wins over missing options and comes after a parse",
         {"--workspace", "w", "--help", "--locale", "fr"},
         0,
         help,
         ""},
        {"help then unknown",
         {"-h", "--bogus"},
         1,
         "",
         failed + "Unknown argument `--bogus`\n\n" + kUsage + "\n"},
        {"workspace last",
         {"--message", "m", "--workspace"},
         1,
         "",
         failed + "--workspace requires a value\n"},
        {"workspace blank",
         {"--workspace", " \t\n", "--message", "m"},
         1,
         "",
         failed + "--workspace requires a value\n"},
        {"empty value", {"--events-json", ""}, 1, "", failed + "--events-json requires a value\n"},
        {"value that looks like help",
         {"--message", "--help"},
         1,
         "",
         failed + "--workspace is required\n\n" + kUsage + "\n"},
        {"message missing",
         {"--workspace", "w"},
         1,
         "",
         failed + "--message is required\n\n" + kUsage + "\n"},
        {"repeated options parse",
         {"--workspace", "w", "--message", "m", "--message", "  x  ", "-h"},
         0,
         help,
         ""},
        {"equals form",
         {"--workspace=a"},
         1,
         "",
         failed + "Unknown argument `--workspace=a`\n\n" + kUsage + "\n"},
        {"positional", {"do it"}, 1, "", failed + "Unknown argument `do it`\n\n" + kUsage + "\n"},
        {"options are case-sensitive",
         {"--Workspace", "a"},
         1,
         "",
         failed + "Unknown argument `--Workspace`\n\n" + kUsage + "\n"},
        {"locale values never fail",
         {"--locale", "EN", "--locale", "en_US", "--locale", " en", "-h"},
         0,
         help,
         ""},
        {"not UTF-8", {"--message", "caf\xe9"}, 1, "", failed + "Argument 2 is not valid UTF-8\n"},
    };
    // The checks below are EXPECTs, so one bad row does not stop the others, and the row's name in
    // each message tells which one failed.
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_code, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // Nothing of the above reaches the settings.
        EXPECT_TRUE(home_is_empty()) << c.name;
    }
}

TEST_F(CliProgramTest, UsageNamesTheProgramAsCalled) {
    TempDir links;
    // The link gives the same binary a second name, and the usage shows just the last part of the
    // path it was called by, agent.
    fs::create_symlink(BRACKWEN_CLI_PROGRAM, links / "agent");
    const auto help = run({"--help"}, (links / "agent").string());
    EXPECT_EQ(help.exit_code, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("Usage: agent --workspace <path>", 0), 0u) << help.out;
    // The failure line keeps the fixed name; the usage inside it does not.
    const auto bad = run({"x"}, (links / "agent").string());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err,
              "brackwen-agent-cli failed: Unknown argument `x`\n\nUsage: agent --workspace <path> --message "
              "<text> [--require-file <path>] [--expect-contains <text>] [--events-json <path>]\n");
}

// The help names the file of the user directory the run would use, from
// either variable, and creates nothing.
TEST_F(CliProgramTest, HelpNamesTheSettingsFile) {
    // In the first row HOME points to /nowhere, which would show up in the path if it were
    // preferred. The second row expects .brackwen to be added below HOME. With neither variable
    // there is no folder to name, and the help prints a general description instead.
    const struct {
        const char* name;
        std::optional<std::string> brackwen_home;
        std::optional<std::string> home;
        std::string path;
    } cases[] = {
        {"BRACKWEN_HOME", home_.str(), "/nowhere", (home_ / "config" / "providers.json").string()},
        {"HOME", std::nullopt, home_.str(), (home_ / ".brackwen" / "config" / "providers.json").string()},
        {"neither", std::nullopt, std::nullopt,
         "$BRACKWEN_HOME/config/providers.json (else ~/.brackwen/config/providers.json)"},
    };
    for (const auto& c : cases) {
        // The process is set up by hand because run() always sets both variables to home_.
        ProcessSpec spec;
        spec.program = BRACKWEN_CLI_PROGRAM;
        spec.args = {"--help"};
        spec.env["BRACKWEN_HOME"] = c.brackwen_home;
        spec.env["HOME"] = c.home;
        // USERPROFILE ranks between the other two, so a value from the machine would replace the
        // path expected in the HOME row.
        spec.env["USERPROFILE"] = std::nullopt;
        spec.timeout = std::chrono::seconds(60);
        const auto r = run_process(spec);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.out, kUsage + "\n\n" + settings_help(c.path)) << c.name;
        EXPECT_TRUE(home_is_empty()) << c.name;
    }
}

// The run is expected to fail, yet the settings file must exist afterwards. Only the fixed start
// of the error is compared, so the test does not pin the reason for the failure.
TEST_F(CliProgramTest, SettingsAreCreatedBeforeTheTurn) {
    TempDir work;
    const auto r = run({"--workspace", work.str(), "--message", "hello"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("brackwen-agent-cli failed: ", 0), 0u) << r.err;
    const auto providers = home_ / "config" / "providers.json";
    ASSERT_TRUE(fs::exists(providers));
    // The mode must be exactly 0600: this file is where the user puts the API key, so group and
    // others get no access.
    EXPECT_EQ(fs::status(providers).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CliProgramTest, LinksNoWindowLibraries) {
    brackwen::testing::ProcessSpec spec;
    spec.program = "ldd";
    spec.args = {BRACKWEN_CLI_PROGRAM};
    const auto r = run_process(spec);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Finding libc proves that ldd really listed the dependencies. The three checks for absent
    // libraries below would also pass on empty output.
    EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libgtk"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libwebkit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libjavascriptcore"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace brackwen::cli
