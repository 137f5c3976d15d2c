/*
 * Parses minisign key and signature files and checks a package digest against them with libsodium.
 * DigestBuilder hashes bytes as they arrive and digest_file feeds it a whole file; either digest
 * can go to verify_package. That function decodes the signature text, matches algorithm and key
 * id, verifies the signature over the digest and then the one over the trusted comment, and only
 * after that believes the version and platform the comment names. Its failures share the prefix in
 * kInvalid.
 */
#include "app/update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/base64.h"
#include "base/text_lines.h"

namespace brackwen::app::update {

namespace {

constexpr std::string_view kInvalid = "Update signature is invalid: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Error invalid(std::string_view reason) {
    return make_error(std::string(kInvalid) + std::string(reason));
}

// The local static runs sodium_init once per process, also when several threads get here together.
void ensure_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

// Copies N bytes from `offset` without a bounds check; callers test the length of `from` first.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, const std::string& from, std::size_t offset) {
    std::memcpy(to.data(), from.data() + offset, N);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) return invalid("the public key is not base64 text");
    // The first line is the file's own comment and is not used; the key is on the second.
    const auto lines = split_lines(*file, FinalCarriageReturn::drop);
    if (lines.size() < 2) return invalid("the public key file has no key line");
    auto raw = decode_base64(lines[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
    // below.
    if (!raw || raw->size() != 42) return invalid("the public key has the wrong length");
    if (raw->compare(0, 2, "Ed") != 0) return invalid("the public key is not an Ed25519 key");
    PublicKey key;
    copy_bytes(key.key_id, *raw, 2);
    copy_bytes(key.key, *raw, 10);
    return key;
}

Result<Signature> parse_signature_file(std::string_view text) {
    const auto lines = split_lines(text, FinalCarriageReturn::drop);
    // Four lines are needed: a comment, the signature, the trusted comment and the global
    // signature. The first is not covered by a signature and is ignored.
    if (lines.size() < 4) return invalid("the signature file is incomplete");
    auto raw = decode_base64(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!raw || raw->size() != 74) return invalid("the signature has the wrong length");
    if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
        return invalid("the trusted comment is missing");
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return invalid("the global signature has the wrong length");
    Signature sig;
    copy_bytes(sig.algorithm, *raw, 0);
    copy_bytes(sig.key_id, *raw, 2);
    copy_bytes(sig.signature, *raw, 10);
    // Kept without its prefix, because the global signature is computed over the text after it.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(sig.global_signature, *global, 0);
    return sig;
}

DigestBuilder::DigestBuilder() {
    // The header holds the state as plain bytes and so needs no libsodium include; this stops the
    // build if the library's state does not fit in them.
    static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
    ensure_sodium();
    // No key is passed, so this is the plain hash that prehashed signatures are made over.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, kDigestBytes);
}

void DigestBuilder::update(std::string_view bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash state, so call it once, after the last update.
Digest DigestBuilder::finish() {
    Digest out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
    return out;
}

Result<Digest> digest_file(const std::string& path) {
    // O_NOFOLLOW refuses a package path whose last part is a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return make_error(std::string("cannot open the package: ") + std::strerror(errno));
    DigestBuilder builder;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close, which may overwrite errno.
            const int err = errno;
            ::close(fd);
            return make_error(std::string("cannot read the package: ") + std::strerror(err));
        }
        if (n == 0) break;
        builder.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return builder.finish();
}

// True when `comment` holds `token` as one blank-separated word.
static bool has_word(std::string_view comment, std::string_view token) {
    std::size_t at = 0;
    while (at < comment.size()) {
        while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
        // Whole words are compared, so "version:0.6.2" is not found in a comment that says
        // "version:0.6.20".
        if (comment.substr(at, end - at) == token) return true;
        at = end;
    }
    return false;
}

Status verify_package(const PublicKey& key, std::string_view signature_base64, const Digest& digest,
                      std::string_view version, std::string_view platform) {
    ensure_sodium();
    auto text = decode_base64(signature_base64);
    if (!text) return invalid("the signature is not base64 text");
    auto sig = parse_signature_file(*text);
    if (!sig) return std::move(sig).error();
    // "Ed" signs the file itself and "ED" its digest. Only the digest is at hand here, so the
    // first form is named in its own message and refused.
    if (std::memcmp(sig->algorithm.data(), "Ed", 2) == 0)
        return invalid("legacy signatures are not accepted");
    if (std::memcmp(sig->algorithm.data(), "ED", 2) != 0) return invalid("unknown signature algorithm");
    // Compared before the signature, so that a package signed with a different key gets a clearer
    // reason than a mismatch.
    if (sig->key_id != key.key_id) return invalid("the package was signed with another key");
    if (crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return invalid("the package does not match its signature");
    // The global signature covers the 64 signature bytes followed by the trusted comment. This
    // ties the comment to this signature: one taken from another release would fail here.
    std::string global(sig->signature.begin(), sig->signature.end());
    global += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key.key.data()) != 0)
        return invalid("the trusted comment does not match its signature");
    // A package with a good signature can still be an older release or one for another platform,
    // so the signed comment must name exactly what was asked for.
    if (!has_word(sig->trusted_comment, "version:" + std::string(version)))
        return invalid("the signature names another version");
    if (!has_word(sig->trusted_comment, "platform:" + std::string(platform)))
        return invalid("the signature names another platform");
    return {};
}

}  // namespace brackwen::app::update
