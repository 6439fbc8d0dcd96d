#pragma once
// Running a short program to its end from a test.
#include <string>
#include <vector>

namespace camaralumo::testing {

// Runs a program to its end with stdout collected; returns the exit code (-1
// when it had to be killed after `timeout_s`).
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                double timeout_s = 10.0);

}  // namespace camaralumo::testing
