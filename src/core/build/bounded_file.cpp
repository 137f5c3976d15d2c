#include "core/build/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "workspace/read_only_file.h"
#include "workspace/text_read.h"

namespace brackwen::core::build {

namespace {

Error read_failure(int error_number) {
    return make_error("Unable to read file: " + std::string(std::strerror(error_number)));
}

}  // namespace

Result<std::string> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return read_failure(errno);
    const workspace::UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_failure(errno);
    if (!S_ISREG(st.st_mode)) return read_failure(EISDIR);
    const auto hint = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit);
    // The reader stops one byte past the limit, which tells a larger file.
    auto bytes = workspace::read_to_limit(fd, hint, limit);
    if (!bytes) return make_error("Unable to read file: " + bytes.message());
    if (bytes->size() > limit) return make_error(ErrorKind::invalid_argument, "Unable to read file: File too large");
    return bytes;
}

}  // namespace brackwen::core::build
