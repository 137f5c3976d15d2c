#pragma once

#include <filesystem>
#include <string>

// Test-only signing: every key pair is made by minisign inside the test's
// temporary folder and never leaves it.
namespace brackwen::testing::update {

namespace fs = std::filesystem;

// Runs a shell command; true when it exited 0.
bool run(const std::string& command);

struct KeyPair {
    fs::path public_file;
    fs::path secret_file;
    std::string public_base64;  // the whole public key file as base64
};
KeyPair make_key_pair(const fs::path& dir, const std::string& name);

// Writes a package of `kind` (see make_package.py) to `out`.
void make_package(const fs::path& out, const std::string& kind);

// Signs `file` and returns the base64 text of the whole .minisig file.
std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment,
                 bool legacy = false);

// The trusted comment of a release package.
std::string release_comment(const std::string& version);

// The whole file as bytes.
std::string read_file(const fs::path& path);

// Names of the entries of `dir` that start with `prefix`.
int count_entries(const fs::path& dir, const std::string& prefix);

}  // namespace brackwen::testing::update
