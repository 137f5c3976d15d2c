#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace brackwen::edits {

// The one way the editing tools and the patch commands put text on disk.
// `encoding` is any spelling the text encodings accept. Failures read like
// the shared text saver's: "Unsupported text encoding: {}", "Contents cannot
// be encoded as GBK without replacement characters", "Unable to save file:
// {cause}".
using TextFileWriter = std::function<Status(const std::filesystem::path& target, std::string_view text,
                                            std::string_view encoding)>;

// Encodes first, then writes a temporary file in the target's folder (opened
// from its canonical path with O_DIRECTORY|O_NOFOLLOW), syncs it, gives it the
// old file's mode (and owner where permitted) and renames it over the final
// name relative to that folder. The final name is never followed: a link
// found there is replaced, not written through, and a failed write leaves the
// old file as it was. The folder is never created.
Status save_text_file(const std::filesystem::path& target, std::string_view text, std::string_view encoding);

// The writer the tools and commands use unless a caller hands them another.
const TextFileWriter& default_text_file_writer();

// A path whose final name may be a symbolic link (a path from the interface):
// the file the link chain finally names, as canonical parent plus name, so
// that writing it keeps the link a link. A path that is no link comes back
// with its parent made canonical. "Unable to resolve path: {cause}".
Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& path);

}  // namespace brackwen::edits
