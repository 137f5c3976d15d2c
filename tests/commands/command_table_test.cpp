// The registered commands against the golden table.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "commands/bindings.h"
#include "golden.h"

namespace brackwen::commands {
namespace {

using testing::golden_commands;

TEST(CommandTable, GoldenTableShape) {
    const auto& rows = golden_commands();
    ASSERT_EQ(rows.size(), 89u);
    int sync = 0, async = 0, ui = 0;
    std::set<std::string> names;
    for (const auto& row : rows) {
        const std::string name = row.at("name");
        // insert reports false in second when the name was already there.
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        EXPECT_GE(name.size(), kMinCommandName) << name;
        EXPECT_LE(name.size(), kMaxCommandName) << name;
        EXPECT_NE(name.size(), 31u) << name;
        EXPECT_NE(name.size(), 32u) << name;
        (row.at("mode") == "sync" ? sync : async)++;
        if (row.at("uiCalls").get<bool>()) ++ui;
        // Only asynchronous commands carry a worker-failure prefix.
        if (row.at("prefix").is_string()) {
            // A prefix that is not a string means the row has none, so only rows with text are
            // tested.
            EXPECT_EQ(row.at("mode"), "async") << name;
        }
    }
    // The three counts belong together: 63 and 26 make the 89 rows, and 85 rows with UI calls
    // leave 4 without, which are the four names below. A new row must update each number it
    // touches.
    EXPECT_EQ(sync, 63);
    EXPECT_EQ(async, 26);
    EXPECT_EQ(ui, 85);
    for (const char* never : {"ai_test_connection", "list_extensions", "lsp_status", "lsp_diagnostics"}) {
        EXPECT_FALSE(testing::golden_row(never).at("uiCalls").get<bool>()) << never;
    }
}

// The check runs from the table to the golden rows: a registered command must have an equal row,
// while a golden row without a command is only listed at the end.
TEST(CommandTable, RegisteredCommandsEqualTheirGoldenRows) {
    const CommandTable table = build_command_table();
    std::set<std::string> golden;
    for (const auto& row : golden_commands())
        golden.insert(row.at("name"));

    for (const auto& name : table.names()) {
        // An ASSERT, because the comparisons after it need the row to exist.
        ASSERT_TRUE(golden.count(name)) << name << " is registered but not in contracts/commands.json";
        const auto& row = testing::golden_row(name);
        const auto entry = table.find(name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->mode == Mode::sync ? "sync" : "async", row.at("mode").get<std::string>()) << name;
        // A row without a prefix is compared as empty text, as is a row without cachedByFile
        // below.
        const std::string prefix = row.at("prefix").is_string() ? row.at("prefix").get<std::string>() : "";
        EXPECT_EQ(entry->worker_prefix, prefix) << name;
        EXPECT_EQ(entry->cached_by_file, row.value("cachedByFile", std::string())) << name;

        // Arguments: the golden ones in order, plus the host-supplied handles.
        std::vector<std::pair<std::string, std::string>> want, got;
        for (const auto& a : row.at("args"))
            want.emplace_back(a.at("key"), a.at("kind"));
        // Handles have no key and their order is not compared, but repeats count, hence multisets
        // and not sets.
        std::multiset<std::string> want_handles, got_handles;
        for (const auto& h : row.at("handles"))
            want_handles.insert(h.get<std::string>());
        for (const auto& a : entry->args) {
            if (a.kind == ArgKind::app || a.kind == ArgKind::window || a.kind == ArgKind::webview) {
                got_handles.insert(std::string(arg_kind_name(a.kind)));
            } else {
                // Other arguments are compared as key and kind in order, so swapping two of them
                // fails the test.
                got.emplace_back(a.key, std::string(arg_kind_name(a.kind)));
            }
        }
        EXPECT_EQ(got, want) << name;
        EXPECT_EQ(got_handles, want_handles) << name;
    }

    std::vector<std::string> unbound;
    for (const auto& name : golden) {
        if (!table.find(name)) unbound.push_back(name);
    }
    std::cout << table.size() << " of " << golden.size()
              << " commands bound; unbound (answer \"Command X not found\"):";
    for (const auto& n : unbound)
        std::cout << ' ' << n;
    std::cout << '\n';
    // Holds because each registered name was found among the golden ones: with 80 of 89 bound, 9
    // would be listed.
    EXPECT_EQ(table.size() + unbound.size(), golden.size());
}

}  // namespace
}  // namespace brackwen::commands
