// The code navigation rows through the real table.
#include <gtest/gtest.h>

#include "commands/bindings.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"
#include "table_call.h"

namespace brackwen::commands {
namespace {

using nlohmann::json;

// Sends code navigation requests by command name and compares the reply text with literal JSON or
// error messages. call hands the name and arguments to testing::call_bound, and both tests read
// the Reply it returns. One test walks a table of malformed and well-formed requests. The other
// builds a small workspace on disk and follows an include from a document that exists only in the
// request.
Reply call(const std::string& name, json args) {
    return testing::call_bound(name, std::move(args));
}

TEST(LspCommands, RequestArgumentIsReadOrRefused) {
    // A request may also be an array read by position: seven elements are accepted, while one or
    // eight are refused with the length named. In the row for `int x; x;` the name stands at
    // columns 5 and 8, counted from 1, and both come back. In the #define row, column 9 is the M
    // of MAX, since "#define " takes eight characters.
    struct Case {
        const char* command;
        json request;
        std::string reply;  // the whole reply, or the start of an error
        bool ok;
    } cases[] = {
        {"lsp_find_references",
         {{"languageId", "c"}},
         "invalid args `request` for command `lsp_find_references`: missing field `path`",
         false},
        {"lsp_goto_definition", json::array({"a.c"}),
         "invalid args `request` for command `lsp_goto_definition`: invalid length 1", false},
        {"lsp_find_references", json::array({"a.c", "c", "int x; x;", nullptr, "x", 1, 5}),
         R"([{"path":"a.c","line":1,"column":5,"preview":"int x; x;"},{"path":"a.c","line":1,"column":8,"preview":"int x; x;"}])",
         true},
        {"lsp_find_references", json::array({"a.c", "c", "int x;", nullptr, "x", 1, 5, 0}),
         "invalid args `request` for command `lsp_find_references`: invalid length 8", false},
        {"lsp_goto_declaration",
         {{"path", "a.c"}, {"languageId", "C"}},
         "No LSP server configured for C",
         false},
        {"lsp_diagnostics",
         {{"path", "a.c"}, {"languageId", "text"}},
         "No LSP server configured for text",
         false},
        {"lsp_goto_definition_or_declaration",
         {{"path", "a.c"}, {"languageId", "c"}, {"content", "#define MAX 10\n"}, {"line", 1}, {"column", 9}},
         R"({"targetKind":"declaration","locations":[]})",
         true},
        {"lsp_status", json::object(), "command lsp_status missing required key languageId", false},
    };
    for (const auto& c : cases) {
        // lsp_status takes languageId at the top level, the other commands take everything under
        // `request`. Building a std::string makes this a comparison of text, not of pointers.
        json args = c.command == std::string("lsp_status") ? c.request : json{{"request", c.request}};
        const Reply reply = call(c.command, args);
        EXPECT_EQ(reply.ok(), c.ok) << c.command << " " << reply.data;
        // Only as many characters as the row expects are compared, so a row may stop before the
        // end of a long error. A reply shorter than that still fails.
        EXPECT_EQ(reply.data.substr(0, c.reply.size()), c.reply) << c.command;
    }
}

TEST(LspCommands, StatusAndDefinitionReplies) {
    EXPECT_EQ(
        call("lsp_status", {{"languageId", "c++"}}).data,
        R"({"languageId":"c++","server":null,"available":false,"message":"No LSP server configured for c++"})");
    brackwen::testing::TempDir dir("lsp-rows");
    brackwen::testing::WorkspaceBuilder w(dir.path());
    w.file("include/util.h", "int add(int a, int b) {\n  return a + b;\n}\n");
    w.dir("src");
    const std::string doc = (dir / "src/a.c").string();
    const Reply found = call("lsp_goto_definition", {{"request",
                                                      {{"path", doc},
                                                       {"languageId", "c"},
                                                       {"content", "#include <util.h>\nint v = add(1, 2);\n"},
                                                       {"workspacePath", dir.str()},
                                                       {"line", 2},
                                                       {"column", 10}}}});
    ASSERT_TRUE(found.ok()) << found.data;
    EXPECT_EQ(found.data, R"([{"path":")" + (dir / "include/util.h").string() +
                              R"(","line":1,"column":5,"preview":"int add(int a, int b) {"}])");
}

}  // namespace
}  // namespace brackwen::commands
