// Installing from folders and ZIP packages built in the test, the swap
// through a backup, and removal. After every failure no work folder is left
// and the installed folder is unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "plugin_home.h"

namespace brackwen::core::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_text;
using testing::PluginHome;
using testing::plugin_manifest;
using testing::write_file;

// Builds a ZIP from a JSON list of entries: [name, text] for a file, [name]
// for a folder; `patch` sets the declared uncompressed size of entries by
// index (in both headers) after writing.
constexpr const char* kZipScript = R"PY(
import json, struct, sys, zipfile
spec = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for entry in spec["entries"]:
        info = zipfile.ZipInfo(entry[0])
        info.compress_type = zipfile.ZIP_DEFLATED
        if len(entry) == 1:
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        else:
            info.external_attr = 0o100644 << 16
            z.writestr(info, entry[1].encode() * entry[2] if len(entry) > 2 else entry[1].encode())
data = bytearray(open(sys.argv[2], "rb").read())
patch = {int(k): v for k, v in spec.get("patch", {}).items()}
if patch:
    index = 0
    offset = data.find(b"PK\x01\x02")
    while offset >= 0 and data[offset:offset + 4] == b"PK\x01\x02":
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, offset + 28)
        local = struct.unpack_from("<I", data, offset + 42)[0]
        if index in patch:
            struct.pack_into("<I", data, offset + 24, patch[index])
            struct.pack_into("<I", data, local + 22, patch[index])
        offset += 46 + name_len + extra_len + comment_len
        index += 1
open(sys.argv[2], "wb").write(data)
)PY";

// The script and its JSON spec are written beside the package and overwritten by each call. Patch
// keys are entry indexes written as strings, so {"1", 1000} changes the second entry. A fatal
// assertion here leaves only this helper, and the calling test goes on.
void make_zip(const fs::path& out, const json& entries, const json& patch = json::object()) {
    const fs::path script = out.parent_path() / "make_zip.py";
    const fs::path spec = out.parent_path() / "zip_spec.json";
    write_file(script, kZipScript);
    write_file(spec, json{{"entries", entries}, {"patch", patch}}.dump());
    // The output path is quoted because some packages are named after test cases with spaces in
    // them, such as "case duplicate.zip".
    const std::string command = "python3 " + script.string() + " " + spec.string() + " '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Success becomes a text of its own, so an install that should have failed shows up as a plain
// mismatch with the expected message.
std::string failure(const Result<std::vector<PluginListItem>>& result) {
    return result ? std::string("<ok>") : result.message();
}

// These two prefixes mark the staging and backup folders an install makes directly under the user
// root. A root that does not exist counts as having none.
std::vector<std::string> work_folders(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".install-", 0) == 0 || name.rfind(".backup-", 0) == 0) found.push_back(name);
    }
    return found;
}

// Each test gets a new fixture, so installed plugins and source packages do not carry over. The
// sources lie in a separate temporary directory, outside both plugin roots.
class PluginInstall : public ::testing::Test {
  protected:
    PluginHome home;
    testing::TempDir sources{"brackwen-plugin-sources"};

    // Gives the [name, text] pair that the ZIP script expects. The prefix is joined as it is, so a
    // folder needs its slash: "pkg/" gives "pkg/extension.json".
    json manifest_entry(const std::string& id, const std::string& prefix = "", const json& extra = json::object()) {
        return json::array({prefix + "extension.json", plugin_manifest(id, extra).dump()});
    }

    // The package fails with `message`; nothing is left behind and the
    // installed "demo" stays as it was.
    void expect_refused(const fs::path& package, const std::string& message) {
        // The text is read before the attempt, so the comparison works for whichever version is
        // installed. Callers run install_demo first, or there would be no installed manifest to
        // protect.
        const std::string before = file_text(home.user() / "demo" / "extension.json");
        EXPECT_EQ(failure(install_plugin(package.string())), message) << package;
        EXPECT_TRUE(work_folders(home.user()).empty()) << package;
        EXPECT_EQ(file_text(home.user() / "demo" / "extension.json"), before) << package;
    }

    // Version 1.0.0 is the baseline that refused packages must leave alone. The other packages for
    // "demo" mostly carry another version, so a wrong replacement would change the manifest text.
    void install_demo() {
        PluginHome::put_manifest(sources / "demo-v1", plugin_manifest("demo", {{"version", "1.0.0"}}));
        ASSERT_TRUE(install_plugin((sources / "demo-v1").string()));
    }
};

TEST_F(PluginInstall, FolderInstallReplacesAndKeepsState) {
    const auto v1 = sources / "v1";
    PluginHome::put_manifest(v1, plugin_manifest("demo", {{"version", "1.0.0"}}));
    write_file(v1 / "old-only.txt", "old");
    // The spaces around the path must be trimmed before it is looked up.
    auto first = install_plugin("  " + v1.string() + " ");
    ASSERT_TRUE(first) << first.message();
    EXPECT_TRUE(fs::exists(home.user() / "demo" / "old-only.txt"));
    // The state is changed between the two installs, so the second one has something to preserve.
    ASSERT_TRUE(set_plugin_enabled("demo", false));

    const auto v2 = sources / "v2";
    PluginHome::put_manifest(v2, plugin_manifest("demo", {{"version", "2.0.0"}}));
    auto second = install_plugin(v2.string());
    ASSERT_TRUE(second) << second.message();
    // One item means that the new version took the place of the old one and was not listed beside
    // it.
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].version, "2.0.0");
    EXPECT_FALSE((*second)[0].enabled);
    // A file that only the first version had must be gone. Copying the new files over the old
    // folder would have left it there.
    EXPECT_FALSE(fs::exists(home.user() / "demo" / "old-only.txt"));
    EXPECT_TRUE(work_folders(home.user()).empty());

    // The installed folder itself: nothing is copied.
    auto again = install_plugin((home.user() / "demo").string());
    // Source and target are the same folder here. Clearing the target before copying would destroy
    // the source, so the call must succeed and leave the manifest of version 2.0.0 in place.
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(file_text(home.user() / "demo" / "extension.json"), file_text(v2 / "extension.json"));
}

TEST_F(PluginInstall, SourceRefusals) {
    install_demo();
    // A path of spaces is empty after trimming and is reported in the same way as a missing one.
    EXPECT_EQ(failure(install_plugin("   ")), "Plugin package path does not exist");
    EXPECT_EQ(failure(install_plugin((sources / "none").string())), "Plugin package path does not exist");

    write_file(sources / "p.tar", "x");
    expect_refused(sources / "p.tar", "Plugin package must be a .zip or .bwex archive");
    // Opening a FIFO for reading normally blocks until a writer appears. The package therefore has
    // to be refused by its file type, or this test would hang.
    ASSERT_EQ(::mkfifo((sources / "p.zip").c_str(), 0600), 0);
    expect_refused(sources / "p.zip", "Unable to open plugin package: not a regular file");
    write_file(sources / "junk.zip", "not a zip");
    const std::string junk = failure(install_plugin((sources / "junk.zip").string()));
    // Only the fixed start of the message is compared, and the cause after it is left open.
    EXPECT_EQ(junk.rfind("Plugin package is not a valid archive: ", 0), 0u) << junk;

    // One folder serves three refusals. Each obstacle is removed before the next is added, so each
    // message has a single possible cause.
    const auto linked = sources / "linked";
    PluginHome::put_manifest(linked, plugin_manifest("demo", {{"version", "9.0.0"}}));
    fs::create_symlink("/etc/hostname", linked / "link");
    expect_refused(linked, "Plugin directories cannot contain symbolic links");
    fs::remove(linked / "link");
    ASSERT_EQ(::mkfifo((linked / "fifo").c_str(), 0600), 0);
    expect_refused(linked, "Plugin directories can contain only files and folders");
    fs::remove(linked / "fifo");
    // The 4096 files, the folder "many" and the manifest make 4098 entries in all.
    for (int i = 0; i < 4096; ++i)
        write_file(linked / "many" / std::to_string(i), "");
    expect_refused(linked, "Plugin directory contains too many entries");

    PluginHome::put_manifest(sources / "builtin", plugin_manifest("builtin.x"));
    expect_refused(sources / "builtin", "User plugins cannot use the reserved `builtin.` id prefix");
    PluginHome::put_manifest(sources / "future", plugin_manifest("demo", {{"engines", {{"brackwen", ">=9.0.0"}}}}));
    // The wording of the version error is left open. What counts is that the install fails and
    // that the installed manifest still equals the one from demo-v1.
    const std::string engines = failure(install_plugin((sources / "future").string()));
    EXPECT_NE(engines, "<ok>");
    EXPECT_EQ(file_text(home.user() / "demo" / "extension.json"), file_text(sources / "demo-v1" / "extension.json"));
    PluginHome::put_manifest(sources / "invalid", plugin_manifest("demo", {{"name", " "}}));
    const std::string invalid = failure(install_plugin((sources / "invalid").string()));
    // The path in the message lies in a staging folder, which shows that the manifest is validated
    // on the staged copy before the swap. The rest of that folder's name is not fixed, so the
    // start and the end of the message are checked separately.
    EXPECT_EQ(invalid.rfind("Invalid extension manifest " + home.user().string() + "/.install-", 0), 0u) << invalid;
    const std::string tail = ": name cannot be empty";
    EXPECT_EQ(invalid.substr(invalid.size() - tail.size()), tail);
    EXPECT_TRUE(work_folders(home.user()).empty());
}

TEST_F(PluginInstall, PackageLayouts) {
    // The upper-case ending shows that the package extension is compared without regard to case.
    const auto top = sources / "top.ZIP";
    make_zip(top, json::array({manifest_entry("top"), json::array({"readme.md", "r"})}));
    ASSERT_TRUE(install_plugin(top.string()));
    EXPECT_EQ(file_text(home.user() / "top" / "readme.md"), "r");

    const auto nested = sources / "nested.bwex";
    // The entry "pkg/" has one element and becomes a folder. The manifest sits one level down, and
    // that level is dropped on install: pkg/extension.json ends up as nested/extension.json.
    make_zip(nested, json::array({json::array({"pkg/"}), manifest_entry("nested", "pkg/")}));
    ASSERT_TRUE(install_plugin(nested.string()));
    EXPECT_TRUE(fs::exists(home.user() / "nested" / "extension.json"));

    // The refusals below compare the installed "demo" before and after, so it has to exist from
    // here on.
    install_demo();
    const auto two = sources / "two.zip";
    make_zip(two, json::array({manifest_entry("a", "a/"), manifest_entry("b", "b/")}));
    expect_refused(two, "Plugin package contains multiple plugin manifests");
    const auto deep = sources / "deep.zip";
    // The manifest is found at the top or one folder down. At a/b/extension.json it is two folders
    // down and counts as absent.
    make_zip(deep, json::array({manifest_entry("a", "a/b/")}));
    expect_refused(deep, "Plugin package does not contain extension.json");

    // The archive itself is good and was installed above as top 1.0.0. Asking for 2.0.0 makes the
    // identity check the only reason to fail.
    auto mismatch = install_downloaded_plugin_package(top, "top", "2.0.0");
    EXPECT_EQ(failure(mismatch), "Plugin package identity mismatch: expected top 2.0.0, found top 1.0.0");
    // The matching request also shows that a downloaded package may replace a plugin that is
    // already installed.
    EXPECT_TRUE(install_downloaded_plugin_package(top, "top", "1.0.0"));
}

TEST_F(PluginInstall, PackageEntryRules) {
    install_demo();
    struct Case {
        const char* name;
        json entries;
        std::string message;
    };
    // Entry paths are compared after normalising. Case is ignored, so A/x and a/x collide, and a
    // backslash separates like a slash, so a\x and a/x collide too. In a/../../x the second step
    // up has no folder left to leave.
    const std::vector<Case> cases = {
        {"case duplicate", json::array({manifest_entry("demo"), json::array({"A/x", "1"}), json::array({"a/x", "2"})}),
         "Plugin package contains duplicate entry paths"},
        {"separator duplicate",
         json::array({manifest_entry("demo"), json::array({"a\\x", "1"}), json::array({"a/x", "2"})}),
         "Plugin package contains duplicate entry paths"},
        {"climbs", json::array({manifest_entry("demo"), json::array({"..\\x", "1"})}),
         "Plugin package contains an unsafe entry path"},
        {"climbs slash", json::array({manifest_entry("demo"), json::array({"a/../../x", "1"})}),
         "Plugin package contains an unsafe entry path"},
    };
    for (const auto& c : cases) {
        const auto package = sources / (std::string(c.name) + ".zip");
        make_zip(package, c.entries);
        expect_refused(package, c.message);
    }
    const auto rooted = sources / "rooted.zip";
    // These names look odd but stay inside the package. The leading slash of /x is dropped, and
    // d/../y steps back only out of d, which leaves y.
    make_zip(rooted, json::array({manifest_entry("rooted"), json::array({"/x", "1"}), json::array({"d/../y", "2"})}));
    auto installed = install_plugin(rooted.string());
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(file_text(home.user() / "rooted" / "x"), "1");
    EXPECT_EQ(file_text(home.user() / "rooted" / "y"), "2");
}

TEST_F(PluginInstall, PackageLimits) {
    install_demo();
    // The manifest is entry 0 and the loop adds 4095 more, so exact.zip holds 4096 entries. One
    // further entry gives over.zip 4097.
    json entries = json::array({manifest_entry("demo", "", {{"version", "3.0.0"}})});
    for (int i = 1; i < 4096; ++i)
        entries.push_back(json::array({"f/" + std::to_string(i), ""}));
    const auto exact = sources / "exact.zip";
    make_zip(exact, entries);
    entries.push_back(json::array({"f/last", ""}));
    const auto over = sources / "over.zip";
    make_zip(over, entries);
    // The oversized package is tried first, while 1.0.0 is still installed. The 3.0.0 seen
    // afterwards can then only come from exact.zip.
    expect_refused(over, "Plugin package contains too many entries");
    auto passed = install_plugin(exact.string());
    ASSERT_TRUE(passed) << passed.message();
    EXPECT_EQ((*passed)[0].version, "3.0.0");

    // Declared sizes add up to the limit, then one byte past it.
    const json two = json::array({manifest_entry("demo"), json::array({"a", "x"}), json::array({"b", "y"})});
    const auto at_limit = sources / "at-limit.zip";
    make_zip(at_limit, two, {{"1", 67108864}, {"2", 67108864 - 60}});
    const std::string at = failure(install_plugin(at_limit.string()));
    EXPECT_NE(at, "Plugin package expands beyond the size limit");
    EXPECT_TRUE(work_folders(home.user()).empty());
    const std::string manifest_text = plugin_manifest("demo").dump();
    const auto past = sources / "past.zip";
    // The manifest keeps its true size, and the declared sizes add up to 67108864 + 67108864 + 1 =
    // 134217729. No single entry is above 67108864, so only the check on the total can refuse the
    // package.
    make_zip(past, two, {{"0", manifest_text.size()}, {"1", 67108864}, {"2", 67108864 - manifest_text.size() + 1}});
    expect_refused(past, "Plugin package expands beyond the size limit");
    const auto big_entry = sources / "big-entry.zip";
    // Here one entry alone declares a byte more than 67108864, which brings the message about the
    // entry and not the one about the whole package.
    make_zip(big_entry, two, {{"1", 67108865}});
    expect_refused(big_entry, "Plugin package entry exceeds the size limit");

    // An entry that inflates past what it declares is cut off and removed.
    const auto inflating = sources / "inflating.zip";
    // The third element repeats the text, so the entry really holds 1000000 bytes while both
    // headers declare 1000. The declared sizes pass every limit, and the excess shows only while
    // the entry is being inflated.
    make_zip(inflating, json::array({manifest_entry("demo"), json::array({"big", "a", 1000000})}), {{"1", 1000}});
    expect_refused(inflating, "Plugin package entry exceeds the size limit");
}

TEST_F(PluginInstall, LinksAndEncryptionFromZipTool) {
    install_demo();
    const auto payload = sources / "payload";
    PluginHome::put_manifest(payload, plugin_manifest("demo", {{"version", "5.0.0"}}));
    // The link points to a file beside it, so it is refused for being a link and not for where it
    // leads.
    fs::create_symlink("extension.json", payload / "link");
    const std::string linked = (sources / "linked.zip").string();
    // The -y option stores the link itself. Without it zip would store the contents of the target,
    // and the package would hold two ordinary files. Changing into the folder first keeps the
    // entry names at the top level.
    ASSERT_EQ(std::system(("cd " + payload.string() + " && zip -q -y " + linked + " extension.json link").c_str()), 0);
    expect_refused(linked, "Plugin packages cannot contain symbolic links");
    const std::string locked = (sources / "locked.zip").string();
    // The -P option encrypts the entry. This package leaves the link out, so encryption is the
    // only thing wrong with it.
    ASSERT_EQ(std::system(("cd " + payload.string() + " && zip -q -P secret " + locked + " extension.json").c_str()), 0);
    expect_refused(locked, "Encrypted plugin packages are not supported");
}

TEST_F(PluginInstall, Uninstall) {
    // The same id exists in both roots, so removing the user copy must leave the bundled one
    // behind.
    PluginHome::put_manifest(home.bundled() / "shared", plugin_manifest("shared"));
    PluginHome::put_manifest(sources / "shared", plugin_manifest("shared"));
    ASSERT_TRUE(install_plugin((sources / "shared").string()));
    // The state file also disables an id that belongs to no plugin here, to show that an uninstall
    // takes out its own id and nothing else.
    write_file(home.state_file(), "{\"disabled\":[\"shared\",\"other\"]}");

    EXPECT_EQ(failure(uninstall_plugin("bundled.only")), "User plugin `bundled.only` is not installed");
    // The id is trimmed before it is looked up, as the package path is on install.
    auto removed = uninstall_plugin(" shared ");
    ASSERT_TRUE(removed) << removed.message();
    EXPECT_FALSE(fs::exists(home.user() / "shared"));
    EXPECT_EQ(file_text(home.state_file()), "{\n  \"disabled\": [\n    \"other\"\n  ]\n}\n");
    ASSERT_EQ(removed->size(), 1u);
    EXPECT_EQ((*removed)[0].source, "bundled");
    // The bundled copy comes back enabled for two reasons: the duplicate that conflicted with it
    // is gone, and so is the id's entry in the state file.
    EXPECT_TRUE((*removed)[0].enabled);
    EXPECT_EQ(failure(uninstall_plugin("shared")), "User plugin `shared` is not installed");

    // With a manifest directly in the user root, the folder of this plugin is the root itself.
    // Removing it would take every other user plugin along, so the call must refuse.
    PluginHome::put_manifest(home.user(), plugin_manifest("at.root"));
    EXPECT_EQ(failure(uninstall_plugin("at.root")), "Refusing to remove a path outside the user plugin directory");
    EXPECT_TRUE(fs::exists(home.user() / "extension.json"));
}

TEST(PluginInstallNames, EnclosedEntryNames) {
    // Drive letters, leading separators and the server and share of a network path are stripped:
    // \\srv\s\x gives x. A path that climbs above its start, or holds a zero byte, gives no name.
    // The explicit length 3 is needed because a plain literal would end at the zero byte and
    // become "a".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a/b", "a/b"},       {"/x", "x"},         {"\\x", "x"},          {"C:\\x", "x"},
        {"c:/d/x", "d/x"},    {"\\\\srv\\s\\x", "x"}, {"./a/./b", "a/b"}, {"a/../b", "b"},
        {"..\\x", std::nullopt}, {"a/../../x", std::nullopt}, {std::string("a\0b", 3), std::nullopt},
        {"dir/", "dir"},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(enclosed_entry_name(raw), expected) << raw;
}

}  // namespace
}  // namespace brackwen::core::plugins
