#include "base/hash.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace brackwen {

namespace {

std::string to_hex(const unsigned char* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return out;
}

// Fetched once per process: looking the algorithm up by name on every call
// (what EVP_sha256() leads to) costs more than hashing a short text.
const EVP_MD* sha256_method() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string fnv1a_64_hex(std::string_view bytes) {
    const std::uint64_t hash = fnv1a_64(bytes);
    std::array<unsigned char, 8> big_endian{};
    for (int i = 0; i < 8; ++i)
        big_endian[i] = static_cast<unsigned char>(hash >> (56 - 8 * i));
    return to_hex(big_endian.data(), big_endian.size());
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest only fails when the library cannot allocate its context.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return to_hex(digest.data(), length);
}

// Allocation failures of the digest context are reported as bad_alloc, like
// the one-shot digest above; the SHA-256 operations themselves cannot fail.
Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw std::bad_alloc();
    }
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Stream::update(std::string_view bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1)
        throw std::bad_alloc();
}

std::string Sha256Stream::finish_hex() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1)
        throw std::bad_alloc();
    return to_hex(digest.data(), length);
}

}  // namespace brackwen
