#pragma once
// Whether this Windows test program runs under Wine rather than on Windows,
// for the few cases where Wine does not show a Win32 behaviour: such a case
// skips itself there and says which behaviour it could not show.
namespace camaralumo::testing {

bool running_under_wine();

}  // namespace camaralumo::testing
