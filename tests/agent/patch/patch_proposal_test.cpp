/*
 * Checks how a request text and an editor context become a patch proposal whose one change is an
 * added placeholder comment. The two helpers build the context; build_patch_proposal() then
 * returns either a proposal with path, range, texts and diff, or nothing. A usable selection is
 * replaced by itself plus the comment, otherwise the comment goes at the end of the current file.
 * The last test checks separately how the file name decides the form of the comment.
 */
#include "agent/patch/patch_proposal.h"

#include <gtest/gtest.h>

namespace brackwen::patch {
namespace {

// The length is only a declared number: no file content exists behind it, and the tests without a
// selection expect it back as the insertion offset.
protocol::AiContextPayload editor(std::string path, std::uint64_t length, bool dirty = false,
                                  bool readonly = false) {
    protocol::AiContextPayload context;
    protocol::AiFileContext file;
    file.path = std::move(path);
    file.content_length = length;
    file.dirty = dirty;
    file.readonly = readonly;
    context.current_file = file;
    return context;
}

// Takes the context by value and returns it with the selection added, so calls nest around
// editor(). Path and offsets are passed on unchecked, which lets a test select text in a file
// other than the current one.
protocol::AiContextPayload with_selection(protocol::AiContextPayload context, std::string path,
                                          std::string text, std::uint64_t start, std::uint64_t end,
                                          bool truncated = false) {
    protocol::AiSelectionContext selection;
    selection.path = std::move(path);
    selection.text = std::move(text);
    selection.start_offset = start;
    selection.end_offset = end;
    selection.truncated = truncated;
    context.selection = selection;
    return context;
}

TEST(PatchProposal, SelectionGetsTheCommentAfterIt) {
    // The offsets fit the text: "form.submit()" has 13 characters, and 40 + 13 = 53.
    const auto context = with_selection(editor("/w/login.ts", 200), "/w/login.ts", "form.submit()", 40, 53);
    const auto proposal = build_patch_proposal("s1", "m1", "Please FIX the login form", context);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->path, "/w/login.ts");
    EXPECT_EQ(proposal->range_start, 40u);
    EXPECT_EQ(proposal->range_end, 53u);
    EXPECT_EQ(proposal->expected_text, "form.submit()");
    // The selected text has no final line feed, so one is put in before the comment to keep it on
    // its own line.
    EXPECT_EQ(proposal->replacement_text, "form.submit()\n/* Brackwen AI patch placeholder */\n");
    EXPECT_EQ(proposal->diff,
              "--- /w/login.ts\n+++ /w/login.ts\n@@\n- form.submit()\n+ form.submit()\n"
              "+ /* Brackwen AI patch placeholder */\n");
    EXPECT_EQ(proposal->session_id, "s1");
    EXPECT_EQ(proposal->message_id, "m1");
    EXPECT_TRUE(proposal->id.starts_with("patch-"));
    // Dropping the six characters of "patch-" leaves the number; std::stoull stops at the first
    // character that is not a digit and throws if there is none.
    EXPECT_GT(std::stoull(proposal->id.substr(6)), 1700000000000ull);

    // A selection ending in a line feed gets the comment right after it;
    // CR LF lines show without their CR.
    const auto lines = with_selection(editor("/w/a.py", 10), "/w/a.py", "a = 1\r\nb = 2\n", 0, 13);
    const auto second = build_patch_proposal("s", "m", "change it", lines);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->replacement_text, "a = 1\r\nb = 2\n# Brackwen AI patch placeholder\n");
    EXPECT_EQ(second->diff,
              "--- /w/a.py\n+++ /w/a.py\n@@\n- a = 1\n- b = 2\n+ a = 1\n+ b = 2\n+ # Brackwen AI patch "
              "placeholder\n");
}

TEST(PatchProposal, PlaceholderAtTheEnd) {
    const auto proposal = build_patch_proposal("s", "m", "a patch please", editor("/w/README.md", 120));
    ASSERT_TRUE(proposal);
    // Equal start and end make this a pure insertion, which is why the expected text is empty.
    EXPECT_EQ(proposal->range_start, 120u);
    EXPECT_EQ(proposal->range_end, 120u);
    EXPECT_EQ(proposal->expected_text, "");
    EXPECT_EQ(proposal->replacement_text, "\n<!-- Brackwen AI patch placeholder -->\n");
    // The replacement starts and ends with a line feed, so splitting it gives an empty line, the
    // comment and another empty line. Here no space follows the plus sign, unlike in the diff of a
    // selection.
    EXPECT_EQ(proposal->diff,
              "--- /w/README.md\n+++ /w/README.md\n@@\n+\n+<!-- Brackwen AI patch placeholder -->\n+\n");
    // A truncated selection falls back to the current file, even another one.
    const auto truncated = with_selection(editor("/w/main.c", 7), "/w/other.rs", "x", 0, 1, true);
    const auto fallback = build_patch_proposal("s", "m", "fix", truncated);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->path, "/w/main.c");
    EXPECT_EQ(fallback->range_start, 7u);
    EXPECT_EQ(fallback->replacement_text, "\n/* Brackwen AI patch placeholder */\n");
}

TEST(PatchProposal, NoProposal) {
    const auto file = editor("/w/a.ts", 5);
    // Each of these four lacks one condition: a word asking for a change, a file without unsaved
    // edits, a writable file, and any file at all.
    EXPECT_FALSE(build_patch_proposal("s", "m", "explain this code", file));
    EXPECT_FALSE(build_patch_proposal("s", "m", "fix", editor("/w/a.ts", 5, true)));
    EXPECT_FALSE(build_patch_proposal("s", "m", "fix", editor("/w/a.ts", 5, false, true)));
    EXPECT_FALSE(build_patch_proposal("s", "m", "fix", protocol::AiContextPayload{}));
    // Substrings count, after full lower-casing.
    EXPECT_TRUE(build_patch_proposal("s", "m", "what is the PREFIX", file));
    EXPECT_TRUE(build_patch_proposal("s", "m", "ÉCRIS UN [PATCH]", file));
    EXPECT_TRUE(build_patch_proposal("s", "m", "Different", file));
}

TEST(PatchProposal, SizeGateCountsCharacters) {
    // 12,000 two-byte characters pass; one more does not.
    std::string text;
    // This makes 24,000 bytes, so a gate that counted bytes would refuse it.
    for (int i = 0; i < 12000; ++i)
        text += "\xC3\xA9";
    EXPECT_TRUE(build_patch_proposal("s", "m", "fix",
                                     with_selection(editor("/w/a.txt", 1), "/w/a.txt", text, 0, 12000)));
    text += "x";
    // An oversized selection ends the request, although the current file is clean and writable; it
    // does not fall back to that file as a truncated selection does.
    EXPECT_FALSE(build_patch_proposal("s", "m", "fix",
                                      with_selection(editor("/w/a.txt", 1), "/w/a.txt", text, 0, 12001)));
}

TEST(PatchProposal, CommentByEnding) {
    // Upper-case endings match too. The ending is compared as a whole: "x.css" gets a block
    // comment while "x.cs" gets the hash form, as does a name without an ending.
    const std::pair<const char*, const char*> cases[] = {
        {"a.md", "<!-- Brackwen AI patch placeholder -->"},
        {"A.MARKDOWN", "<!-- Brackwen AI patch placeholder -->"},
        {"x.CPP", "/* Brackwen AI patch placeholder */"},
        {"x.hpp", "/* Brackwen AI patch placeholder */"},
        {"x.jsx", "/* Brackwen AI patch placeholder */"},
        {"x.css", "/* Brackwen AI patch placeholder */"},
        {"x.TXT", "# Brackwen AI patch placeholder"},
        {"x.cs", "# Brackwen AI patch placeholder"},
        {"Makefile", "# Brackwen AI patch placeholder"},
        {"x.py", "# Brackwen AI patch placeholder"},
    };
    for (const auto& [path, comment] : cases)
        EXPECT_EQ(patch_placeholder_comment(path), comment) << path;
}

}  // namespace
}  // namespace brackwen::patch
