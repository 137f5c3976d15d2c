/*
 * Tracks the net effect of a turn's writes as one record per path, holding a diff and what is
 * needed to restore the file. record_file_change keeps the first baseline of a path, diffs the new
 * text against it and replaces the path's earlier record, while diffBytesUsed follows the size of
 * the stored diffs. build_modified_file_record makes a single record with no turn state and no
 * size limit. sorted_modified_files hands the records over and empties them.
 */
#include "agent/edits/turn_file_changes.h"

#include <algorithm>
#include <limits>

#include "agent/edits/edit_diff.h"
#include "base/file_io.h"
#include "base/hash.h"
#include "workspace/path_helpers.h"
#include "base/encoding/utf8.h"

namespace brackwen::edits {

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    // Compared by subtraction, because a + b could already have wrapped round.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint64_t sub_saturating(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// Removing a record must also give its diff bytes back, or the budget would shrink with every
// rewrite of the same file.
void drop_record(TurnFileChanges& changes, const std::string& path) {
    const auto found = changes.records.find(path);
    if (found == changes.records.end()) return;
    changes.diffBytesUsed = sub_saturating(changes.diffBytesUsed, found->second.unified_diff.size());
    changes.records.erase(found);
}

// The largest index at most `limit` that starts a character (or ends the text).
size_t utf8_boundary_at_or_before(std::string_view text, size_t limit) {
    size_t cut = std::min(limit, text.size());
    // Bytes of the form 10xxxxxx continue a character. For a three-byte character at 5 to 7, a
    // limit of 7 steps back to 5, while a limit of 8 stays where it is.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

std::optional<std::string> copy_of(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

}  // namespace

std::optional<std::string> file_bytes_sha256(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    return sha256_hex(*bytes);
}

protocol::AiModifiedFile build_modified_file_record(std::string_view path, protocol::FileChangeKind status,
                                              std::optional<std::string_view> restore_text,
                                              std::optional<std::string_view> restore_encoding,
                                              std::optional<std::string_view> new_text,
                                              std::optional<std::string> after_sha256) {
    protocol::AiModifiedFile record;
    record.path = std::string(path);
    record.name = workspace::path_file_name(path);
    record.status = status;
    // The diff is stored whole here; the limits apply only in record_file_change.
    record.unified_diff = edits::unified_edit_diff(path, std::nullopt, restore_text, new_text);
    const auto [added, removed] = edits::count_diff_lines(record.unified_diff);
    record.additions = added;
    record.deletions = removed;
    record.restore_contents = copy_of(restore_text);
    record.restore_encoding = copy_of(restore_encoding);
    record.after_sha256 = std::move(after_sha256);
    return record;
}

void record_file_change(TurnFileChanges& changes, std::string_view path_view,
                        std::optional<std::string_view> old_text,
                        std::optional<std::string_view> old_encoding,
                        std::optional<std::string_view> new_text, bool external,
                        std::optional<std::string> after_sha256) {
    const std::string path(path_view);
    // Every write that changed the file counts, even one that a later write
    // undoes.
    if ((old_text && (!new_text || *new_text != *old_text)) || (!old_text && new_text))
        changes.changeCount = add_saturating(changes.changeCount, 1);

    // The first baseline of the turn stays.
    auto baseline_it = changes.baselines.find(path);
    if (baseline_it == changes.baselines.end())
        baseline_it =
            changes.baselines.emplace(path, FileBaseline{copy_of(old_text), copy_of(old_encoding)}).first;
    const FileBaseline baseline = baseline_it->second;

    // The record shows the net change against the baseline; a file back at
    // its baseline has none.
    const bool same =
        (!baseline.text && !new_text) || (baseline.text && new_text && *baseline.text == *new_text);
    if (same) {
        drop_record(changes, path);
        return;
    }
    // Judged against the baseline and not the previous write: a file created in this turn and
    // edited later is still Added.
    const protocol::FileChangeKind status = !baseline.text ? protocol::FileChangeKind::Added
                                  : new_text     ? protocol::FileChangeKind::Modified
                                                 : protocol::FileChangeKind::Deleted;

    // The full diff replaces the file's earlier record, whose bytes leave the
    // budget: the budget counts each file's latest diff only.
    std::string diff = edits::unified_edit_diff(
        path, std::nullopt, baseline.text ? std::optional<std::string_view>(*baseline.text) : std::nullopt,
        new_text);
    drop_record(changes, path);

    // A diff beyond the file's limit or what is left of the turn's budget is
    // cut at a character boundary, or omitted once the budget is spent.
    const std::uint64_t remaining =
        changes.diffBytesUsed <= kTurnDiffLimit ? kTurnDiffLimit - changes.diffBytesUsed : 0;
    const std::uint64_t allowed = std::min<std::uint64_t>({diff.size(), remaining, kFileDiffLimit});
    bool truncated = false;
    if (allowed < diff.size()) {
        truncated = true;
        // With 10 bytes left, a 50-byte diff keeps at most 10 bytes and gets the truncation line.
        // With nothing left, the omission text stands in for the whole diff.
        if (changes.diffBytesUsed < kTurnDiffLimit) {
            diff.resize(utf8_boundary_at_or_before(diff, static_cast<size_t>(allowed)));
            diff += kDiffTruncatedLine;
        } else {
            diff = std::string(kDiffOmittedText);
        }
    }

    protocol::AiModifiedFile record;
    record.path = path;
    record.name = workspace::path_file_name(path);
    record.status = status;
    const auto [added, removed] = edits::count_diff_lines(diff);
    record.additions = added;
    record.deletions = removed;
    record.unified_diff = std::move(diff);
    record.truncated = truncated;
    record.external = external;
    // The restore data comes from the baseline, so restoring undoes all of the turn's writes to
    // the file and not just the last one.
    record.restore_contents = baseline.text;
    record.restore_encoding = baseline.encoding;
    // A deleted file has no contents to check against, so a hash passed for it is dropped.
    record.after_sha256 = new_text ? std::move(after_sha256) : std::nullopt;
    changes.diffBytesUsed = add_saturating(changes.diffBytesUsed, record.unified_diff.size());
    changes.records.insert_or_assign(path, std::move(record));
}

std::vector<protocol::AiModifiedFile> sorted_modified_files(TurnFileChanges& changes) {
    // The map already holds its keys in byte order.
    std::vector<protocol::AiModifiedFile> out;
    out.reserve(changes.records.size());
    for (auto& [path, record] : changes.records)
        out.push_back(std::move(record));
    // The moved-from records must go, and the byte count with them. Baselines and changeCount
    // stay, so a later write is still compared with the first baseline.
    changes.records.clear();
    changes.diffBytesUsed = 0;
    return out;
}

std::string modified_file_record_json(const protocol::AiModifiedFile& record) {
    json::JsonWriter writer;
    protocol::write_modified_file(writer, record);
    return std::move(writer).text();
}

}  // namespace brackwen::edits
