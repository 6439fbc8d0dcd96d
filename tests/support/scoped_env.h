#pragma once
// Sets an environment variable (or removes it, with nullopt) for the life of the
// object and then restores what was there. Time-zone variables take effect at
// once: the C library's zone is read again on both changes.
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

}  // namespace camaralumo::testing
