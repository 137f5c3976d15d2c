// The state file of disabled plugin ids and switching plugins on and off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plugin_home.h"

namespace brackwen::core::plugins {
namespace {

using testing::file_text;
using testing::PluginHome;
using testing::plugin_manifest;
using testing::write_file;

// Gives success a text of its own, so a call that unexpectedly succeeds shows up as `<ok>` in the
// failed comparison.
std::string failure(const Result<std::vector<PluginListItem>>& result) {
    return result ? std::string("<ok>") : result.message();
}

TEST(PluginState, WrittenFormIsExact) {
    EXPECT_EQ(plugin_state_text({}), "{\n  \"disabled\": []\n}\n");
    // The ids are passed in reverse order and come out sorted, so the file's text does not depend
    // on the order in which plugins were disabled.
    EXPECT_EQ(plugin_state_text({"brackwen.qt-qmake-cmake", "brackwen.keil-build"}),
              "{\n  \"disabled\": [\n    \"brackwen.keil-build\",\n    \"brackwen.qt-qmake-cmake\"\n  ]\n}\n");
    // Sorting goes by byte value: `B` is 0x42, `a` is 0x61 and `b` is 0x62, so the capital comes
    // first. The quote inside an id is escaped as JSON requires.
    EXPECT_EQ(plugin_state_text({"b", "B", "a\"q"}), "{\n  \"disabled\": [\n    \"B\",\n    \"a\\\"q\",\n    \"b\"\n  ]\n}\n");
}

TEST(PluginState, ReadingTable) {
    PluginHome home;
    struct Case {
        const char* name;
        std::string bytes;
        std::string result;  // the ids joined by ",", or the message
    };
    // An absent `disabled` key means no ids, and a repeated id is kept once. The last case holds
    // the lone byte 0xE9, which is not valid UTF-8, so it is reported as a read failure and not as
    // invalid state.
    const std::vector<Case> cases = {
        {"empty object", "{}", ""},
        {"twice", "{\"disabled\":[\"a\",\"a\",\"b\"]}", "a,b"},
        {"unknown key", "{\"disabled\":[],\"x\":1}", "Plugin state is invalid: "},
        {"bom", "\xEF\xBB\xBF{}", "Plugin state is invalid: "},
        {"number", "{\"disabled\":[1]}", "Plugin state is invalid: "},
        {"latin", "{\"disabled\":[\"\xe9\"]}", "Unable to read plugin state: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(home.state_file(), c.bytes);
        auto state = load_plugin_state(home.state_file());
        std::string got;
        if (state) {
            for (const auto& id : *state)
                got += (got.empty() ? "" : ",") + id;
        } else {
            // Cuts the message to the expected length, so the parser's own detail is left open.
            // For `Plugin state is invalid: ` the first 25 characters are compared.
            got = state.message().substr(0, c.result.size());
        }
        EXPECT_EQ(got, c.result) << c.name;
    }
    // A folder standing where the state file belongs loads as an empty list, not as an error.
    std::filesystem::remove(home.state_file());
    std::filesystem::create_directories(home.state_file());
    auto folder = load_plugin_state(home.state_file());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->empty());
}

TEST(PluginState, EnablingAndDisabling) {
    PluginHome home;
    PluginHome::put_manifest(home.bundled() / "keil", plugin_manifest("brackwen.keil-build"));
    PluginHome::put_manifest(home.user() / "mine", plugin_manifest("mine"));
    // An empty object is no valid manifest, yet the plugin is still found below under its folder
    // name `bad`: the refusal says it cannot be disabled, not that it is not installed.
    write_file(home.user() / "bad" / "extension.json", "{}");

    // No state file and no config folder: the first disable creates both.
    EXPECT_FALSE(std::filesystem::exists(home.state_file().parent_path() / "plugins.json"));
    // The blanks and the tab around the id are trimmed before the lookup, as the exact file text
    // two lines further down shows.
    auto off = set_plugin_enabled("  brackwen.keil-build\t", false);
    ASSERT_TRUE(off) << off.message();
    EXPECT_EQ(file_text(home.state_file()), "{\n  \"disabled\": [\n    \"brackwen.keil-build\"\n  ]\n}\n");
    struct stat st {};
    ASSERT_EQ(::stat(home.state_file().c_str(), &st), 0);
    // The mask keeps the nine permission bits, so the file must be readable and writable by its
    // owner and closed to group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool seen = false;
    // The call returns the plugin list with the new state already applied, so a caller need not
    // list again.
    for (const auto& item : *off) {
        if (item.id == "brackwen.keil-build") {
            seen = true;
            EXPECT_FALSE(item.enabled);
            EXPECT_TRUE(item.can_toggle);
        }
    }
    EXPECT_TRUE(seen);

    // Disabling twice keeps one id; enabling removes it and rewrites the file.
    ASSERT_TRUE(set_plugin_enabled("brackwen.keil-build", false));
    EXPECT_EQ(file_text(home.state_file()), "{\n  \"disabled\": [\n    \"brackwen.keil-build\"\n  ]\n}\n");
    ASSERT_TRUE(set_plugin_enabled("brackwen.keil-build", true));
    EXPECT_EQ(file_text(home.state_file()), "{\n  \"disabled\": []\n}\n");

    // The message quotes the trimmed id, without the blanks that were passed in.
    EXPECT_EQ(failure(set_plugin_enabled(" nothing ", false)), "Plugin `nothing` is not installed");
    // Asking to enable a plugin that cannot be toggled is refused too, with the same wording as
    // for disabling.
    EXPECT_EQ(failure(set_plugin_enabled("bad", true)), "Plugin `bad` cannot be disabled");

    // A user plugin repeating a built-in id is the first with that id and
    // cannot be toggled either way.
    PluginHome::put_manifest(home.user() / "copy", plugin_manifest("brackwen.keil-build"));
    EXPECT_EQ(failure(set_plugin_enabled("brackwen.keil-build", false)), "Plugin `brackwen.keil-build` cannot be disabled");
    EXPECT_EQ(failure(set_plugin_enabled("brackwen.keil-build", true)), "Plugin `brackwen.keil-build` cannot be disabled");
}

TEST(PluginState, FailuresOfTheFile) {
    PluginHome home;
    PluginHome::put_manifest(home.user() / "mine", plugin_manifest("mine"));
    // Loading accepts a folder in this place as an empty list, so the switch gets as far as
    // writing, and that is the step whose error is expected.
    std::filesystem::create_directories(home.state_file());
    const std::string written = failure(set_plugin_enabled("mine", false));
    EXPECT_EQ(written.rfind("Unable to write plugin state: ", 0), 0u) << written;
    std::filesystem::remove_all(home.state_file());

    // A state file that cannot be understood fails the whole listing. It is not taken as an empty
    // list, which would turn disabled plugins back on.
    write_file(home.state_file(), "{\"x\":1}");
    const std::string invalid = failure(list_plugins());
    EXPECT_EQ(invalid.rfind("Plugin state is invalid: ", 0), 0u) << invalid;
    std::filesystem::remove(home.state_file());

    // The config folder's place is taken by a file.
    std::filesystem::remove_all(home.state_file().parent_path());
    write_file(home.state_file().parent_path(), "x");
    // Calls the writer directly, so the error comes from creating the parent folder and no earlier
    // loading step can fail first.
    EXPECT_EQ(write_plugin_state(home.state_file(), {"a"}).message().rfind("Unable to create plugin state directory: ", 0),
              0u);
}

}  // namespace
}  // namespace brackwen::core::plugins
