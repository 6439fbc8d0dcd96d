// The names the programs bind and the substitute exports, against the camera
// SDK's own C function names. The list below is transcribed from the SDK's
// public C headers (include/ic4/C_InitLibrary.h, C_Error.h, C_DeviceEnum.h,
// C_Grabber.h, C_Properties.h, C_Sink.h, C_SnapSink.h, C_ImageBuffer.h), apart
// from ic4_c_api.h: a name we made up in both places would load the substitute
// and never the real SDK, which no other test can see.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "camera/capture/ic4_c_api.h"
#include "tests/support/run_program.h"

namespace camaralumo {
namespace {

const std::set<std::string>& sdk_function_names() {
    static const std::set<std::string> names = {
        // C_InitLibrary.h, C_Error.h
        "ic4_init_library", "ic4_exit_library", "ic4_get_last_error",
        // C_DeviceEnum.h
        "ic4_devenum_create", "ic4_devenum_ref", "ic4_devenum_unref",
        "ic4_devenum_update_device_list", "ic4_devenum_get_device_count", "ic4_devenum_get_devinfo",
        "ic4_devenum_update_interface_list", "ic4_devenum_get_interface_count",
        "ic4_devenum_get_devitf", "ic4_devenum_event_add_device_list_changed",
        "ic4_devenum_event_remove_device_list_changed", "ic4_devitf_ref", "ic4_devitf_unref",
        "ic4_devitf_get_display_name", "ic4_devitf_get_tl_name", "ic4_devitf_get_tl_version",
        "ic4_devitf_get_tl_type", "ic4_devitf_get_property_map", "ic4_devitf_update_device_list",
        "ic4_devitf_get_device_count", "ic4_devitf_get_devinfo", "ic4_devitf_equals",
        "ic4_devinfo_ref", "ic4_devinfo_unref", "ic4_devinfo_get_model_name",
        "ic4_devinfo_get_serial", "ic4_devinfo_get_version", "ic4_devinfo_get_user_id",
        "ic4_devinfo_get_unique_name", "ic4_devinfo_equals", "ic4_devinfo_get_devitf",
        // C_Grabber.h (the functions of the calls made here and their neighbours)
        "ic4_grabber_create", "ic4_grabber_ref", "ic4_grabber_unref", "ic4_grabber_device_open",
        "ic4_grabber_device_close", "ic4_grabber_is_device_open",
        "ic4_grabber_device_get_property_map", "ic4_grabber_stream_setup",
        "ic4_grabber_stream_stop", "ic4_grabber_acquisition_start", "ic4_grabber_acquisition_stop",
        // C_Properties.h (property map)
        "ic4_propmap_ref", "ic4_propmap_unref", "ic4_propmap_set_value_int64",
        "ic4_propmap_set_value_double", "ic4_propmap_set_value_bool",
        "ic4_propmap_set_value_string", "ic4_propmap_get_value_int64",
        "ic4_propmap_get_value_double", "ic4_propmap_get_value_bool",
        "ic4_propmap_get_value_string",
        // C_Sink.h, C_SnapSink.h, C_ImageBuffer.h
        "ic4_sink_ref", "ic4_sink_unref", "ic4_snapsink_create", "ic4_snapsink_snap_single",
        "ic4_snapsink_snap_sequence", "ic4_imagebuffer_ref", "ic4_imagebuffer_unref",
        "ic4_imagebuffer_get_ptr", "ic4_imagebuffer_get_pitch", "ic4_imagebuffer_get_buffer_size",
        "ic4_imagebuffer_get_image_type"};
    return names;
}

TEST(Ic4SdkNames, EveryBoundFunctionIsOneTheSdkDeclares) {
    std::vector<std::string> unknown;
#define IC4_TEST_CHECK_NAME(name, type) \
    if (sdk_function_names().count(#name) == 0) unknown.push_back(#name);
    IC4_C_FUNCTIONS(IC4_TEST_CHECK_NAME)
#undef IC4_TEST_CHECK_NAME
    EXPECT_EQ(unknown, std::vector<std::string>{});
}

TEST(Ic4SdkNames, TheSubstituteExportsNoFunctionTheSdkLacks) {
    // Its own inspection functions have a prefix of their own (ic4sim_).
    std::string symbols;
    ASSERT_EQ(testing::run_program({CAMARALUMO_NM, "-D", "--defined-only", IC4SIM_LIBRARY_PATH},
                                   &symbols),
              0);
    std::istringstream lines(symbols);
    std::vector<std::string> foreign;
    int sdk_exports = 0;
    for (std::string address, kind, name; lines >> address >> kind >> name;) {
        if (name.rfind("ic4_", 0) != 0) continue;
        if (sdk_function_names().count(name) == 0)
            foreign.push_back(name);
        else
            ++sdk_exports;
    }
    EXPECT_EQ(foreign, std::vector<std::string>{});
    EXPECT_GT(sdk_exports, 30) << symbols;  // the listing was read at all
}

}  // namespace
}  // namespace camaralumo
