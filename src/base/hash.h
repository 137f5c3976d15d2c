#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brackwen {

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a_64(std::string_view bytes) noexcept;

// 64-bit FNV-1a as 16 lower-case hexadecimal digits, zero-padded.
std::string fnv1a_64_hex(std::string_view bytes);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 fed piece by piece, for bodies that are never held whole.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far, as 64 lower-case hexadecimal
    // digits; the stream is spent afterwards.
    std::string finish_hex();

  private:
    void* context_;  // EVP_MD_CTX
};

}  // namespace brackwen
