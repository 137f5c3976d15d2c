// The XML pull reader, the shared build helpers and the walk options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "base/xml/pull_reader.h"
#include "core/build/bounded_file.h"
#include "core/build/build_support.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"
#include "workspace/path_helpers.h"
#include "workspace/walk.h"

namespace brackwen {
namespace {

using xml::EventKind;

// Pins down exact results of the pull reader, the build helpers and the tree walk. Parser
// documents are flattened by kinds_of into one string of event names, and walks are gathered by
// walked into a set of root-relative paths, so one assertion compares a whole run. Table rows hold
// an input with its expected value or error text, often in the same field. Tests that need files
// build them in a temporary directory of their own, so no state passes from one test to the next.
std::string kinds_of(std::string_view doc) {
    xml::PullReader reader(doc);
    std::string out;
    while (true) {
        auto event = reader.next();
        // The events read before the fault stay in the string, so `<a><b></a>` yields both starts
        // and then the error text.
        if (!event) return out + "error: " + event.message();
        // Indexed by the event kind's integer value, so the order must match EventKind's
        // declaration order. A kind inserted in the middle would shift the names after it, and one
        // past the end would be read out of bounds.
        static const char* names[] = {"start", "end", "empty", "text", "cdata", "comment", "decl", "pi", "doctype", "eod"};
        out += names[static_cast<int>(event->kind)];
        if (!event->name.empty()) out += "(" + std::string(event->name) + ")";
        // Returning before the space is added keeps a finished run free of a trailing blank, which
        // the expected strings rely on.
        if (event->kind == EventKind::end_of_document) return out;
        out += " ";
    }
}

// The rows fix some lenient choices: a `>` inside quotes ends neither a tag nor a doctype, `--` is
// allowed inside a comment, and an element left open at the end is no error. Faults give a byte
// offset: in `<a><b></a>` the closing tag starts at byte 6, and in `<a x=1>` the bare value starts
// at byte 5.
TEST(XmlPullReader, EventsOfDocuments) {
    struct Case {
        std::string doc;
        std::string events;
    } cases[] = {
        {R"(<?xml version="1.0"?><a x="1>2"><b/>t<![CDATA[<c>]]><!-- -- --><?pi body?></a >)",
         "decl(xml) start(a) empty(b) text cdata comment pi(pi) end(a) eod"},
        {"<!DOCTYPE p [<!ENTITY foo \"bar>\">]><p>&foo;</p>", "doctype start(p) text end(p) eod"},
        {"<a><b></a>", "start(a) start(b) error: end tag `a` does not close element `b` at byte 6"},
        {"</a>", "error: end tag `a` without an open element at byte 0"},
        {"<a><!-- open", "start(a) error: unterminated comment at byte 3"},
        {"<a x=1>", "error: unquoted attribute value in `a` at byte 5"},
        {"<Target>left open", "start(Target) text eod"},
        {"<a></a\n\t>", "start(a) end(a) eod"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds_of(c.doc), c.events) << c.doc;
}

TEST(XmlPullReader, EventsCarryRawBytesOffsetsAndAttributes) {
    const std::string doc = R"(<r><e a="x &amp; y" b='2'/></r>)";
    xml::PullReader reader(doc);
    ASSERT_TRUE(reader.next());
    auto empty = reader.next();
    ASSERT_TRUE(empty);
    // The offset counts from the start of the document: `<r>` fills bytes 0 to 2.
    EXPECT_EQ(empty->offset, 3u);
    EXPECT_EQ(empty->raw, R"(<e a="x &amp; y" b='2'/>)");
    // Attributes are parsed from the event on request, and their values keep references such as
    // `&amp;` until unescape is called.
    auto attrs = xml::PullReader::attributes(*empty);
    ASSERT_TRUE(attrs);
    ASSERT_EQ(attrs->size(), 2u);
    EXPECT_EQ((*attrs)[0].name, "a");
    EXPECT_EQ((*attrs)[0].raw_value, "x &amp; y");
    EXPECT_EQ(*xml::unescape((*attrs)[0].raw_value), "x & y");
    EXPECT_EQ((*attrs)[1].raw_value, "2");
}

// References become UTF-8: `&#x4E2D;` gives the three bytes E4 B8 AD. A numeric form alone is not
// enough, since `&#0;` is refused, and names declared in a doctype are not looked up.
TEST(XmlPullReader, UnescapeResolvesOnlyPredefinedAndNumericReferences) {
    struct Case {
        std::string raw;
        std::string out;  // or the error text
        bool ok;
    } cases[] = {
        {"A&amp;B &lt;&gt;&quot;&apos;", "A&B <>\"'", true},
        {"&#65;&#x4E2D;", "A\xE4\xB8\xAD", true},
        {"&foo;", "unrecognised entity `&foo;`", false},
        {"&#0;", "invalid character reference `&#0;`", false},
        {"a & b", "unterminated reference at byte 2", false},
    };
    for (const auto& c : cases) {
        auto r = xml::unescape(c.raw);
        ASSERT_EQ(r.ok(), c.ok) << c.raw;
        EXPECT_EQ(r.ok() ? *r : r.message(), c.out) << c.raw;
    }
}

TEST(BuildSupport, TrimOptionalTextAndRelativeCheck) {
    using core::build::trim_optional_text;
    EXPECT_FALSE(trim_optional_text(std::nullopt));
    // Text made only of white space becomes absent, just like a missing value, and Unicode spaces
    // count as white space.
    EXPECT_FALSE(trim_optional_text(std::string("  \xE3\x80\x80\t")));  // ideographic space
    // The leading bytes are a no-break space. The space between the letters stays.
    EXPECT_EQ(*trim_optional_text(std::string("\xC2\xA0 a b\n")), "a b");

    // The check looks at the text alone. Both slash kinds separate parts, a drive prefix is
    // refused even without a slash after it, and `a/../b` is refused although it would resolve
    // inside the root.
    struct Case {
        const char* path;
        bool relative;
    } cases[] = {{"a.uvprojx", true},      {"./sub/a.uvprojx", true}, {"sub\\a.uvprojx", true},
                 {"..\\x.uvprojx", false}, {"C:x.uvprojx", false},    {"\\x.uvprojx", false},
                 {"/x.uvprojx", false},    {"a/../b", false},         {"z:", false}};
    for (const auto& c : cases) EXPECT_EQ(core::build::is_workspace_relative_text(c.path), c.relative) << c.path;
}

// The project readers' whole-file read: the cap is inclusive, anything that
// is not a regular file is refused without blocking, and only an oversized
// file carries the kind callers turn into their own limit message.
TEST(BuildSupport, BoundedFileRead) {
    testing::TempDir dir("bounded-read");
    const auto root = dir.path();
    testing::WorkspaceBuilder(root)
        .file("empty", "")
        .file("at-cap", "12345678")
        .file("over-cap", "123456789")
        .dir("folder")
        .symlink("link", root / "at-cap")
        .symlink("dangling", root / "gone");
    // The FIFO has no writer, so an ordinary blocking open would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string bytes;  // or the failure
        // Compared only when the read fails. In the rows that succeed it is a filler.
        ErrorKind kind;
    } cases[] = {
        {"empty", "", ErrorKind::other},
        {"at-cap", "12345678", ErrorKind::other},
        {"link", "12345678", ErrorKind::other},
        {"over-cap", "Unable to read file: File too large", ErrorKind::invalid_argument},
        {"folder", "Unable to read file: Is a directory", ErrorKind::other},
        {"fifo", "Unable to read file: Is a directory", ErrorKind::other},
        {"missing", "Unable to read file: No such file or directory", ErrorKind::other},
        {"dangling", "Unable to read file: No such file or directory", ErrorKind::other},
    };
    for (const auto& c : cases) {
        // With a cap of 8, the 8-byte file is returned whole and the 9-byte one is refused. `link`
        // is followed to its target, and `missing` is never created.
        const auto read = core::build::read_bounded_file(root / c.name, 8);
        EXPECT_EQ(read ? *read : read.message(), c.bytes) << c.name;
        if (!read) {
            EXPECT_TRUE(read.error().is(c.kind)) << c.name;
        }
    }
}

TEST(BuildSupport, ProcessRunResultForms) {
    // The byte FF is not valid UTF-8, so the JSON text must carry the replacement character EF BF
    // BD in its place.
    core::build::ProcessRunResult r{"/k/UV4.exe", {"-j0", "-b"}, "/w", -1073741819, false, "o\xFF", "e"};
    EXPECT_EQ(core::build::to_json_text(r),
              R"({"program":"/k/UV4.exe","args":["-j0","-b"],"cwd":"/w","exitCode":-1073741819,"success":false,)"
              "\"stdout\":\"o\xEF\xBF\xBD\",\"stderr\":\"e\"}");
    r.exit_code.reset();
    r.stdout_text = "o";
    // An absent exit code becomes null. Here the keys come out in alphabetical order, while
    // to_json_text keeps its own order starting with `program`.
    EXPECT_EQ(core::build::process_run_result_to_value(r).dump(),
              R"({"args":["-j0","-b"],"cwd":"/w","exitCode":null,"program":"/k/UV4.exe","stderr":"e","stdout":"o","success":false})");
}

TEST(BuildSupport, DecodeProcessOutput) {
    // Some literals are split before `a` because a hex escape takes in all hex digits that follow
    // it, and `a` is one.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},          // GBK
        {"\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD"},                  // BOM then invalid
        {"\xFF\xFE" "a", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // a UTF-16 mark is refused, so lossy UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(core::build::decode_process_output(c.bytes), c.text);
}

TEST(WorkspaceDisplayPath, OutsideRuleIsTheCallersChoice) {
    using workspace::OutsideRoot;
    using workspace::workspace_display_path;
    EXPECT_EQ(workspace_display_path("/w", "/w"), ".");
    EXPECT_EQ(workspace_display_path("/w", "/w", OutsideRoot::whole_path), ".");
    EXPECT_EQ(workspace_display_path("/w", "/w/a/b.uvprojx", OutsideRoot::whole_path), "a/b.uvprojx");
    // Without the third argument, a path outside the root is shown as the root itself.
    EXPECT_EQ(workspace_display_path("/w", "/other/x"), ".");
    // whole_path keeps the full path but still turns backslashes into slashes.
    EXPECT_EQ(workspace_display_path("/w", "/other/a\\b", OutsideRoot::whole_path), "/other/a/b");
    // `/w` is a prefix of the text `/wx/y` but not a parent folder, so the comparison must respect
    // whole path parts.
    EXPECT_EQ(workspace_display_path("/w", "/wx/y", OutsideRoot::whole_path), "/wx/y");
}

// Being a set, the result hides visit order and repeated visits.
std::set<std::string> walked(const std::filesystem::path& root, const workspace::WalkOptions& options) {
    std::set<std::string> seen;
    workspace::walk_tree(root.string(), options, [&](const workspace::WalkEntry& e) {
        seen.insert(workspace::walk_match_path(root.string(), e.path, false));
        // Returning false lets the walk go on; the expected sets hold many entries that were each
        // answered this way.
        return false;
    });
    return seen;
}

TEST(WalkOptions, DepthPruneAndHook) {
    testing::TempDir dir("keil-walk");
    testing::WorkspaceBuilder(dir.path()).files({{"a/b/c.txt", "x"}, {"Skip/d.txt", "x"}, {"node_modules/e", "x"}});
    workspace::WalkOptions options;
    // Entries directly under the root have depth 1, so `a/b` at depth 2 is visited and `a/b/c.txt`
    // at depth 3 is not.
    options.max_depth = 2;
    // Needed for `node_modules` to appear; the default walk below leaves it out.
    options.skip_tool_folders = false;
    std::size_t hooked = 0;
    options.on_entry = [&](const workspace::WalkEntry&) { ++hooked; };
    // The second argument is the lower-cased name, which is why the folder `Skip` matches `skip`.
    options.prune = [](const workspace::WalkEntry& e, std::string_view lower) {
        return e.kind == workspace::WalkKind::directory && lower == "skip";
    };
    EXPECT_EQ(walked(dir.path(), options),
              (std::set<std::string>{".", "a", "a/b", "node_modules", "node_modules/e"}));
    // The hook sees `Skip` although prune drops it, and does not see the root, so its five entries
    // differ from the five visited.
    EXPECT_EQ(hooked, 5u);  // a, a/b, Skip, node_modules, node_modules/e

    // The default walk keeps the agent tools' fixed list and has no limit.
    std::set<std::string> plain;
    workspace::walk_tree(dir.str(), [&](const workspace::WalkEntry& e) {
        plain.insert(workspace::walk_match_path(dir.str(), e.path, false));
        return false;
    });
    EXPECT_EQ(plain, (std::set<std::string>{".", "a", "a/b", "a/b/c.txt", "Skip", "Skip/d.txt"}));
}

}  // namespace
}  // namespace brackwen
