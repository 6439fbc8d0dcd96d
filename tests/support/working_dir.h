#pragma once
// Makes a folder the working folder for the life of the object, then goes back
// to the one before: a test that leaves the process in a removed temporary
// folder breaks every later test of the same program that asks for it.
#include <filesystem>

namespace camaralumo::testing {

class ScopedWorkingDir {
  public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

  private:
    std::filesystem::path old_;
};

}  // namespace camaralumo::testing
