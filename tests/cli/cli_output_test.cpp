/*
 * Checks the text the command line tool produces: escaping of control characters, the one-line
 * summaries of stream events, the indenting of compact JSON, and the events file built from a list
 * of events. Everything runs in memory, and most results are compared as exact strings, so a
 * change of spacing or order fails here. Events start with only their type set, and each test
 * fills in the fields it needs, which also shows how fields left at their defaults are printed.
 */
#include "cli/cli_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brackwen::cli {
namespace {

using protocol::AiStreamEvent;

AiStreamEvent event(std::string type) {
    AiStreamEvent e;
    e.type = std::move(type);
    return e;
}

TEST(CliOutput, TerminalEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    std::vector<Case> cases = {
        {"plain text, tab\tand\nline feed", "plain text, tab\tand\nline feed"},
        {"\x1b[2Jclear", "\\u001b[2Jclear"},
        {"cr\rover", "cr\\u000dover"},
        {"nul\0x", "nul\\u0000x"},
        {"del\x7f", "del\\u007f"},
        {"c1 \xc2\x9b csi", "c1 \\u009b csi"},
        {"latin \xc2\xa0 nbsp, \xe4\xbd\xa0", "latin \xc2\xa0 nbsp, \xe4\xbd\xa0"},
        {"broken \xc2", "broken \xc2"},
    };
    // The initializer above stops at the NUL and stores only three characters, so this row is
    // filled again with an explicit length of 5. The index must follow the row if the table is
    // reordered.
    cases[3].in.assign("nul\0x", 5);
    for (const auto& c : cases) {
        EXPECT_EQ(escape_terminal_text(c.in), c.out) << c.in;
    }
}

// Fourteen events give eleven lines: the meta without a model, the delta and the patch print
// nothing. The other types print a line even when their fields are unset, with an empty text,
// false or 0 in their place.
TEST(CliOutput, EventLines) {
    std::vector<AiStreamEvent> events;
    auto meta = event("meta");
    meta.model = "m1";
    meta.reasoning_effort = "high";
    events.push_back(meta);
    events.push_back(event("meta"));  // no model: no line
    auto no_effort = event("meta");
    no_effort.model = "m2";
    events.push_back(no_effort);
    events.push_back(event("delta"));
    auto start = event("tool_start");
    start.tool_name = "write_file";
    // The escape byte shows that event fields go through the terminal escaping too.
    start.tool_call_id = "call\x1b-1";
    events.push_back(start);
    events.push_back(event("tool_start"));
    auto ok = event("tool_result");
    ok.tool_name = "write_file";
    ok.tool_ok = true;
    events.push_back(ok);
    auto bad = event("tool_result");
    bad.tool_name = "run_command";
    bad.tool_ok = false;
    events.push_back(bad);
    events.push_back(event("tool_result"));
    auto error = event("error");
    error.error = "Provider returned HTTP 500";
    events.push_back(error);
    events.push_back(event("error"));
    events.push_back(event("patch"));
    events.push_back(event("done"));
    auto done = event("done");
    done.modified_files = std::vector<protocol::AiModifiedFile>(2);
    events.push_back(done);
    EXPECT_EQ(event_lines(events),
              "meta model=m1 reasoning=high\n"
              "meta model=m2 reasoning=\n"
              "tool_start name=write_file id=call\\u001b-1\n"
              "tool_start name= id=\n"
              "tool_result name=write_file ok=true\n"
              "tool_result name=run_command ok=false\n"
              "tool_result name= ok=false\n"
              "error Provider returned HTTP 500\n"
              "error \n"
              "done modified_files=0\n"
              "done modified_files=2\n");
}

TEST(CliOutput, IndentKeepsStringsAndOrder) {
    EXPECT_EQ(indent_compact_json("[]"), "[]");
    // The string value holds brackets, a comma, a colon and an escaped quote, none of which may
    // affect the layout. Keys stay in input order, b before a, and empty containers stay on one
    // line.
    EXPECT_EQ(indent_compact_json(R"({"b":1,"a":{},"c":[],"d":"x,{}:\"[]"})"),
              "{\n  \"b\": 1,\n  \"a\": {},\n  \"c\": [],\n  \"d\": \"x,{}:\\\"[]\"\n}");
    EXPECT_EQ(indent_compact_json(R"([{"k":[1,{"z":null}]}])"),
              "[\n  {\n    \"k\": [\n      1,\n      {\n        \"z\": null\n      }\n    ]\n  }\n]");
}

TEST(CliOutput, EventsFileIsTheEventListInDeclaredOrder) {
    auto meta = event("meta");
    meta.model = "m";
    auto done = event("done");
    const std::string text = events_json_text({meta, done});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_EQ(text.rfind("[\n  {\n    \"type\": \"meta\",", 0), 0u) << text;
    // The ordered variant keeps keys as they appear in the text; the plain json type would sort
    // them and hide the declared order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(parsed.size(), 2u);
    for (const auto& e : parsed) {
        // The two events have different fields set yet the same number of keys, so unset fields
        // are written as well. A field added to or removed from the output changes this number.
        EXPECT_EQ(e.size(), 24u);
        EXPECT_EQ(e.begin().key(), "type");
    }
    EXPECT_EQ(parsed[0]["model"], "m");
    // The same text as the compact writer, only indented.
    EXPECT_EQ(nlohmann::ordered_json::parse(protocol::write_stream_event(meta)), parsed[0]);
    EXPECT_EQ(events_json_text({}), "[]\n");
}

}  // namespace
}  // namespace brackwen::cli
