/*
 * Small helpers for trimming and checking UTF-8, hashing bytes, parsing JSON with a depth limit,
 * finding the user directory and replacing a file in one step. They are largely independent:
 * trimming rests on one white space detector run from both ends, and the lossy conversion rests on
 * the validator. Ordinary failures come back as values, in a Result or an optional WriteFailure.
 * The one mutable state that outlives a call is the writer's random generator, which is separate
 * for each thread.
 */
#include "agent/sessions/pending_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace brackwen::sessions::pending {

namespace {

// Length of a White_Space code point at the start of `s`, else 0.
std::size_t space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    // U+0085 and U+00A0 are the bytes C2 85 and C2 A0.
    if (s.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2;
    }
    if (s.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        // Meaningful just for a three-byte sequence, which the next test confirms before the value
        // counts. E3 80 80 gives 0x3000, the ideographic space.
        const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if ((b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
            if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                cp == 0x202F || cp == 0x205F || cp == 0x3000)
                return 3;
        }
    }
    return 0;
}

std::size_t space_before(std::string_view s) {
    if (s.empty()) return 0;
    // Tries the last one, two and three bytes and accepts a suffix that one space fills
    // completely. For "a" followed by E3 80 80, lengths 1 and 2 fail and 3 matches. The comparison
    // with n refuses a suffix such as " x", where the space is just its first byte.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (space_at(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

}  // namespace

// The result is a view into the caller's buffer, so that buffer must outlive it. Text made of
// white space alone becomes empty.
std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = space_at(text))
        text.remove_prefix(n);
    while (std::size_t n = space_before(text))
        text.remove_suffix(n);
    return text;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Iterating as unsigned char keeps bytes from 0x80 up from being sign-extended into the high
    // bits. The multiplication wraps modulo 2^64, and empty input returns the start value.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // refused without reading past it.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses forms that are longer than needed, surrogates and values beyond Unicode: C0 80
        // decodes to 0 in two bytes, ED A0 80 to 0xD800, and F4 90 80 80 to 0x110000.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t best = 0;
        // Trying the shortest length first makes the first valid piece exactly one code point.
        for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
            if (is_valid_utf8(bytes.substr(i, len))) {
                best = len;
                break;
            }
        }
        if (best) {
            out.append(bytes.substr(i, best));
            i += best;
        } else {
            // One U+FFFD per bad byte, then on by a single byte so that good text after it
            // survives: E2 82 41 becomes two replacement characters and "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<nlohmann::json> parse_json(std::string_view text) {
    // The depth is checked in a scan of its own, before the parser builds a tree: 512 open levels
    // pass, the 513th fails. Brackets inside strings do not count, and the character after a
    // backslash is skipped so that an escaped quote does not end the string. Malformed text is
    // left for the parser to report.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > 512) return make_error("nesting deeper than 512 levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

std::string pretty_json(const nlohmann::json& value) {
    // Invalid UTF-8 in a string is replaced instead of making dump throw; other non-ASCII text is
    // written unescaped.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<std::filesystem::path> resolve_user_directory() {
    for (const char* name : {"BRACKWEN_HOME"}) {
        const char* v = std::getenv(name);
        // An empty variable counts as unset. This one is used as it stands, while HOME gets
        // ".brackwen" appended.
        if (v && *v) return std::filesystem::path(v);
    }
    if (const char* v = std::getenv("HOME"); v && *v) return std::filesystem::path(v) / ".brackwen";
    return make_error("Unable to resolve user directory");
}

// An empty optional means success; a value names the step that failed and its cause.
std::optional<WriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                  std::string_view bytes) {
    const auto dir = target.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return WriteFailure{WriteStep::create_dir, ec.message()};
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = ".tmp";
        for (int k = 0; k < 6; ++k)
            name += alnum[rng() % 62];
        temp = dir / name;
        // O_EXCL refuses a name that already exists, so a clash just leads to another random name,
        // up to 100 tries. The temp file lies in the target's folder because rename cannot cross
        // file systems.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return WriteFailure{WriteStep::create_temp, os_error_text(errno)};
    }
    if (fd < 0) return WriteFailure{WriteStep::create_temp, os_error_text(EEXIST)};
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from what is done; an
        // interrupted call is repeated.
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close and unlink may change errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return WriteFailure{WriteStep::write, os_error_text(err)};
        }
        done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return WriteFailure{WriteStep::write, os_error_text(err)};
    }
    // Readers see either the old file or the new one. The data was synced before this point, so
    // that a crash does not leave the target name on contents that never reached the disk.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return WriteFailure{WriteStep::replace, os_error_text(err)};
    }
    // The target is already replaced here, so a folder that cannot be opened or synced does not
    // turn the result into a failure.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

}  // namespace brackwen::sessions::pending
