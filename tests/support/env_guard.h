#pragma once

#include <map>
#include <optional>
#include <string>

namespace brackwen::testing {

// Sets or unsets environment variables for the life of the object and puts
// the earlier values back afterwards.
class EnvGuard {
  public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    EnvGuard& set(const std::string& name, const std::string& value);
    EnvGuard& unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace brackwen::testing
