/*
 * Applies a confirmed patch to one file and puts back files that a turn changed, then renders both
 * replies as JSON. The two command functions at the end are the guarded way in: they judge the
 * request's paths against the scope of the session or of the recorded turns, then run the
 * operation, then serialise its result. The operations beneath them do no path policy of their
 * own, so the check must come first. Both write through a writer passed in, to the file a link
 * finally names. A patch is checked against the text it expects, a restore against the digests it
 * expects, before anything is written.
 */
#include "agent/patch/patch_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent/patch/page_file_guard.h"
#include "base/clock.h"
#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/file_io.h"
#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "workspace/text_read.h"

namespace brackwen::patch {

namespace fs = std::filesystem;

// Walks the text one code point at a time, counting UTF-16 units beside bytes; a code point above
// 0xFFFF counts two units, anything else one, invalid bytes included. With "a", a four-byte emoji
// and "b", offset 1 gives byte 1, offset 3 gives byte 5 and offset 4 gives byte 6, while offset 2
// falls inside the pair and gives nothing.
std::optional<std::size_t> utf16_offset_to_byte_offset(std::string_view text, std::uint64_t offset) {
    std::uint64_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (units == offset) return at;
        if (units > offset) return std::nullopt;  // inside a surrogate pair
        const auto step = utf8::decode_one(text.substr(at));
        units += step.valid && step.code_point > 0xFFFF ? 2 : 1;
        at += step.length;
    }
    // The end of the text is a valid position, so a range may close there or an insertion may
    // append; an empty text accepts only offset 0.
    if (units == offset) return text.size();
    return std::nullopt;
}

Result<AppliedPatchFile> ai_apply_patch(const protocol::ApplyAiPatchRequest& request,
                                        const edits::TextFileWriter& writer) {
    // The patch belongs to a chat message and targets a writable regular file.
    if (trim_white_space(request.session_id).empty() || trim_white_space(request.message_id).empty())
        return make_error("Patch must be associated with a session message");
    const fs::path path(request.path);
    struct stat st {};
    // stat follows links, so the type and mode tested below are those of the file behind a link.
    if (::stat(path.c_str(), &st) != 0)
        return make_error("Unable to inspect patch target: " + last_os_error_text());
    if (!S_ISREG(st.st_mode)) return make_error("Patch target is not a file");
    // Refuses only when owner, group and others all lack the write bit, as with mode 0444; whether
    // this process may write is not decided here.
    if ((st.st_mode & 0222) == 0) return make_error("Patch target is read-only");

    // The range comes in the editor's UTF-16 units; the text in it must still
    // be the text the proposal was made against.
    auto file = workspace::read_tool_text_file(path, "Patch target is not a file");
    if (!file) return std::move(file).error();
    // Both offsets index the decoded text, not the bytes on disk, which can differ for a file in
    // GBK.
    const auto start = utf16_offset_to_byte_offset(file->text, request.range_start);
    if (!start) return make_error("Patch range start is invalid");
    const auto end = utf16_offset_to_byte_offset(file->text, request.range_end);
    if (!end) return make_error("Patch range end is invalid");
    // Equal ends are allowed: with an empty expected text this is a pure insertion, the form
    // build_patch_proposal uses to append its comment.
    if (*end < *start) return make_error("Patch range is invalid");
    if (std::string_view(file->text).substr(*start, *end - *start) != request.expected_text)
        return make_error(std::string(kPatchNoLongerMatches));
    // Bytes outside the range are carried over unchanged: "abcdef" with range 2 to 4 and
    // replacement "X" becomes "abXef".
    std::string new_text = file->text.substr(0, *start) + request.replacement_text + file->text.substr(*end);

    // A link keeps being a link: its target is written.
    auto target = edits::resolve_final_link(path);
    if (!target) return std::move(target).error();
    if (auto written = writer(*target, new_text, file->encoding); !written)
        return make_error("Unable to apply patch; original contents were restored: " + written.message());

    // The reply describes the file as written, with its diff record for the
    // turn.
    struct stat after {};
    // Taken after the write, so size and time are those of the new file; the size counts encoded
    // bytes and may differ from the length of the contents in the reply.
    if (::stat(path.c_str(), &after) != 0)
        return make_error("Unable to inspect patched file: " + last_os_error_text());
    AppliedPatchFile reply;
    reply.proposalId = request.proposal_id;
    reply.path = request.path;
    reply.encoding = file->encoding;
    reply.size = static_cast<std::uint64_t>(after.st_size);
    reply.modifiedMs = unix_ms(after.st_mtim);
    reply.modifiedFile = edits::build_modified_file_record(request.path, protocol::FileChangeKind::Modified, file->text,
                                                    file->encoding, new_text, edits::file_bytes_sha256(path));
    // Moved only now, because the record above still reads the new text.
    reply.contents = std::move(new_text);
    return reply;
}

std::string applied_patch_file_json(const AppliedPatchFile& file) {
    json::JsonWriter writer;
    writer.begin_object()
        .field("proposalId", file.proposalId)
        .field("path", file.path)
        .field("contents", file.contents)
        .field("encoding", file.encoding)
        .field("size", file.size)
        .field("modifiedMs", file.modifiedMs)
        .key("modifiedFile")
        .raw(edits::modified_file_record_json(file.modifiedFile))
        .end_object();
    return std::move(writer).text();
}

namespace {

// An entry without contents means the file did not exist before, so it is deleted; an empty string
// is still contents and writes an empty file.
Result<RestoredFile> restore_one(const protocol::AiRestoreModifiedFileChange& change,
                                 const edits::TextFileWriter& writer) {
    RestoredFile out;
    out.path = std::string(trim_white_space(change.path));
    if (out.path.empty()) return make_error("Restore path cannot be empty");
    const fs::path path(out.path);

    if (!change.restore_contents) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Already gone is the wanted result. A link whose target is missing also ends here and
            // stays in place.
            if (errno == ENOENT) {
                out.deleted = true;
                return out;
            }
            return make_error("Unable to inspect restore delete target: " + last_os_error_text());
        }
        if (!S_ISREG(st.st_mode)) return make_error("Restore delete target is not a file");
        // The file the link names goes; the link itself is left as it was.
        auto target = edits::resolve_final_link(path);
        if (!target) return std::move(target).error();
        // A file that vanished between the stat and this call counts as deleted too.
        if (::unlink(target->c_str()) != 0 && errno != ENOENT)
            return make_error("Unable to delete restored file: " + last_os_error_text());
        out.deleted = true;
        return out;
    }

    const std::string encoding = change.restore_encoding.value_or(std::string(text::kUtf8));
    if (!text::is_supported_text_encoding(encoding))
        return make_error("Restore encoding must be utf-8, utf-8-bom, or gbk");
    // A bare file name has an empty parent path, on which stat would fail, so the check is skipped
    // for it.
    if (path.has_parent_path()) {
        struct stat parent {};
        if (::stat(path.parent_path().c_str(), &parent) != 0)
            return make_error("Restore parent directory does not exist");
    }
    auto target = edits::resolve_final_link(path);
    if (!target) return std::move(target).error();
    BRACKWEN_TRY_STATUS(writer(*target, *change.restore_contents, encoding));
    // The reply carries the text and encoding read back from disk, not those of the request.
    auto back = text::read_text_file(path);
    if (!back) return std::move(back).error();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return make_error("Unable to inspect restored file: " + last_os_error_text());
    out.contents = std::move(back->text);
    out.encoding = std::move(back->encoding);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modifiedMs = unix_ms(st.st_mtim);
    return out;
}

// Every file a change names with an expectation must still hold the bytes
// the agent left (a null expectation: no file at all). One file that changed
// since stops the whole restore before anything is written.
Status check_restore_expectations(const protocol::AiRestoreModifiedFilesRequest& request) {
    std::vector<std::string> changed;
    for (const auto& change : request.files) {
        // Three cases: no expectation skips the entry, a null one requires the path to be missing,
        // and a digest must equal that of the file's current bytes.
        if (!change.expected_sha256) continue;
        const std::string path(trim_white_space(change.path));
        const auto& expected = *change.expected_sha256;
        const bool holds = expected ? edits::file_bytes_sha256(path) == expected : path_is_missing(path);
        // A path listed twice is named once in the message.
        if (!holds && std::find(changed.begin(), changed.end(), path) == changed.end()) changed.push_back(path);
    }
    if (changed.empty()) return ok_status();
    std::string paths;
    for (const auto& path : changed)
        paths += (paths.empty() ? "" : ", ") + path;
    return make_error(std::string(kFilesChangedSinceAgentEdit) + paths);
}

}  // namespace

Result<std::vector<RestoredFile>> ai_restore_modified_files(
    const protocol::AiRestoreModifiedFilesRequest& request, const edits::TextFileWriter& writer) {
    // Must finish before the loop: if a file is listed twice with the same digest, the first write
    // could make the second entry's expectation fail.
    BRACKWEN_TRY_STATUS(check_restore_expectations(request));
    std::vector<RestoredFile> out;
    out.reserve(request.files.size());
    for (const auto& change : request.files) {
        auto restored = restore_one(change, writer);
        if (!restored) return std::move(restored).error();
        out.push_back(std::move(*restored));
    }
    return out;
}

// For a deleted entry contents and encoding are null, and size and time are 0.
std::string restored_files_json(const std::vector<RestoredFile>& files) {
    json::JsonWriter writer;
    writer.begin_object().key("files").begin_array();
    for (const auto& file : files) {
        writer.begin_object().field("path", file.path);
        writer.text_or_null("contents", file.contents);
        writer.text_or_null("encoding", file.encoding);
        writer.field("size", file.size).field("modifiedMs", file.modifiedMs).field("deleted", file.deleted);
        writer.end_object();
    }
    writer.end_array().end_object();
    return std::move(writer).text();
}

Result<std::string> ai_apply_patch_command(const protocol::ApplyAiPatchRequest& request,
                                           const RecordedPageFiles& recorded) {
    // The page names the path: it must be a file of the session's workspace
    // or one its turns changed.
    BRACKWEN_TRY_STATUS(
        check_page_file_path(request.path, apply_patch_scope(request, edits::agent_write_ledger(), recorded)));
    auto applied = ai_apply_patch(request);
    if (!applied) return std::move(applied).error();
    return applied_patch_file_json(*applied);
}

Result<std::string> ai_restore_modified_files_command(const protocol::AiRestoreModifiedFilesRequest& request,
                                                      const RecordedPageFiles& recorded) {
    BRACKWEN_TRY_STATUS(check_restore_paths(request, restore_scope(edits::agent_write_ledger(), recorded)));
    auto restored = ai_restore_modified_files(request);
    if (!restored) return std::move(restored).error();
    return restored_files_json(*restored);
}

}  // namespace brackwen::patch
