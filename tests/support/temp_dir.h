#pragma once

#include <filesystem>
#include <string>

namespace brackwen::testing {

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it
// when the object goes away.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "brackwen-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

}  // namespace brackwen::testing
