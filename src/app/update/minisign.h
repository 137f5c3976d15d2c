#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

// Reading and checking minisign keys and signatures with libsodium, so that
// an update package is trusted only when the key built into the program
// signed it. Only prehashed ("ED") signatures are accepted.
namespace brackwen::app::update {

inline constexpr std::size_t kDigestBytes = 64;  // BLAKE2b-512
using Digest = std::array<unsigned char, kDigestBytes>;

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The key from the base64 text of a whole two-line public key file (the
// form the build setting holds).
Result<PublicKey> parse_public_key(std::string_view base64_file);

struct Signature {
    std::array<unsigned char, 2> algorithm{};
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// A signature from the text of a whole .minisig file.
Result<Signature> parse_signature_file(std::string_view text);

// Streams bytes into a BLAKE2b-512 digest.
class DigestBuilder {
  public:
    DigestBuilder();
    void update(std::string_view bytes);
    Digest finish();

  private:
    alignas(64) unsigned char state_[384];
};

// The digest of a file read from its start; fails when it cannot be read.
Result<Digest> digest_file(const std::string& path);

// Checks a package: the manifest's base64 signature text against `key`,
// the package digest, and the trusted comment's "version:<v>" and
// "platform:<p>". Fails with "Update signature is invalid: <reason>".
Status verify_package(const PublicKey& key, std::string_view signature_base64, const Digest& digest,
                      std::string_view version, std::string_view platform);

}  // namespace brackwen::app::update
