// Work done for curl's C code: an exception is kept for later and the
// transfer is told to stop.
#include "camera/capture/curl_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace camaralumo {
namespace {

TEST(CallFromCurl, KeepsTheExceptionAndStopsTheTransfer) {
    std::exception_ptr kept;
    EXPECT_EQ(call_from_curl(kept, size_t{0}, [] { return size_t{7}; }), 7u);
    EXPECT_FALSE(kept);

    EXPECT_EQ(call_from_curl(kept, size_t{0}, []() -> size_t { throw std::bad_alloc(); }), 0u);
    ASSERT_TRUE(kept);
    EXPECT_THROW(std::rethrow_exception(kept), std::bad_alloc);

    // Once one callback failed the transfer stops, whatever the next would do.
    bool ran = false;
    EXPECT_EQ(call_from_curl(kept, 1, [&] { return ran = true, 0; }), 1);
    EXPECT_FALSE(ran);

    std::exception_ptr other;
    EXPECT_EQ(call_from_curl(other, -1, []() -> int { throw 42; }), -1) << "not only std ones";
    EXPECT_THROW(std::rethrow_exception(other), int);
}

}  // namespace
}  // namespace camaralumo
