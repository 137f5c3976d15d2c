/*
 * Passes a path's native bytes through the shared lossy UTF-8 decoder.
 */
#include "base/path_text.h"

#include "base/encoding/utf8.h"

namespace brackwen {

std::string path_to_text(const std::filesystem::path& path) {
    return utf8::decode_lossy(path.native());
}

}  // namespace brackwen
