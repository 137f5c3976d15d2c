// Strict reading of manifest records, one table per record family: JSON text
// in, the record's dump or the failure text with its position out.

#include <gtest/gtest.h>

#include "manifest_support.h"

namespace brackwen::manifest_testing {
namespace {

namespace mf = core::manifest;
using protocol::TaskCommand;
using protocol::TaskCommandOverride;
using protocol::TaskContribution;
using protocol::TaskPresentation;

// Expectations do not stop the loop, so one run shows all failing rows, each with its input text.
// Each row carries its own reader function, which lets one table mix several record types.
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(c.text), c.expected) << c.text;
    }
}

// The keys in the order the failure text lists them. The same order gives the positions when a
// manifest is written as an array, where `id` is third.
constexpr std::string_view kManifestKeys =
    "`$schema`, `manifestVersion`, `id`, `name`, `version`, `publisher`, `description`, `categories`, "
    "`engines`, `activationEvents`, `permissions`, `runtime`, `contributes`, `languages`";

// Wraps the given members in a manifest that already has the three required fields. The fixed part
// takes 38 columns and the comma one more, so the members start at column 40; the columns expected
// below count from there. For `"engines": {}` the closing brace is at column 52.
std::string manifest_with(std::string_view members) {
    std::string out = R"({"id":"a","name":"A","version":"1.0.0")";
    // Without members no comma may be written, or the object would end in a trailing comma. The
    // permissions row with empty members relies on this.
    if (!members.empty()) {
        out += ",";
        out += members;
    }
    out += "}";
    return out;
}

// The part of a read manifest a case looks at.
std::string manifest_part(std::string_view text, std::string_view key) {
    auto result = mf::read_extension_manifest(text);
    // A text that fails to read gives its message with the same "error: " prefix as outcome, so
    // rows for values and for failures look alike.
    if (!result) return "error: " + result.message();
    const auto dump = mf::manifest_to_json(*result);
    // A key missing from the dump is reported as "absent", which keeps it apart from a key that is
    // written with an empty value such as {}.
    return dump.contains(key) ? json::dump_compact(dump[std::string(key)]) : "absent";
}

// Failures here show what the reader notices first. It goes through the text in order, so the
// wrong type of the first `id` in {"id": 1, "id": "a"} is reported and the repetition is never
// reached. Missing fields are reported only at the closing brace, as in {"version": "1.0.0"} at
// column 20, where `id` is named before `name`.
TEST(ManifestReading, WholeTextAndTopLevelKeys) {
    // Taking the address of one instantiation gives a plain function pointer that fits the Reader
    // field of a row.
    const auto manifest = &outcome<mf::ExtensionManifest>;
    // The dump of a manifest with only its required fields. Lists and the contributions block are
    // written out with their defaults, optional fields without a value are left out, and keys come
    // in alphabetical order, not in the declared one.
    const std::string minimal =
        R"({"activationEvents":[],"categories":[],"contributes":{"activityBar":[],"agentTools":[],"buildAdapters":[],)"
        R"("commands":[],"configuration":[],"editorViews":[],"languages":[],"problemMatchers":[],"rules":[],)"
        R"("skills":[],"tasks":[],"views":[]},"id":"a","languages":[],"name":"A","permissions":{},"version":"1.0.0"})";
    // A record may also be written as an array of its fields in declared order. The length in such
    // an error is the position of the first required field that is lacking: [] reports 2, since
    // `$schema` and `manifestVersion` may be left out and `id` comes next. Blanks and line breaks
    // around the object are accepted, a byte order mark is not. For numbers, -1 and 4294967296 are
    // integers outside the range and give "invalid value", while 1.0 and 1e0 are floating point
    // and give "invalid type", although their value would fit.
    run_table({
        {manifest, "", "error: EOF while parsing a value at line 1 column 0"},
        {manifest, "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {manifest, R"({"id": "a", "name": "A", "version": "1.0.0"} x)",
         "error: trailing characters at line 1 column 46"},
        {manifest, R"({"id": "a", "name": "A", "version": "1.0.0"})", minimal},
        {manifest,
         " \t\r\n"
         R"({"id": "a", "name": "A", "version": "1.0.0"})"
         "\n\t ",
         minimal},
        {manifest, R"({"id": "a", "name": "A", "version": "1.0.0", "Name": "B"})",
         "error: unknown field `Name`, expected one of " + std::string(kManifestKeys) +
             " at line 1 column 51"},
        {manifest, R"({"main": "x"})",
         "error: unknown field `main`, expected one of " + std::string(kManifestKeys) +
             " at line 1 column 7"},
        {manifest, R"({"version": "1.0.0"})", "error: missing field `id` at line 1 column 20"},
        {manifest, R"({"foo": 1})",
         "error: unknown field `foo`, expected one of " + std::string(kManifestKeys) + " at line 1 column 6"},
        {manifest, R"({"id": "a", "id": "a", "name": "A", "version": "1.0.0"})",
         "error: duplicate field `id` at line 1 column 16"},
        {manifest, R"({"id": 1, "id": "a"})",
         "error: invalid type: integer `1`, expected a string at line 1 column 8"},
        {manifest, "[]",
         "error: invalid length 2, expected struct ExtensionManifest with 14 elements at line 1 column 2"},
        {manifest, "null", "error: invalid type: null, expected struct ExtensionManifest at line 1 column 4"},
        {manifest, R"("a")",
         "error: invalid type: string \"a\", expected struct ExtensionManifest at line 1 column 3"},
        {manifest, manifest_with(R"("manifestVersion": 1.0)"),
         "error: invalid type: floating point `1.0`, expected u32 at line 1 column 61"},
        {manifest, manifest_with(R"("manifestVersion": -1)"),
         "error: invalid value: integer `-1`, expected u32 at line 1 column 60"},
        {manifest, manifest_with(R"("manifestVersion": 4294967296)"),
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 68"},
        {manifest, manifest_with(R"("manifestVersion": 1e0)"),
         "error: invalid type: floating point `1.0`, expected u32 at line 1 column 61"},
        {manifest, manifest_with(R"("description": nul)"), "error: expected ident at line 1 column 55"},
        {manifest, manifest_with(R"("description": nil)"), "error: expected ident at line 1 column 55"},
        {manifest, manifest_with(R"("id": 2)"), "error: duplicate field `id` at line 1 column 43"},
    });
    EXPECT_EQ(manifest_part(manifest_with(R"("$schema": "x")"), "$schema"), R"("x")");
    // 4294967295 is the largest u32; the table above refuses the next higher number.
    EXPECT_EQ(manifest_part(manifest_with(R"("manifestVersion": 4294967295)"), "manifestVersion"),
              "4294967295");
    // An optional field given as null is the same as one left out, so the dump does not contain
    // it.
    EXPECT_EQ(manifest_part(manifest_with(R"("publisher": null)"), "publisher"), "absent");
}

// Covers the nested blocks through whole manifests, so the expected columns include the fixed
// start written by manifest_with. Each row names the key whose part of the dump is compared.
TEST(ManifestReading, EnginesPermissionsAndRuntime) {
    const auto manifest = [](std::string_view members, std::string_view key) {
        return manifest_part(manifest_with(members), key);
    };
    struct Row {
        std::string members;
        std::string key;
        std::string expected;
    };
    // null is accepted only where a value is optional. `engines`, `runtime` and `process` may be
    // null and then vanish, while `permissions`, `contributes`, `categories` and `execute` have a
    // default for being left out but refuse null. A block that is present fills in its own
    // defaults: "process": {} gives an empty `execute` list, and a workspace with only `read` gets
    // `write` false. In the array form of `runtime` one element too few is an invalid length, a
    // fourth is trailing characters, and a comma before the bracket is an error of its own.
    const std::vector<Row> rows = {
        {R"("engines": {})", "engines", "error: missing field `brackwen` at line 1 column 52"},
        {R"("engines": {"brackwen": "^0.6", "node": "1"})", "engines",
         "error: unknown field `node`, expected `brackwen` at line 1 column 77"},
        {R"("engines": null)", "engines", "absent"},
        {R"("engines": ["^0.6"])", "engines", R"({"brackwen":"^0.6"})"},
        {R"("engines": [])", "engines",
         "error: invalid length 0, expected struct PluginEngines with 1 element at line 1 column 52"},
        {R"("permissions": null)", "permissions",
         "error: invalid type: null, expected struct PluginPermissions at line 1 column 58"},
        {R"("permissions": {})", "permissions", "{}"},
        {R"("permissions": [])", "permissions", "{}"},
        {"", "permissions", "{}"},
        {R"("permissions": {"process": null})", "permissions", "{}"},
        {R"("permissions": {"process": {}})", "permissions", R"({"process":{"execute":[]}})"},
        {R"("permissions": {"process": {"execute": []}})", "permissions", R"({"process":{"execute":[]}})"},
        {R"("permissions": {"process": {"execute": null}})", "permissions",
         "error: invalid type: null, expected a sequence at line 1 column 82"},
        {R"("permissions": {"process": {"execute": ["cmake", 5]}})", "permissions",
         "error: invalid type: integer `5`, expected a string at line 1 column 89"},
        {R"("permissions": {"process": {"exec": ["cmake"]}})", "permissions",
         "error: unknown field `exec`, expected `execute` at line 1 column 73"},
        {R"("permissions": {"workspace": {"read": true}})", "permissions",
         R"({"workspace":{"read":true,"write":false}})"},
        {R"("permissions": {"workspace": {"read": 1}})", "permissions",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 78"},
        {R"("permissions": {"workspace": {"read": null}})", "permissions",
         "error: invalid type: null, expected a boolean at line 1 column 81"},
        {R"("permissions": {"workspace": {"delete": true}})", "permissions",
         "error: unknown field `delete`, expected `read` or `write` at line 1 column 77"},
        {R"("permissions": {"workspace": 1})", "permissions",
         "error: invalid type: integer `1`, expected struct ReadWritePermission at line 1 column 69"},
        {R"("permissions": {"network": {}})", "permissions", R"({"network":{"connect":[]}})"},
        {R"("permissions": {"network": {"connect": [""]}})", "permissions",
         R"({"network":{"connect":[""]}})"},
        {R"("permissions": {"javascript": {}})", "permissions",
         "error: unknown field `javascript`, expected one of `workspace`, `configuration`, `process`, `network` at "
         "line 1 column 67"},
        {R"("runtime": ["javascript", "1.0.0-preview.1", "main.js"])", "runtime",
         R"({"apiVersion":"1.0.0-preview.1","entry":"main.js","kind":"javascript"})"},
        {R"("runtime": ["javascript"])", "runtime",
         "error: invalid length 1, expected struct PluginRuntimeContribution with 3 elements at line 1 column 64"},
        {R"("runtime": ["javascript", "1", "m", "x"])", "runtime",
         "error: trailing characters at line 1 column 76"},
        {R"("runtime": ["javascript", "1", "m",])", "runtime", "error: trailing comma at line 1 column 75"},
        {R"("runtime": {"kind": "javascript", "entry": "main.js"})", "runtime",
         "error: missing field `apiVersion` at line 1 column 92"},
        {R"("runtime": {"kind": "typescript", "apiVersion": "1", "entry": "m"})", "runtime",
         "error: unknown variant `typescript`, expected `javascript` at line 1 column 71"},
        {R"("runtime": {"kind": "JavaScript", "apiVersion": "1", "entry": "m"})", "runtime",
         "error: unknown variant `JavaScript`, expected `javascript` at line 1 column 71"},
        {R"("runtime": null)", "runtime", "absent"},
        {R"("contributes": null)", "contributes",
         "error: invalid type: null, expected struct PluginContributions at line 1 column 58"},
        {R"("categories": ["build", "Build"])", "categories",
         "error: unknown variant `Build`, expected one of `language`, `build`, `debug`, `flash`, `test`, `run`, "
         "`formatter`, `linter`, `source-control`, `project`, `agent`, `skills`, `rules`, `editor`, `theme`, "
         "`visualization`, `tooling`, `other` at line 1 column 70"},
        {R"("categories": ["build", "build", {"source-control": null}])", "categories",
         R"(["build","build","source-control"])"},
        {R"("categories": null)", "categories",
         "error: invalid type: null, expected a sequence at line 1 column 57"},
        {R"("activationEvents": ["onStartup", 1])", "activationEvents",
         "error: invalid type: integer `1`, expected a string at line 1 column 74"},
    };
    // A failing row prints only its members; for the full text that the columns refer to, put them
    // through manifest_with.
    for (const auto& row : rows) {
        EXPECT_EQ(manifest(row.members, row.key), row.expected) << row.members;
    }
}

// Here the block is read by itself instead of inside a manifest, so columns start at 1 with its
// own opening bracket.
TEST(ManifestReading, ContributionsBlock) {
    // All twelve lists have defaults, which is why {}, [] and [[]] read to the same empty block,
    // whereas the manifest itself refuses [].
    const auto block = &outcome<mf::PluginContributions>;
    const std::string empty =
        R"({"activityBar":[],"agentTools":[],"buildAdapters":[],"commands":[],"configuration":[],"editorViews":[],)"
        R"("languages":[],"problemMatchers":[],"rules":[],"skills":[],"tasks":[],"views":[]})";
    // Declared order, as the failure text lists it. `views` is second, so the second element of
    // the array form holds the views.
    const std::string keys =
        "`activityBar`, `views`, `editorViews`, `buildAdapters`, `configuration`, `commands`, `tasks`, "
        "`agentTools`, `skills`, `rules`, `problemMatchers`, `languages`";
    // Reading one view by name and by position must give this same dump; the row with the nested
    // arrays uses the position.
    const std::string one_view =
        R"({"activityBar":[],"agentTools":[],"buildAdapters":[],"commands":[],"configuration":[],"editorViews":[],)"
        R"("languages":[],"problemMatchers":[],"rules":[],"skills":[],"tasks":[],)"
        R"("views":[{"container":"c","id":"v","name":"V","type":"tree"}]})";
    // With errors in two lists, the one that comes first in the text is reported, whatever the
    // declared order: swapping `views` and `commands` changes the message from integer 1 to
    // integer 2. In the row of thirteen arrays the twelfth ends at column 36 and a comma follows,
    // so the surplus one is reported at column 38. Keys must match in exact case, so `Views` is as
    // unknown as `view`.
    run_table({
        {block, "{}", empty},
        {block, "[]", empty},
        {block, "[[]]", empty},
        {block, "null", "error: invalid type: null, expected struct PluginContributions at line 1 column 4"},
        {block, R"({"views": null})", "error: invalid type: null, expected a sequence at line 1 column 14"},
        {block, R"({"views": []})", empty},
        {block, R"({"view": []})",
         "error: unknown field `view`, expected one of " + keys + " at line 1 column 7"},
        {block, R"({"Views": []})",
         "error: unknown field `Views`, expected one of " + keys + " at line 1 column 8"},
        {block, R"({"views": [], "views": []})", "error: duplicate field `views` at line 1 column 21"},
        {block, R"([[], [{"id": "v", "container": "c", "name": "V", "type": "tree"}]])", one_view},
        {block, "[[],[],[],[],[],[],[],[],[],[],[],[],[]]", "error: trailing characters at line 1 column 38"},
        {block, R"({"views": [{"id": 1}], "commands": [{"id": 2}]})",
         "error: invalid type: integer `1`, expected a string at line 1 column 19"},
        {block, R"({"commands": [{"id": 2}], "views": [{"id": 1}]})",
         "error: invalid type: integer `2`, expected a string at line 1 column 22"},
        {block, R"({"skills": null})", "error: invalid type: null, expected a sequence at line 1 column 15"},
    });
}

// Reads the single workbench records one by one, mainly for the limits of `order` and the ways to
// write an enum value.
TEST(ManifestReading, WorkbenchContributions) {
    const auto bar = &outcome<mf::ActivityBarContribution>;
    const auto view = &outcome<mf::ViewContribution>;
    const auto editor = &outcome<mf::EditorViewContribution>;
    const auto command = &outcome<mf::CommandContribution>;
    // `order` is an i32: both limits are accepted, and one step beyond either is an invalid value.
    // An enum value is either a string or an object with one member whose value is null, so
    // {"tree": null} reads as "tree". An empty object, a second member, null, a number or an array
    // is refused at the place where the form breaks: in {"tree": null, "form": null} that is the
    // comma at column 65. Names are compared exactly, so "Tree" and " build" are unknown. A null
    // value still counts as the field having been given, so a second `when` is a duplicate.
    run_table({
        {bar, R"({"id": "m", "title": "M", "icon": "i.svg"})", R"({"icon":"i.svg","id":"m","title":"M"})"},
        {bar, R"({"id": "m", "title": "M"})", "error: missing field `icon` at line 1 column 25"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": null})",
         R"({"icon":"i","id":"m","title":"M"})"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": -5})",
         R"({"icon":"i","id":"m","order":-5,"title":"M"})"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": 2147483647})",
         R"({"icon":"i","id":"m","order":2147483647,"title":"M"})"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": -2147483648})",
         R"({"icon":"i","id":"m","order":-2147483648,"title":"M"})"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": 2147483648})",
         "error: invalid value: integer `2147483648`, expected i32 at line 1 column 58"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": -2147483649})",
         "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 59"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": 1.0})",
         "error: invalid type: floating point `1.0`, expected i32 at line 1 column 51"},
        {bar, R"({"id": "m", "title": "M", "icon": "i", "order": "1"})",
         "error: invalid type: string \"1\", expected i32 at line 1 column 51"},
        {bar, R"(["m", "M"])",
         "error: invalid length 2, expected struct ActivityBarContribution with 5 elements at line 1 column 10"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": "tree"})",
         R"({"container":"c","id":"v","name":"V","type":"tree"})"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": {"tree": null}})",
         R"({"container":"c","id":"v","name":"V","type":"tree"})"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": "build"})",
         R"({"container":"c","id":"v","name":"V","type":"build"})"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": {"build": 1}})",
         "error: invalid type: integer `1`, expected unit at line 1 column 62"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": {}})",
         "error: expected value at line 1 column 53"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": {"tree": null, "form": null}})",
         "error: expected value at line 1 column 65"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": "Tree"})",
         "error: unknown variant `Tree`, expected one of `tree`, `form`, `build` at line 1 column 57"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": "list"})",
         "error: unknown variant `list`, expected one of `tree`, `form`, `build` at line 1 column 57"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": " build"})",
         "error: unknown variant ` build`, expected one of `tree`, `form`, `build` at line 1 column 59"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": null})",
         "error: expected value at line 1 column 52"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": 1})",
         "error: expected value at line 1 column 52"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": true})",
         "error: expected value at line 1 column 52"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": ["tree"]})",
         "error: expected value at line 1 column 52"},
        {view, R"({"id": "v", "container": "c", "name": "V", "type": {"Tree": null}})",
         "error: unknown variant `Tree`, expected one of `tree`, `form`, `build` at line 1 column 58"},
        {view, R"({"id": "v", "when": null, "when": "x"})",
         "error: duplicate field `when` at line 1 column 32"},
        {editor, R"({"id": "e", "title": "E", "type": "configuration", "configuration": "c"})",
         R"({"configuration":"c","id":"e","title":"E","type":"configuration"})"},
        {editor, R"({"id": "e", "title": "E", "type": "form", "configuration": "c"})",
         "error: unknown variant `form`, expected `configuration` at line 1 column 40"},
        {command, R"(["run", "Run"])", R"({"id":"run","title":"Run"})"},
        {command, R"(["run"])",
         "error: invalid length 1, expected struct CommandContribution with 5 elements at line 1 column 7"},
        {command, R"({"id": "r", "title": "R", "when": "x"})",
         "error: unknown field `when`, expected one of `id`, `title`, `category`, `icon`, `enablement` at line 1 "
         "column 32"},
    });
}

// Covers tasks and their parts, where the main point is the difference between a field left out, a
// null and an empty value.
TEST(ManifestReading, TaskContributions) {
    const auto task = &outcome<TaskContribution>;
    const auto command = &outcome<TaskCommand>;
    // An override must be able to say that a field was not given, so it does not fill in empty
    // lists as a command does: [] and {} both read to an override that dumps as {}.
    const auto over = &outcome<TaskCommandOverride>;
    const auto presentation = &outcome<TaskPresentation>;
    // In a task `group`, `windows`, `presentation` and `when` accept null as not given, but
    // `problemMatchers` and the `args` of a command refuse it, though they may be left out. An
    // override keeps an empty `args` or `env` as a value of its own and treats null as not given.
    // Record fields may not repeat, but `env` is a map, where the last value wins: A is first "1",
    // then "3", and the dump has "3". The array ["build", "Build"] fails with length 3 because the
    // missing third field, `group`, is optional and the fourth, `command`, is not.
    run_table({
        {task, R"({"id": "b", "label": "B", "command": {"program": "make"}})",
         R"({"command":{"args":[],"env":{},"program":"make"},"id":"b","label":"B","problemMatchers":[]})"},
        {task,
         R"({"id": "b", "label": "B", "command": {"program": "make"}, "group": null, "windows": null, )"
         R"("presentation": null, "when": null})",
         R"({"command":{"args":[],"env":{},"program":"make"},"id":"b","label":"B","problemMatchers":[]})"},
        {task, R"({"id": "b", "label": "B", "command": {"program": "m"}, "problemMatchers": null})",
         "error: invalid type: null, expected a sequence at line 1 column 78"},
        {task, R"({"id": "b", "label": "B", "command": {"program": "m", "args": null}})",
         "error: invalid type: null, expected a sequence at line 1 column 66"},
        {task, R"({"id": "b", "command": {"program": "m"}})",
         "error: missing field `label` at line 1 column 40"},
        {task, R"({"id": "b"})", "error: missing field `label` at line 1 column 11"},
        {task, R"({"id": "b", "label": "B", "command": null})",
         "error: invalid type: null, expected struct TaskCommand at line 1 column 41"},
        {task, R"(["build", "Build"])",
         "error: invalid length 3, expected struct TaskContribution with 10 elements at line 1 column 18"},
        {task, R"([])",
         "error: invalid length 0, expected struct TaskContribution with 10 elements at line 1 column 2"},
        {task, R"(["b", "B", null, {"program": "m"}])",
         R"({"command":{"args":[],"env":{},"program":"m"},"id":"b","label":"B","problemMatchers":[]})"},
        {task, R"({"id": "b", "label": "B", "group": "Build", "command": {"program": "m"}})",
         "error: unknown variant `Build`, expected one of `build`, `test`, `clean`, `run` at line 1 column 42"},
        {task, R"({"id": "b", "label": "B", "group": {"build": null}, "command": {"program": "m"}})",
         R"({"command":{"args":[],"env":{},"program":"m"},"group":"build","id":"b","label":"B","problemMatchers":[]})"},
        {task, R"({"id": "b", "label": "B", "command": {"program": "m"}, "windows": ["w"]})",
         R"({"command":{"args":[],"env":{},"program":"m"},"id":"b","label":"B","problemMatchers":[],"windows":{"program":"w"}})"},
        {command, R"({"program": "a", "program": "b"})",
         "error: duplicate field `program` at line 1 column 26"},
        {command, R"({"program": "t", "env": {"B": "2", "A": "1", "A": "3"}})",
         R"({"args":[],"env":{"A":"3","B":"2"},"program":"t"})"},
        {command, R"({"program": "t", "env": {"A": 1}})",
         "error: invalid type: integer `1`, expected a string at line 1 column 31"},
        {command, R"({"program": "t", "args": "-a"})",
         "error: invalid type: string \"-a\", expected a sequence at line 1 column 29"},
        {command, R"({"program": "t", "env": []})",
         "error: invalid type: sequence, expected a map at line 1 column 25"},
        {command, R"([])",
         "error: invalid length 0, expected struct TaskCommand with 4 elements at line 1 column 2"},
        {over, "[]", "{}"},
        {over, "{}", "{}"},
        {over, R"({"args": [], "env": {}})", R"({"args":[],"env":{}})"},
        {over, R"({"args": null, "env": null, "program": null, "cwd": null})", "{}"},
        {presentation, "[]", "{}"},
        {presentation, R"({"reveal": null, "clear": true})", R"({"clear":true})"},
        {presentation, R"({"reveal": {"never": null}, "focus": false})",
         R"({"focus":false,"reveal":"never"})"},
        {presentation, R"({"clear": "true"})",
         "error: invalid type: string \"true\", expected a boolean at line 1 column 16"},
    });
}

// Shows how a task's command is combined with the override of a platform, and how records are
// looked up by key.
TEST(ManifestReading, ResolvedTaskCommand) {
    using protocol::TaskPlatform;
    // The lambda returns a value, so it cannot use an ASSERT macro. A text that does not read is
    // recorded as a failure, and an empty task lets the remaining rows run.
    auto task_from = [](std::string_view text) {
        auto result = json::read_strict_record<TaskContribution>(text);
        EXPECT_TRUE(result) << result.message();
        return result ? *result : TaskContribution{};
    };
    // The overrides are placed right after the command object, so a row that is not empty must
    // begin with a comma.
    auto effective = [&](std::string_view overrides, TaskPlatform platform) {
        const std::string text =
            std::string(R"({"id":"t","label":"T","command":{"program":"tool","args":["-a"],)") +
            R"("env":{"X":"1"}})" + std::string(overrides) + "}";
        return json::dump_compact(json::record_to_json(resolve_task_command(task_from(text), platform)));
    };
    // Expected whenever no override applies: one for another platform, an empty one, or none at
    // all.
    const std::string unchanged = R"({"args":["-a"],"env":{"X":"1"},"program":"tool"})";
    struct Row {
        std::string overrides;
        TaskPlatform platform;
        std::string expected;
    };
    // A field given in the override replaces the whole field of the command; nothing is merged.
    // With {"Y":"2"} as the override the X of the base is gone, and an empty `args` removes "-a".
    // Fields that are not given keep their base value, so changing `program` and `cwd` leaves
    // `args` and `env` alone. The windows override counts only when windows is asked for, and
    // macos and linux overrides are likewise ignored for other platforms.
    const std::vector<Row> rows = {
        {R"(,"linux":{"args":[]})", TaskPlatform::linux, R"({"args":[],"env":{"X":"1"},"program":"tool"})"},
        {R"(,"linux":{"env":{"Y":"2"}})", TaskPlatform::linux,
         R"({"args":["-a"],"env":{"Y":"2"},"program":"tool"})"},
        {R"(,"linux":{})", TaskPlatform::linux, unchanged},
        {R"(,"linux":{"program":"t2","cwd":"/w"})", TaskPlatform::linux,
         R"({"args":["-a"],"cwd":"/w","env":{"X":"1"},"program":"t2"})"},
        {R"(,"windows":{"program":"tool.exe","args":[]})", TaskPlatform::linux, unchanged},
        {R"(,"macos":{"program":"m"})", TaskPlatform::linux, unchanged},
        {R"(,"windows":{"args":[]})", TaskPlatform::windows,
         R"({"args":[],"env":{"X":"1"},"program":"tool"})"},
        {R"(,"linux":{"program":"l"})", TaskPlatform::windows, unchanged},
        {"", TaskPlatform::linux, unchanged},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(effective(row.overrides, row.platform), row.expected) << row.overrides;
    }
    // Ties the test to a Linux build; on another platform this expectation has to change.
    EXPECT_EQ(protocol::current_task_platform(), TaskPlatform::linux);

    // Two records share the id "b" and differ in their label, so the label tells which of them the
    // lookup returned.
    std::vector<TaskContribution> tasks(3);
    tasks[0].id = "a";
    tasks[1].id = "b";
    tasks[1].label = "first";
    tasks[2].id = "b";
    tasks[2].label = "second";
    // Asserted, since the next check follows the pointer, and the lookup returns null when nothing
    // matches.
    ASSERT_NE(protocol::find_record_by_key(tasks, "b"), nullptr);
    // With equal keys the first record in the list wins.
    EXPECT_EQ(protocol::find_record_by_key(tasks, "b")->label, "first");
    // Keys are compared whole and in exact case, so neither "B" nor "bb" finds a record.
    EXPECT_EQ(protocol::find_record_by_key(tasks, "B"), nullptr);
    EXPECT_EQ(protocol::find_record_by_key(tasks, "bb"), nullptr);
}

// Covers matchers and their patterns, together with rules and skills, which are plain records with
// a path.
TEST(ManifestReading, ProblemMatchersAndRules) {
    const auto matcher = &outcome<mf::ProblemMatcherContribution>;
    const auto pattern = &outcome<mf::ProblemPattern>;
    const auto rule = &outcome<mf::RuleContribution>;
    const auto skill = &outcome<mf::SkillContribution>;
    // A complete valid pattern, shared by the rows that test the matcher around it.
    const std::string p = R"({"regexp": "x+", "file": 1, "line": 2, "message": 3})";
    // The pattern numbers are u64. 18446744073709551615 is the largest and is kept exactly; one
    // more no longer fits an integer, is read as floating point and so fails as a wrong type,
    // whereas -1 fails as a wrong value. In the array forms the length again names the first
    // required field that is lacking: ["x", 1, 2] reports 6, because the three fields between
    // `line` and `message` may be left out. An optional field inside an array can be passed over
    // with null, as the description in ["r", "R", null, "r.md"].
    run_table({
        {matcher, R"({"id": "m", "pattern": )" + p + "}",
         R"({"id":"m","pattern":{"file":1,"line":2,"message":3,"regexp":"x+"}})"},
        {matcher, R"({"id": "m"})", "error: missing field `pattern` at line 1 column 11"},
        {matcher, R"({"owner": "o"})", "error: missing field `id` at line 1 column 14"},
        {matcher, R"({"id": "m", "fileLocation": "Absolute", "pattern": )" + p + "}",
         "error: unknown variant `Absolute`, expected `absolute` or `relative` at line 1 column 38"},
        {matcher, R"({"id": "m", "fileLocation": null, "pattern": )" + p + "}",
         R"({"id":"m","pattern":{"file":1,"line":2,"message":3,"regexp":"x+"}})"},
        {matcher, R"(["m"])",
         "error: invalid length 3, expected struct ProblemMatcherContribution with 4 elements at line 1 column 5"},
        {matcher, R"({"id": "m", "pattern": null})",
         "error: invalid type: null, expected struct ProblemPattern at line 1 column 27"},
        {pattern, R"({"regexp": "x", "file": -1, "line": 2, "message": 3})",
         "error: invalid value: integer `-1`, expected u64 at line 1 column 26"},
        {pattern, R"({"regexp": "x", "file": 1.5, "line": 2, "message": 3})",
         "error: invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
        {pattern, R"({"regexp": "x", "file": 18446744073709551616, "line": 2, "message": 3})",
         "error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 44"},
        {pattern, R"({"regexp": "x", "file": 18446744073709551615, "line": 2, "message": 3, "column": null})",
         R"({"file":18446744073709551615,"line":2,"message":3,"regexp":"x"})"},
        {pattern, R"({"regexp": "x", "file": 1, "line": 2})",
         "error: missing field `message` at line 1 column 37"},
        {pattern, R"(["x", 1, 2])",
         "error: invalid length 6, expected struct ProblemPattern with 7 elements at line 1 column 11"},
        {rule, R"({"id": "r", "name": "R", "path": "r.md"})", R"({"id":"r","name":"R","path":"r.md"})"},
        {rule, R"({"id": "r", "name": "R", "description": null, "path": "r.md"})",
         R"({"id":"r","name":"R","path":"r.md"})"},
        {rule, R"({"id": "r", "name": "R", "path": null})",
         "error: invalid type: null, expected a string at line 1 column 37"},
        {rule, R"(["r", "R", null, "r.md"])", R"({"id":"r","name":"R","path":"r.md"})"},
        {rule, R"(["r", "R"])",
         "error: invalid length 3, expected struct RuleContribution with 4 elements at line 1 column 10"},
        {rule, R"({"id": "r", "name": "R", "name": "S"})",
         "error: duplicate field `name` at line 1 column 31"},
        {skill, R"({"id": "s", "name": "S", "path": "p", "icon": "i"})",
         "error: unknown field `icon`, expected one of `id`, `name`, `description`, `path` at line 1 column 44"},
    });
}

// Covers the remaining contribution records, including the two places that hold free JSON: the
// `inputSchema` of a tool and the `properties` of a configuration.
TEST(ManifestReading, AgentToolsAdaptersConfigurationLanguages) {
    const auto tool = &outcome<mf::AgentToolContribution>;
    const auto adapter = &outcome<mf::BuildAdapterContribution>;
    const auto configuration = &outcome<mf::ConfigurationContribution>;
    const auto language = &outcome<mf::LanguageManifest>;
    // `inputSchema` is kept as any JSON value, even the string "none", while null counts as not
    // given. Numbers keep their kind: 1.0 stays floating point, 1e3 is written as 1000.0 and 2
    // stays an integer. The keys of `properties` are free and may repeat, with the last one
    // winning, so `zeta` ends as 2 and is written after `alpha`. The hyphenated adapter types also
    // accept the object form, but only with null inside: true is refused as not a unit.
    run_table({
        {tool, R"({"id": "flash", "title": "Flash", "description": "d", "task": "flash"})",
         R"({"description":"d","id":"flash","task":"flash","title":"Flash"})"},
        {tool,
         R"({"id": "flash", "title": "Flash", "description": "d", "task": "flash", "inputSchema": null})",
         R"({"description":"d","id":"flash","task":"flash","title":"Flash"})"},
        {tool, R"({"id": "f", "title": "F", "description": "d", "task": "f", "inputSchema": "none"})",
         R"({"description":"d","id":"f","inputSchema":"none","task":"f","title":"F"})"},
        {tool,
         R"({"id": "f", "title": "F", "description": "d", "task": "f", "inputSchema": {"type": "object", "b": 1.0, "a": [1e3, 2]}})",
         R"({"description":"d","id":"f","inputSchema":{"a":[1000.0,2],"b":1.0,"type":"object"},"task":"f","title":"F"})"},
        {tool, R"({"id": "flash", "title": "Flash", "task": "flash"})",
         "error: missing field `description` at line 1 column 50"},
        {tool, R"({"id": "flash", "title": "Flash", "description": "d", "task": "flash", "args": {}})",
         "error: unknown field `args`, expected one of `id`, `title`, `description`, `task`, `inputSchema` at line 1 "
         "column 77"},
        {tool, R"(["flash", "Flash", "d", "flash"])",
         R"({"description":"d","id":"flash","task":"flash","title":"Flash"})"},
        {tool, R"(["flash", "Flash", "d"])",
         "error: invalid length 3, expected struct AgentToolContribution with 5 elements at line 1 column 23"},
        {adapter, R"({"id": "qt", "view": "build", "type": "cmake"})",
         "error: unknown variant `cmake`, expected `qt-qmake-cmake` or `keil-uvprojx` at line 1 column 45"},
        {adapter, R"({"id": "qt", "view": "build", "type": {"keil-uvprojx": null}})",
         R"({"id":"qt","type":"keil-uvprojx","view":"build"})"},
        {adapter, R"({"id": "qt", "view": "build", "type": {"keil-uvprojx": true}})",
         "error: invalid type: boolean `true`, expected unit at line 1 column 59"},
        {adapter, R"({"id": "qt", "view": "build"})", "error: missing field `type` at line 1 column 29"},
        {configuration,
         R"({"id": "c", "title": "C", "scope": null, "properties": {"zeta": {"type": "string"}, "alpha": 1, "zeta": 2}})",
         R"({"id":"c","properties":{"alpha":1,"zeta":2},"title":"C"})"},
        {configuration, R"({"id": "c", "title": "C", "scope": "workspace", "schema": "s.json"})",
         R"({"id":"c","properties":{},"schema":"s.json","scope":"workspace","title":"C"})"},
        {configuration, R"({"id": "c", "title": "C", "scope": "user"})",
         "error: unknown variant `user`, expected `global` or `workspace` at line 1 column 41"},
        {language, R"({"id": "c"})", R"({"extensions":[],"filenames":[],"id":"c"})"},
        {language, R"(["c", null, [".c"], ["Makefile"], "g.wasm"])",
         R"({"extensions":[".c"],"filenames":["Makefile"],"id":"c","treeSitterGrammar":"g.wasm"})"},
        {language, R"({"name": "C"})", "error: missing field `id` at line 1 column 13"},
    });
}

// Covers the two documents that are not part of a manifest: the saved plugin state and the plugin
// catalogue. Both are as strict about unknown, repeated and missing fields as the manifest.
TEST(ManifestReading, StateAndCatalogue) {
    // Turns the state text into its compact dump or its failure, the same form that outcome gives
    // for records.
    auto state = [](std::string_view text) {
        auto result = mf::read_plugin_state(text);
        return result ? json::dump_compact(mf::plugin_state_to_json(*result)) : "error: " + result.message();
    };
    // The disabled ids form a set: the repeated "b" is dropped and the result is written in sorted
    // order.
    EXPECT_EQ(state(R"({"disabled": ["b", "a", "b"]})"), R"({"disabled":["a","b"]})");
    EXPECT_EQ(state("{}"), R"({"disabled":[]})");
    // A state without `disabled` reads as an empty set, but null in its place is refused.
    EXPECT_EQ(state(R"({"disabled": null})"),
              "error: invalid type: null, expected a sequence at line 1 column 17");
    EXPECT_EQ(state(R"({"enabled": []})"),
              "error: unknown field `enabled`, expected `disabled` at line 1 column 10");
    EXPECT_EQ(state(R"({"disabled": [], "disabled": []})"),
              "error: duplicate field `disabled` at line 1 column 27");
    EXPECT_EQ(state(R"({"disabled": [1]})"),
              "error: invalid type: integer `1`, expected a string at line 1 column 15");

    // Left without its closing brace on purpose, so that a case can append more members; each use
    // has to add the brace itself.
    const std::string record =
        R"({"id": "p", "name": "P", "version": "1.0.0", "publisher": "x", "description": "d", )"
        R"("downloadUrl": "https://e/p.zip", "sha256": "00", "enginesBrackwen": "^0.6")";
    // Places the plugin text inside a document whose beginning takes 53 columns. The shared record
    // has 158 more, so appended text starts at column 212 and the key in `, "size"` ends at 219,
    // as expected below.
    auto catalogue = [](const std::string& plugins) {
        auto result = mf::read_plugin_catalog_document(
            R"({"schemaVersion": 1, "generatedAt": "t", "plugins": [)" + plugins + "]}");
        return result ? json::dump_compact(mf::plugin_catalog_to_json(*result))
                      : "error: " + result.message();
    };
    EXPECT_EQ(
        catalogue(record + "}"),
        R"({"generatedAt":"t","plugins":[{"categories":[],"description":"d","downloadUrl":"https://e/p.zip",)"
        R"("enginesBrackwen":"^0.6","featured":false,"id":"p","name":"P","publisher":"x","sha256":"00",)"
        R"("version":"1.0.0"}],"schemaVersion":1})");
    // `featured` defaults to false when it is left out, as in the dump above, but an explicit null
    // is refused.
    EXPECT_EQ(catalogue(record + R"(, "featured": null})"),
              "error: invalid type: null, expected a boolean at line 1 column 229");
    // Catalogue categories are free strings: "Build" is accepted, and order and repetitions are
    // kept. In a manifest the same word is an unknown variant. Only this part of the dump is
    // searched for, since the rest is compared above.
    EXPECT_EQ(catalogue(record + R"(, "categories": ["Build", "build", "build"]})")
                      .find(R"("categories":["Build","build","build"])") != std::string::npos,
              true);
    // The missing field is reported at the brace that closes the plugin, column 53 + 122 = 175,
    // not at the end of the document. The version "1" causes no complaint, so reading does not
    // demand a full version here.
    EXPECT_EQ(
        catalogue(
            R"({"id": "p", "name": "P", "version": "1", "publisher": "x", "description": "d", "downloadUrl": "u", "enginesBrackwen": "e"})"),
        "error: missing field `sha256` at line 1 column 175");
    EXPECT_EQ(
        catalogue(record + R"(, "size": 1})"),
        "error: unknown field `size`, expected one of `id`, `name`, `version`, `publisher`, `description`, "
        "`iconUrl`, `downloadUrl`, `sha256`, `enginesBrackwen`, `categories`, `featured` at line 1 column 219");
    // Takes the whole document as text, for cases about the outer fields, which catalogue writes
    // itself.
    auto document = [](std::string_view text) {
        auto result = mf::read_plugin_catalog_document(text);
        return result ? json::dump_compact(mf::plugin_catalog_to_json(*result))
                      : "error: " + result.message();
    };
    // The outer object is strict too. The error is placed at the closing quote of the unknown key,
    // and the failure text lists the three fields it knows.
    EXPECT_EQ(
        document(R"({"schemaVersion": 1, "generatedAt": "t", "plugins": [], "updatedAt": "u"})"),
        "error: unknown field `updatedAt`, expected one of `schemaVersion`, `generatedAt`, `plugins` at line 1 "
        "column 67");
    // The outer document also accepts the array form, with its fields in declared order; the dump
    // is the same as from an object.
    EXPECT_EQ(document(R"([1, "t", []])"), R"({"generatedAt":"t","plugins":[],"schemaVersion":1})");
    // A repeated field is refused even when both values are equal, and at its key, before the
    // missing `generatedAt` and `plugins` would be noticed.
    EXPECT_EQ(document(R"({"schemaVersion": 1, "schemaVersion": 1})"),
              "error: duplicate field `schemaVersion` at line 1 column 36");
}

}  // namespace
}  // namespace brackwen::manifest_testing
