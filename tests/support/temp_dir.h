#pragma once
// Small helpers shared by the test programs.
#include <filesystem>
#include <string>
#include <string_view>

namespace camaralumo::testing {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);
// Names of the entries of a folder, sorted.
std::string list_dir(const std::filesystem::path& dir);

}  // namespace camaralumo::testing
