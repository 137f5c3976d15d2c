// The written form of manifests: compact, declared key order, absent and
// empty defaulted values left out, free values with the fixed float form.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "manifest_support.h"

namespace brackwen::manifest_testing {
namespace {

namespace mf = core::manifest;

// Reads the bytes as they are, without changing line ends.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads the text and writes the result, so an expected string shows both what the reader accepted
// and how the writer spells it. A manifest that cannot be read shows up as its error in the
// comparison.
std::string written(std::string_view text) {
    auto result = mf::read_extension_manifest(text);
    if (!result) return "error: " + result.message();
    return mf::extension_manifest_text(*result);
}

// The written text may differ from the fixture in key order and left-out defaults, so the
// manifests are compared and not the texts. The second write must then give the same text as the
// first, which shows that the written form is stable.
TEST(ManifestWriter, EveryFixtureSurvivesWriteAndRead) {
    const auto dir = std::filesystem::path(BRACKWEN_SOURCE_DIR) / "tests/fixtures/manifest/valid";
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string text = file_text(entry.path());
        auto first = mf::read_extension_manifest(text);
        ASSERT_TRUE(first) << entry.path() << ": " << first.message();
        const std::string out = mf::extension_manifest_text(*first);
        auto second = mf::read_extension_manifest(out);
        ASSERT_TRUE(second) << out << ": " << second.message();
        EXPECT_EQ(*second, *first) << entry.path();
        EXPECT_EQ(mf::extension_manifest_text(*second), out);
        ++count;
    }
    // Keeps the test from passing on a nearly empty fixture folder.
    EXPECT_GE(count, 3u);
}

TEST(ManifestWriter, WrittenForm) {
    // Left without its closing brace so that with() can add members; a row that uses it alone adds
    // the brace itself.
    const std::string head = R"({"id":"a","name":"A","version":"1.0.0")";
    auto with = [&](std::string_view members) { return head + "," + std::string(members) + "}"; };
    struct Row {
        std::string text;
        std::string expected;
    };
    // Stops right after the "command" key, so each use has to supply the command object and then
    // close the task, the list, "contributes" and the manifest.
    const std::string task_head = R"("contributes":{"tasks":[{"id":"t","label":"T","command":)";
    // An empty value is left out only where absence means the same. An empty "args" in a command
    // goes, but "windows":{"args":[]}, "linux":{} and an empty "execute" stay. Short forms are
    // written in full: "workspace":[true] gains "write":false, and a matcher pattern given as a
    // list is named by position, where a null is dropped but a 0 is kept as "column":0. Keys of
    // env, configuration properties and schemas come out sorted. The integer 123456789012345678901
    // is too large for 64 bits and is written as a float.
    const std::vector<Row> rows = {
        {head + "}", head + "}"},
        {with(R"("contributes":{},"categories":[],"activationEvents":[],"permissions":{},"languages":[])"),
         head + "}"},
        {with(R"("permissions":{"process":{"execute":[]}})"),
         with(R"("permissions":{"process":{"execute":[]}})")},
        {with(R"("permissions":{"network":{"connect":["h"]},"workspace":[true]})"),
         with(R"("permissions":{"workspace":{"read":true,"write":false},"network":{"connect":["h"]}})")},
        {with(task_head + R"({"program":"p","args":[],"env":{}}}]})"),
         with(task_head + R"({"program":"p"}}]})")},
        {with(task_head + R"({"program":"p","cwd":"c"},"windows":{"args":[]},"linux":{}}]})"),
         with(task_head + R"({"program":"p","cwd":"c"},"windows":{"args":[]},"linux":{}}]})")},
        {with(task_head + R"({"program":"p","env":{"B":"1","A":"2"}},"presentation":{}}]})"),
         with(task_head + R"({"program":"p","env":{"A":"2","B":"1"}},"presentation":{}}]})")},
        {with(
             R"("contributes":{"configuration":[{"id":"c","title":"C","properties":{"zeta":{},"alpha":{}}}]})"),
         with(
             R"("contributes":{"configuration":[{"id":"c","title":"C","properties":{"alpha":{},"zeta":{}}}]})")},
        {with(R"("contributes":{"agentTools":[{"id":"x","title":"X","description":"d","task":"t",)"
              R"("inputSchema":{"type":"object","properties":{},"additionalProperties":false}}]})"),
         with(R"("contributes":{"agentTools":[{"id":"x","title":"X","description":"d","task":"t",)"
              R"("inputSchema":{"additionalProperties":false,"properties":{},"type":"object"}}]})")},
        {R"({"id":"a","name":"line\nquote\" caf\u00e9 \u001F","version":"1"})",
         "{\"id\":\"a\",\"name\":\"line\\nquote\\\" caf\xC3\xA9 \\u001f\",\"version\":\"1\"}"},
        {with(R"("contributes":{"problemMatchers":[{"id":"m","fileLocation":{"relative":null},"pattern":)"
              R"(["r",1,2,null,null,null,3]}]})"),
         with(R"("contributes":{"problemMatchers":[{"id":"m","fileLocation":"relative","pattern":)"
              R"({"regexp":"r","file":1,"line":2,"message":3}}]})")},
        {with(R"("contributes":{"problemMatchers":[{"id":"m","pattern":["r",1,2,0,1,2,3]}]})"),
         with(R"("contributes":{"problemMatchers":[{"id":"m","pattern":)"
              R"({"regexp":"r","file":1,"line":2,"column":0,"severity":1,"code":2,"message":3}}]})")},
        {with(
             R"("categories":[{"source-control":null}],"engines":["^0.6"],"manifestVersion":1,"$schema":"s")"),
         R"({"$schema":"s","manifestVersion":1,"id":"a","name":"A","version":"1.0.0","categories":["source-control"],)"
         R"("engines":{"brackwen":"^0.6"}})"},
        {with(
             R"("contributes":{"agentTools":[{"id":"x","title":"X","description":"d","task":"t",)"
             R"("inputSchema":[1e2,1e16,1e-7,-0.0,123456789012345678901,0.00001,1.5e-7,2.5,12345678901234567.0,-1]}]})"),
         with(
             R"("contributes":{"agentTools":[{"id":"x","title":"X","description":"d","task":"t",)"
             R"("inputSchema":[100.0,1e16,1e-7,-0.0,1.2345678901234568e20,0.00001,1.5e-7,2.5,1.2345678901234568e16,-1]}]})")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(written(row.text), row.expected) << row.text;
    }
}

// Plain digits are used for 0.00001 and for 1e15, exponents for 1e-7 and 1e16. Whole numbers get
// ".0" so that they read back as floats, exponents have neither a plus sign nor padding, and the
// sign of -0.0 is kept. The digits are the shortest that give the same double again, as 0.1 and
// 5e-324 show.
TEST(ManifestWriter, FixedFloatForm) {
    const std::vector<std::pair<double, std::string>> rows = {
        {100.0, "100.0"},
        {1e16, "1e16"},
        {1e-7, "1e-7"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.00001, "0.00001"},
        {0.0001, "0.0001"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1.5, "1.5"},
        {-2.25e-5, "-0.0000225"},
        {1.2345678901234568e20, "1.2345678901234568e20"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {0.1, "0.1"},
        {123.456, "123.456"},
    };
    for (const auto& [value, expected] : rows) {
        std::string out;
        json::append_fixed_float(out, value);
        EXPECT_EQ(out, expected) << value;
    }
    // The default stays the DOM's own writing.
    EXPECT_EQ(json::dump_compact(json::Json::parse("[1e2,1e16,-0.0]")), "[100.0,1e+16,-0.0]");
}

TEST(ManifestWriter, BuildAdapterValueForm) {
    // The initializers come in the order id, view, type, while the written object lists id, type,
    // view.
    mf::BuildAdapterContribution keil{"uv", "build", mf::BuildAdapterType::keil_uvprojx};
    mf::BuildAdapterContribution qt{"qt", "view", mf::BuildAdapterType::qt_qmake_cmake};
    EXPECT_EQ(json::dump_compact(mf::build_adapter_value(keil)),
              R"({"id":"uv","type":"keil-uvprojx","view":"build"})");
    EXPECT_EQ(
        json::dump_compact(mf::build_adapters_value({keil, qt})),
        R"([{"id":"uv","type":"keil-uvprojx","view":"build"},{"id":"qt","type":"qt-qmake-cmake","view":"view"}])");
    // An empty list still gives an array, not null.
    EXPECT_EQ(json::dump_compact(mf::build_adapters_value({})), "[]");
}

TEST(ManifestWriter, CategoryNames) {
    EXPECT_EQ(mf::plugin_category_name(mf::PluginCategory::SourceControl), "source-control");
    EXPECT_EQ(mf::plugin_category_display_name(mf::PluginCategory::SourceControl), "SourceControl");
    EXPECT_EQ(mf::plugin_category_display_name(mf::PluginCategory::Editor), "Editor");
    EXPECT_EQ(mf::plugin_category_name(mf::PluginCategory::Other), "other");
    // The lookup returns a pointer to the element inside the vector, not to a copy, so the
    // addresses are compared; an unknown id gives a null pointer. Such a pointer lasts only as
    // long as the vector keeps its elements in place.
    std::vector<mf::ViewContribution> views(2);
    views[0].id = "a";
    views[1].id = "b";
    EXPECT_EQ(mf::find_contribution_by_id(views, "b"), &views[1]);
    EXPECT_EQ(mf::find_contribution_by_id(views, "c"), nullptr);
}

}  // namespace
}  // namespace brackwen::manifest_testing
