#pragma once
// Sets an environment variable (or removes it, with nullopt) for the life of the
// object and then restores what was there, through the platform layer on every
// system. Time-zone variables take effect at once: the C library's zone is read
// again on both changes.
#include <optional>
#include <string>

namespace camaralumo::testing {

class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets or removes a variable without restoring it.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace camaralumo::testing
