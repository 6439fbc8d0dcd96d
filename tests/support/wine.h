#pragma once
// Whether this Windows test program runs under Wine rather than on Windows,
// for the few cases where Wine does not show a Win32 behaviour: such a case
// skips itself there and says which behaviour it could not show.
namespace camaralumo::testing {

bool running_under_wine();

// Wine 8 lacks SystemTimeToTzSpecificLocalTimeEx, through which the Windows
// build gives Europe/Madrid time stamps: calling it ends the process.
#define SKIP_UNDER_WINE_WITHOUT_ZONES()              \
    if (::camaralumo::testing::running_under_wine()) \
    GTEST_SKIP() << "Wine 8 lacks SystemTimeToTzSpecificLocalTimeEx (zone time stamps)"

}  // namespace camaralumo::testing
