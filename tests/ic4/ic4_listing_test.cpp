// The configurator's IC4 device listing over the substitute SDK: one line per
// device, the explanation when there is none, the reason when the SDK refuses.
#include "configurator/ic4_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ic4/substitute_sdk.h"

namespace camaralumo {
namespace {

using nlohmann::json;
using testing::camera;
using testing::ScopedVariable;
using testing::SubstituteSdk;

TEST(Ic4Listing, TextForEachAnswerOfTheSdk) {
    struct Case {
        const char* name;
        json devices;
        std::string expected_start;
        std::string expected_line_two;  // empty: not checked
        bool one_line;
    };
    const Case cases[] = {
        {"two devices, in enumeration order",
         {{"devices", json::array({camera("DFK 33GX264", "AB12", {{"interface", "GigEVision"}}),
                                   camera("DMK 37BUX", "CD34", {{"interface", "USB3"}})})}},
         "0: DFK 33GX264 · serie AB12 · GigEVision",
         "1: DMK 37BUX · serie CD34 · USB3",
         false},
        {"no device gives the explanation",
         {{"interfaces", json::array({"GigEVision"})}, {"devices", json::array()}},
         "IC4: no se han encontrado camaras. Interfaces GenTL: GigEVision.",
         "",
         true},
        {"a refused initialisation gives the reason",
         {{"init", "refuse"}},
         "No se pudo enumerar IC4:\n",
         "",
         false},
    };
    SubstituteSdk sdk;
    ScopedVariable gentl("GENICAM_GENTL64_PATH", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.use(c.devices);
        auto lib = sdk.fresh_library();
        const std::string text = ic4_device_listing(*lib);
        EXPECT_EQ(text.rfind(c.expected_start, 0), 0u) << text;
        const auto newline = text.find('\n');
        if (c.one_line) {
            EXPECT_EQ(newline, std::string::npos) << text;
        }
        if (!c.expected_line_two.empty()) {
            ASSERT_NE(newline, std::string::npos) << text;
            EXPECT_EQ(text.substr(newline + 1), c.expected_line_two);
        }
        EXPECT_EQ(sdk.outstanding_objects(), 0);
    }
}

}  // namespace
}  // namespace camaralumo
