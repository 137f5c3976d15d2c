/*
 * Checks how a call to a plugin's tool becomes a program run or a build adapter call. The first
 * tests exercise the steps as plain functions: arguments are checked against the schema and
 * completed with defaults, then the placeholders in the task's texts and environment values are
 * filled from them. The later tests send whole calls through run_workspace_tool, where the
 * permission list and the rules of run_command apply as well. The build runner is shared state
 * outside the fixture: the fixture clears it for each test and restores it afterwards, so a test
 * that reaches the adapter must install its own runner before the call.
 */
#include "agent/tools/plugin_agent_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_dispatcher.h"
#include "agent/tools/tool_executor.h"
#include "agent/tools/tools_fixture.h"
#include "base/cancel.h"
#include "outcome.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using protocol::PluginAgentTool;
using protocol::TaskCommandOverride;
using testing::approval_of;
using testing::failure_text;
using testing::success_of;

// The default schema takes exactly one required string, `message`, and no other key. Tests start
// from this working tool and change one thing, so a refusal can be traced to that change.
PluginAgentTool echo_tool(json schema = {{"type", "object"},
                                         {"properties", {{"message", {{"type", "string"}}}}},
                                         {"required", {"message"}},
                                         {"additionalProperties", false}}) {
    PluginAgentTool tool;
    tool.tool_name = "plugin_acme_echo";
    tool.plugin_id = "acme.tools";
    tool.plugin_name = "Acme tools";
    tool.tool_id = "echo";
    tool.title = "Echo";
    tool.description = "Echoes a message";
    tool.task_id = "echo-task";
    tool.task.id = "echo-task";
    tool.task.label = "Echo";
    tool.task.command.program = "cmake";
    // This cmake command prints its remaining arguments, so the message "hello" comes back as
    // "hello\n" on stdout without any shell being involved.
    tool.task.command.args = {"-E", "echo", "${input.message}"};
    // The task's program must be in this list or the call is refused. python3 is included for the
    // test that swaps the program.
    tool.allowed_programs = {"cmake", "python3"};
    tool.input_schema = std::move(schema);
    return tool;
}

// A tool whose schema declares one property `v` with the given schema.
PluginAgentTool one_property(json property, bool required = false) {
    json schema = {{"type", "object"}, {"properties", {{"v", std::move(property)}}}};
    if (required) schema["required"] = {"v"};
    return echo_tool(std::move(schema));
}

// Most rows break a single rule and expect the text of that rule. Of the unknown keys b and a, `a`
// is named, although b is written first. The row with `one_property(true)` puts the JSON value
// true where the property's schema belongs. Enum values are compared by kind as well as by value,
// so an enum of 1 refuses 1.0. A default goes through the same checks as a given value.
TEST(PluginToolArguments, RefusedWithTheFirstFailingRule) {
    // One character over the limit; the next test shows that 2000 still pass.
    const std::string long_text(2001, 'a');
    const struct {
        const char* name;
        PluginAgentTool tool;
        json arguments;
        const char* message;
    } cases[] = {
        {"arguments an array", echo_tool(), json::array(), "Plugin Agent tool `echo` arguments must be a JSON object"},
        {"schema an array", echo_tool(json::array()), json::object(),
         "Plugin Agent tool `echo` inputSchema must be an object"},
        {"no properties, first key in byte order", echo_tool({{"type", "object"}}), {{"b", 1}, {"a", 2}},
         "Plugin Agent tool `echo` arguments contain unknown property `a`"},
        {"undeclared key", echo_tool(), {{"message", "m"}, {"extra", 1}},
         "Plugin Agent tool `echo` arguments contain unknown property `extra`"},
        {"required missing", echo_tool(), json::object(), "Plugin Agent tool `echo` requires argument `message`"},
        {"property schema not an object", one_property(true), {{"v", 1}},
         "Plugin Agent tool argument `v` schema must be an object"},
        {"property schema without type", one_property({{"enum", {1}}}), {{"v", 1}},
         "Plugin Agent tool argument `v` schema requires a type"},
        {"string for a number", one_property({{"type", "number"}}), {{"v", "1"}},
         "Plugin Agent tool argument `v` must be a number"},
        {"3.0 for an integer", one_property({{"type", "integer"}}), {{"v", json::parse("3.0")}},
         "Plugin Agent tool argument `v` must be a integer"},
        {"1e3 for an integer", one_property({{"type", "integer"}}), {{"v", json::parse("1e3")}},
         "Plugin Agent tool argument `v` must be a integer"},
        {"unknown type, written as declared", one_property({{"type", "array"}}), {{"v", json::array()}},
         "Plugin Agent tool argument `v` must be a array"},
        {"1 for a boolean", one_property({{"type", "boolean"}}), {{"v", 1}},
         "Plugin Agent tool argument `v` must be a boolean"},
        {"enum [1] refuses 1.0", one_property({{"type", "number"}, {"enum", {1}}}), {{"v", json::parse("1.0")}},
         "Plugin Agent tool argument `v` must be one of the declared enum values"},
        {"enum refuses another text", one_property({{"type", "string"}, {"enum", {"a", "b"}}}), {{"v", "c"}},
         "Plugin Agent tool argument `v` must be one of the declared enum values"},
        {"2001 characters", one_property({{"type", "string"}}), {{"v", long_text}},
         "Plugin Agent tool argument `v` is too long or contains a NUL byte"},
        {"a NUL", one_property({{"type", "string"}}), {{"v", std::string("a\0b", 3)}},
         "Plugin Agent tool argument `v` is too long or contains a NUL byte"},
        {"pattern that does not compile", one_property({{"type", "string"}, {"pattern", "(a"}}), {{"v", "a"}},
         "Plugin Agent tool argument `v` pattern is invalid: missing ): (a"},
        {"anchored pattern", one_property({{"type", "string"}, {"pattern", "^[0-9]+$"}}), {{"v", "abc123"}},
         "Plugin Agent tool argument `v` does not match its pattern"},
        {"below minimum", one_property({{"type", "integer"}, {"minimum", 2}}), {{"v", 1}},
         "Plugin Agent tool argument `v` is below its minimum"},
        {"above maximum", one_property({{"type", "number"}, {"maximum", 2.5}}), {{"v", 2.6}},
         "Plugin Agent tool argument `v` exceeds its maximum"},
        {"a default is checked too", one_property({{"type", "integer"}, {"default", "x"}}), json::object(),
         "Plugin Agent tool argument `v` must be a integer"},
    };
    for (const auto& c : cases) {
        const auto result = validate_plugin_tool_arguments(c.tool, c.arguments);
        // If a row is wrongly accepted, the comparison fails and prints the accepted arguments, so
        // message() is read only from a failed result.
        EXPECT_EQ(result ? "(passed: " + result->dump() + ")" : result.message(), c.message) << c.name;
    }
}

// The returned object is the given arguments plus the defaults of absent properties; an optional
// property without a default stays absent. Bounds are inclusive, as 2 passes with minimum 2 and
// maximum 2. A pattern is searched for anywhere in the text, so "[0-9]+" accepts "abc123", which
// the anchored form in the test above refuses.
TEST(PluginToolArguments, EffectiveArgumentsKeepTheirKind) {
    const std::string exact(2000, 'a');
    const struct {
        const char* name;
        PluginAgentTool tool;
        json arguments;
        json inputs;
    } cases[] = {
        {"declared no properties, called with none", echo_tool({{"type", "object"}}), json::object(),
         json::object()},
        {"a default fills in", one_property({{"type", "string"}, {"default", "d"}}), json::object(), {{"v", "d"}}},
        {"an optional property stays absent", one_property({{"type", "string"}}), json::object(), json::object()},
        {"integer 3", one_property({{"type", "integer"}}), {{"v", 3}}, {{"v", 3}}},
        {"number 3.5", one_property({{"type", "number"}}), {{"v", 3.5}}, {{"v", 3.5}}},
        {"enum [1] takes 1", one_property({{"type", "integer"}, {"enum", {1}}}), {{"v", 1}}, {{"v", 1}}},
        {"2000 characters", one_property({{"type", "string"}}), {{"v", exact}}, {{"v", exact}}},
        {"unanchored pattern", one_property({{"type", "string"}, {"pattern", "[0-9]+"}}), {{"v", "abc123"}},
         {{"v", "abc123"}}},
        {"equal to the bounds", one_property({{"type", "integer"}, {"minimum", 2}, {"maximum", 2}}), {{"v", 2}},
         {{"v", 2}}},
        {"other formats are ignored", one_property({{"type", "string"}, {"format", "uri"}}), {{"v", "../x"}},
         {{"v", "../x"}}},
        {"a relative path is kept untrimmed",
         one_property({{"type", "string"}, {"format", "workspace-relative-path"}}), {{"v", " src/main.c "}},
         {{"v", " src/main.c "}}},
    };
    for (const auto& c : cases) {
        const auto result = validate_plugin_tool_arguments(c.tool, c.arguments);
        // Stops before the result is dereferenced, and names the row, since all rows share this
        // line.
        ASSERT_TRUE(result) << c.name << ": " << result.message();
        EXPECT_EQ(*result, c.inputs) << c.name;
        // The lexical kind survives: an integer stays an integer.
        if (c.inputs.contains("v") && c.inputs["v"].is_number()) {
            // The JSON library treats 3 and 3.0 as equal, so the comparison above would not notice
            // an integer that had turned into a floating-point number.
            EXPECT_EQ((*result)["v"].is_number_integer(), c.inputs["v"].is_number_integer()) << c.name;
        }
    }
}

// Both slashes separate components, on every platform, so "a\\..\\b" is refused for its ".." just
// as "src/../../x" is. The ".." is refused wherever it stands, even where the path would end up
// inside the workspace again. Drive prefixes count too, including "c:x" without a slash.
TEST(PluginToolArguments, WorkspaceRelativePaths) {
    const struct {
        const char* value;
        bool safe;
    } cases[] = {
        {"src/main.c", true}, {"./src", true},   {"a\\b", true},    {"..", false},     {"../x", false},
        {"src/../../x", false}, {"a\\..\\b", false}, {"C:\\x", false}, {"c:x", false},   {"\\x", false},
        {"/etc", false},       {"\\\\server\\share", false}, {"", false}, {"  ", false},
    };
    for (const auto& c : cases) {
        const auto status = check_safe_relative_path_argument("p", c.value);
        EXPECT_EQ(status.ok(), c.safe) << c.value;
        if (!status.ok()) {
            // The refusals share one text, which carries the argument's name but not the refused
            // value.
            EXPECT_EQ(status.message(), "Plugin Agent tool argument `p` must be a safe workspace-relative path");
        }
    }
}

// Only "${" opens a placeholder, so "$HOME" and a lone "}" are copied as they are. Nothing is
// trimmed: "${ input.name}" with its space is unsupported. Booleans and numbers are written as
// plain text, giving "true-3-2.5" for the three joined inputs, while a list has no text form and
// is refused.
TEST(PluginTaskPlaceholders, ExpandWithoutEscapes) {
    const json inputs = {{"name", "world"}, {"flag", true}, {"n", 3}, {"x", 2.5}, {"list", {1}}, {"", "blank"}};
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"plain", "plain"},
        {"${workspaceFolder}/out", "/ws/out"},
        {"hello ${input.name}!", "hello world!"},
        {"${input.flag}-${input.n}-${input.x}", "true-3-2.5"},
        {"$HOME and a}b", "$HOME and a}b"},
        {"${input.}", "blank"},
        {"${input.missing}", "Plugin Agent tool task requires missing input `missing`"},
        {"${input.list}", "Plugin Agent tool input `list` must be a string, number, integer, or boolean"},
        {"${other}", "Plugin Agent tool task contains unsupported placeholder `${other}`"},
        {"${}", "Plugin Agent tool task contains unsupported placeholder `${}`"},
        {"${ input.name}", "Plugin Agent tool task contains unsupported placeholder `${ input.name}`"},
        {"${input.name", "Plugin Agent tool task contains an unterminated placeholder"},
    };
    for (const auto& c : cases) {
        const auto result = expand_plugin_task_placeholders(c.text, inputs, "/ws");
        // The expected column holds either the expanded text or the error message, depending on
        // the row.
        EXPECT_EQ(result ? *result : result.message(), c.expected) << c.text;
    }
    // An input placeholder with an empty name and no such input.
    EXPECT_EQ(expand_plugin_task_placeholders("${input.}", json::object(), "/ws").message(),
              "Plugin Agent tool task requires missing input ``");
}

TEST(PluginTaskEnvironment, ExpandsValuesInNameOrder) {
    const json inputs = {{"name", "world"}};
    // Only values are expanded. The first variable has the same placeholder as its name and its
    // value: the name stays literal and the value becomes "world".
    const auto expanded = expand_plugin_task_environment(
        {{"${input.name}", "${input.name}"}, {"PLAIN", "x"}, {"ROOT", "${workspaceFolder}"}}, inputs, "/ws");
    ASSERT_TRUE(expanded) << expanded.message();
    EXPECT_EQ(*expanded, (std::map<std::string, std::string>{
                             {"${input.name}", "world"}, {"PLAIN", "x"}, {"ROOT", "/ws"}}));
    // B would fail with a missing input, but A fails first.
    const auto failed = expand_plugin_task_environment({{"B", "${input.missing}"}, {"A", "${bad}"}}, inputs, "/ws");
    EXPECT_EQ(failed.message(), "Plugin Agent tool task contains unsupported placeholder `${bad}`");
    // No variables is a valid input and gives an empty map, not an error.
    EXPECT_TRUE(expand_plugin_task_environment({}, inputs, "/ws")->empty());
}

TEST(KeilBuildResult, SerialisesOrNamesTheFault) {
    // Filled by position: program, arguments, working folder, exit code, success flag, stdout,
    // stderr.
    ProcessRunResult result{"UV4.exe", {"-b", "p.uvprojx"}, "/ws", 0, true, "ok", ""};
    EXPECT_EQ(*keil_build_result_json(result), json({{"args", {"-b", "p.uvprojx"}},
                                                     {"cwd", "/ws"},
                                                     {"exitCode", 0},
                                                     {"program", "UV4.exe"},
                                                     {"stderr", ""},
                                                     {"stdout", "ok"},
                                                     {"success", true}}));
    // Without an exit code the key stays in the object with a null value, so a reader can tell a
    // missing code from 0.
    result.exit_code.reset();
    EXPECT_EQ((*keil_build_result_json(result))["exitCode"], nullptr);
    // The byte FF cannot occur in UTF-8, and JSON text has to be UTF-8. The fault must come back
    // as an error result naming the field, not as an exception from the JSON library.
    result.stdout_text = "bad \xFF byte";
    const auto failed = keil_build_result_json(result);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.message().starts_with("Unable to serialize Keil build result: invalid UTF-8 in `stdout`"))
        << failed.message();
    EXPECT_EQ(keil_build_result_serialize_error("x"), "Unable to serialize Keil build result: x");
}

// Plugin tools of a turn, run through the executor against real programs.
class PluginToolRunTest : public ::testing::Test, public testing::ToolsFixture {
  protected:
    // GoogleTest builds a new fixture for each test, so each one starts without a build runner,
    // whatever was installed before, and the destructor puts that earlier one back.
    PluginToolRunTest() { previous_keil_ = set_keil_build_runner(nullptr); }
    ~PluginToolRunTest() override { set_keil_build_runner(std::move(previous_keil_)); }

    // Makes the given tool the only plugin tool of the turn, replacing that of an earlier call.
    // The policy is a local that lives until the run has returned, and the fixture's token is
    // passed along so that a test can cancel the run.
    WorkspaceToolOutcome call(const PluginAgentTool& tool, const json& arguments,
                              FileAccessMode mode = FileAccessMode::workspaceLimited) {
        context.plugin_agent_tools = {tool};
        const PathPolicy p = policy(mode);
        return run_workspace_tool(ToolRun{context, p, nullptr, &token}, tool.tool_name, arguments);
    }

    // Shared by the calls of one test: once cancelled, it stays cancelled for the calls that
    // follow.
    CancellationToken token;

  private:
    KeilBuildRunner previous_keil_;
};

TEST_F(PluginToolRunTest, RunsTheTaskThroughRunCommand) {
    // The result is that of run_command with the plugin's ids and the checked input added to the
    // same object.
    const auto success = success_of(call(echo_tool(), {{"message", "hello"}}));
    EXPECT_EQ(success.result["stdout"], "hello\n");
    EXPECT_EQ(success.result["pluginId"], "acme.tools");
    EXPECT_EQ(success.result["pluginToolId"], "echo");
    EXPECT_EQ(success.result["pluginTaskId"], "echo-task");
    EXPECT_EQ(success.result["input"], json({{"message", "hello"}}));
    // Only the beginning is compared: the plugin's prefix stands in front of the text that
    // run_command itself produced.
    EXPECT_TRUE(success.text.starts_with("Plugin Agent tool result: Echo (Acme tools); Workspace tool result: "))
        << success.text;
}

TEST_F(PluginToolRunTest, PassesDefaultsArgumentsAndEnvironmentToTheProgram) {
    // The script prints its arguments, one environment variable and its working folder, separated
    // by "#", so a single line of output shows all three.
    w.file("tool.py",
           "import os, sys\n"
           "print('|'.join(sys.argv[1:]) + '#' + os.environ.get('LC_GREETING', '') + '#' + os.getcwd())\n");
    w.dir("sub/");
    auto tool = echo_tool({{"type", "object"},
                           {"properties",
                            {{"count", {{"type", "integer"}, {"default", 2}}},
                             {"message", {{"type", "string"}, {"pattern", "^[a-z$}]+$"}}}}}});
    tool.task.command.program = "python3";
    // Mixes both kinds of placeholder with a literal "$x}", which must reach the program
    // unchanged.
    tool.task.command.args = {"${workspaceFolder}/tool.py", "${input.message}", "${input.count}", "$x}"};
    // A relative folder, taken from the workspace root; the output must end with the sub folder of
    // W.
    tool.task.command.cwd = "sub";
    // The variable's name matters here: one called GREETING asks for approval in this mode, as
    // RunCommandRulesStillApply shows, while this one passes.
    tool.task.command.env = {{"LC_GREETING", "hi ${input.message}"}};
    const auto success = success_of(call(tool, {{"message", "a$b}"}}));
    // The message "a$b}" contains placeholder characters and must arrive unchanged, so an inserted
    // value is not expanded again. The default count arrives as the text "2". W is canonical,
    // which lets it match the folder Python reports.
    EXPECT_EQ(success.result["stdout"], "a$b}|2|$x}#hi a$b}#" + (W / "sub").string() + "\n");
    // The reported input keeps the count as the number 2, although the program received it as
    // text.
    EXPECT_EQ(success.result["input"], json({{"count", 2}, {"message", "a$b}"}}));
}

TEST_F(PluginToolRunTest, RefusalsBeforeAnythingRuns) {
    auto undeclared = echo_tool();
    // Program names are compared exactly: neither the ".exe" form nor another letter case covers
    // `cmake`.
    undeclared.allowed_programs = {"cmake.exe", "Cmake"};
    auto shell = echo_tool();
    shell.task.command.program = "sh";
    // Listing a shell does not unlock it. The refusal applies even though the plugin declared the
    // program, because a shell would run whatever its arguments say.
    shell.allowed_programs = {"sh"};
    auto zsh = echo_tool();
    zsh.task.command.program = "zsh";
    zsh.allowed_programs = {"zsh"};
    auto env_launcher = echo_tool();
    env_launcher.task.command.program = "env";
    // `env` is no shell, but it starts the program named in its arguments, which would get past
    // the list of declared programs.
    env_launcher.allowed_programs = {"env"};
    // `message` is optional here, so empty arguments pass the schema check and the call fails only
    // when the task's placeholder asks for the value.
    auto missing_input = echo_tool({{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}});
    auto bad_env = echo_tool();
    bad_env.task.command.env = {{"A", "${nope}"}};

    const struct {
        const char* name;
        PluginAgentTool tool;
        json arguments;
        const char* message;
    } cases[] = {
        {"program not in the execute list", undeclared, {{"message", "m"}},
         "Plugin Agent tool `echo` task executable `cmake` is not declared in permissions.process.execute"},
        {"a declared sh", shell, {{"message", "m"}}, "Plugin Agent tools cannot execute shell wrapper `sh`"},
        {"a declared zsh", zsh, {{"message", "m"}}, "Plugin Agent tools cannot execute shell wrapper `zsh`"},
        {"a declared env", env_launcher, {{"message", "m"}}, "Plugin Agent tools cannot execute shell wrapper `env`"},
        {"an omitted optional input used by the task", missing_input, json::object(),
         "Plugin Agent tool task requires missing input `message`"},
        {"a failing environment value", bad_env, {{"message", "m"}},
         "Plugin Agent tool task contains unsupported placeholder `${nope}`"},
        {"invalid arguments", echo_tool(), {{"message", 1}}, "Plugin Agent tool argument `message` must be a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(call(c.tool, c.arguments)), c.message) << c.name;
}

TEST_F(PluginToolRunTest, TheLinuxOverrideDecidesTheCommand) {
    auto tool = echo_tool();
    // This program is not in the allowed list either, so success shows that the permission check
    // looks at the command after the override, not at the base command.
    tool.task.command.program = "no-such-program";
    tool.task.linux = TaskCommandOverride{"cmake", std::vector<std::string>{"-E", "echo", "linux"}, std::nullopt,
                                          std::nullopt};
    tool.task.windows = TaskCommandOverride{"cmd", std::vector<std::string>{"/c", "echo"}, std::nullopt,
                                            std::nullopt};
    EXPECT_EQ(success_of(call(tool, {{"message", "m"}})).result["stdout"], "linux\n");

    // An override that sets only the arguments keeps the program; a
    // `windows` override never changes the effective command here.
    auto args_only = echo_tool();
    // Fields left as nullopt fall back to the base command, so cmake runs with the arguments "-E
    // echo only".
    args_only.task.linux = TaskCommandOverride{std::nullopt, std::vector<std::string>{"-E", "echo", "only"},
                                               std::nullopt, std::nullopt};
    args_only.task.windows = TaskCommandOverride{"cmd", std::nullopt, std::nullopt, std::nullopt};
    // With cmake as the only declared program, the call would be refused if `cmd` from the windows
    // override were used.
    args_only.allowed_programs = {"cmake"};
    EXPECT_EQ(success_of(call(args_only, {{"message", "m"}})).result["stdout"], "only\n");
}

TEST_F(PluginToolRunTest, RunCommandRulesStillApply) {
    auto outside = echo_tool();
    // An absolute folder outside the workspace. A plugin tool gets no wider access than
    // run_command: the failure text carries an approval request, which approval_of must be able to
    // parse.
    outside.task.command.cwd = O.string();
    const auto cwd_outcome = call(outside, {{"message", "m"}});
    EXPECT_TRUE(approval_of(failure_text(cwd_outcome)).has_value()) << failure_text(cwd_outcome);

    auto env_tool = echo_tool();
    // A variable outside those run_command accepts in this mode leads to an approval request as
    // well, even though it was set by the plugin and not by the model.
    env_tool.task.command.env = {{"GREETING", "x"}};
    const auto env_outcome = call(env_tool, {{"message", "m"}});
    EXPECT_TRUE(approval_of(failure_text(env_outcome)).has_value()) << failure_text(env_outcome);
}

TEST_F(PluginToolRunTest, UnknownNames) {
    const PathPolicy p = policy(FileAccessMode::workspaceLimited);
    context.plugin_agent_tools = {echo_tool()};
    // The lookup is case-sensitive: the registered name differs only in its lower-case "echo".
    EXPECT_EQ(failure_text(run_workspace_tool(ToolRun{context, p}, "plugin_acme_ECHO", {{"message", "m"}})),
              "Unknown workspace tool: plugin_acme_ECHO");
}

// The dispatcher needs somewhere to send its events; the test using this reads only the returned
// record.
class NullSink : public WorkspaceToolEventSink {
  public:
    void emit(protocol::AiStreamEvent) override {}
};

TEST_F(PluginToolRunTest, OutsideAgentModeTheRunCommandTextRefuses) {
    context.plugin_agent_tools = {echo_tool()};
    // The fixture turns agent mode on, so it has to be switched off here.
    context.agent_mode = false;
    NullSink sink;
    // Goes through the dispatcher instead of the executor, so the text below starts with
    // "Workspace tool failed: ", which the failures read through call() do not have.
    DispatchTurn turn{context, sink, "s", "m", &token, nullptr, {}, UserDirectoryFacts{}};
    const auto record = execute_workspace_tool(
        turn, {protocol::WorkspaceToolCall{std::string("c1"), "plugin_acme_echo", json{{"message", "m"}}}});
    ASSERT_EQ(record.size(), 1u);
    EXPECT_FALSE(record[0].ok);
    // The refusal comes from run_command's own mode check, which is why it names run_command and
    // not the plugin's tool.
    EXPECT_EQ(record[0].text, "Workspace tool failed: run_command is only available in Agent mode");
}

// Together with this plugin id, the tool ids "build" and "rebuild" select the build adapter
// instead of the task. Neither property is required by the schema, so a missing target passes the
// schema check and is refused by the adapter's own check, whose text says "input" where the
// schema's says "argument".
PluginAgentTool keil_tool(std::string tool_id) {
    auto tool = echo_tool({{"type", "object"},
                           {"properties",
                            {{"projectFile", {{"type", "string"}}}, {"target", {{"type", "string"}}}}}});
    tool.tool_name = "plugin_keil_" + tool_id;
    tool.plugin_id = "brackwen.keil-build";
    tool.plugin_name = "Keil";
    tool.tool_id = std::move(tool_id);
    tool.task.command.program = "UV4.exe";
    // Needed although the adapter does the work: the declared programs are checked before the
    // runner is called.
    tool.allowed_programs = {"UV4.exe"};
    return tool;
}

TEST_F(PluginToolRunTest, KeilToolsRunTheBuildAdapter) {
    struct Seen {
        KeilBuildRequest request;
        bool rebuild = false;
        int calls = 0;
    };
    // Shared with the runner because the runner stays installed until the fixture is destroyed,
    // which happens after the locals of this test are gone.
    auto seen = std::make_shared<Seen>();
    set_keil_build_runner([seen](const KeilBuildRequest& request, bool rebuild, const CancellationToken*) {
        seen->request = request;
        seen->rebuild = rebuild;
        ++seen->calls;
        // Describes a build that ran and ended with exit code 1, as opposed to an error result for
        // a build that could not start.
        return Result<ProcessRunResult>(ProcessRunResult{"UV4.exe", {"-r"}, "/ws", 1, false, "", "errors"});
    });

    // A failed build is still a successful tool call: the text reports the exit code, and the
    // compiler's messages reach the model through the result.
    const auto rebuilt = success_of(call(keil_tool("rebuild"), {{"projectFile", " app.uvprojx "}, {"target", "T"}}));
    EXPECT_EQ(rebuilt.text, "Plugin Agent tool result: Keil rebuild failed with exit code 1");
    EXPECT_EQ(rebuilt.result["stderr"], "errors");
    EXPECT_EQ(rebuilt.result["pluginToolId"], "rebuild");
    // The input is reported as it was given, spaces included, while the request below holds the
    // trimmed project name "app.uvprojx".
    EXPECT_EQ(rebuilt.result["input"], json({{"projectFile", " app.uvprojx "}, {"target", "T"}}));
    EXPECT_TRUE(seen->rebuild);
    EXPECT_EQ(seen->request.project_file, "app.uvprojx");
    EXPECT_EQ(seen->request.target, "T");
    EXPECT_EQ(seen->request.workspace_path, W.string());
    // Nothing in the call names a tool folder, so the request leaves that field unset.
    EXPECT_FALSE(seen->request.keil_directory);

    const struct {
        const char* name;
        PluginAgentTool tool;
        json arguments;
        const char* message;
    } refusals[] = {
        {"blank project", keil_tool("build"), {{"projectFile", " "}, {"target", "T"}},
         "Plugin Agent tool input `projectFile` must be a non-empty string"},
        {"missing target", keil_tool("build"), {{"projectFile", "p"}},
         "Plugin Agent tool input `target` must be a non-empty string"},
    };
    for (const auto& c : refusals) EXPECT_EQ(failure_text(call(c.tool, c.arguments)), c.message) << c.name;

    auto undeclared = keil_tool("build");
    undeclared.allowed_programs = {};
    EXPECT_EQ(failure_text(call(undeclared, {{"projectFile", "p"}, {"target", "T"}})),
              "Plugin Agent tool `build` task executable `UV4.exe` is not declared in permissions.process.execute");
    // Only the rebuild above reached the runner; the two refused inputs and the undeclared program
    // were stopped before it.
    EXPECT_EQ(seen->calls, 1);

    // Replaces the recording runner. Its error must come back as the failure text without any
    // prefix.
    set_keil_build_runner([](const KeilBuildRequest&, bool, const CancellationToken*) -> Result<ProcessRunResult> {
        return make_error("UV4.exe was not found");
    });
    EXPECT_EQ(failure_text(call(keil_tool("build"), {{"projectFile", "p"}, {"target", "T"}})),
              "UV4.exe was not found");

    // A tool of the plugin with another id runs its task as any other.
    auto other = keil_tool("clean");
    // The task now needs a real program, since the id "clean" does not lead to the adapter and the
    // command itself is run.
    other.task.command.program = "cmake";
    other.task.command.args = {"-E", "echo", "clean"};
    other.allowed_programs = {"cmake"};
    EXPECT_EQ(success_of(call(other, json::object())).result["stdout"], "clean\n");
}

TEST_F(PluginToolRunTest, KeilBuildsStopWithTheTurn) {
    // The runner must receive the token of the turn itself. Cancelling it from inside stands for a
    // user stopping the turn while the build is under way.
    set_keil_build_runner([this](const KeilBuildRequest&, bool, const CancellationToken* cancel) {
        // The build is told to stop and ends as the runner reports it.
        EXPECT_EQ(cancel, &token);
        token.cancel();
        return Result<ProcessRunResult>(ProcessRunResult{"UV4.exe", {}, "/ws", std::nullopt, false, "", ""});
    });
    // The runner returned a result, yet the cancelled token decides the outcome: the call ends as
    // cancelled and not as a failed build.
    EXPECT_EQ(failure_text(call(keil_tool("build"), {{"projectFile", "p"}, {"target", "T"}})),
              "AI generation cancelled");
    // This call starts with the token already cancelled and must end with the same text.
    EXPECT_EQ(failure_text(call(keil_tool("build"), {{"projectFile", "p"}, {"target", "T"}})),
              "AI generation cancelled");
}

TEST_F(PluginToolRunTest, KeilExitWithoutCodeIsUnknown) {
    set_keil_build_runner([](const KeilBuildRequest&, bool, const CancellationToken*) {
        // Reports success without an exit code. The wording follows the success flag, so the text
        // says "succeeded" and writes "unknown" in place of the number.
        return Result<ProcessRunResult>(ProcessRunResult{"UV4.exe", {}, "/ws", std::nullopt, true, "", ""});
    });
    EXPECT_EQ(success_of(call(keil_tool("build"), {{"projectFile", "p"}, {"target", "T"}})).text,
              "Plugin Agent tool result: Keil build succeeded with exit code unknown");
}

}  // namespace
}  // namespace brackwen::tools
