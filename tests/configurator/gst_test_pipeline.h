#pragma once
// A preview configuration on GStreamer's moving test picture: frames without a
// camera, for the tests that need any live source.
#include <string>

#include "camera/core/runtime_config.h"

namespace camaralumo::testing {

inline RuntimeConfig gst_test_pipeline_config() {
    RuntimeConfig config;
    config.set("backend", std::string("gst"));
    config.set("fallback_backends", TextList{});
    config.set("gst", std::string("videotestsrc is-live=true pattern=ball ! "
                                  "video/x-raw,width=320,height=240,framerate=30/1 ! "
                                  "videoconvert ! video/x-raw,format=BGR ! "
                                  "appsink drop=true max-buffers=1"));
    config.set("camera_probe_timeout_s", 5.0);
    return config;
}

}  // namespace camaralumo::testing
