#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace brackwen::edits {

// The one way the editing tools and the patch commands put text on disk.
// `encoding` is any spelling the text encodings accept. Failures read like
// the shared text saver's: "Unsupported text encoding: {}", "Contents cannot
// be encoded as GBK without replacement characters", "Unable to save file:
// {cause}". Any function of (target, text, encoding) is one.
class TextFileWriter {
  public:
    using WriteText = std::function<Status(const std::filesystem::path& target, std::string_view text,
                                           std::string_view encoding)>;
    using WriteBytes = std::function<Status(const std::filesystem::path& target, std::string_view bytes)>;

    template <typename F>
    TextFileWriter(F&& write_text) requires(!std::is_same_v<std::remove_cvref_t<F>, TextFileWriter> &&
                                            std::is_constructible_v<WriteText, F>)
        : write_text_(std::forward<F>(write_text)) {}
    // A writer that can also save bytes the caller has already encoded.
    TextFileWriter(WriteText write_text, WriteBytes write_bytes)
        : write_text_(std::move(write_text)), write_bytes_(std::move(write_bytes)) {}

    Status operator()(const std::filesystem::path& target, std::string_view text,
                      std::string_view encoding) const {
        return write_text_(target, text, encoding);
    }
    // `bytes` are `text` in `encoding`, made by the caller: saved as they are
    // where the writer can, else the text goes through the writer as usual.
    Status write_encoded(const std::filesystem::path& target, std::string_view text,
                         std::string_view encoding, std::string_view bytes) const {
        return write_bytes_ ? write_bytes_(target, bytes) : write_text_(target, text, encoding);
    }

  private:
    WriteText write_text_;
    WriteBytes write_bytes_;
};

// Encodes first, then writes a temporary file in the target's folder (opened
// from its canonical path with O_DIRECTORY|O_NOFOLLOW), syncs it, gives it the
// old file's mode (and owner where permitted) and renames it over the final
// name relative to that folder. The final name is never followed: a link
// found there is replaced, not written through, and a failed write leaves the
// old file as it was. The folder is never created.
Status save_text_file(const std::filesystem::path& target, std::string_view text, std::string_view encoding);
// The same for a text already encoded: `bytes` are written as they are.
Status save_encoded_text_file(const std::filesystem::path& target, std::string_view bytes);

// The writer the tools and commands use unless a caller hands them another.
const TextFileWriter& default_text_file_writer();

// A path whose final name may be a symbolic link (a path from the interface):
// the file the link chain finally names, as canonical parent plus name, so
// that writing it keeps the link a link. A path that is no link comes back
// with its parent made canonical. "Unable to resolve path: {cause}".
Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& path);

}  // namespace brackwen::edits
