// The plugin list: both roots scanned, failed and duplicate plugins, the
// sort order, icons as data URLs and the faults a hostile folder can hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "core/extension_registry/bounded_file.h"
#include "plugin_home.h"

namespace brackwen::core::plugins {
namespace {

using nlohmann::json;
using testing::PluginHome;
using testing::plugin_manifest;
using testing::write_file;

// A failed listing is recorded without ending the test and gives an empty vector. Tests that index
// the result therefore check its size or its ids first.
std::vector<PluginListItem> listed() {
    auto items = list_plugins();
    EXPECT_TRUE(items) << (items ? "" : items.message());
    return items ? *items : std::vector<PluginListItem>{};
}

// Joining id and source lets one comparison cover the order, the ids and the root of each item,
// and it tells two plugins with the same id apart.
std::vector<std::string> ids(const std::vector<PluginListItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.id + "@" + item.source);
    return out;
}

TEST(PluginList, EmptyAndMissingRoots) {
    PluginHome home;
    EXPECT_TRUE(listed().empty());
    // A root that is missing counts as an empty one and does not fail the listing.
    std::filesystem::remove_all(home.bundled());
    EXPECT_TRUE(listed().empty());
}

TEST(PluginList, DuplicatesAcrossRootsAndNestedPlugins) {
    PluginHome home;
    // The bundled folder is named "same" while its id is "same.id", so the conflict message below
    // shows that it gives the path of the folder and not the id.
    PluginHome::put_manifest(home.bundled() / "same", plugin_manifest("same.id"));
    PluginHome::put_manifest(home.user() / "same.id", plugin_manifest("same.id"));
    PluginHome::put_manifest(home.user() / "outer", plugin_manifest("outer"));
    // A plugin inside another plugin's folder is still found, so the scan does not stop at the
    // first manifest on its way down.
    PluginHome::put_manifest(home.user() / "outer" / "inner", plugin_manifest("inner"));
    const auto items = listed();
    ASSERT_EQ(ids(items), (std::vector<std::string>{"inner@user", "outer@user", "same.id@user", "same.id@bundled"}));
    // User items sort first, which puts the user copy at index 2 and the bundled one at index 3.
    const PluginListItem& user = items[2];
    EXPECT_EQ(user.validation_error,
              "Plugin id `same.id` conflicts with the plugin at " + (home.bundled() / "same").string());
    // The bundled plugin keeps the id. The user copy can be neither enabled nor toggled, but it
    // can still be removed, which is how the conflict is ended.
    EXPECT_FALSE(user.enabled);
    EXPECT_FALSE(user.can_toggle);
    EXPECT_TRUE(user.can_uninstall);
    // A duplicate was read without trouble, so it keeps its manifest, unlike a plugin whose
    // manifest could not be read.
    EXPECT_TRUE(user.manifest.has_value());
    EXPECT_TRUE(items[3].enabled);
    EXPECT_TRUE(items[3].can_toggle);
    EXPECT_FALSE(items[3].can_uninstall);
}

TEST(PluginList, WorkFoldersAndNamesThatAreNotManifests) {
    PluginHome home;
    // Work folders are skipped at more than one depth: .install-1 lies directly under the root,
    // and .backup-a-1 lies inside another folder.
    PluginHome::put_manifest(home.user() / ".install-1" / "payload", plugin_manifest("staged"));
    PluginHome::put_manifest(home.user() / "a" / ".backup-a-1", plugin_manifest("backup"));
    // The file name is matched exactly, so a capital E hides this manifest from the scan.
    write_file(home.user() / "b" / "Extension.json", plugin_manifest("b").dump());
    // A manifest lying directly in a root does count, and it is the one item expected at the end.
    PluginHome::put_manifest(home.bundled(), plugin_manifest("root.plugin"));
    // A FIFO named extension.json is passed over instead of holding the scan.
    std::filesystem::create_directories(home.user() / "fifo");
    ASSERT_EQ(::mkfifo((home.user() / "fifo" / "extension.json").c_str(), 0600), 0);
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"root.plugin@bundled"}));
}

TEST(PluginList, FailedManifestsAreListedByFolderName) {
    PluginHome home;
    write_file(home.user() / "broken" / "extension.json", "{");
    // This is one byte more than 4 MiB. The size is refused before the contents matter, since the
    // spaces would not parse either.
    write_file(home.user() / "big" / "extension.json", std::string(4 * 1024 * 1024 + 1, ' '));
    // The byte e9 cannot stand alone in UTF-8. The text is refused while it is read, with a
    // message that says so.
    write_file(home.user() / "latin" / "extension.json", "{\"id\":\"\xe9\"}");
    const auto items = listed();
    // None of the three manifests yields an id, so the folder name serves as id and name, and the
    // items sort by it.
    ASSERT_EQ(ids(items), (std::vector<std::string>{"big@user", "broken@user", "latin@user"}));
    EXPECT_EQ(items[0].validation_error, "Unable to read extension manifest " +
                                             (home.user() / "big" / "extension.json").string() +
                                             ": extension.json exceeds 4 MiB");
    EXPECT_EQ(items[2].validation_error, "Unable to read extension manifest " +
                                             (home.user() / "latin" / "extension.json").string() +
                                             ": stream did not contain valid UTF-8");
    // The broken item shows how the reply writes absent values. The version is an empty string,
    // the description and the manifest are null, and the icons are an empty object. No key is left
    // out.
    const json written = json::parse(plugin_list_json({items[1]}));
    const json expected = {{"id", "broken"},
                           {"name", "broken"},
                           {"version", ""},
                           {"description", nullptr},
                           {"source", "user"},
                           {"extensionPath", (home.user() / "broken").string()},
                           {"enabled", false},
                           {"canToggle", false},
                           {"canUninstall", true},
                           {"validationError", *items[1].validation_error},
                           {"manifest", nullptr},
                           {"activityBarIcons", json::object()}};
    EXPECT_EQ(written, json::array({expected}));
    // The twelve keys come in their fixed order.
    const std::string text = plugin_list_json({items[1]});
    EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"validationError\""), text.find("\"manifest\""));
    EXPECT_LT(text.find("\"manifest\""), text.find("\"activityBarIcons\""));
}

TEST(PluginList, SortsUserFirstThenLowerCasedNameThenId) {
    PluginHome home;
    // Ignoring case puts "alpha" before "Beta", where a plain byte comparison would put the
    // capital first. "Same" and "same" are then equal, so the ids decide and y comes before z.
    // "Aardvark" would be first by name, but it is bundled and so comes last.
    PluginHome::put_manifest(home.user() / "b", plugin_manifest("b", {{"name", "Beta"}}));
    PluginHome::put_manifest(home.user() / "a", plugin_manifest("a", {{"name", "alpha"}}));
    PluginHome::put_manifest(home.user() / "z", plugin_manifest("z", {{"name", "Same"}}));
    PluginHome::put_manifest(home.user() / "y", plugin_manifest("y", {{"name", "same"}}));
    PluginHome::put_manifest(home.bundled() / "aa", plugin_manifest("aa", {{"name", "Aardvark"}}));
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"a@user", "b@user", "y@user", "z@user", "aa@bundled"}));
}

// The eight signature bytes at the start of a PNG file, which the image check needs in full.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);
// The explicit length is needed because the size field holds zero bytes. Built from the plain
// literal, the string would end after the fifth byte.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

TEST(PluginList, IconsBecomeDataUrlsWithinLimits) {
    PluginHome home;
    const auto folder = home.user() / "icons";
    testing::TempDir outside("brackwen-icon-outside");
    // The file outside the plugin is a valid PNG, so the link to it made below cannot be dropped
    // because of its contents.
    write_file(outside / "x.png", kPng);
    struct Icon {
        const char* id;
        std::string file;
        std::string bytes;
        bool kept;
        const char* media;
    };
    // A file of 262144 bytes passes and one of 262145 does not. The ending picks the format
    // whatever its case, and the bytes must then agree with it, so WebP data named .png is
    // dropped, and so is a PNG signature cut to 7 bytes. An SVG must be valid UTF-8 with an svg
    // tag, and the forbidden parts shown here are found in mixed case as well.
    const std::vector<Icon> icons = {
        {"exact", "exact.png", kPng + std::string(262144 - kPng.size(), 'x'), true, "image/png"},
        {"over", "over.png", kPng + std::string(262145 - kPng.size(), 'x'), false, ""},
        {"upper", "A.PNG", kPng, true, "image/png"},
        {"webp", "w.webp", kWebp, true, "image/webp"},
        {"webpaspng", "w.png", kWebp, false, ""},
        {"short", "s.png", kPng.substr(0, 7), false, ""},
        {"svg", "a.svg", "<svg/onload=x></svg>", true, "image/svg+xml"},
        {"script", "b.svg", "<svg><SCRIPT>x</SCRIPT></svg>", false, ""},
        {"onload", "c.svg", "<svg OnLoad=x></svg>", false, ""},
        {"upperscript", "j.svg", "<svg><SCRIPT/></svg>", false, ""},
        {"onerror", "d.svg", "<svg><img  onerror=x></svg>", false, ""},
        {"js", "e.svg", "<svg><a href=\"JavaScript:x\"/></svg>", false, ""},
        {"foreign", "f.svg", "<svg><foreignObject/></svg>", false, ""},
        {"nosvg", "g.svg", "<html></html>", false, ""},
        {"latin", "h.svg", "<svg>\xe9</svg>", false, ""},
        {"gif", "i.gif", "GIF89a", false, ""},
    };
    json containers = json::array();
    for (const auto& icon : icons) {
        write_file(folder / icon.file, icon.bytes);
        containers.push_back({{"id", icon.id}, {"title", icon.id}, {"icon", icon.file}});
    }
    std::filesystem::create_symlink(outside / "x.png", folder / "link.png");
    containers.push_back({{"id", "link"}, {"title", "link"}, {"icon", "link.png"}});
    containers.push_back({{"id", "missing"}, {"title", "missing"}, {"icon", "none.png"}});
    PluginHome::put_manifest(folder, plugin_manifest("icons", {{"contributes", {{"activityBar", containers}}}}));
    const auto items = listed();
    ASSERT_EQ(items.size(), 1u);
    // A refused icon is only left out. It does not make the plugin itself invalid.
    EXPECT_FALSE(items[0].validation_error);
    // The item keeps each passing icon's file and media type; the reply
    // carries its data URL.
    const json written = json::parse(plugin_list_json(items))[0]["activityBarIcons"];
    for (const auto& icon : icons) {
        const auto it = items[0].activity_bar_icons.find(icon.id);
        // This check does not end the test, so the iterator is tested again below before it is
        // used.
        EXPECT_EQ(it != items[0].activity_bar_icons.end(), icon.kept) << icon.id;
        EXPECT_EQ(written.contains(icon.id), icon.kept) << icon.id;
        if (icon.kept && it != items[0].activity_bar_icons.end()) {
            // The stored path is the canonical one, so symbolic links in the path of the temporary
            // directory cannot make the comparison fail.
            EXPECT_EQ(it->second.file, std::filesystem::canonical(folder / icon.file)) << icon.id;
            EXPECT_EQ(it->second.media_type, icon.media) << icon.id;
            EXPECT_EQ(it->second.size, icon.bytes.size()) << icon.id;
            const std::string url = std::string("data:") + icon.media + ";base64," + encode_base64(icon.bytes);
            // A missing key gives an empty string here, which is reported as a mismatch instead of
            // throwing.
            EXPECT_EQ(written.value(icon.id, ""), url) << icon.id;
            EXPECT_EQ(plugin_icon_data_url(it->second), url) << icon.id;
        }
    }
    EXPECT_FALSE(items[0].activity_bar_icons.count("link"));
    EXPECT_FALSE(items[0].activity_bar_icons.count("missing"));
    EXPECT_FALSE(written.contains("link"));
    EXPECT_FALSE(written.contains("missing"));
}

// The reply reads each icon when it is written: an icon changed after the
// listing is written as it is now, and one that no longer passes its checks
// is left out of the reply rather than written unchecked.
TEST(PluginList, IconsChangedAfterTheListingAreCheckedAgain) {
    PluginHome home;
    const auto folder = home.user() / "changing";
    struct Case {
        const char* id;
        std::string file;
        std::string later;  // the file's bytes when the reply is written
        bool folder_later;  // a folder takes the file's place instead
        bool kept;
    };
    // Each case starts from an icon that passes and differs in what replaces it. The first two
    // still pass, and the second shows that the new bytes are sent. The others fail by signature,
    // by size (8 + 262145 bytes), by content and by file type.
    const std::vector<Case> cases = {
        {"same", "same.png", kPng + "same", false, true},
        {"rewritten", "rewritten.png", kPng + "other bytes", false, true},
        {"notpng", "notpng.png", "GIF89a", false, false},
        {"grown", "grown.png", kPng + std::string(262145, 'x'), false, false},
        {"script", "script.svg", "<svg><script/></svg>", false, false},
        {"folder", "folder.png", "", true, false},
    };
    json containers = json::array();
    for (const auto& c : cases) {
        write_file(folder / c.file, c.file.ends_with(".svg") ? std::string("<svg/>") : kPng + "same");
        containers.push_back({{"id", c.id}, {"title", c.id}, {"icon", c.file}});
    }
    PluginHome::put_manifest(folder, plugin_manifest("changing", {{"contributes", {{"activityBar", containers}}}}));
    const auto items = listed();
    ASSERT_EQ(items.size(), 1u);
    // All the icons must have passed at the listing. Otherwise one missing from the reply would
    // prove nothing about the second check.
    ASSERT_EQ(items[0].activity_bar_icons.size(), cases.size());
    for (const auto& c : cases) {
        // The old file has to go first, because a folder cannot be created where a file stands.
        std::filesystem::remove(folder / c.file);
        if (c.folder_later) {
            std::filesystem::create_directories(folder / c.file);
        } else {
            write_file(folder / c.file, c.later);
        }
    }
    // The items are the ones from before the changes, so any difference in the reply comes from
    // reading the files again.
    const json written = json::parse(plugin_list_json(items))[0]["activityBarIcons"];
    for (const auto& c : cases) {
        EXPECT_EQ(written.contains(c.id), c.kept) << c.id;
        if (c.kept) {
            // Both of the kept cases are PNG files, so the media type can be fixed here.
            EXPECT_EQ(written.value(c.id, ""), "data:image/png;base64," + encode_base64(c.later)) << c.id;
        }
    }
}

// The reply as the general compact JSON writer renders the same items.
std::string writer_rendering(const std::vector<PluginListItem>& items) {
    ::brackwen::json::JsonWriter w;
    // Writes null for an absent value and keeps the key, since the reply always has the same
    // twelve keys.
    const auto optional = [&w](std::string_view key, const std::optional<std::string>& value) {
        w.key(key);
        if (value) {
            w.string(*value);
        } else {
            w.null();
        }
    };
    w.begin_array();
    for (const auto& item : items) {
        w.begin_object();
        w.field("id", item.id).field("name", item.name).field("version", item.version);
        optional("description", item.description);
        w.field("source", item.source).field("extensionPath", item.extension_path);
        w.field("enabled", item.enabled).field("canToggle", item.can_toggle).field("canUninstall", item.can_uninstall);
        optional("validationError", item.validation_error);
        w.key("manifest");
        if (item.manifest) {
            // The manifest is already JSON text and goes in unchanged. Written as a string it
            // would be quoted and escaped.
            w.raw(manifest::extension_manifest_text(*item.manifest));
        } else {
            w.null();
        }
        w.key("activityBarIcons").begin_object();
        // The data URL is built at this moment, and an icon that no longer gives one is skipped
        // together with its key.
        for (const auto& [id, icon] : item.activity_bar_icons)
            if (auto url = plugin_icon_data_url(icon)) w.field(id, *url);
        // The first call closes the icons and the second closes the item.
        w.end_object();
        w.end_object();
    }
    w.end_array();
    // The text is moved out of the writer, which is not used after this.
    return std::move(w).text();
}

// The reply is written straight into one buffer; its bytes are the general
// writer's for failed, duplicate and described items, texts that need
// escapes, several icons and an icon gone since the listing.
TEST(PluginList, ReplyBytesMatchTheGeneralWriter) {
    PluginHome home;
    // The folder name becomes the id, the name and part of the path of the failed item, so its
    // quotes have to be escaped in each of them.
    write_file(home.user() / "broken \"quoted\"" / "extension.json", "{");
    PluginHome::put_manifest(home.bundled() / "dup", plugin_manifest("dup"));
    // The description brings in a line break, quotes and a character outside ASCII, all of which
    // must come out byte for byte as the general writer gives them.
    PluginHome::put_manifest(home.user() / "dup", plugin_manifest("dup", {{"description", "two\nlines \u00e9 \"q\""}}));
    const auto folder = home.user() / "icons";
    write_file(folder / "a.png", kPng + "a");
    write_file(folder / "b.svg", "<svg/>");
    write_file(folder / "gone.png", kPng);
    PluginHome::put_manifest(
        folder, plugin_manifest("icons", {{"name", "Ícons"},
                                          {"contributes",
                                           {{"activityBar", json::array({{{"id", "a"}, {"title", "A"}, {"icon", "a.png"}},
                                                                         {{"id", "b.x"}, {"title", "B"}, {"icon", "b.svg"}},
                                                                         {{"id", "gone"}, {"title", "G"}, {"icon", "gone.png"}}})}}}}));
    const auto items = listed();
    // The four items are the broken one, the two copies of dup, and icons.
    ASSERT_EQ(items.size(), 4u);
    for (const auto& item : items)
        if (item.id == "icons") {
            // The message is evaluated only if the check fails, which is when the optional holds a
            // value.
            EXPECT_FALSE(item.validation_error) << *item.validation_error;
        }
    EXPECT_EQ(plugin_list_json(items), writer_rendering(items));
    // The file is removed after the listing, and the items still mention it. Both renderings must
    // then leave it out by themselves.
    std::filesystem::remove(folder / "gone.png");
    const std::string reply = plugin_list_json(items);
    EXPECT_EQ(reply, writer_rendering(items));
    for (const auto& item : json::parse(reply))
        if (item["id"] == "icons") {
            // Equal bytes alone would also hold if both renderings kept or lost the same icons.
            // The count pins the result to the two whose files remain.
            EXPECT_EQ(item["activityBarIcons"].size(), 2u) << reply;
        }
    EXPECT_EQ(plugin_list_json({}), "[]");
}

// Plugin paths are resolved through the kernel in one step; the result and
// the cause text are the library's canonical form in every shape a plugin
// folder can take.
TEST(PluginList, CanonicalPathsMatchTheLibrary) {
    testing::TempDir dir("brackwen-canonical");
    const auto root = dir.path();
    write_file(root / "real" / "sub" / "file.txt", "x");
    std::filesystem::create_directory_symlink(root / "real", root / "to-real");
    // The chain needs two steps: chain leads to to-real, which leads to real. The target is
    // relative, so it is resolved from the folder that holds the link.
    std::filesystem::create_symlink("to-real", root / "chain");
    std::filesystem::create_symlink("sub/file.txt", root / "real" / "rel-file");
    std::filesystem::create_symlink(root / "missing", root / "dangling");
    // The two links point at each other, so neither can ever be resolved.
    std::filesystem::create_symlink("loop-b", root / "loop-a");
    std::filesystem::create_symlink("loop-a", root / "loop-b");
    ASSERT_EQ(::mkfifo((root / "real" / "fifo").c_str(), 0600), 0);
    // The first five paths resolve, through links, dots and a FIFO that must not be opened in a
    // way that waits. The others fail: a file used as a folder, once with only a trailing
    // separator, a missing name, a dangling link, a loop and the empty path.
    const std::vector<std::filesystem::path> paths = {
        root / "real" / "sub" / "file.txt",
        root / "to-real" / "sub" / ".." / "sub" / "file.txt",
        root / "chain" / "rel-file",
        root / "real" / "." / "sub",
        root / "real" / "fifo",
        root / "real" / "sub" / "file.txt" / "",
        root / "real" / "sub" / "file.txt" / "x",
        root / "real" / "nothing",
        root / "dangling",
        root / "loop-a",
        std::filesystem::path(),
    };
    for (const auto& path : paths) {
        std::error_code ec;
        const auto expected = std::filesystem::canonical(path, ec);
        const auto got = canonical_path(path);
        // Both sides must agree on success before either result is used, since reading a value
        // from a failed result would be wrong. This also catches a path that resolves in only one
        // of them.
        ASSERT_EQ(bool(got), !ec) << path;
        if (got) {
            EXPECT_EQ(*got, expected) << path;
        } else {
            // The library's error code is turned into text by the same function the program uses,
            // so the cause must match and not just the fact of failing.
            EXPECT_EQ(got.message(), os_error_text(ec.value())) << path;
        }
    }
}

TEST(PluginList, SvgCheck) {
    EXPECT_TRUE(check_svg_icon("<svg/onload=x>"));
    EXPECT_FALSE(check_svg_icon("<svg ONLOAD=x>"));
    // The handler follows another attribute, so the search has to cover the whole tag and not only
    // the place right after its name.
    EXPECT_FALSE(check_svg_icon("<svg x=\"\" onError=y>"));
    // A stray byte after a complete tag still fails, because the whole text must be valid UTF-8.
    EXPECT_FALSE(check_svg_icon("<svg/>\xff"));
    // The letters are all there, but the space splits the tag name.
    EXPECT_FALSE(check_svg_icon("<sv g>"));
}

// A folder root cannot list fails the whole listing. Root reads every
// folder, so the listing runs in a child that gives up root first.
TEST(PluginList, UnreadableFolderFailsTheListing) {
    PluginHome home;
    // A good plugin stands beside the closed folder, so the test shows that the listing fails as a
    // whole and does not return what it could read.
    PluginHome::put_manifest(home.user() / "ok", plugin_manifest("ok"));
    const auto closed = home.user() / "closed";
    std::filesystem::create_directories(closed);
    // The child runs under another user and has to pass through these folders. Without the wider
    // mode it could be stopped further up, and the message would name the wrong path.
    for (const auto& path : {home.home(), home.user(), home.bundled().parent_path(), home.bundled()})
        ::chmod(path.c_str(), 0755);
    ::chmod(closed.c_str(), 0);
    // After the fork the child has its own memory, so its result comes back through a pipe.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group is changed first, because a process that has given up root may no longer
        // change it. If either call fails, the child ends with 2, and the parent's check of the
        // exit status fails.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        auto items = list_plugins();
        // An unexpected success is sent as a text too, so the parent can tell it from a child that
        // wrote nothing. The child then leaves through _exit, which runs no destructors, so the
        // folders the parent still needs are not removed.
        const std::string message = items ? std::string("listed") : items.message();
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // The loop ends when every write end of the pipe is closed. The parent has closed its own just
    // before, or it would wait here for ever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    // Waiting collects the exit status. The folder is opened again before that status is judged,
    // so a failed assertion does not leave a folder that cannot be cleaned up.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(closed.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The message names the folder that could not be read and not the root above it.
    EXPECT_EQ(message, "Unable to scan plugins: " + closed.string() + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace brackwen::core::plugins
