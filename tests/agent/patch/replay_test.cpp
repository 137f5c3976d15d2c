// Real edits: the hunks of recent commits of the repository this test is
// built from become apply_patch edits on a workspace holding the parent
// version of each file, which must end up byte for byte as the child. The
// same runs on CRLF and GBK copies of both sides, with LF edits.
#include <gtest/gtest.h>

#include <charconv>
#include <map>

#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/text_lines.h"
#include "editing_fixture.h"

namespace brackwen::patch::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 300;
// Applies to the parent and the child separately. It also bounds the work of edits_for, which
// splits and searches the whole text again for each hunk.
constexpr size_t kMaxFileBytes = 200000;

// Both sides are half-open line ranges, start to start + count. The old side counts lines of the
// parent, the new side lines of the child.
struct Hunk {
    size_t old_start = 0;  // first removed line, 0-based; for a pure insertion, the line it goes before
    size_t old_count = 0;
    size_t new_start = 0;
    size_t new_count = 0;
};

// The blobs hold the full contents, not the Git ids, and the hunks stay in file order, which
// edits_for relies on.
struct FileChange {
    std::string path;
    std::string parent_blob;
    std::string child_blob;
    std::vector<Hunk> hunks;
};

// Leaves pos on the first character after the digits. Without a digit the result is 0 and pos
// stays where it was.
size_t number_at(std::string_view text, size_t& pos) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    pos = static_cast<size_t>(end - text.data());
    return value;
}

// "@@ -a[,b] +c[,d] @@": 0-based starts; an empty range names the line before it.
Hunk parse_hunk(std::string_view header) {
    Hunk hunk;
    size_t pos = header.find('-') + 1;
    const size_t a = number_at(header, pos);
    size_t b = 1;
    if (header[pos] == ',') b = number_at(header, ++pos);
    pos = header.find('+', pos) + 1;
    const size_t c = number_at(header, pos);
    size_t d = 1;
    if (header[pos] == ',') d = number_at(header, ++pos);
    hunk.old_start = b == 0 ? a : a - 1;
    hunk.old_count = b;
    hunk.new_start = d == 0 ? c : c - 1;
    hunk.new_count = d;
    return hunk;
}

// The lines still carry their endings, so plain concatenation gives back the exact bytes. The
// index to is exclusive and must not exceed the number of lines.
std::string join(const std::vector<std::string_view>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += lines[i];
    return out;
}

// Counts matches that do not overlap. The part must not be empty, since the search would then
// never advance; edits_for tests for that first.
size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string_view::npos;
         pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}

// The edits that turn parent into child, in order, each widened with
// neighbouring lines until its oldText occurs once in the text it is
// applied to.
std::vector<json> edits_for(const FileChange& change) {
    std::vector<json> edits;
    std::string current = change.parent_blob;
    const auto child = split_lines_keeping_ends(change.child_blob);
    long shift = 0;  // line count change of the edits so far
    for (const auto& hunk : change.hunks) {
        // Split anew for each hunk, because the views point into current, which the previous round
        // changed.
        const auto now = split_lines_keeping_ends(current);
        // An empty list tells the caller to leave this file change out.
        if (now.empty()) return {};
        const size_t start = static_cast<size_t>(static_cast<long>(hunk.old_start) + shift);
        const size_t end = start + hunk.old_count;
        // The first round tries the removed lines alone. A pure insertion has none, so its old
        // text is empty and it always takes in at least one neighbouring line.
        for (size_t widen = 0;; ++widen) {
            const size_t from = start >= widen ? start - widen : 0;
            const size_t to = std::min(now.size(), end + widen);
            std::string old_text = join(now, from, to);
            if (old_text.empty() || occurrences(current, old_text) != 1) {
                if (from == 0 && to == now.size()) return {};  // the whole text: cannot widen further
                continue;
            }
            // The context lines come from now, not from the parent, so they already include the
            // earlier edits. That makes each edit valid only after those before it.
            std::string new_text = join(now, from, start) +
                                   join(child, hunk.new_start, hunk.new_start + hunk.new_count) +
                                   join(now, end, to);
            const size_t at = current.find(old_text);
            current.replace(at, old_text.size(), new_text);
            edits.push_back(
                {{"path", change.path}, {"oldText", std::move(old_text)}, {"newText", std::move(new_text)}});
            break;
        }
        shift += static_cast<long>(hunk.new_count) - static_cast<long>(hunk.old_count);
    }
    // A list that does not reproduce the child is dropped here, so a mismatch in the test cannot
    // come from a wrongly built list.
    if (current != change.child_blob) return {};
    return edits;
}

// A failed command and one without output both give an empty string; the callers treat either as
// nothing to work on.
std::string git_out(const fs::path& repo, std::vector<std::string> args, std::string input = {}) {
    const auto outcome = run_git_in(repo, std::move(args), std::move(input));
    if (outcome.exit_code != 0) return {};
    return outcome.out;
}

// Modified text files of one commit with their blobs and hunks.
std::vector<FileChange> changes_of(const fs::path& repo, const std::string& commit) {
    // Without context lines the hunk counts cover exactly the changed lines, and full ids can be
    // handed to cat-file. A root commit has no "^" parent, so the command fails and the commit
    // yields no files.
    const std::string diff = git_out(repo, {"diff", "-U0", "--no-color", "--no-ext-diff", "--no-renames",
                                            "--diff-filter=M", "--full-index", commit + "^", commit});
    std::vector<FileChange> files;
    // Runs parallel to files: entry i holds the ids for files[i], so both grow together.
    std::vector<std::pair<std::string, std::string>> blobs;  // parent, child ids
    bool skip = false;
    for (const auto line : split_lines_keeping_ends(diff)) {
        if (line.starts_with("diff --git ")) {
            files.emplace_back();
            blobs.emplace_back();
            skip = false;
        } else if (files.empty() || skip) {
            continue;
        } else if (line.starts_with("index ")) {
            // Cuts the two ids out of "index <parent>..<child> <mode>". If no mode follows, the
            // second id ends just before the line feed.
            const size_t dots = line.find("..");
            const size_t space = line.find(' ', dots);
            blobs.back() = {
                std::string(line.substr(6, dots - 6)),
                std::string(line.substr(
                    dots + 2, (space == std::string_view::npos ? line.size() - 1 : space) - dots - 2))};
        } else if (line.starts_with("+++ b/")) {
            std::string_view path = line.substr(6);
            if (path.ends_with('\n')) path.remove_suffix(1);
            files.back().path = std::string(path);
        } else if (line.starts_with("Binary files") || line.starts_with("old mode")) {
            skip = true;
            // An empty path makes the filter below drop the file.
            files.back().path.clear();
        } else if (line.starts_with("@@ ")) {
            files.back().hunks.push_back(parse_hunk(line));
        }
    }
    std::vector<FileChange> kept;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].path.empty() || files[i].hunks.empty() || blobs[i].first.empty()) continue;
        files[i].parent_blob = git_out(repo, {"cat-file", "blob", blobs[i].first});
        files[i].child_blob = git_out(repo, {"cat-file", "blob", blobs[i].second});
        const auto& a = files[i].parent_blob;
        const auto& b = files[i].child_blob;
        // An empty blob also covers a cat-file call that failed.
        if (a.empty() || b.empty() || a.size() > kMaxFileBytes || b.size() > kMaxFileBytes) continue;
        if (!utf8::is_valid(a) || !utf8::is_valid(b) || a.starts_with("\xEF\xBB\xBF") ||
            b.starts_with("\xEF\xBB\xBF"))
            continue;
        if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) continue;
        kept.push_back(std::move(files[i]));
    }
    return kept;
}

// The text must not contain CR yet: an existing CR LF would become CR CR LF. The test leaves this
// variant out when either side has a CR.
std::string to_crlf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST_F(EditingFixture, ReplaysRecentCommits) {
    const fs::path repo = BRACKWEN_SOURCE_DIR;
    if (git_out(repo, {"rev-parse", "--is-inside-work-tree"}) != "true\n") {
        GTEST_SKIP() << BRACKWEN_SOURCE_DIR << " is not a Git checkout: nothing to replay";
    }
    // Merges are left out because they have several parents, while the diff above compares with
    // the first one only.
    const std::string log =
        git_out(repo, {"log", "--no-merges", "--format=%H", "-n", std::to_string(kCommits)});
    size_t replayed = 0;
    size_t hunks = 0;
    size_t variants = 0;
    for (const auto commit_line : split_lines_keeping_ends(log)) {
        // Keeps the 40 hex digits of the id and drops the line feed.
        const std::string commit(commit_line.substr(0, 40));
        for (const auto& change : changes_of(repo, commit)) {
            const auto edits = edits_for(change);
            if (edits.empty()) continue;
            const bool has_cr = change.parent_blob.find('\r') != std::string::npos ||
                                change.child_blob.find('\r') != std::string::npos;
            std::string gbk_parent;
            std::string gbk_child;
            // Only a parent whose bytes GBK changes is a GBK file: an ASCII
            // parent reads as UTF-8 and rightly stays UTF-8 when edited.
            auto gbk_a = text::encode_text(change.parent_blob, "gbk");
            auto gbk_b = text::encode_text(change.child_blob, "gbk");
            if (gbk_a && gbk_b && *gbk_a != change.parent_blob) {
                gbk_parent = std::move(*gbk_a);
                gbk_child = std::move(*gbk_b);
            }
            // Plain, CRLF and GBK copies. An empty parent marks a variant that does not apply; the
            // plain one cannot be empty, as changes_of drops empty blobs.
            const std::pair<std::string, std::string> sides[] = {
                {change.parent_blob, change.child_blob},
                {has_cr ? std::string() : to_crlf(change.parent_blob),
                 has_cr ? std::string() : to_crlf(change.child_blob)},
                {gbk_parent, gbk_child}};
            for (const auto& [parent, child] : sides) {
                if (parent.empty()) continue;
                SCOPED_TRACE(commit + " " + change.path);
                // All variants use the same file name, so records and files of the previous one
                // must go first.
                changes = {};
                fs::remove_all(W / "replay");
                fs::create_directories(W / "replay");
                const std::string name = "replay/file.txt";
                w.file(name, parent);
                // One call takes at most kMaxPatchEdits edits. Batches must run in list order,
                // since each old text was made unique in the text left by the edits before it.
                for (size_t first = 0; first < edits.size(); first += tools::kMaxPatchEdits) {
                    json batch = json::array();
                    for (size_t i = first; i < std::min(edits.size(), first + tools::kMaxPatchEdits); ++i) {
                        // Works on a copy, because the same list serves the other variants; only
                        // the path is swapped for the workspace file.
                        json edit = edits[i];
                        edit["path"] = name;
                        batch.push_back(std::move(edit));
                    }
                    ASSERT_EQ(failure_of(run(Tool::apply_patch, {{"edits", batch}})), "<success>");
                }
                ASSERT_EQ(bytes(name), child);
                const auto& record = changes.records.at(name);
                if (!record.truncated) {
                    auto now = text::read_text_file(W / name);
                    ASSERT_TRUE(now);
                    // restore_contents is an optional inside an optional; value_or turns an unset
                    // outer one into an empty inner one.
                    expect_diff_applies(record.unified_diff, record.restore_contents.value_or(std::nullopt),
                                        now->text);
                }
                ++variants;
            }
            ++replayed;
            hunks += change.hunks.size();
            // A fatal failure inside a helper returns only from that helper, so the loop has to be
            // ended here.
            if (HasFatalFailure()) return;
        }
    }
    std::printf("replayed %zu hunks of %zu file changes in %zu variants\n", hunks, replayed, variants);
    // Without this the test would pass after replaying nothing, for example when git log gives no
    // output.
    EXPECT_GT(hunks, 0u) << "no hunk of the last " << kCommits << " commits could be replayed";
}

}  // namespace
}  // namespace brackwen::patch::testing
