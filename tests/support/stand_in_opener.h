#pragma once
// A stand-in for xdg-open, the system's "open with the default action": a
// script named xdg-open in a folder of its own, put first on the PATH for the
// life of the object. It writes each argument it gets on a line of its record
// file, waits `seconds`, and ends with `exit_code`.
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::testing {

class StandInOpener {
  public:
    explicit StandInOpener(int exit_code, double seconds = 0);
    // Only the stand-in's folder on the PATH, and no xdg-open in it.
    static StandInOpener missing();

    // The lines written by the runs so far; nullopt when it never ran.
    std::optional<std::string> record() const;

  private:
    struct Missing {};
    explicit StandInOpener(Missing);

    TempDir dir_;
    std::filesystem::path record_ = dir_ / "record.txt";
    std::optional<ScopedEnv> path_;
};

}  // namespace camaralumo::testing
