// Keil installation detection (chosen folder, variables, the Wine prefix)
// and the stoppable search over injected roots.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/keil/keil_installation.h"
#include "core/keil/keil_search.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::core::keil {
namespace {

namespace fs = std::filesystem;

// The returned reader owns the map, so it may outlive the caller's values. A missing name gives
// nullopt while a name set to "" gives an empty string, and detection has to cope with both.
EnvironmentReader env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Folds directory and executable into one string, so a single comparison checks both, and a failed
// lookup can be listed in the same tables.
std::string shown(const std::optional<KeilInstallation>& found) {
    return found ? found->directory + " -> " + found->executable : "nothing";
}

TEST(KeilDetection, CheckDirectoryCandidates) {
    testing::TempDir dir("keil-inst");
    const fs::path root = fs::canonical(dir.path());
    // A trailing slash makes a folder, so "dirname/UV4.exe/" is a directory with the executable's
    // name.
    testing::WorkspaceBuilder(root).files({{"Keil_v5/UV4/UV4.exe", "x"},
                                           {"Keil_v5/ARM/ARMCC/bin/armcc", "x"},
                                           {"flat/UV4.exe", "x"},
                                           {"upper/uv4.EXE", "x"},
                                           {"other/Tool.exe", "x"},
                                           {"empty/", ""},
                                           {"dirname/UV4.exe/", ""}});
    const std::string k = (root / "Keil_v5").string();
    // The path may be the executable, its folder, the installation root or the ARM folder beside
    // UV4; for ARM the root is reported, also when the path contains "/./". Naming the executable
    // reports the folder that holds it, so Keil_v5/UV4/UV4.exe gives Keil_v5/UV4 and not Keil_v5.
    // The name matches in any case, but the spelling on disk is returned.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {k + "/UV4/UV4.exe", k + "/UV4 -> " + k + "/UV4/UV4.exe"},
        {k, k + " -> " + k + "/UV4/UV4.exe"},
        {k + "/ARM", k + " -> " + k + "/UV4/UV4.exe"},
        {k + "/./ARM", k + " -> " + k + "/UV4/UV4.exe"},
        {(root / "flat").string(), (root / "flat").string() + " -> " + (root / "flat/UV4.exe").string()},
        {(root / "upper/uv4.EXE").string(), (root / "upper").string() + " -> " + (root / "upper/uv4.EXE").string()},
        {(root / "other/Tool.exe").string(), "nothing"},
        {(root / "empty").string(), "nothing"},
        {(root / "dirname").string(), "nothing"},  // a folder named UV4.exe is no executable
        {(root / "missing").string(), "nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(check_keil_directory(c.path)), c.expected) << c.path;
}

TEST(KeilDetection, PathEqualityIsComponentWise) {
    // Both slash styles separate components, and repeated or trailing separators do not count. The
    // drive letters here differ in case and still match, while /a/B and /a/b do not. A leading
    // slash is significant.
    EXPECT_TRUE(same_keil_path("C:\\Keil_v5", "c:/Keil_v5//"));
    EXPECT_TRUE(same_keil_path("/a//b/", "/a/b"));
    EXPECT_FALSE(same_keil_path("/a/B", "/a/b"));
    EXPECT_FALSE(same_keil_path("a/b", "/a/b"));
}

// A Wine prefix whose registry names C:\Keil_v5\ARM and whose C: drive is
// the prefix's drive_c, as Wine lays it out.
struct WinePrefix {
    testing::TempDir dir{"keil-wine"};
    fs::path prefix = fs::canonical(dir.path());
    // The value goes into the registry file unchanged, so callers write it in the file's escaped
    // form, with each backslash doubled.
    explicit WinePrefix(const std::string& registry_value = R"(C:\\Keil_v5\\ARM)") {
        testing::WorkspaceBuilder(prefix).file("drive_c/Keil_v5/UV4/UV4.exe", "x").dir("dosdevices");
        // The link target is relative to dosdevices, so "../drive_c" leads to the prefix's own
        // drive_c wherever the temp folder lies.
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
        // The first section also has a Keil key with a path, but under Software\Classes, and must
        // not be picked up. The wanted section sits under Wow6432Node, with CRLF line ends, a
        // #time line and a lower-case "path", all of which the reader has to accept.
        testing::WorkspaceBuilder(prefix).file(
            "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                          "[Software\\\\Classes\\\\Keil] 1700000000\n\"Path\"=\"C:\\\\Elsewhere\"\n\n"
                          "[Software\\\\Wow6432Node\\\\Keil\\\\Products\\\\MDK] 1700000000\r\n#time=1da\r\n"
                          "\"path\"=\"" + registry_value + "\"\r\n\"Version\"=\"V5.38\"\r\n");
    }
};

TEST(KeilDetection, WineRegistryAndDefaultFolders) {
    WinePrefix wine;
    const std::string p = wine.prefix.string();
    // A registry path ending in ARM yields two candidates, the folder itself and then its parent,
    // because the parent is the installation root.
    EXPECT_EQ(wine_registry_candidates(wine.prefix),
              (std::vector<std::string>{p + "/dosdevices/c:/Keil_v5/ARM", p + "/dosdevices/c:/Keil_v5"}));
    const auto env = env_of({{"WINEPREFIX", p}, {"UV4_PATH", "/nowhere/UV4.exe"}, {"KEIL_ROOT", "/nowhere//"}});
    // The order is the priority: variables first, then the registry, then the usual folders on
    // drive_c. Candidates are not checked for existence here, and "/nowhere//" keeps its slashes.
    EXPECT_EQ(detect_keil_installation(env),
              (std::vector<std::string>{"/nowhere/UV4.exe", "/nowhere//", p + "/dosdevices/c:/Keil_v5/ARM",
                                        p + "/dosdevices/c:/Keil_v5", p + "/drive_c/Keil_v5", p + "/drive_c/Keil",
                                        p + "/drive_c/Program Files/Keil_v5",
                                        p + "/drive_c/Program Files (x86)/Keil_v5"}));
    auto found = detect_keil_installation_in(std::nullopt, env);
    ASSERT_TRUE(found) << found.message();
    // The two /nowhere entries hold no executable and are passed over. The reported path lies
    // under drive_c, not under the dosdevices link.
    EXPECT_EQ(found->directory, p + "/drive_c/Keil_v5");
    EXPECT_EQ(found->executable, p + "/drive_c/Keil_v5/UV4/UV4.exe");
    EXPECT_EQ(to_json_text(*found),
              R"({"directory":")" + p + R"(/drive_c/Keil_v5","executable":")" + p + R"(/drive_c/Keil_v5/UV4/UV4.exe"})");

    // HOME/.wine stands in for an unset or empty WINEPREFIX.
    const auto home = env_of({{"WINEPREFIX", ""}, {"HOME", p}});
    // There is no system.reg under .wine, so the registry adds nothing and the first usual folder
    // leads the list.
    EXPECT_EQ(detect_keil_installation(home).front(), p + "/.wine/drive_c/Keil_v5");
}

TEST(KeilDetection, RegistryEscapesAndUnmappablePaths) {
    // Quotes and backslashes are unescaped, and \x escapes become UTF-8. A drive letter maps to
    // its dosdevices entry even when no such link exists, as with d:. Only the path ending in ARM
    // gains its parent as a second candidate. A network share has no drive to map and gives none.
    struct Case {
        std::string value;
        std::vector<std::string> tail;  // below the prefix
    } cases[] = {
        {R"(D:\\Tools\\Keil \"5\"\\ARM)", {"/dosdevices/d:/Tools/Keil \"5\"/ARM", "/dosdevices/d:/Tools/Keil \"5\""}},
        {R"(C:\\\x51e5\x5e93)", {"/dosdevices/c:/\xE5\x87\xA5\xE5\xBA\x93"}},
        {R"(\\\\server\\share)", {}},
        {R"(  C:\\Keil  )", {"/dosdevices/c:/Keil"}},
    };
    for (const auto& c : cases) {
        WinePrefix wine(c.value);
        std::vector<std::string> expected;
        for (const auto& t : c.tail) expected.push_back(wine.prefix.string() + t);
        EXPECT_EQ(wine_registry_candidates(wine.prefix), expected) << c.value;
    }
}

TEST(KeilDetection, ChosenFolderHasNoFallback) {
    WinePrefix wine;
    const auto env = env_of({{"WINEPREFIX", wine.prefix.string()}});
    // A blank choice counts as no choice, so detection goes on to the Wine prefix. The next check
    // uses the same environment with a real but wrong folder, and fails instead of falling back to
    // the installation that is there.
    EXPECT_TRUE(detect_keil_installation_in(std::string(" \t "), env));
    EXPECT_EQ(detect_keil_installation_in(std::string(" /nowhere "), env).message(),
              "The selected directory does not contain Keil UV4.exe");
    EXPECT_EQ(detect_keil_installation_in(std::nullopt, env_of({})).message(),
              "Keil uVision was not detected; select the installed Keil directory");
    auto chosen = detect_keil_installation_in(" " + (wine.prefix / "drive_c/Keil_v5/ARM").string(), env_of({}));
    ASSERT_TRUE(chosen) << chosen.message();
    EXPECT_EQ(chosen->directory, wine.prefix.string() + "/drive_c/Keil_v5");
}

TEST(KeilSearch, RootsFromTheMountsTable) {
    // Proc, tmpfs and network mounts are left out. The second column is the root, with \040 read
    // as an octal space, and the repeated line for the same mount point gives one entry.
    // "pool/data" shows that the device need not begin with /dev.
    const std::string table =
        "/dev/sda1 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "srv:/x /mnt/nfs nfs4 rw 0 0\n"
        "/dev/sdb1 /mnt/Windows\\040Disk ntfs3 rw 0 0\n"
        "/dev/sdb1 /mnt/Windows\\040Disk ntfs3 rw 0 0\n"
        "/dev/sdc1 /media/usb vfat rw 0 0\n"
        "pool/data /data zfs rw 0 0\n";
    EXPECT_EQ(keil_search_roots(table),
              (std::vector<std::string>{"/", "/mnt/Windows Disk", "/media/usb", "/data"}));
}

// The outcome has three states, and whatever is neither found nor stopped reads as "not found".
std::string outcome_text(const KeilSearchOutcome& outcome) {
    if (const auto* found = std::get_if<KeilSearchFound>(&outcome)) return "found " + found->installation.executable;
    return std::holds_alternative<KeilSearchStopped>(outcome) ? "stopped" : "not found";
}

// Builds a chain of distinct folders: nested(2) gives "d0/d1/".
std::string nested(std::size_t folders) {
    std::string path;
    for (std::size_t i = 0; i < folders; ++i) path += "d" + std::to_string(i) + "/";
    return path;
}

TEST(KeilSearch, WalkDepthAndSkippedFolders) {
    // The file counts as a level of its own: 11 folders plus UV4.exe make depth 12, the deepest
    // still found, and one more folder puts it out of reach. Skipped folder names match in any
    // case and at any level shown, as WINDOWS at the root and Node_Modules below `a` do.
    struct Case {
        std::string file;
        bool found;
    } cases[] = {
        {nested(11) + "UV4.exe", true},   // depth 12
        {nested(12) + "UV4.exe", false},  // depth 13
        {"WINDOWS/k/UV4.exe", false},
        {"a/Release/UV4.exe", false},
        {"a/Node_Modules/UV4.exe", false},
        {"a/b/Uv4.Exe", true},
        {"MDK/UV4/UV4.exe", true},  // a known folder of the root
    };
    for (const auto& c : cases) {
        testing::TempDir dir("keil-root");
        const fs::path root = fs::canonical(dir.path());
        testing::WorkspaceBuilder(root).file(c.file, "x");
        std::atomic<bool> stop{false};
        // The empty environment keeps detection from answering first, and the injected root keeps
        // the walk off the machine's real disks.
        const auto outcome = search_keil_installation(stop, {env_of({}), std::vector<std::string>{root.string()}, {}});
        EXPECT_EQ(outcome_text(outcome), c.found ? "found " + (root / c.file).string() : "not found") << c.file;
    }
}

TEST(KeilSearch, StopFlagsAndSecondSearch) {
    testing::TempDir dir("keil-root");
    const fs::path root = fs::canonical(dir.path());
    testing::WorkspaceBuilder(root).files({{"a/1", "x"}, {"b/2", "x"}, {"c/3", "x"}, {"z/UV4.exe", "x"}});
    KeilSearchOptions options{env_of({}), std::vector<std::string>{root.string()}, {}};

    // Idle: a stop changes nothing.
    EXPECT_FALSE(stop_keil_installation_search());
    // A stop flag raised while idle must not linger.
    EXPECT_FALSE(keil_search_stop().load());

    // A stop during the walk ends it; a second search meanwhile is refused.
    std::optional<Result<std::string>> second;
    bool stop_answer = false;
    options.on_entry = [&](const workspace::WalkEntry&) {
        // The hook runs for each walked entry, but only the first one needs to act. The nested
        // search carries this same hook and does not recurse, because it is refused while the
        // outer one holds the running flag.
        if (second) return;
        second = run_keil_installation_search(options);
        stop_answer = stop_keil_installation_search();
    };
    const auto stopped = run_keil_installation_search(options);
    ASSERT_TRUE(stopped) << stopped.message();
    // A stopped search is a normal reply with a null installation, not an error.
    EXPECT_EQ(*stopped, R"({"installation":null,"stopped":true})");
    // Proves that the hook ran before its result is read.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), "Keil installation search is already running");
    EXPECT_TRUE(stop_answer);
    // The running flag has to be released on the stopped path too, or the next search below would
    // be refused.
    EXPECT_FALSE(keil_search_running().load());

    // The next search clears the old stop and finds the file.
    options.on_entry = nullptr;
    const auto found = run_keil_installation_search(options);
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(*found, R"({"installation":{"directory":")" + (root / "z").string() + R"(","executable":")" +
                          (root / "z/UV4.exe").string() + R"("},"stopped":false})");

    fs::remove(root / "z/UV4.exe");
    // Unlike a stop, an exhausted search is reported as an error.
    EXPECT_EQ(run_keil_installation_search(options).message(), "Keil UV4.exe was not found on local fixed drives");
}

TEST(KeilSearch, DetectionPhaseIsNotInterrupted) {
    testing::TempDir dir("keil-root");
    const fs::path root = fs::canonical(dir.path());
    testing::WorkspaceBuilder(root).file("Keil/UV4/UV4.exe", "x");
    std::atomic<bool> stop{false};
    // The stop arrives while detection reads the environment.
    const EnvironmentReader env = [&](std::string_view name) -> std::optional<std::string> {
        // Every variable read raises the flag, so it is set before detection has tested a single
        // candidate. UV4_PATH names the installation folder here, which is accepted like the
        // executable itself.
        stop.store(true);
        if (name == "UV4_PATH") return (root / "Keil").string();
        return std::nullopt;
    };
    // Detection still completes and its find wins over the pending stop.
    EXPECT_EQ(outcome_text(search_keil_installation(stop, {env, std::vector<std::string>{}, {}})),
              "found " + (root / "Keil/UV4/UV4.exe").string());
    // The flag is still raised from the call above. With nothing detected it now decides the
    // outcome, even though there is no root to walk.
    EXPECT_EQ(outcome_text(search_keil_installation(stop, {env_of({}), std::vector<std::string>{}, {}})), "stopped");
    stop.store(false);
    EXPECT_EQ(outcome_text(search_keil_installation(stop, {env_of({}), std::vector<std::string>{}, {}})), "not found");
}

}  // namespace
}  // namespace brackwen::core::keil
