/*
 * Prepares signed packages and key pairs for the updater tests by running minisign and a Python
 * script through the shell. A tool that fails is recorded as a failed expectation without stopping
 * the helper, which then goes on with whatever file is there.
 */
#include "update_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/base64.h"

namespace brackwen::testing::update {

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
    KeyPair key{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // -W leaves the secret key without a password, so neither this step nor the signing stops to
    // ask for one.
    const bool made = run("minisign -G -W -f -p '" + key.public_file.string() + "' -s '" +
                          key.secret_file.string() + "' >/dev/null");
    EXPECT_TRUE(made) << "minisign -G failed";
    key.public_base64 = encode_base64(read_file(key.public_file));
    return key;
}

void make_package(const fs::path& out, const std::string& kind) {
    const bool made = run(std::string("python3 '") + BRACKWEN_UPDATE_TEST_DIR + "/make_package.py' '" +
                          out.string() + "' " + kind);
    EXPECT_TRUE(made) << "make_package.py " << kind;
}

std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
    const fs::path signature = file.string() + ".minisig";
    // Removed first, so that a failed run cannot return the signature an earlier call made for the
    // same file.
    fs::remove(signature);
    const bool signed_ok = run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
                               key.secret_file.string() + "' -m '" + file.string() + "' -x '" +
                               signature.string() + "' -t '" + trusted_comment + "' >/dev/null");
    EXPECT_TRUE(signed_ok) << "minisign -S failed";
    return encode_base64(read_file(signature));
}

std::string release_comment(const std::string& version) {
    return "version:" + version + " platform:linux-x86_64 file:brackwen-" + version + "-linux-x86_64.tar.gz";
}

int count_entries(const fs::path& dir, const std::string& prefix) {
    int n = 0;
    std::error_code ec;
    // With the error code, a missing folder counts as 0 instead of throwing.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace brackwen::testing::update
