// Deep nesting in the readers of workspace and plugin files other than the
// Office previews: the XML pull reader, Keil projects, qmake projects
// (scopes, includes, SUBDIRS chains, expanding values), JSON text and plugin
// manifests, at 100, 10,000 and 100,000 levels. Each file is read or refused
// with its text, and the command table answers the next command as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json/json_text.h"
#include "base/json/pull_reader.h"
#include "base/xml/pull_reader.h"
#include "agent/provider/stream_decoding.h"
#include "commands/table_call.h"
#include "core/qt_cmake/qmake/qmake_parser.h"
#include "plugin_home.h"
#include "support/temp_dir.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kLevels[] = {100, 10000, 100000};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A command that touches no file: the table still answers.
void expect_table_answers(const std::string& label) {
    const commands::Reply other = testing::call_bound("keil_stop_installation_search", json::object());
    EXPECT_EQ(other.kind, commands::Reply::Kind::json) << label << ": " << other.data;
}

TEST(ReaderNesting, XmlPullReaderDepth) {
    for (const std::size_t levels : kLevels) {
        const std::string doc = repeat("<a>", levels) + repeat("</a>", levels);
        EXPECT_EQ(xml::nests_deeper_than(doc, 256), levels > 256) << levels;
        // Read to the end without recursion.
        xml::PullReader reader(doc);
        std::size_t events = 0;
        while (true) {
            auto event = reader.next();
            ASSERT_TRUE(event) << event.message();
            if (event->kind == xml::EventKind::end_of_document) break;
            ++events;
        }
        EXPECT_EQ(events, levels * 2);
    }
    // The bound is inclusive, and an empty element counts as a level.
    EXPECT_FALSE(xml::nests_deeper_than(repeat("<a>", 255) + "<b/>" + repeat("</a>", 255), 256));
    EXPECT_TRUE(xml::nests_deeper_than(repeat("<a>", 256) + "<b/>" + repeat("</a>", 256), 256));
    EXPECT_FALSE(xml::nests_deeper_than(repeat("<a>", 256) + repeat("</a>", 256), 256));
    EXPECT_TRUE(xml::nests_deeper_than(repeat("<a>", 257) + repeat("</a>", 257), 256));
    // A document that breaks off before the bound is not judged deep.
    EXPECT_FALSE(xml::nests_deeper_than(repeat("<a>", 10) + "<" + repeat("<a>", 1000), 256));
}

TEST(ReaderNesting, KeilProjectDepth) {
    for (const std::size_t levels : kLevels) {
        const std::string label = "Keil project at " + std::to_string(levels) + " levels";
        testing::TempDir ws("keil-nesting");
        put(ws / "app.uvprojx", "<?xml version=\"1.0\"?><Project><Targets><Target><TargetName>App</TargetName>" +
                                    repeat("<Group>", levels) + repeat("</Group>", levels) + "</Target></Targets></Project>");
        const commands::Reply reply = testing::call_bound("keil_inspect", {{"workspacePath", ws.str()}});
        if (levels + 3 <= 256) {
            ASSERT_EQ(reply.kind, commands::Reply::Kind::json) << label << ": " << reply.data;
            EXPECT_EQ(json::parse(reply.data)["targets"][0]["name"], "App") << label;
        } else {
            ASSERT_EQ(reply.kind, commands::Reply::Kind::error) << label;
            EXPECT_EQ(reply.data, "Keil project XML is nested more than 256 levels deep") << label;
        }
        expect_table_answers(label);
    }
}

json qt_inspect(const fs::path& ws) {
    const commands::Reply reply = testing::call_bound("qt_cmake_inspect", {{"workspacePath", ws.string()}});
    EXPECT_EQ(reply.kind, commands::Reply::Kind::json) << reply.data;
    return reply.kind == commands::Reply::Kind::json ? json::parse(reply.data) : json();
}

bool has_warning_starting(const json& inspection, std::string_view start) {
    for (const auto& w : inspection["warnings"])
        if (w.get<std::string>().starts_with(start)) return true;
    return false;
}

TEST(ReaderNesting, QmakeScopesAndSubdirsChains) {
    for (const std::size_t levels : kLevels) {
        const std::string label = "qmake at " + std::to_string(levels) + " levels";
        // Scopes are kept on a list of frames, whatever their depth.
        {
            testing::TempDir ws("qmake-scopes");
            put(ws / "root.pro", "TEMPLATE = subdirs\nSUBDIRS = app.pro\n");
            put(ws / "app.pro", "TEMPLATE = app\nTARGET = app\n" + repeat("linux {\n", levels) + "TARGET = deep\n" +
                                    repeat("}\n", levels));
            const json inspection = qt_inspect(ws.path());
            ASSERT_EQ(inspection["targets"].size(), 1u) << label;
            EXPECT_EQ(inspection["targets"][0]["name"], "deep") << label;
        }
        // A chain of subdirs projects, each naming the next: 64 levels are
        // loaded, the rest ignored with one warning. (A chain is one file a
        // level, and the workspace search reads every one: 10,000 show it.)
        if (levels <= 10000) {
            testing::TempDir ws("qmake-subdirs");
            for (std::size_t i = 0; i < levels; ++i)
                put(ws / ("p" + std::to_string(i) + ".pro"), "TEMPLATE = subdirs\nSUBDIRS = p" + std::to_string(i + 1) + ".pro\n");
            put(ws / ("p" + std::to_string(levels) + ".pro"), "TEMPLATE = app\nTARGET = last\nSOURCES += main.cpp\n");
            const commands::Reply reply =
                testing::call_bound("qt_cmake_inspect", {{"workspacePath", ws.str()}, {"projectFile", "p0.pro"}});
            ASSERT_EQ(reply.kind, commands::Reply::Kind::error) << label << ": " << reply.data;
            EXPECT_EQ(reply.data, "The selected qmake project does not contain app or lib targets") << label;
        }
        expect_table_answers(label);
    }
    // Within the bound the chain reaches its app project.
    testing::TempDir ws("qmake-subdirs-short");
    for (std::size_t i = 0; i < 60; ++i)
        put(ws / ("p" + std::to_string(i) + ".pro"), "TEMPLATE = subdirs\nSUBDIRS = p" + std::to_string(i + 1) + ".pro\n");
    put(ws / "p60.pro", "TEMPLATE = app\nTARGET = last\nSOURCES += main.cpp\n");
    const commands::Reply reply = testing::call_bound("qt_cmake_inspect", {{"workspacePath", ws.str()}, {"projectFile", "p0.pro"}});
    ASSERT_EQ(reply.kind, commands::Reply::Kind::json) << reply.data;
    EXPECT_EQ(json::parse(reply.data)["targets"][0]["name"], "last");
}

TEST(ReaderNesting, QmakeIncludeFanOutAndExpansionAreBounded) {
    // 40 files that each include the next twice would be parsed 2^40 times:
    // parsing stops after 4096 files with a warning.
    {
        testing::TempDir ws("qmake-fan-out");
        put(ws / "root.pro", "TEMPLATE = subdirs\nSUBDIRS = app.pro\n");
        put(ws / "app.pro", "TEMPLATE = app\nTARGET = app\ninclude(f0.pri)\nSOURCES += main.cpp\n");
        for (int i = 0; i < 40; ++i)
            put(ws / ("f" + std::to_string(i) + ".pri"),
                "DEFINES += D" + std::to_string(i) + "\ninclude(f" + std::to_string(i + 1) + ".pri)\ninclude(f" +
                    std::to_string(i + 1) + ".pri)\n");
        put(ws / "f40.pri", "DEFINES += LAST\n");
        const json inspection = qt_inspect(ws.path());
        EXPECT_TRUE(has_warning_starting(inspection, "qmake project includes more than 4096 files; include ignored: "));
        ASSERT_EQ(inspection["targets"].size(), 1u);
        EXPECT_EQ(inspection["targets"][0]["name"], "app");
    }
    // "A = $$A $$A" doubles A on every line.
    {
        testing::TempDir ws("qmake-doubling");
        put(ws / "root.pro", "TEMPLATE = subdirs\nSUBDIRS = app.pro\n");
        put(ws / "app.pro", "TEMPLATE = app\nTARGET = app\nA = x\n" + repeat("A = $$A $$A\n", 64));
        const commands::Reply reply = testing::call_bound("qt_cmake_inspect", {{"workspacePath", ws.str()}});
        ASSERT_EQ(reply.kind, commands::Reply::Kind::error) << reply.data;
        EXPECT_EQ(reply.data, "qmake project expands to more than 1000000 values");
    }
    // Within the bound, removing a long list from a long list is done.
    {
        testing::TempDir ws("qmake-removal");
        std::string words;
        for (int i = 0; i < 20000; ++i) words += " w" + std::to_string(i);
        put(ws / "app.pro", "TEMPLATE = app\nTARGET = app\nSOURCES = main.cpp" + words + "\nSOURCES -=" + words + "\n");
        core::qt_cmake::qmake::QmakeParseContext context;
        core::qt_cmake::qmake::QmakeVisitedSet visited;
        ASSERT_TRUE(core::qt_cmake::qmake::parse_qmake_statements(ws / "app.pro", ws / "app.pro", context, visited));
        ASSERT_EQ(context.variables["SOURCES"].size(), 1u);
        EXPECT_EQ(context.variables["SOURCES"][0].text, "main.cpp");
    }
    expect_table_answers("qmake");
}

TEST(ReaderNesting, JsonTextDepth) {
    for (const std::size_t levels : kLevels) {
        const std::string text = repeat("[", levels) + repeat("]", levels);
        auto parsed = brackwen::json::parse_json_text(text);
        auto pulled = [&] {
            brackwen::json::JsonPullReader reader(text);
            brackwen::json::Json value;
            return reader.read_value(value);
        }();
        // A model's stream event goes through nlohmann's parser, bounded alike.
        auto event = provider::parse_stream_payload(text);
        if (levels <= brackwen::json::kMaxJsonDepth) {
            EXPECT_TRUE(parsed) << parsed.message();
            EXPECT_TRUE(pulled) << pulled.message();
            ASSERT_TRUE(event) << event.message();
            EXPECT_EQ(event->dump(), text);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.message(), "recursion limit exceeded at line 1 column 513");
            ASSERT_FALSE(pulled);
            EXPECT_EQ(pulled.message(), "recursion limit exceeded");
            ASSERT_FALSE(event);
            EXPECT_NE(event.message().find("parse error at byte 513: recursion limit exceeded"), std::string::npos)
                << event.message();
        }
    }
}

TEST(ReaderNesting, BoundedNlohmannParse) {
    // Brackets inside strings do not count; the bound is inclusive.
    const std::string at_bound = repeat("[", 512) + "\"[[[{{\\\"[\"" + repeat("]", 512);
    EXPECT_FALSE(brackwen::json::json_nests_deeper_than(at_bound, 512));
    EXPECT_EQ(brackwen::json::parse_json_bounded(at_bound).dump(), at_bound);
    const std::string past = repeat("{\"k\":", 513) + "1" + repeat("}", 513);
    EXPECT_TRUE(brackwen::json::json_nests_deeper_than(past, 512));
    EXPECT_THROW(brackwen::json::parse_json_bounded(past), json::parse_error);
    // Other faults are nlohmann's own.
    EXPECT_THROW(brackwen::json::parse_json_bounded("[1,"), json::parse_error);
}

TEST(ReaderNesting, PluginManifestDepth) {
    testing::PluginHome home;
    for (const std::size_t levels : kLevels) {
        const std::string label = "manifest at " + std::to_string(levels) + " levels";
        const fs::path folder = home.user() / "deep";
        fs::remove_all(folder);
        // A free value of a configuration property: the root object, the
        // contributions, the list, its item, the properties and the property
        // are six levels, the arrays the rest.
        testing::write_file(folder / "extension.json",
                            R"({"id":"deep","name":"deep","version":"1.0.0","contributes":{"configuration":[)"
                            R"({"id":"c","title":"t","properties":{"p":{"type":"string","x":)" +
                                repeat("[", levels - 6) + repeat("]", levels - 6) + "}}}]}}");
        const commands::Reply reply = testing::call_bound("list_plugins", json::object());
        ASSERT_EQ(reply.kind, commands::Reply::Kind::json) << label << ": " << reply.data;
        const json list = json::parse(reply.data);
        const json* item = nullptr;
        for (const auto& entry : list) {
            if (entry["id"] == "deep") item = &entry;
        }
        ASSERT_NE(item, nullptr) << label << ": " << reply.data;
        const json& error = (*item)["validationError"];
        if (levels <= 127) {
            EXPECT_TRUE(error.is_null()) << label << ": " << error;
        } else {
            ASSERT_TRUE(error.is_string()) << label;
            EXPECT_NE(error.get<std::string>().find(": recursion limit exceeded at line 1 column "), std::string::npos)
                << label << ": " << error;
        }
        expect_table_answers(label);
    }
}

}  // namespace
}  // namespace brackwen
