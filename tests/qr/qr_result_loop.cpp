// Writes qr_scan_result.json over and over through the scanner's atomic JSON
// write until it is killed, alternating the two results of qr_result_forms.h.
// Prints "ready" once the first result is written.
#include <cstdio>
#include <exception>

#include "runtime/qr/qr_scan.h"
#include "tests/qr/qr_result_forms.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        for (long long i = 0;; ++i) {
            camaralumo::QrScanner::_atomic_json(argv[1], camaralumo::testing::result_form(i % 2));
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
