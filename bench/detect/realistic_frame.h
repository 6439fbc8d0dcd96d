#pragma once
// Camera pictures of printed material as the detector meets them, made from a
// seed so that every run (and every test) sees the same pixels: paper with
// mottling and fibres under uneven light, anti-aliased ink marks, blur and
// sensor noise; the clutter variant adds text, cut lines and partial rings.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace camaralumo::bench {

struct FrameSpec {
    std::string name;  // for figure lines and test names
    int width = 720;
    int height = 540;
    int marks = 12;
    int clutter_pitch = 0;  // grid pitch of printed clutter (0: none), pixels
    unsigned seed = 1;
};

// The pictures the detection figures are measured on.
std::vector<FrameSpec> realistic_frame_specs();

// An 8-bit single-channel picture of the given spec.
cv::Mat realistic_frame(const FrameSpec& spec);

}  // namespace camaralumo::bench
