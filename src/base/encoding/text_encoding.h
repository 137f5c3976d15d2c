#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/result.h"

// The three text encodings every text file goes through: "utf-8",
// "utf-8-bom" and "gbk". Readers report the one they found; writers take it
// back, so a file keeps its encoding.
namespace brackwen::text {

inline constexpr std::string_view kUtf8 = "utf-8";
inline constexpr std::string_view kUtf8Bom = "utf-8-bom";
inline constexpr std::string_view kGbk = "gbk";

struct DecodedText {
    std::string text;      // UTF-8
    std::string encoding;  // a canonical name
};

// The canonical name of a loosely spelled encoding (trimmed of White_Space,
// ASCII lower-cased: utf-8/utf8, utf-8-bom/utf8-bom, gbk/ansi/cp936/gb2312),
// else "Unsupported text encoding: " and the value exactly as given.
Result<std::string> normalize_text_encoding(std::string_view value);

// True exactly when normalize_text_encoding accepts the value.
bool is_supported_text_encoding(std::string_view value);

// Strict detection on a whole file's bytes: UTF-16 marks refused, a UTF-8
// mark demands valid UTF-8, else UTF-8, else clean GBK, else an error.
Result<DecodedText> decode_text_file_bytes(std::string_view bytes);
// The same, taking the buffer: UTF-8 text keeps it instead of being copied,
// which matters when a search reads thousands of files.
Result<DecodedText> decode_text_file_bytes(std::string&& bytes);

// Reads a whole file and decodes it strictly ("Unable to read file: …" when
// it cannot be read).
Result<DecodedText> read_text_file(const std::filesystem::path& path);

// The bytes of a text in an encoding (any accepted spelling; "utf-8" when
// none): "utf-8-bom" always gets its mark; "gbk" fails with "Contents cannot
// be encoded as GBK without replacement characters".
Result<std::string> encode_text(std::string_view text, std::optional<std::string_view> encoding);

// Encodes and saves atomically ("Unable to save file: …"); the old contents
// stay when encoding fails. The folder is not created. `place` decides the
// mode of a new file (workspace: 0666 minus umask; user directory: 0600)
// and whether the folder is synced after the rename (user directory only),
// `final_link` what happens to a symbolic link at the path.
Status encode_text_for_save(const std::filesystem::path& path, std::string_view text,
                            std::optional<std::string_view> encoding, FilePlace place = FilePlace::workspace,
                            FinalLink final_link = FinalLink::follow);
// The same for a text already encoded: `bytes` are saved as they are.
Status save_encoded_text(const std::filesystem::path& path, std::string_view bytes,
                         FilePlace place = FilePlace::workspace, FinalLink final_link = FinalLink::follow);

// Lenient detection of a buffer: UTF-16 marks refused ("... in large file
// mode"), a UTF-8 mark decodes with replacement, a wholly valid buffer is
// "utf-8", anything else GBK with replacement.
Result<DecodedText> decode_text_bytes(std::string_view bytes);

// Lenient decoding in a named encoding. "utf-8" keeps a leading mark as
// U+FEFF; "utf-8-bom" drops it only when `at_file_start`.
Result<DecodedText> decode_text_chunk_with_encoding(std::string_view bytes, std::string_view encoding,
                                                    bool at_file_start);

// decode_text_bytes for a slice of a longer stream (a chunk of a large file,
// a read of program output): continuation bytes at the start and a cut
// character at the end (up to 3 bytes each) are left out of the UTF-8 test
// and handed back, so a cut inside a character does not turn the slice into
// GBK. When the rest is not valid UTF-8 either, the whole buffer goes through
// decode_text_bytes and nothing is handed back.
struct PartialDecodedText {
    DecodedText decoded;
    std::string leading;   // bytes before the decoded text, not decoded
    std::string trailing;  // bytes after it, to be joined with what follows
};
Result<PartialDecodedText> decode_partial_text_bytes(std::string_view bytes);

}  // namespace brackwen::text
