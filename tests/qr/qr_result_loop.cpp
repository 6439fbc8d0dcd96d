// Writes qr_scan_result.json over and over through the scanner's atomic JSON
// write until it is killed, alternating the two results of qr_result_forms.h.
// Prints "ready" once the first result is written.
#include "runtime/qr/qr_scan.h"
#include "tests/qr/qr_result_forms.h"
#include "tests/support/write_until_killed.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return camaralumo::testing::write_until_killed([&](long long i) {
        camaralumo::QrScanner::_atomic_json(argv[1], camaralumo::testing::result_form(i % 2));
    });
}
