/*
 * Turns file and stream bytes into UTF-8 text tagged with the name of the encoding found, and
 * turns such text back into bytes for saving. The strict readers fail on malformed input, while
 * the lenient ones put replacement characters in its place. Detection runs in one order
 * throughout: marks first, then a UTF-8 test, then GBK as the last resort. The name in a decoded
 * result can be passed to the encoding functions unchanged, which is how a file keeps its form
 * across an edit.
 */
#include "base/encoding/text_encoding.h"

#include "base/encoding/gbk.h"
#include "base/encoding/utf8.h"
#include "base/file_io.h"
#include "base/unicode.h"

namespace brackwen::text {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Neither pair can begin well-formed UTF-8 or GBK, so testing for it first turns away no readable
// text.
bool starts_with_utf16_mark(std::string_view bytes) {
    return bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF");
}

bool starts_with_bom(std::string_view bytes) {
    return bytes.size() >= 3 && bytes.substr(0, 3) == kBom;
}

}  // namespace

Result<std::string> normalize_text_encoding(std::string_view value) {
    const std::string key = ascii_lower(trim_white_space(value));
    if (key == "utf-8" || key == "utf8") return std::string(kUtf8);
    if (key == "utf-8-bom" || key == "utf8-bom") return std::string(kUtf8Bom);
    if (key == "gbk" || key == "ansi" || key == "cp936" || key == "gb2312") return std::string(kGbk);
    return make_error("Unsupported text encoding: " + std::string(value));
}

bool is_supported_text_encoding(std::string_view value) {
    return normalize_text_encoding(value).ok();
}

Result<DecodedText> decode_text_file_bytes(std::string_view bytes) {
    if (starts_with_utf16_mark(bytes)) return make_error("UTF-16 files are not supported in this milestone");
    // A mark settles the matter: bad bytes after it are an error, never a reason to try GBK, which
    // could accept the mark's own bytes as characters.
    if (starts_with_bom(bytes)) {
        const std::string_view body = bytes.substr(3);
        // Only the body is checked, so the position in `bad` counts from after the mark.
        if (const auto bad = utf8::find_invalid(body)) {
            return make_error("File is not valid UTF-8: " + utf8::describe(*bad));
        }
        return DecodedText{std::string(body), std::string(kUtf8Bom)};
    }
    // UTF-8 must be tried before GBK, because much UTF-8 is also well-formed GBK: C3 A9 is one
    // character in either. Plain ASCII therefore reports "utf-8".
    if (utf8::is_valid(bytes)) return DecodedText{std::string(bytes), std::string(kUtf8)};
    DecodedText decoded{{}, std::string(kGbk)};
    if (!gbk::decode_strict(bytes, decoded.text)) return make_error("File is not valid UTF-8 or GBK text");
    return decoded;
}

Result<DecodedText> decode_text_file_bytes(std::string&& bytes) {
    const std::string_view view = bytes;
    // The mark is itself valid UTF-8, so one test covers marked and unmarked text. Whatever fails
    // goes to the copying overload, which decodes GBK or words the error; `bytes` is still
    // untouched then.
    if (starts_with_utf16_mark(view) || !utf8::is_valid(view)) return decode_text_file_bytes(view);
    if (starts_with_bom(view)) {
        // Shifts the text down within the same buffer; `view` is stale from here on.
        bytes.erase(0, 3);
        return DecodedText{std::move(bytes), std::string(kUtf8Bom)};
    }
    return DecodedText{std::move(bytes), std::string(kUtf8)};
}

Result<DecodedText> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return make_error("Unable to read file: " + bytes.message());
    return decode_text_file_bytes(std::move(*bytes));
}

Result<std::string> encode_text(std::string_view text, std::optional<std::string_view> encoding) {
    auto name = normalize_text_encoding(encoding.value_or(kUtf8));
    if (!name) return std::move(name).error();
    if (*name == kUtf8) return std::string(text);
    // Strict decoding took the mark off, so text read as "utf-8-bom" gets exactly one back.
    if (*name == kUtf8Bom) return std::string(kBom) + std::string(text);
    std::string bytes;
    if (!gbk::encode(text, bytes))
        return make_error("Contents cannot be encoded as GBK without replacement characters");
    return bytes;
}

Status encode_text_for_save(const std::filesystem::path& path, std::string_view text,
                            std::optional<std::string_view> encoding, FilePlace place, FinalLink final_link) {
    // Encoding finishes before the path is touched, so a character GBK lacks cannot cost the old
    // file.
    auto bytes = encode_text(text, encoding);
    if (!bytes) return std::move(bytes).error();
    return save_encoded_text(path, *bytes, place, final_link);
}

Status save_encoded_text(const std::filesystem::path& path, std::string_view bytes, FilePlace place,
                         FinalLink final_link) {
    AtomicWriteOptions options;
    options.place = place;
    options.final_link = final_link;
    // A workspace file is replaced by its complete, synced new contents, so a
    // crash can only bring back the old text; the extra folder sync, which
    // costs an edit as much as the file's own, would only make the new name
    // durable a few seconds sooner. The program's own files keep it.
    options.sync_folder = place == FilePlace::user_directory;
    if (auto written = write_file_atomically(path, bytes, options); !written) {
        return make_error("Unable to save file: " + written.message());
    }
    return ok_status();
}

Result<DecodedText> decode_text_bytes(std::string_view bytes) {
    if (starts_with_utf16_mark(bytes)) return make_error("UTF-16 files are not supported in large file mode");
    if (starts_with_bom(bytes))
        return DecodedText{utf8::decode_lossy(bytes.substr(3)), std::string(kUtf8Bom)};
    if (utf8::is_valid(bytes)) return DecodedText{std::string(bytes), std::string(kUtf8)};
    // One bad byte anywhere sends the whole unmarked buffer here: 41 C3, a cut UTF-8 character,
    // becomes "A" and U+FFFD, labelled "gbk".
    return DecodedText{gbk::decode_lossy(bytes), std::string(kGbk)};
}

Result<DecodedText> decode_text_chunk_with_encoding(std::string_view bytes, std::string_view encoding,
                                                    bool at_file_start) {
    auto name = normalize_text_encoding(encoding);
    if (!name) return std::move(name).error();
    // Nothing is carried between chunks, so a GBK character cut at the end turns into U+FFFD;
    // callers need to cut between characters.
    if (*name == kGbk) return DecodedText{gbk::decode_lossy(bytes), std::string(kGbk)};
    if (*name == kUtf8) return DecodedText{utf8::decode_lossy(bytes), std::string(kUtf8)};
    if (at_file_start && starts_with_bom(bytes)) bytes.remove_prefix(3);
    return DecodedText{utf8::decode_lossy(bytes), std::string(kUtf8Bom)};
}

Result<PartialDecodedText> decode_partial_text_bytes(std::string_view bytes) {
    if (starts_with_utf16_mark(bytes) || starts_with_bom(bytes)) {
        auto whole = decode_text_bytes(bytes);
        if (!whole) return std::move(whole).error();
        return PartialDecodedText{std::move(*whole), {}, {}};
    }
    const size_t head = utf8::orphan_prefix_length(bytes);
    // The tail is measured after the head, so the two cannot overlap and the subtraction below
    // cannot wrap. For 82 AC 41 E2 82 both are 2 and the middle is "A".
    const size_t tail = head < bytes.size() ? utf8::incomplete_suffix_length(bytes.substr(head)) : 0;
    const std::string_view middle = bytes.substr(head, bytes.size() - head - tail);
    if ((head > 0 || tail > 0) && utf8::is_valid(middle)) {
        return PartialDecodedText{DecodedText{std::string(middle), std::string(kUtf8)},
                                  std::string(bytes.substr(0, head)),
                                  std::string(bytes.substr(bytes.size() - tail))};
    }
    // The head and tail go back in, since in GBK those bytes may be halves of ordinary characters.
    auto whole = decode_text_bytes(bytes);
    if (!whole) return std::move(whole).error();
    return PartialDecodedText{std::move(*whole), {}, {}};
}

}  // namespace brackwen::text
