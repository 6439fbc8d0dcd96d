#pragma once
// The body of a helper program that writes a file over and over until a test
// kills it: `write(i)` is the i-th write; "ready" is printed once the first is
// done. Returns the program's exit code (1 with "error ..." when a write fails).
#include <cstdio>
#include <exception>

namespace camaralumo::testing {

template <class Write>
int write_until_killed(Write write) {
    try {
        for (long long i = 0;; ++i) {
            write(i);
            if (i == 0) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}

}  // namespace camaralumo::testing
