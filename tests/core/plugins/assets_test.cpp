// Plugin skills and rules copied into the user directory under owned names,
// removed on disable and uninstall, and their limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "plugin_home.h"

namespace brackwen::core::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_text;
using testing::PluginHome;
using testing::plugin_manifest;
using testing::write_file;

// Exercises the copying of plugin skills and rules into the user's own folders, where a copy is
// named "plugin.<id>__<asset>". Manifests are built from small JSON helpers, and then listing,
// toggling or uninstalling a plugin triggers a reconcile pass whose effect is read back from disk.
// Inspection is tested apart from copying: it takes a plugin folder and a parsed manifest and
// returns a status with an exact message. The last tests cover the lock around a pass, first
// between two processes and then after an exception, where state kept in the process outlives a
// single call.
json assets(const json& skills, const json& rules) {
    return {{"contributes", {{"skills", skills}, {"rules", rules}}}};
}

// Serves for rules as well, since both kinds of entry carry the same three keys. The path is
// relative to the plugin folder.
json skill(const std::string& id, const std::string& path) {
    return {{"id", id}, {"name", id}, {"path", path}};
}

// A user plugin "demo" with two skills and one rule.
fs::path put_demo(PluginHome& home) {
    const auto folder = home.user() / "demo";
    write_file(folder / "skills" / "one" / "SKILL.md", "one");
    write_file(folder / "skills" / "one" / "ref" / "notes.txt", "notes");
    write_file(folder / "skills" / "two" / "SKILL.md", "two");
    write_file(folder / "rules" / "style.md", "style");
    // The second skill's path is written with a backslash, and the listing test expects it to be
    // copied all the same, so both separators have to be accepted.
    PluginHome::put_manifest(folder, plugin_manifest("demo", assets(json::array({skill("one", "skills/one"),
                                                                                 skill("two", "skills\\two")}),
                                                                    json::array({skill("style", "rules/style.md")}))));
    return folder;
}

TEST(PluginAssets, ListingActivatesAndTogglingFollows) {
    PluginHome home;
    put_demo(home);
    write_file(home.rules() / "global_rules.md", "mine");
    // Ownership depends on the kind of entry as well as the name: owned skills are folders and
    // owned rules are files. This folder among the rules and the file among the skills below carry
    // the owned prefix but are of the wrong kind, so disabling must leave them alone.
    write_file(home.rules() / "plugin.demo__dir" / "keep.md", "folder in rules");
    write_file(home.skills() / "plugin.demo__file", "file in skills");
    write_file(home.skills() / "own" / "SKILL.md", "own");
    // This file has exactly the name the plugin's rule is copied to, so the pass replaces its text
    // with "style", and disabling later removes it.
    write_file(home.rules() / "plugin.demo__style.md", "user file with an owned name");
    // Stands for a staging folder left by an unfinished install; the next pass must clear it away.
    fs::create_directories(home.skills() / ".install-skill-1" / "half");

    ASSERT_TRUE(list_plugins());
    EXPECT_FALSE(fs::exists(home.skills() / ".install-skill-1"));
    EXPECT_EQ(file_text(home.skills() / "plugin.demo__one" / "SKILL.md"), "one");
    EXPECT_EQ(file_text(home.skills() / "plugin.demo__one" / "ref" / "notes.txt"), "notes");
    EXPECT_EQ(file_text(home.skills() / "plugin.demo__two" / "SKILL.md"), "two");
    EXPECT_EQ(file_text(home.rules() / "plugin.demo__style.md"), "style");

    ASSERT_TRUE(set_plugin_enabled("demo", false));
    EXPECT_FALSE(fs::exists(home.skills() / "plugin.demo__one"));
    EXPECT_FALSE(fs::exists(home.skills() / "plugin.demo__two"));
    EXPECT_FALSE(fs::exists(home.rules() / "plugin.demo__style.md"));
    EXPECT_EQ(file_text(home.rules() / "global_rules.md"), "mine");
    EXPECT_TRUE(fs::exists(home.rules() / "plugin.demo__dir" / "keep.md"));
    EXPECT_TRUE(fs::exists(home.skills() / "plugin.demo__file"));
    EXPECT_TRUE(fs::exists(home.skills() / "own" / "SKILL.md"));

    // Added while the plugin is disabled, so it can reach the user's folder only if enabling
    // copies the skill afresh from the plugin.
    write_file(home.user() / "demo" / "skills" / "one" / "added.md", "added");
    ASSERT_TRUE(set_plugin_enabled("demo", true));
    EXPECT_EQ(file_text(home.skills() / "plugin.demo__one" / "added.md"), "added");

    ASSERT_TRUE(uninstall_plugin("demo"));
    EXPECT_FALSE(fs::exists(home.skills() / "plugin.demo__one"));
    EXPECT_FALSE(fs::exists(home.rules() / "plugin.demo__style.md"));
}

TEST(PluginAssets, PluginFreeHomesStayUntouchedButLoseLeftovers) {
    {
        PluginHome home;
        write_file(home.skills() / "own" / "SKILL.md", "own");
        ASSERT_TRUE(list_plugins());
        // With no plugins and nothing left over, listing must not even create the config folder,
        // which is where the lock file lives.
        EXPECT_FALSE(fs::exists(home.home() / "config"));
    }
    PluginHome home;
    // A leftover staging folder is reason enough to clean up, even though this home has no plugin.
    fs::create_directories(home.skills() / ".install-skill-1");
    ASSERT_TRUE(list_plugins());
    EXPECT_FALSE(fs::exists(home.skills() / ".install-skill-1"));
}

TEST(PluginAssets, OwnedLinksAreRemovedAsLinks) {
    PluginHome home;
    testing::TempDir elsewhere("brackwen-asset-target");
    write_file(elsewhere / "SKILL.md", "target");
    fs::create_directories(home.skills());
    fs::create_directories(home.rules());
    fs::create_directory_symlink(elsewhere.path(), home.skills() / "plugin.demo__linked");
    fs::create_symlink(elsewhere / "SKILL.md", home.rules() / "plugin.demo__linked.md");
    // No plugin "demo" is installed here, so the links are matched by their names alone, without a
    // manifest.
    ASSERT_TRUE(remove_plugin_assets("demo"));
    // symlink_status looks at the link itself, while exists would follow it and report on the
    // target. The double negative means that the type must be not_found.
    EXPECT_FALSE(fs::symlink_status(home.skills() / "plugin.demo__linked").type() != fs::file_type::not_found);
    EXPECT_FALSE(fs::symlink_status(home.rules() / "plugin.demo__linked.md").type() != fs::file_type::not_found);
    // Had removal followed the directory link, this file would be gone.
    EXPECT_EQ(file_text(elsewhere / "SKILL.md"), "target");
}

TEST(PluginAssets, InspectionRules) {
    PluginHome home;
    testing::TempDir outside("brackwen-asset-outside");
    write_file(outside / "s" / "SKILL.md", "x");
    const auto folder = home.user() / "p";
    // A SKILL.md at the plugin root must not make up for the one missing from "noskill".
    write_file(folder / "SKILL.md", "root skill");
    write_file(folder / "noskill" / "x.md", "x");
    write_file(folder / "r.md", "r");
    // The target is a valid skill with its own SKILL.md, so the refusal comes from where the path
    // resolves to and not from its contents.
    fs::create_directory_symlink(outside / "s", folder / "out");
    write_file(folder / "linked" / "SKILL.md", "x");
    // The link stays inside the skill and points to a regular file, yet it is still refused.
    fs::create_symlink("SKILL.md", folder / "linked" / "alias");
    write_file(folder / "piped" / "SKILL.md", "x");
    ASSERT_EQ(::mkfifo((folder / "piped" / "pipe").c_str(), 0600), 0);
    // A folder with a Markdown extension shows that the name is not enough for a rule; it has to
    // be a file.
    fs::create_directories(folder / "rule-folder.md");

    // An empty message means that inspection must succeed.
    struct Case {
        const char* name;
        json skills;
        json rules;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"outside", json::array({skill("out", "out")}), json::array(), "Plugin skill is outside the plugin directory"},
        {"missing", json::array({skill("none", "none")}), json::array(),
         "Unable to resolve plugin skill `none`: No such file or directory (os error 2)"},
        {"no SKILL.md", json::array({skill("n", "noskill")}), json::array(),
         "Plugin skill `n` must reference a directory containing SKILL.md"},
        {"link inside", json::array({skill("l", "linked")}), json::array(), "Plugin skill cannot contain symbolic links"},
        {"fifo inside", json::array({skill("f", "piped")}), json::array(), "Plugin skill can contain only files and folders"},
        {"rule folder", json::array(), json::array({skill("rf", "rule-folder.md")}),
         "Plugin rule `rf` must reference a Markdown file"},
        {"rule ok", json::array(), json::array({skill("r", "r.md")}), ""},
    };
    for (const auto& c : cases) {
        // The manifest has to parse in each case, so the expected errors come from inspecting the
        // disk and not from reading the manifest.
        auto m = manifest::read_extension_manifest(plugin_manifest("p", assets(c.skills, c.rules)).dump());
        ASSERT_TRUE(m) << c.name;
        const Status status = inspect_plugin_assets(folder, *m);
        EXPECT_EQ(status ? "" : status.message(), c.message) << c.name;
    }
    // The plugin folder itself is a skill when it holds SKILL.md.
    const auto flat = home.user() / "flat";
    write_file(flat / "SKILL.md", "flat");
    auto m = manifest::read_extension_manifest(plugin_manifest("flat", assets(json::array({skill("root", ".")}), json::array())).dump());
    ASSERT_TRUE(m);
    EXPECT_TRUE(inspect_plugin_assets(flat, *m));
}

TEST(PluginAssets, SizeAndCountLimits) {
    PluginHome home;
    const auto folder = home.user() / "p";
    write_file(folder / "many" / "SKILL.md", "");
    // SKILL.md plus f1 to f511 makes exactly 512 entries, which is still accepted; f512 below
    // brings it to 513.
    for (int i = 1; i < 512; ++i)
        write_file(folder / "many" / ("f" + std::to_string(i)), "");
    // Exactly 8 MiB, 8388608 bytes, is accepted for a skill.
    write_file(folder / "big" / "SKILL.md", std::string(8 * 1024 * 1024, 'x'));
    write_file(folder / "rule.md", std::string(1024 * 1024, 'x'));
    const auto check = [&](const json& skills, const json& rules) {
        auto m = manifest::read_extension_manifest(plugin_manifest("p", assets(skills, rules)).dump());
        const Status status = inspect_plugin_assets(folder, *m);
        return status ? std::string() : status.message();
    };
    EXPECT_EQ(check(json::array({skill("m", "many")}), json::array()), "");
    write_file(folder / "many" / "f512", "");
    EXPECT_EQ(check(json::array({skill("m", "many")}), json::array()), "Plugin skill contains too many entries");
    EXPECT_EQ(check(json::array({skill("b", "big")}), json::array()), "");
    // One byte in a second file takes the total to 8388609, so the limit applies to the sum over
    // the skill's files and not to each file.
    write_file(folder / "big" / "one-more", "x");
    EXPECT_EQ(check(json::array({skill("b", "big")}), json::array()), "Plugin skill exceeds the size limit");
    EXPECT_EQ(check(json::array(), json::array({skill("r", "rule.md")})), "");
    // The rule goes from 1048576 bytes, which passed, to 1048577.
    write_file(folder / "rule.md", std::string(1024 * 1024 + 1, 'x'));
    EXPECT_EQ(check(json::array(), json::array({skill("r", "rule.md")})), "Plugin rule `r` exceeds the size limit");
}

// Two processes that reconcile at once take turns on the lock file and
// leave one complete copy of each asset and no staging folder.
TEST(PluginAssets, TwoProcessesReconcileOneCopy) {
    PluginHome home;
    put_demo(home);
    for (int i = 0; i < 40; ++i)
        write_file(home.user() / "demo" / "skills" / "one" / ("f" + std::to_string(i)), std::string(4096, 'a'));
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running destructors or the rest of the test run, so the
        // home stays in place for the parent and the other child. The exit code carries the result
        // of the listing.
        if (child == 0) ::_exit(list_plugins() ? 0 : 1);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal counts as a failure too, since WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.skills()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted first. Comparing the full
    // list also rules out any staging folder left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plugin.demo__one", "plugin.demo__two"}));
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.skills() / "plugin.demo__one"))
        files += entry.is_regular_file() ? 1 : 0;
    // The 40 generated files plus SKILL.md and ref/notes.txt make 42; the "ref" folder itself is
    // not counted.
    EXPECT_EQ(files, 42u);
    EXPECT_EQ(file_text(home.rules() / "plugin.demo__style.md"), "style");
}

// An exception that escapes a pass holding the lock poisons it: that call
// throws, every later one fails with the poisoned message until the process
// forgets, and both locks are free again. A failure the pass reports as an
// error poisons nothing, and the next call reconciles.
TEST(PluginAssets, AnEscapedExceptionPoisonsTheLock) {
    const std::string poisoned = "Plugin asset reconciliation lock is poisoned";
    // break_pass sets up the fault before the first listing and mend takes it away afterwards. The
    // flags say whether that first call throws, whether it returns an error, and whether later
    // calls stay refused after mending.
    struct Case {
        const char* name;
        std::function<void(PluginHome&)> break_pass;
        std::function<void(PluginHome&)> mend;
        bool throws;
        bool fails;
        bool poisons;
    };
    const std::vector<Case> cases = {
        {"exception",
         [](PluginHome&) { set_plugin_asset_pass_hook_for_tests([] { throw std::runtime_error("injected"); }); },
         [](PluginHome&) { set_plugin_asset_pass_hook_for_tests({}); }, true, false, true},
        {"error",
         [](PluginHome& home) { write_file(home.skills(), "a file where the skills folder belongs"); },
         [](PluginHome& home) { fs::remove(home.skills()); }, false, true, false},
        {"clean pass", [](PluginHome&) { set_plugin_asset_pass_hook_for_tests([] {}); },
         [](PluginHome&) { set_plugin_asset_pass_hook_for_tests({}); }, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginHome home;
        put_demo(home);
        // A failed ASSERT returns from the test at once, so the destructor clears the hook on that
        // path as well and it cannot leak into later tests.
        struct HookReset {
            ~HookReset() { set_plugin_asset_pass_hook_for_tests({}); }
        } hook_reset;
        c.break_pass(home);
        if (c.throws) {
            EXPECT_THROW((void)list_plugins(), std::runtime_error);
        } else {
            const auto first = list_plugins();
            EXPECT_EQ(!first, c.fails);
            if (!first) {
                // The first failure must report its own cause; the poisoned message belongs to
                // later calls.
                EXPECT_NE(first.message(), poisoned);
            }
        }
        // The fault is removed before the calls below, so a failure there can come only from
        // remembered poison.
        c.mend(home);

        // The flock was released on the way out: another description takes it.
        const int fd = ::open((home.home() / "config" / ".plugin-assets.lock").c_str(), O_RDWR | O_CLOEXEC);
        // The open has no O_CREAT, so success also shows that the first call created the lock
        // file, even when it threw or failed.
        ASSERT_GE(fd, 0);
        // LOCK_NB turns a lock that is still held into a failed check instead of a hang. The
        // descriptor is closed before the next listing, because flock treats separate descriptions
        // as rivals even within one process.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);

        // Two calls show that reporting the poison does not clear it, and that in the other cases
        // success lasts.
        for (int call = 0; call < 2; ++call) {
            const auto later = list_plugins();
            EXPECT_EQ(!later, c.poisons) << call;
            if (!later) {
                EXPECT_EQ(later.message(), poisoned) << call;
            }
        }
        if (c.poisons) {
            // Calling the pass directly with an empty list is refused as well, so the poison check
            // does not depend on having plugins to copy.
            EXPECT_EQ(reconcile_plugin_assets({}).message(), poisoned);
            EXPECT_FALSE(fs::exists(home.skills() / "plugin.demo__one"));
            // Without this reset the poison would carry over into the next cases, which run in the
            // same process and expect success.
            reset_plugin_asset_reconciliation_for_tests();
            ASSERT_TRUE(list_plugins());
        }
        EXPECT_EQ(file_text(home.skills() / "plugin.demo__one" / "SKILL.md"), "one");
        EXPECT_EQ(file_text(home.rules() / "plugin.demo__style.md"), "style");
    }
}

}  // namespace
}  // namespace brackwen::core::plugins
