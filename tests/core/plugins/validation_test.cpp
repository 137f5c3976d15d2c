// Manifest loading and its content rules: each case is a manifest patched
// over a small valid one, and the exact message the first failing rule gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/extension_registry/validation.h"
#include "plugin_home.h"

namespace brackwen::core::manifest {
namespace {

using nlohmann::json;
using testing::write_file;

// `patch` is applied as a JSON merge patch, so an array in it replaces the base array whole.
// `message` is compared without the prefix that names the file.
struct Case {
    const char* name;
    json patch;
    std::string message;  // empty: the manifest passes; a leading "*": the message begins with the rest
};

// Builds a patch with one tool `run` that refers to one task `t`, so that a case can vary the
// schema or the command while the links between them stay valid. Both `cmake` and `pwsh` are
// permitted; a case that uses another program has to add it to `execute` itself.
json with_tool(const json& schema, const json& command) {
    json tool = {{"id", "run"}, {"title", "Run"}, {"description", "Runs"}, {"task", "t"}};
    // A null schema leaves the key out altogether, which is a different case from an empty or
    // wrongly typed schema.
    if (!schema.is_null()) tool["inputSchema"] = schema;
    const json task = {{"id", "t"}, {"label", "T"}, {"command", command}};
    json contributes = json::object();
    contributes["tasks"] = json::array({task});
    contributes["agentTools"] = json::array({tool});
    json patch = json::object();
    // operator[] on a missing key inserts null and turns that null into an object at the next
    // level, so the nested path needs no setup.
    patch["permissions"]["process"]["execute"] = json::array({"cmake", "pwsh"});
    patch["contributes"] = contributes;
    return patch;
}

// Uses a command without arguments, so no placeholder can fail and the schema alone decides the
// outcome.
json with_schema(const json& schema) {
    return with_tool(schema, {{"program", "cmake"}});
}

// Wraps one property under the name `x`, which is why the messages expected for these cases speak
// of property `x`.
json with_property(const json& property) {
    return with_schema({{"type", "object"}, {"properties", {{"x", property}}}});
}

// Leaves the schema and the arguments to the case, since a placeholder `${input.name}` is valid
// just when the schema declares that name.
json with_args(const json& schema, const json& args) {
    return with_tool(schema, {{"program", "cmake"}, {"args", args}});
}

// Contributes a task with no agent tool, so the rules for placeholders in tool tasks do not come
// into play.
json with_task(const json& task) {
    return {{"permissions", {{"process", {{"execute", {"cmake", "pwsh"}}}}}}, {"contributes", {{"tasks", {task}}}}};
}

// Contributes one activity bar entry whose icon path is the single thing that varies.
json container(const std::string& icon) {
    return {{"contributes", {{"activityBar", {{{"id", "c"}, {"title", "C"}, {"icon", icon}}}}}}};
}

// Writes the patched manifest to a fresh folder and loads it through load_extension_manifest, so a
// case covers reading and parsing as well as the rules. Success gives an empty Status; a failure
// gives the rule's message alone.
Status load(const json& patch) {
    testing::TempDir dir("brackwen-manifest");
    json manifest = {{"id", "demo"}, {"name", "Demo"}, {"version", "1.0.0"}};
    manifest.merge_patch(patch);
    write_file(dir / "extension.json", manifest.dump(2));
    auto loaded = load_extension_manifest(dir / "extension.json");
    if (loaded) return {};
    // The prefix contains the temporary path, which a table of fixed messages cannot hold, so it
    // is checked here and cut off.
    const std::string prefix = "Invalid extension manifest " + (dir / "extension.json").string() + ": ";
    // An error without the prefix, such as a parse failure, is marked instead of cut, so it cannot
    // match the message of a rule by accident.
    if (loaded.message().rfind(prefix, 0) != 0) return make_error("unexpected: " + loaded.message());
    return make_error(loaded.message().substr(prefix.size()));
}

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const Status status = load(c.patch);
        // A manifest that passes becomes the empty string, the same value that marks a passing
        // case in the table, so one comparison covers both outcomes.
        const std::string got = status ? std::string() : status.message();
        if (!c.message.empty() && c.message.front() == '*') {
            EXPECT_EQ(got.rfind(c.message.substr(1), 0), 0u) << c.name << ": " << got;
            // With the star, `size() - 1` is the length of the expected beginning, and the message
            // must be longer than that. For `*version must be a semantic version: ` the beginning
            // has 36 characters, so at least one character of detail has to follow.
            EXPECT_GT(got.size(), c.message.size() - 1) << c.name;
        } else {
            EXPECT_EQ(got, c.message) << c.name;
        }
    }
}

// Loading stops at the first rule that fails, so the table also fixes the order of the rules. The
// case `v1 without engines` has an empty id as well, and the message about engines has to win.
TEST(ManifestRules, TopLevelFields) {
    // Several cases mark how far a rule goes. An id may start with a digit, end in a hyphen or
    // hold two dots in a row. A name is tested for being blank but may have blanks around it. An
    // engines range must not be blank, yet its text is not checked as a range. Duplicate
    // categories are reported as `Build` and `SourceControl`, not in the manifest's spelling.
    run_cases({
        {"version 2", {{"manifestVersion", 2}}, "manifestVersion must be 1"},
        {"v1 without engines", {{"manifestVersion", 1}, {"id", ""}}, "engines.brackwen is required for Manifest V1"},
        {"no version no engines", json::object(), ""},
        {"9tools", {{"id", "9tools"}}, ""},
        {"a..b", {{"id", "a..b"}}, ""},
        {"a-", {{"id", "a-"}}, ""},
        {"empty id", {{"id", ""}}, "id cannot be empty"},
        {"Tools", {{"id", "Tools"}}, "id must start with a lowercase letter or digit"},
        {"-a", {{"id", "-a"}}, "id must start with a lowercase letter or digit"},
        {"blank a", {{"id", " a"}}, "id must start with a lowercase letter or digit"},
        {"my_plugin", {{"id", "my_plugin"}}, "id may contain only lowercase letters, digits, dots, and hyphens"},
        {"tööls", {{"id", "tööls"}}, "id may contain only lowercase letters, digits, dots, and hyphens"},
        {"blank name", {{"name", "   "}}, "name cannot be empty"},
        {"padded name", {{"name", " x "}}, ""},
        {"1.0", {{"version", "1.0"}}, "*version must be a semantic version: "},
        {"v1.0.0", {{"version", "v1.0.0"}}, "*version must be a semantic version: "},
        {"prerelease", {{"version", "1.0.0-beta.1+build.5"}}, ""},
        {"Acme", {{"publisher", "Acme"}}, "publisher must start with a lowercase letter or digit"},
        {"blank engines", {{"engines", {{"brackwen", " "}}}}, "engines.brackwen cannot be empty"},
        {"engines not a range", {{"engines", {{"brackwen", "not a range"}}}}, ""},
        {"build twice", {{"categories", {"build", "source-control", "build"}}}, "duplicate plugin category `Build`"},
        {"sc twice", {{"categories", {"source-control", "source-control"}}}, "duplicate plugin category `SourceControl`"},
        {"events pass", {{"activationEvents", {"onView:x", "workspaceContains:**/*.pro", "onStartup"}}}, ""},
        {"onView:", {{"activationEvents", {"onView:"}}}, "unsupported activation event `onView:`"},
        {"onStartup blank", {{"activationEvents", {"onStartup "}}}, "unsupported activation event `onStartup `"},
        {"OnStartup", {{"activationEvents", {"OnStartup"}}}, "unsupported activation event `OnStartup`"},
        {"blank execute", {{"permissions", {{"process", {{"execute", {" "}}}}}}}, "permissions.process.execute cannot be empty"},
        {"blank connect", {{"permissions", {{"network", {{"connect", {""}}}}}}}, "permissions.network.connect cannot be empty"},
        {"runtime api", {{"runtime", {{"kind", "javascript"}, {"apiVersion", "1.0.0"}, {"entry", "a.js"}}}},
         "runtime.apiVersion must be 1.0.0-preview.1"},
        {"runtime entry", {{"runtime", {{"kind", "javascript"}, {"apiVersion", "1.0.0-preview.1"}, {"entry", "../a.js"}}}},
         "runtime.entry must be a safe relative path"},
    });
}

TEST(ManifestRules, SafeRelativePaths) {
    // Two dots matter just as a whole path segment, so `a..b/c.svg` passes. A leading `./` and a
    // doubled slash are accepted too.
    for (const char* path : {"icons/a.svg", "./icons/a.svg", "icons//a.svg", "a..b/c.svg"}) {
        EXPECT_TRUE(load(container(path))) << path;
    }
    // Windows forms are refused on every platform, including a drive letter without a slash such
    // as `c:x`. The last path would resolve to `a.svg` inside the plugin folder if its backslashes
    // were separators, and it is refused all the same.
    for (const char* path : {"../a.svg", "icons/../../a.svg", "C:\\a.svg", "C:a.svg", "c:x", "\\a.svg", "/a.svg",
                             "\\\\server\\share\\a.svg", "icons\\..\\a.svg"}) {
        const Status status = load(container(path));
        EXPECT_EQ(status ? "" : status.message(), "activityBar.icon must be a safe relative path") << path;
    }
    // A blank path has its own message, so the test for emptiness comes before the test for a safe
    // path.
    const Status blank = load(container("  "));
    EXPECT_EQ(blank ? "" : blank.message(), "activityBar.icon cannot be empty");
}

// These cases cover references between lists and duplicates within them. An entry that refers to
// another list needs its target present and valid, or an earlier rule would answer first; that is
// why the adapter cases bring containers and views along.
TEST(ManifestRules, ContributionLists) {
    // The two views differ in type as well as in id and name: a build adapter may attach to the
    // first but not to the second, and both belong to container `c`.
    const json build_view = {{"id", "v"}, {"container", "c"}, {"name", "V"}, {"type", "build"}};
    const json tree_view = {{"id", "t"}, {"container", "c"}, {"name", "T"}, {"type", "tree"}};
    const json containers = {{{"id", "c"}, {"title", "C"}, {"icon", "i.svg"}}};
    // Names of programs and tasks are compared with case, so `CMake` and task `T` are unknown,
    // while the file ending of a rule is not, so `STYLE.MD` passes. An empty platform override is
    // refused but one with an empty `args` list passes, because being present is what counts. In
    // `b and a` json objects keep their keys sorted, so `a` is reported first. Language ids at the
    // top level and under `contributes` share one space. Duplicate commands are reported before
    // duplicate tasks.
    run_cases({
        {"unknown container",
         {{"contributes", {{"views", {{{"id", "v"}, {"container", "other"}, {"name", "V"}, {"type", "tree"}}}}}}},
         "view `v` references unknown activity bar container `other`"},
        {"adapter on tree view",
         {{"contributes",
           {{"activityBar", containers}, {"views", {tree_view}},
            {"buildAdapters", {{{"id", "a"}, {"view", "t"}, {"type", "keil-uvprojx"}}}}}}},
         "build adapter `a` view `t` must be a build view"},
        {"adapter unknown view",
         {{"contributes", {{"buildAdapters", {{{"id", "a"}, {"view", "x"}, {"type", "keil-uvprojx"}}}}}}},
         "build adapter `a` references unknown view `x`"},
        {"two adapters",
         {{"contributes",
           {{"activityBar", containers}, {"views", {build_view}},
            {"buildAdapters",
             {{{"id", "a"}, {"view", "v"}, {"type", "keil-uvprojx"}}, {{"id", "b"}, {"view", "v"}, {"type", "qt-qmake-cmake"}}}}}}},
         "build view `v` has more than one adapter"},
        {"schema only", {{"contributes", {{"configuration", {{{"id", "o"}, {"title", "O"}, {"schema", "s.json"}}}}}}}, ""},
        {"neither", {{"contributes", {{"configuration", {{{"id", "o"}, {"title", "O"}}}}}}},
         "configuration `o` must declare schema or properties"},
        {"property not object",
         {{"contributes", {{"configuration", {{{"id", "o"}, {"title", "O"}, {"properties", {{"port", "number"}}}}}}}}},
         "configuration property `port` must be an object"},
        {"type array",
         {{"contributes", {{"configuration", {{{"id", "o"}, {"title", "O"}, {"properties", {{"p", {{"type", {"string"}}}}}}}}}}}},
         "configuration property `p` must declare type"},
        {"type enum",
         {{"contributes", {{"configuration", {{{"id", "o"}, {"title", "O"}, {"properties", {{"p", {{"type", "enum"}}}}}}}}}}},
         "configuration property `p` has unsupported type `enum`"},
        {"b and a",
         {{"contributes", {{"configuration", {{{"id", "o"}, {"title", "O"}, {"properties", {{"b", 1}, {"a", 2}}}}}}}}},
         "configuration property `a` must be an object"},
        {"editor view unknown configuration",
         {{"contributes", {{"editorViews", {{{"id", "e"}, {"title", "E"}, {"type", "configuration"}, {"configuration", "x"}}}}}}},
         "editor view `e` references unknown configuration `x`"},
        {"undeclared program", with_task({{"id", "t"}, {"label", "T"}, {"command", {{"program", "make"}}}}),
         "task program `make` is not declared in permissions.process.execute"},
        {"CMake", with_task({{"id", "t"}, {"label", "T"}, {"command", {{"program", "CMake"}}}}),
         "task program `CMake` is not declared in permissions.process.execute"},
        {"empty override", with_task({{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}, {"windows", json::object()}}),
         "platform task command override cannot be empty"},
        {"empty args override",
         with_task({{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}, {"windows", {{"args", json::array()}}}}), ""},
        {"blank override program",
         with_task({{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}, {"linux", {{"program", " "}}}}),
         "task override program cannot be empty"},
        {"undeclared override",
         with_task({{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}, {"macos", {{"program", "zsh"}}}}),
         "task program `zsh` is not declared in permissions.process.execute"},
        {"tool task case",
         {{"permissions", {{"process", {{"execute", {"cmake"}}}}}},
          {"contributes",
           {{"tasks", {{{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}}}},
            {"agentTools", {{{"id", "r"}, {"title", "R"}, {"description", "D"}, {"task", "T"}}}}}}},
         "agent tool `r` references unknown task `T`"},
        {"rule upper", {{"contributes", {{"rules", {{{"id", "r"}, {"name", "R"}, {"path", "RULES/STYLE.MD"}}}}}}}, ""},
        {"rule markdown", {{"contributes", {{"rules", {{{"id", "r"}, {"name", "R"}, {"path", "rules/style.markdown"}}}}}}},
         "rule `r` path must reference a Markdown file"},
        {"qml twice",
         {{"languages", {{{"id", "qml"}}}}, {"contributes", {{"languages", {{{"id", "qml"}}}}}}},
         "languages contains duplicate identifier `qml`"},
        {"blank extension", {{"languages", {{{"id", "pro"}, {"extensions", {".pro", " "}}}}}},
         "language `pro` contains an empty file extension"},
        {"commands before tasks",
         {{"permissions", {{"process", {{"execute", {"cmake"}}}}}},
          {"contributes",
           {{"commands", {{{"id", "c"}, {"title", "C"}}, {{"id", "c"}, {"title", "C"}}}},
            {"tasks",
             {{{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}},
              {{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}}}}}}}}},
         "commands contains duplicate identifier `c`"},
        {"blank regexp", {{"contributes", {{"problemMatchers", {{{"id", "p"}, {"pattern", {{"regexp", " "}, {"file", 1}, {"line", 2}, {"message", 3}}}}}}}}},
         "problemMatchers.pattern.regexp cannot be empty"},
    });
}

// A schema is limited to a small part of JSON Schema, and a keyword outside it is an error and is
// not ignored. Most cases change a single thing in an otherwise valid tool, so the message can be
// traced to that change.
TEST(ManifestRules, AgentToolSchemas) {
    const json obj = {{"type", "object"}};
    // Some results are easy to misjudge. A default of 2.0 is written as `2.0` and read back as a
    // floating-point number, so it does not match `integer`. A minimum above the maximum passes,
    // since the bounds are checked for type and not against each other. Keys are sorted, so
    // `$schema` is reported before `title`. A property name must begin with a letter, although the
    // message for `1x` and `_x` mentions just the permitted characters. Without a schema no input
    // is declared, so `${input.target}` is refused.
    run_cases({
        {"no schema, input placeholder", with_args(nullptr, {"${input.target}"}),
         "agent tool task contains unsupported placeholder `${input.target}`"},
        {"no schema, workspace", with_args(nullptr, {"${workspaceFolder}"}), ""},
        {"type only", with_schema(obj), ""},
        {"empty properties", with_schema({{"type", "object"}, {"properties", json::object()}}), ""},
        {"additional true", with_schema({{"type", "object"}, {"additionalProperties", true}}),
         "agent tool inputSchema.additionalProperties must be false"},
        {"additional false", with_schema({{"type", "object"}, {"additionalProperties", false}}), ""},
        {"$schema and title", with_schema({{"type", "object"}, {"title", "x"}, {"$schema", "x"}}),
         "agent tool inputSchema contains unsupported property `$schema`"},
        {"array type", with_schema({{"type", "array"}}), "agent tool inputSchema.type must be object"},
        {"not object", with_schema(json::array()), "agent tool inputSchema must be an object"},
        {"properties array", with_schema({{"type", "object"}, {"properties", json::array()}}),
         "agent tool inputSchema.properties must be an object"},
        {"no type", with_property({{"description", "d"}}), "agent tool input property `x` must declare type"},
        {"array prop", with_property({{"type", "array"}}), "agent tool input property `x` has unsupported type `array`"},
        {"object prop", with_property({{"type", "object"}}), "agent tool input property `x` has unsupported type `object`"},
        {"unknown member", with_property({{"type", "string"}, {"items", 1}}),
         "agent tool input property `x` contains unsupported property `items`"},
        {"description number", with_property({{"type", "string"}, {"description", 1}}),
         "agent tool input property `x` description must be a string"},
        {"integer 1.5", with_property({{"type", "integer"}, {"default", 1.5}}),
         "agent tool input property `x` default must match type `integer`"},
        {"integer 2.0", with_property({{"type", "integer"}, {"default", 2.0}}),
         "agent tool input property `x` default must match type `integer`"},
        {"integer 2", with_property({{"type", "integer"}, {"default", 2}}), ""},
        {"integer -3", with_property({{"type", "integer"}, {"default", -3}}), ""},
        {"enum mixed", with_property({{"type", "string"}, {"enum", {"a", 1}}}),
         "agent tool input property `x` enum value must match type `string`"},
        {"enum empty", with_property({{"type", "string"}, {"enum", json::array()}}),
         "agent tool input property `x` enum cannot be empty"},
        {"enum not array", with_property({{"type", "string"}, {"enum", "a"}}),
         "agent tool input property `x` enum must be an array"},
        {"pattern on number", with_property({{"type", "number"}, {"pattern", "a"}}),
         "agent tool input property `x` pattern is only valid for strings"},
        {"pattern number", with_property({{"type", "string"}, {"pattern", 1}}),
         "agent tool input property `x` pattern must be a string"},
        {"pattern ok", with_property({{"type", "string"}, {"pattern", "^[a-z]+$"}}), ""},
        {"format uri", with_property({{"type", "string"}, {"format", "uri"}}),
         "agent tool input property `x` format must be workspace-relative-path on a string"},
        {"format on number", with_property({{"type", "number"}, {"format", "workspace-relative-path"}}),
         "agent tool input property `x` format must be workspace-relative-path on a string"},
        {"minimum on string", with_property({{"type", "string"}, {"minimum", 1}}),
         "agent tool input property `x` numeric bounds require a numeric type"},
        {"minimum text", with_property({{"type", "number"}, {"minimum", "1"}}),
         "agent tool input property `x` minimum must be a number"},
        {"maximum text", with_property({{"type", "integer"}, {"maximum", "1"}}),
         "agent tool input property `x` maximum must be a number"},
        {"min over max", with_property({{"type", "number"}, {"minimum", 10}, {"maximum", 1}}), ""},
        {"required twice",
         with_schema({{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}, {"required", {"a", "a"}}}),
         "agent tool inputSchema.required contains duplicate property `a`"},
        {"required number", with_schema({{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}, {"required", {1}}}),
         "agent tool inputSchema.required must contain property names"},
        {"required unknown", with_schema({{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}, {"required", {"b"}}}),
         "agent tool inputSchema.required references unknown property `b`"},
        {"required no properties", with_schema({{"type", "object"}, {"required", {"a"}}}),
         "agent tool inputSchema.required references unknown property `a`"},
        {"required not array", with_schema({{"type", "object"}, {"required", "a"}}),
         "agent tool inputSchema.required must be an array"},
        {"1x", with_schema({{"type", "object"}, {"properties", {{"1x", {{"type", "string"}}}}}}),
         "agent tool input property `1x` may contain only letters, numbers, and underscores"},
        {"_x", with_schema({{"type", "object"}, {"properties", {{"_x", {{"type", "string"}}}}}}),
         "agent tool input property `_x` may contain only letters, numbers, and underscores"},
        {"file-path", with_schema({{"type", "object"}, {"properties", {{"file-path", {{"type", "string"}}}}}}),
         "agent tool input property `file-path` may contain only letters, numbers, and underscores"},
        {"empty name", with_schema({{"type", "object"}, {"properties", {{"", {{"type", "string"}}}}}}),
         "agent tool input property name cannot be empty"},
        {"filePath_2", with_schema({{"type", "object"}, {"properties", {{"filePath_2", {{"type", "string"}}}}}}), ""},
    });
}

TEST(ManifestRules, RegularExpressionsUseTheAgentsEngine) {
    // The first pattern is malformed. The look-ahead and the back-reference are valid in
    // backtracking engines such as ECMAScript's, so checking patterns with std::regex would let
    // them through here.
    for (const char* pattern : {"(", "(?=a)", "(a)\\1"}) {
        const Status status = load(with_property({{"type", "string"}, {"pattern", pattern}}));
        // Stops the test if the pattern was accepted, because the next lines read an error message
        // that would not exist.
        ASSERT_FALSE(status) << pattern;
        EXPECT_EQ(status.message().rfind("agent tool input property `x` pattern is invalid: ", 0), 0u) << status.message();
        // The engine's own explanation must follow the fixed text. Its wording is left open.
        EXPECT_GT(status.message().size(), std::string("agent tool input property `x` pattern is invalid: ").size());
    }
}

TEST(ManifestRules, TaskPlaceholders) {
    // Declares three inputs, `target`, `a` and `tool`. Another name after `input.` counts as
    // unsupported in the cases below.
    const json declared = {{"type", "object"}, {"properties", {{"target", {{"type", "string"}}}, {"a", {{"type", "string"}}}, {"tool", {{"type", "string"}}}}}};
    const std::string unsupported = "agent tool task contains unsupported placeholder ";
    // Declared as a program (so the task rules pass) and as an input.
    json program_placeholder = with_tool(declared, {{"program", "${input.tool}"}});
    program_placeholder["permissions"]["process"]["execute"].push_back("${input.tool}");
    // A placeholder starts at `${` and its name must match exactly, so a blank or a capital letter
    // makes it unsupported, while `$HOME`, `{input.x}` and `a}b` are plain text. The scan goes on
    // after a valid placeholder, as `${input.a}-${input.b}` shows by failing on the second.
    // Arguments, the values of `env` and `cwd` are checked; the names in `env` are not, so `A${`
    // passes there.
    run_cases({
        {"workspace build", with_args(declared, {"${workspaceFolder}/build"}), ""},
        {"blank before brace", with_args(declared, {"${workspaceFolder }"}), unsupported + "`${workspaceFolder }`"},
        {"capital W", with_args(declared, {"${WorkspaceFolder}"}), unsupported + "`${WorkspaceFolder}`"},
        {"input.", with_args(declared, {"${input.}"}), unsupported + "`${input.}`"},
        {"empty", with_args(declared, {"${}"}), unsupported + "`${}`"},
        {"unterminated", with_args(declared, {"${input.target"}), "agent tool task contains an unterminated placeholder"},
        {"env", with_args(declared, {"${env.PATH}"}), unsupported + "`${env.PATH}`"},
        {"plain texts", with_args(declared, {"$HOME", "{input.x}", "a}b"}), ""},
        {"two declared", with_args(declared, {"${input.a}-${input.target}"}), ""},
        {"second undeclared", with_args(declared, {"${input.a}-${input.b}"}), unsupported + "`${input.b}`"},
        {"program placeholder", program_placeholder, "agent tool task program cannot contain placeholders"},
        {"env name", with_tool(declared, {{"program", "cmake"}, {"env", {{"A${", "${input.a}"}}}}), ""},
        {"env value", with_tool(declared, {{"program", "cmake"}, {"env", {{"A", "${x}"}}}}), unsupported + "`${x}`"},
        {"cwd", with_tool(declared, {{"program", "cmake"}, {"cwd", "${y}"}}), unsupported + "`${y}`"},
    });
    // A fault in the macos override counts only after the others pass.
    json both = with_tool(declared, {{"program", "cmake"}});
    // Both overrides are faulty on purpose and carry different names, so the message tells which
    // one was looked at first.
    both["contributes"]["tasks"][0]["linux"] = {{"args", {"${l}"}}};
    both["contributes"]["tasks"][0]["macos"] = {{"args", {"${m}"}}};
    const Status status = load(both);
    EXPECT_EQ(status ? "" : status.message(), unsupported + "`${l}`");
    json program = with_tool(declared, {{"program", "cmake"}});
    // For a program the opening `${` is enough to be refused. The text has no closing brace, but
    // the error is the one for programs and not the one for an unterminated placeholder.
    program["contributes"]["tasks"][0]["windows"] = {{"program", "cmd${"}};
    // The override's program must be permitted as well, or the task rule about undeclared programs
    // could answer in place of the placeholder rule.
    program["permissions"]["process"]["execute"].push_back("cmd${");
    const Status in_override = load(program);
    EXPECT_EQ(in_override ? "" : in_override.message(), "agent tool task program cannot contain placeholders");
}

TEST(ManifestRules, SchemaLimits) {
    // Makes `count` distinct properties named `p0` to `p<count-1>`, each valid by itself, so that
    // nothing but their number can fail.
    const auto schema_of = [](int count) {
        json properties = json::object();
        for (int i = 0; i < count; ++i)
            properties["p" + std::to_string(i)] = {{"type", "string"}};
        return json{{"type", "object"}, {"properties", properties}};
    };
    // Tests both sides of the limit: 64 properties pass and 65 do not.
    EXPECT_TRUE(load(with_schema(schema_of(64))));
    const Status too_many = load(with_schema(schema_of(65)));
    EXPECT_EQ(too_many ? "" : too_many.message(), "agent tools support at most 64 input properties");

    // The compact form is measured, not the indented file: pad a description
    // to exactly 32,768 compact bytes, then one more.
    const auto padded = [](std::size_t size) {
        json schema = {{"type", "object"}, {"properties", {{"x", {{"type", "string"}, {"description", ""}}}}}};
        // Measures the schema with an empty description and fills up the rest. The compact form
        // has 71 bytes, so 32,697 letters bring it to 32,768. The letter `d` needs no escaping, so
        // each one adds exactly one byte.
        const std::size_t base = schema.dump().size();
        schema["properties"]["x"]["description"] = std::string(size - base, 'd');
        // Checks the helper itself; if the padding were wrong, the two limit cases would say
        // nothing about the limit.
        EXPECT_EQ(schema.dump().size(), size);
        return schema;
    };
    EXPECT_TRUE(load(with_schema(padded(32768))));
    // The longer description is valid in every other respect, so the single extra byte is what
    // causes the refusal.
    const Status over = load(with_schema(padded(32769)));
    EXPECT_EQ(over ? "" : over.message(), "agent tool inputSchema exceeds 32 KiB");
}

TEST(ManifestLoading, ReadAndParseFailures) {
    testing::TempDir dir("brackwen-manifest-read");
    const auto path = dir / "extension.json";
    const std::string shown = path.string();

    // Nothing has been written to the folder yet, so this has to stay the first step. The expected
    // text carries the system's error number, 2 for a missing file.
    auto missing = load_extension_manifest(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "Unable to read extension manifest " + shown + ": No such file or directory (os error 2)");

    // The byte order mark is valid UTF-8, so the file gets through the reading step and is refused
    // by the parser. The message therefore says `parse` where the next case says `read`.
    testing::write_file(path, "\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"a\",\"version\":\"1.0.0\"}");
    auto bom = load_extension_manifest(path);
    ASSERT_FALSE(bom);
    EXPECT_EQ(bom.message().rfind("Unable to parse extension manifest " + shown + ": ", 0), 0u) << bom.message();

    // The byte 0xFF cannot occur in UTF-8. The encoding is checked before the JSON is parsed, so
    // this counts as a read failure.
    testing::write_file(path, "{\"id\":\"a\xff\"}");
    auto invalid = load_extension_manifest(path);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.message(), "Unable to read extension manifest " + shown + ": stream did not contain valid UTF-8");

    // 4 MiB pass the reader (and fail the parse); one byte more is refused.
    const std::string head = "{\"id\":\"a\",\"name\":\"a\",\"version\":\"1.0.0\"}";
    // Spaces after the closing brace are JSON whitespace, so a file of exactly the maximum size
    // still loads. The text in front has 39 bytes and the padding makes up the remainder.
    testing::write_file(path, head + std::string(kMaxManifestBytes - head.size(), ' '));
    EXPECT_TRUE(load_extension_manifest(path));
    // The added byte is one more space, so the content would still parse; the refusal comes from
    // the size alone.
    testing::write_file(path, head + std::string(kMaxManifestBytes - head.size() + 1, ' '));
    auto big = load_extension_manifest(path);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.message(), "Unable to read extension manifest " + shown + ": extension.json exceeds 4 MiB");

    // mkfifo fails if the path already exists, so the large file has to go first.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until a writer appears, and there is none here.
    // The loader has to recognise the file type without such a wait, or this call would hang and
    // not fail.
    auto fifo = load_extension_manifest(path);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.message(), "Unable to read extension manifest " + shown + ": not a regular file");
}

}  // namespace
}  // namespace brackwen::core::manifest
