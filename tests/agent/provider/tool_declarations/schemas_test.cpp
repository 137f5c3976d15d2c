// The workspace tools' argument schemas: exact bytes against golden files,
// the registry and schema builder naming the same tools, and the structural
// points that are easy to get wrong.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "agent/tools/tool_schemas.h"
#include "agent/tools/tool_registry.h"
#include "base/json/json_writer.h"
#include "golden.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

using protocol::Json;
using testing::expect_tool_golden;
using tools::delegate_subagents_schema;
using tools::native_tool_schema;

// Builds the argument schemas of the workspace tools and checks them both as text and as JSON
// values. The golden comparison covers the complete output, while the other tests state single
// rules that must hold whatever the golden files contain. That matters when golden files are being
// rewritten, since expect_tool_golden then returns without comparing. Most tests walk
// kWorkspaceTools and pass each name to native_tool_schema; delegate_subagents has its own builder
// and is handled separately.
TEST(ToolSchemas, EverySchemaMatchesItsGolden) {
    for (const auto& spec : tools::kWorkspaceTools) {
        const std::string name(spec.name);
        expect_tool_golden("schemas/" + name + ".json", json::dump_compact(native_tool_schema(name)) + "\n");
    }
    expect_tool_golden("schemas/delegate_subagents.json",
                       json::dump_compact(delegate_subagents_schema()) + "\n");
}

TEST(ToolSchemas, RegistryAndBuilderNameTheSameTools) {
    // A set, so a name registered twice counts once and the total at the end falls short.
    std::set<std::string> names;
    for (const auto& spec : tools::kWorkspaceTools) {
        names.insert(std::string(spec.name));
        const Json schema = native_tool_schema(spec.name);
        EXPECT_EQ(schema["type"], "object") << spec.name;
        EXPECT_EQ(schema["additionalProperties"], false) << spec.name;
        EXPECT_EQ(schema["description"],
                  "Arguments for the Brackwen `" + std::string(spec.name) +
                      "` workspace tool. Do not wrap these arguments in a calls array.");
        // No empty `required`; `anyOf` only where alternatives exist.
        if (schema.contains("required")) {
            EXPECT_FALSE(schema["required"].empty()) << spec.name;
        }
        // ui_snapshot is the one tool that takes alternatives, url or path, so the key must be
        // present there and absent everywhere else.
        EXPECT_EQ(schema.contains("anyOf"), spec.name == "ui_snapshot") << spec.name;
    }
    // Adding or removing a workspace tool has to change this number as well.
    EXPECT_EQ(names.size(), 21u);
}

using SchemaDeathTest = ::testing::Test;

TEST(SchemaDeathTest, NamesOutsideTheRegistryBreakTheInvariant) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork. It therefore passes through the BRACKWEN_HOME setup below itself before it
    // reaches the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stop is logged; keep that line out of the real user directory.
    testing::TempDir home;
    testing::EnvGuard env;
    env.set("BRACKWEN_HOME", home.str());
    // Lookup is exact: neither case nor a trailing space is forgiven. delegate_subagents is
    // refused too, as it does not belong to the registry.
    for (const std::string name : {"Read_file", "read_file ", "", "READ_FILE", "delegate_subagents"}) {
        // The pattern may match anywhere in the child's error output. The newline after the name
        // fixes where the name ends, so the trailing space in "read_file " has to be reported as
        // well.
        EXPECT_DEATH(native_tool_schema(name),
                     "Internal error: Missing native workspace tool schema for " + name + "\n")
            << "[" << name << "]";
    }
}

// Serialised, nested objects list their keys in byte order and integers have
// no fraction; arrays keep their given order.
TEST(ToolSchemas, SerialisedShapesOfTheTrickyParts) {
    // The pointer selects a part of the schema and text is its exact compact form. A null text
    // means that only the absence of "required" is checked, and the pointer is then not used.
    struct Case {
        const char* tool;
        const char* pointer;
        const char* text;
    };
    // The oneOf of read_many allows a file either without any line range or with a complete one
    // and no maxChars. So {path, maxChars} fits the first branch and {path, startLine, endLine}
    // the second, while {path, startLine} fits neither.
    const Case cases[] = {
        {"list_plugins", "", nullptr},
        {"list_plugins", "/properties", "{}"},
        {"read_many", "/properties/files/items/properties",
         R"({"endLine":{"minimum":1,"type":"integer"},"maxChars":{"maximum":50000,"minimum":1,"type":"integer"},)"
         R"("path":{"type":"string"},"startLine":{"minimum":1,"type":"integer"}})"},
        {"read_many", "/properties/files/items/oneOf",
         R"([{"not":{"anyOf":[{"required":["startLine"]},{"required":["endLine"]}]},"required":["path"]},)"
         R"({"not":{"required":["maxChars"]},"required":["path","startLine","endLine"]}])"},
        {"search_text", "/properties/contextLines", R"({"maximum":10,"minimum":0,"type":"integer"})"},
        {"replace_text", "/required", R"(["path","oldText","newText"])"},
        {"write_file", "/properties/encoding", R"({"enum":["utf-8","utf-8-bom","gbk"],"type":"string"})"},
        {"run_command", "/properties/env", R"({"additionalProperties":{"type":"string"},"type":"object"})"},
        {"update_plan", "/properties/items",
         R"({"items":{"additionalProperties":false,"properties":{"status":{"enum":["pending","in_progress",)"
         R"("completed"],"type":"string"},"step":{"type":"string"}},"required":["step","status"],"type":"object"},)"
         R"("minItems":1,"type":"array"})"},
        {"ui_snapshot", "/anyOf", R"([{"required":["url"]},{"required":["path"]}])"},
        {"git_diff", "/properties/paths", R"({"items":{"type":"string"},"type":"array"})"},
    };
    for (const auto& c : cases) {
        const Json schema = native_tool_schema(c.tool);
        if (!c.text) {
            EXPECT_FALSE(schema.contains("required")) << c.tool;
            continue;
        }
        // at() throws when the pointer leads nowhere, so a renamed or missing part fails the test
        // instead of comparing as null.
        EXPECT_EQ(json::dump_compact(schema.at(Json::json_pointer(c.pointer))), c.text)
            << c.tool << c.pointer;
    }

    // Envelope key order, with and without `required`.
    const auto keys = [](const Json& object) {
        // Joins the keys in iteration order with a comma after each one, which is why the expected
        // strings end in a comma.
        std::string out;
        for (const auto& [key, value] : object.items())
            out += key + ",";
        return out;
    };
    EXPECT_EQ(keys(native_tool_schema("read_file")),
              "additionalProperties,description,properties,required,type,");
    EXPECT_EQ(keys(native_tool_schema("ui_snapshot")),
              "additionalProperties,anyOf,description,properties,type,");
    EXPECT_EQ(keys(native_tool_schema("search_text")["properties"]),
              "caseSensitive,contextLines,exclude,include,maxResults,path,query,regex,");
    EXPECT_EQ(keys(native_tool_schema("replace_text")["properties"]), "newText,oldText,path,replaceAll,");
}

TEST(ToolSchemas, RulesThatHoldAcrossAllSchemas) {
    // contextLines is the only minimum 0; nested element schemas and the
    // editing tools' properties carry no description.
    int zero_minimums = 0;
    // A std::function, because the lambda has to call itself by name. The path in where serves
    // only to locate a failure in the message.
    std::function<void(const Json&, const std::string&, bool)> walk =
        [&](const Json& value, const std::string& where, bool element) {
            if (value.is_object()) {
                if (value.contains("minimum") && value["minimum"] == 0) ++zero_minimums;
                if (element) {
                    EXPECT_FALSE(value.contains("description")) << where;
                }
                // The flag goes by the key alone. It covers the element schema of an array, but
                // also update_plan's property that happens to be called "items", so that property
                // must have no description either.
                for (const auto& [key, child] : value.items())
                    walk(child, where + "/" + key, key == "items");
            } else if (value.is_array()) {
                for (const auto& child : value)
                    walk(child, where, false);
            } else if (value.is_number()) {
                EXPECT_TRUE(value.is_number_integer()) << where;
            }
        };
    // Only registry tools are walked, so the rules here say nothing about delegate_subagents.
    for (const auto& spec : tools::kWorkspaceTools)
        walk(native_tool_schema(spec.name), std::string(spec.name), false);
    EXPECT_EQ(zero_minimums, 1);
    for (const char* tool : {"write_file", "replace_text", "apply_patch"}) {
        const Json schema = native_tool_schema(tool);
        for (const auto& [key, property] : schema["properties"].items())
            EXPECT_FALSE(property.contains("description")) << tool << "." << key;
    }
    // go_to_definition and find_references differ only in the tool name.
    Json definition = native_tool_schema("go_to_definition");
    Json references = native_tool_schema("find_references");
    // The description contains the tool's name and would always differ, so it is removed from both
    // before they are compared.
    definition.erase("description");
    references.erase("description");
    EXPECT_EQ(definition, references);
    // The apply_patch edit has replace_text's properties and required list.
    const Json edit = native_tool_schema("apply_patch")["properties"]["edits"]["items"];
    const Json replace = native_tool_schema("replace_text");
    EXPECT_EQ(edit["properties"], replace["properties"]);
    // "required" is an array, so the order of its names has to agree too.
    EXPECT_EQ(edit["required"], replace["required"]);
    EXPECT_FALSE(native_tool_schema("update_plan")["properties"]["items"].contains("maxItems"));
    EXPECT_FALSE(native_tool_schema("get_diagnostics")["properties"].contains("maxResults"));
    EXPECT_FALSE(native_tool_schema("list_symbols")["properties"].contains("languageId"));
    // env takes names chosen by the caller; its schema constrains the values through
    // additionalProperties and lists no fixed names.
    EXPECT_FALSE(native_tool_schema("run_command")["properties"]["env"].contains("properties"));
    // git_diff has both path and paths; the shape of paths is checked in the table above.
    EXPECT_TRUE(native_tool_schema("git_diff")["properties"].contains("path"));
}

TEST(ToolSchemas, EachCallBuildsAFreshValue) {
    Json first = native_tool_schema("read_file");
    // Emptying one result must not show in the next: the second call still has to return both
    // properties of read_file.
    first["properties"].clear();
    EXPECT_EQ(native_tool_schema("read_file")["properties"].size(), 2u);
    Json delegate = delegate_subagents_schema();
    delegate.clear();
    EXPECT_EQ(delegate_subagents_schema()["required"], Json::array({"tasks"}));
}

}  // namespace
}  // namespace brackwen::provider
