/*
 * Adapts the workspace's bounded reader for build code, turning its outcome into the file's bytes
 * or a single error text.
 */
#include "core/build/bounded_file.h"

#include <cerrno>
#include <cstring>

#include "workspace/text_read.h"

namespace brackwen::core::build {

namespace {

Error read_failure(int error_number) {
    return make_error("Unable to read file: " + std::string(std::strerror(error_number)));
}

}  // namespace

Result<std::string> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit) {
    std::string bytes;
    const auto read = workspace::read_bounded_regular_file(path, limit, bytes);
    using Step = workspace::BoundedFileRead::Step;
    // Failed steps are tested first: opening and inspecting report an error number, while reading
    // reports its cause as text.
    if (read.failed_step == Step::open || read.failed_step == Step::inspect) return read_failure(read.error);
    if (read.failed_step == Step::read) return make_error("Unable to read file: " + read.read_cause);
    // No system call failed here, so EISDIR is supplied as the cause for whatever is not a regular
    // file.
    if (!read.regular) return read_failure(EISDIR);
    if (read.too_large) return make_error(ErrorKind::invalid_argument, "Unable to read file: File too large");
    return bytes;
}

}  // namespace brackwen::core::build
